/*
 * Turns the state of the view model into what the control bar displays: symbol names, titles, help
 * texts, enabled flags and the entry a click runs. Apart from the two menus, which are built once
 * and shared, nothing is kept between calls, so each look is a snapshot the caller has to fetch
 * again after a change. The two detection buttons share one helper and block each other. The Find
 * and Remove slots divide the active scan kind between them through isFindKind, and an idle slot
 * is disabled while the other is busy.
 */
#include "editor/ControlBarRules.h"

#include "core/TrimViewModel.h"
#include "widgets/PercentText.h"

namespace tessaly::ControlBarRules {

using ScanKind = TrimViewModel::ScanKind;

QString playPauseSymbol(bool isPlaying) {
    return isPlaying ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
}

QString playPauseHelp(bool isPlaying) {
    return isPlaying ? QStringLiteral("Pause playback (Space)") : QStringLiteral("Play (Space)");
}

QString aspectHelp(const QString& title) { return QStringLiteral("Toggle ") + title + QStringLiteral(" aspect ratio"); }

// Segments alone are enough. Without them an in point is required, and the range ends at the out
// point or, failing that, at the end of the video. With an in point at 5 s, no out point and a
// duration of 60 s, 5 < 60 enables Clear; an in point at 60 s leaves an empty range and does not.
bool canClear(const TrimSelection& selection) {
    if (!selection.segments.empty()) return true;
    if (!selection.inPoint) return false;
    MediaTime end;
    if (selection.outPoint) {
        end = *selection.outPoint;
    } else if (selection.videoDuration > MediaTime::zero()) {
        // A zero duration offers no end to measure the pending range against, so an in point alone
        // does not count then.
        end = selection.videoDuration;
    } else {
        return false;
    }
    return *selection.inPoint < end;
}

QString rateLabel(PlaybackRate rate) {
    switch (rate) {
        case PlaybackRate::x2: return QStringLiteral("2x");
        case PlaybackRate::x1: return QStringLiteral("1x");
        case PlaybackRate::x0_5: return QStringLiteral("0.5x");
        case PlaybackRate::x0_25: return QStringLiteral("0.25x");
    }
    // Reached only by a value outside the enumerators. Having no default case lets the compiler
    // warn when a new rate is left without a label.
    return {};
}

double sliderValue(VolumeLevel level) { return TrimViewModel::rawValue(level); }

// The limits are the midpoints between neighbouring levels, and a value exactly on a limit goes to
// the upper one: 0.3 gives quarter, 0.375 gives half. Values below 0 end up as mute and values
// above 1 as full.
VolumeLevel volumeLevel(double value) {
    if (value < 0.125) return VolumeLevel::mute;
    if (value < 0.375) return VolumeLevel::quarter;
    if (value < 0.625) return VolumeLevel::half;
    if (value < 0.875) return VolumeLevel::threeQuarters;
    return VolumeLevel::full;
}

QString muteSymbol(VolumeLevel level) {
    switch (level) {
        case VolumeLevel::mute: return QStringLiteral("speaker.slash.fill");
        case VolumeLevel::quarter:
        case VolumeLevel::half: return QStringLiteral("speaker.wave.1.fill");
        case VolumeLevel::threeQuarters:
        case VolumeLevel::full: return QStringLiteral("speaker.wave.2.fill");
    }
    return {};
}

QString muteHelp(VolumeLevel level) {
    return level == VolumeLevel::mute ? QStringLiteral("Unmute audio (M)") : QStringLiteral("Mute audio (M)");
}

// Returns lastAudible unchecked, so the caller must remember the level from before muting; passing
// mute here would leave the sound off.
VolumeLevel muteToggleTarget(VolumeLevel level, VolumeLevel lastAudible) {
    return level == VolumeLevel::mute ? lastAudible : VolumeLevel::mute;
}

namespace {

// The caller describes the idle form, and a running detection overwrites everything in that copy
// to make it a cancel button. `blocked` tells that the other detection runs.
ButtonLook detectionButton(bool running, bool blocked, ButtonLook idle, const QString& cancelHelp) {
    if (running) {
        idle.symbol = QStringLiteral("xmark");
        idle.title = QStringLiteral("Cancel");
        idle.help = cancelHelp;
        idle.busy = true;
        idle.action = ScanEntry::cancelShotDetection;
    }
    // Must follow the block above: the availability asked for is that of the entry the click will
    // really run, which is the cancel entry while running. It also replaces whatever enabled value
    // the caller passed.
    idle.enabled = !blocked && ScanEntryPoints::isAvailable(idle.action);
    return idle;
}

// removeScanBusy takes the negation of this, so a scan kind not listed here counts as a remove
// scan and occupies the Remove slot.
bool isFindKind(ScanKind kind) {
    return kind == ScanKind::similarShot || kind == ScanKind::similarFace || kind == ScanKind::object ||
           kind == ScanKind::speech;
}

// Decides whether the scan's progress is fit to show as a percentage. Without an active scan, as
// during a transcription that has not reached its scan, there is none.
bool showsFindPercent(const TrimViewModel& model) {
    const auto& kind = model.scan.activeScanKind();
    if (!kind) return false;
    switch (*kind) {
        case ScanKind::similarShot: return true;
        case ScanKind::similarFace:
        case ScanKind::object:
            // Face and object scans show a percentage only when no recognition phase progress is
            // reported and there are candidates to count.
            return !model.scan.recognitionPhaseProgress() && model.scan.scanTotalCandidateCount() > 0;
        case ScanKind::speech: return model.scan.scanTotalCandidateCount() > 0;
        case ScanKind::silence:
        case ScanKind::blackFrames: return false;
    }
    return false;
}

// Expects findScanBusy to hold. The first match wins, so an active scan reads "Cancel" even if
// something else is being prepared. Once the scan, all-persons and reference checks have failed,
// only a transcription can be keeping the slot busy, and a model download is then named in
// preference to it.
QString findBusyText(const TrimViewModel& model) {
    if (model.scan.activeScanKind()) return QStringLiteral("Cancel");
    if (model.faces.isFindingAllPersons()) return QStringLiteral("Finding All Persons…");
    if (model.faces.isPreparingFaceReference()) return QStringLiteral("Finding Faces…");
    if (model.objects.isPreparingObjectReference()) return QStringLiteral("Detecting Objects…");
    if (model.speech.isDownloadingSpeechModel()) return QStringLiteral("Downloading model…");
    return QStringLiteral("Transcribing…");
}

}  // namespace

// The `false, true` pair fills busy and enabled in the member order of ButtonLook; detectionButton
// works out the final values.
ButtonLook detectShotButton(const TrimViewModel& model) {
    return detectionButton(
        model.scan.isDetectingShot(), model.scan.isDetectingAllShots(),
        {QStringLiteral("viewfinder"), QStringLiteral("Detect Shot"),
         QStringLiteral("Detect a shot boundary at the playhead"), false, true, ScanEntry::detectCurrentShot},
        QStringLiteral("Cancel shot detection"));
}

// Mirrors detectShotButton with the running and blocking conditions exchanged, so starting either
// detection disables the other button.
ButtonLook detectAllButton(const TrimViewModel& model) {
    return detectionButton(
        model.scan.isDetectingAllShots(), model.scan.isDetectingShot(),
        {QStringLiteral("scope"), QStringLiteral("Detect All"),
         QStringLiteral("Detect all shots in the file (Shift+S)"), false, true, ScanEntry::detectAllShots},
        QStringLiteral("Cancel scanning the whole file for shots"));
}

// Wider than the active scan: preparing a reference, transcribing and collecting persons count
// too, although they may run with no scan kind set.
bool findScanBusy(const TrimViewModel& model) {
    const auto& kind = model.scan.activeScanKind();
    return (kind && isFindKind(*kind)) || model.faces.isPreparingFaceReference() ||
           model.objects.isPreparingObjectReference() || model.speech.isTranscribing() ||
           model.faces.isFindingAllPersons();
}

bool removeScanBusy(const TrimViewModel& model) {
    const auto& kind = model.scan.activeScanKind();
    return kind && !isFindKind(*kind);
}

SlotLook findSlot(const TrimViewModel& model) {
    SlotLook look;
    look.busy = findScanBusy(model);
    if (!look.busy) {
        look.help = QStringLiteral("Find matching shots, people, objects, or speech");
        // One scan at a time: an idle Find slot waits for the current-shot detection and for a
        // remove scan to end.
        look.enabled = !model.scan.isDetectingShot() && !removeScanBusy(model);
        return look;
    }
    look.help = QStringLiteral("Cancel the current scan or download");
    // Only an active scan can be cancelled from here. While a face reference is being prepared
    // with no scan running, the slot is busy and reads "Finding Faces…" but stays disabled.
    look.enabled = model.scan.activeScanKind().has_value() && ScanEntryPoints::isAvailable(ScanEntry::cancelScan);
    look.busyText = findBusyText(model);
    if (showsFindPercent(model)) look.percent = percentText(model.scan.scanProgress());
    return look;
}

// Unlike Find, this slot is busy only through an active scan, so cancelling needs no further check
// for one, a single text suffices and no percentage is set.
SlotLook removeSlot(const TrimViewModel& model) {
    SlotLook look;
    look.busy = removeScanBusy(model);
    if (!look.busy) {
        look.help = QStringLiteral("Remove silence or black screens from the kept selection");
        look.enabled = !model.scan.isDetectingShot() && !findScanBusy(model);
        return look;
    }
    look.help = QStringLiteral("Cancel the current remove scan");
    look.enabled = ScanEntryPoints::isAvailable(ScanEntry::cancelScan);
    look.busyText = QStringLiteral("Cancel");
    return look;
}

// Built on the first call and shared afterwards, so the reference stays valid until the program
// exits.
const std::vector<MenuEntry>& findMenu() {
    static const QString fromFrame = QStringLiteral("From Current Frame");
    static const QString fromFile = QStringLiteral("From File…");
    static const QString frameSymbol = QStringLiteral("play.circle");
    static const QString fileSymbol = QStringLiteral("folder");
    // Three shapes of entry appear here. A submenu has no entry of its own but has children, a
    // plain item has an entry and no children, and the bare `{}` is a divider, because isDivider
    // looks for an empty title. A real item must therefore have a title.
    static const std::vector<MenuEntry> menu{
        {QStringLiteral("Visually Similar"),
         QStringLiteral("viewfinder.circle"),
         {},
         std::nullopt,
         {{fromFrame, frameSymbol,
           QStringLiteral("Use the current frame as a reference to find visually similar shots"),
           ScanEntry::findVisualFromFrame},
          {fromFile, fileSymbol, QStringLiteral("Choose an image file as a reference to find visually similar shots"),
           ScanEntry::findVisualFromFile}}},
        {QStringLiteral("Person"),
         QStringLiteral("person.fill.viewfinder"),
         {},
         std::nullopt,
         {{fromFrame, frameSymbol,
           QStringLiteral("Use a face in the current frame as a reference to find matching shots"),
           ScanEntry::findPersonFromFrame},
          {fromFile, fileSymbol, QStringLiteral("Choose a photo with a face as a reference to find matching shots"),
           ScanEntry::findPersonFromFile}}},
        {QStringLiteral("Object"),
         QStringLiteral("scope"),
         {},
         std::nullopt,
         {{fromFrame, frameSymbol,
           QStringLiteral("Detect objects in the current frame, then search for the chosen object"),
           ScanEntry::findObjectFromFrame},
          {QStringLiteral("From Text Prompt…"), QStringLiteral("text.magnifyingglass"),
           QStringLiteral("Type what to find (matched to detector labels), then search from the current frame"),
           ScanEntry::findObjectFromPrompt},
          {fromFile, fileSymbol, QStringLiteral("Choose an image to detect objects, then search for the chosen object"),
           ScanEntry::findObjectFromFile}}},
        {},
        {QStringLiteral("All Persons"), QStringLiteral("person.3.fill"),
         QStringLiteral("Scan the video for all unique faces"), ScanEntry::findAllPersons},
        {QStringLiteral("Speech…"), QStringLiteral("text.magnifyingglass"),
         QStringLiteral("Search the video for spoken words"), ScanEntry::findSpeech},
    };
    return menu;
}

const std::vector<MenuEntry>& removeMenu() {
    static const std::vector<MenuEntry> menu{
        {QStringLiteral("Remove Silence"), QStringLiteral("waveform.badge.minus"),
         QStringLiteral("Detect quiet gaps and keep only the audible parts of the video"), ScanEntry::removeSilence},
        {QStringLiteral("Remove Black Screens"), QStringLiteral("minus.circle"),
         QStringLiteral("Detect black screen stretches and keep only the visible parts of the video"),
         ScanEntry::removeBlackScreens},
    };
    return menu;
}

// An unset preference compares unequal to any string, so merged export is the default. The
// comparison is case-sensitive.
bool prefersSeparateFiles(const std::optional<QString>& storedPreference) {
    return storedPreference == QStringLiteral("separate");
}

// The order of the checks sets the priority: a running export hides everything else, and the
// preference matters only once separate files are possible. A stored "separate" thus still gives
// the plain "Export" button when they are not.
ExportLook exportSlot(bool isExporting, bool canExportSeparateFiles, const std::optional<QString>& storedPreference) {
    if (isExporting) return {ExportForm::busy, false, {}, {}};
    if (!canExportSeparateFiles)
        return {ExportForm::plainButton, false, QStringLiteral("Export"), QStringLiteral("Export")};
    if (prefersSeparateFiles(storedPreference))
        return {ExportForm::splitButton, true, QStringLiteral("Export Separate"),
                QStringLiteral("Export each kept segment as its own file (click arrow for merged)")};
    return {ExportForm::splitButton, false, QStringLiteral("Export Merged"),
            QStringLiteral("Export kept segments as one merged file (click arrow for separate files)")};
}

}  // namespace tessaly::ControlBarRules
