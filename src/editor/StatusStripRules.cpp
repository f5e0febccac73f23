/*
 * Derives the strip's texts from the view model as free functions that keep no state and touch no
 * widget. The frame readouts share one path: the file's frame rate and the player's last frame go
 * to TimeText together with the playhead time, and without a usable rate they yield nothing. The
 * tooltip and the copy menu build on those results, so they offer frame values just when these
 * exist.
 */
#include "editor/StatusStripRules.h"

#include "core/TrimViewModel.h"
#include "editor/TrimView.h"
#include "platform/media/PlayerControl.h"
#include "platform/media/TimeText.h"

namespace tessaly::StatusStripRules {

std::optional<float> frameRate(const std::optional<TrimViewModel::FileDetails>& details) {
    if (!details) return std::nullopt;
    for (const auto& track : details->videoTracks)
        if (track.frameRate && *track.frameRate > 0) return track.frameRate;
    return std::nullopt;
}

namespace {

// From there to the end the picture holds the file's last frame.
MediaTime playerLastFrame(const TrimViewModel& model) {
    const auto& player = model.playback.player();
    // Without a player there is no last frame to hold, which the invalid time stands for.
    return player ? player->lastFrameTime() : MediaTime::invalid();
}

}  // namespace

std::optional<qint64> frameNumber(const TrimViewModel& model) {
    const auto rate = frameRate(model.source.fileDetails());
    if (!rate) return std::nullopt;
    return TimeText::frameCount(model.playback.currentTime(), static_cast<double>(*rate), playerLastFrame(model));
}

std::optional<QString> frameTimecode(const TrimViewModel& model) {
    const auto rate = frameRate(model.source.fileDetails());
    if (!rate) return std::nullopt;
    return TimeText::frameTimecode(model.playback.currentTime(), static_cast<double>(*rate), playerLastFrame(model));
}

QString timecodeHelpText(const TrimViewModel& model) {
    // Tested from the richest case down: timecode, then elapsed time alone, then the frame number
    // without a timecode.
    if (frameTimecode(model))
        return QStringLiteral(
            "Current frame timecode. Right-click to copy the frame number, elapsed time, or frame "
            "timecode.");
    if (!frameNumber(model)) return QStringLiteral("Current frame timecode. Right-click to copy the elapsed time.");
    return QStringLiteral("Current frame timecode. Right-click to copy the frame number or elapsed time.");
}

std::vector<CopyItem> timecodeCopyItems(const TrimViewModel& model) {
    std::vector<CopyItem> items;
    // The frame items are left out when they have no value, but the elapsed time is added in every
    // case, so the menu is never empty.
    if (const auto number = frameNumber(model)) {
        const QString text = QString::number(*number);
        items.push_back({CopyItem::Kind::frameNumber, QStringLiteral("Copy Frame Number ") + text, text});
    }
    const QString elapsed = TimeText::timecode(model.playback.currentTime());
    items.push_back({CopyItem::Kind::elapsedTime, QStringLiteral("Copy Timecode ") + elapsed, elapsed});
    if (const auto timecode = frameTimecode(model))
        items.push_back({CopyItem::Kind::frameTimecode, QStringLiteral("Copy Frame Timecode ") + *timecode, *timecode});
    return items;
}

QString copiedText(const CopyItem& item, const TrimViewModel& model) {
    // The playhead may have moved since the menu opened, so this can differ from the item's title.
    // The frame items copy the text stored when the menu was built.
    if (item.kind == CopyItem::Kind::elapsedTime) return TimeText::timecode(model.playback.currentTime());
    return item.text;
}

std::optional<QString> referenceBadgeLabel(const TrimViewModel& model) {
    const auto& kind = model.scan.lastScanKind();
    // Callers rely on the second test: a returned label means that the reference time can be read.
    if (!kind || !model.scan.scanReferenceTime()) return std::nullopt;
    using ScanKind = TrimViewModel::ScanKind;
    switch (*kind) {
        case ScanKind::similarShot: return QStringLiteral("Ref Frame");
        case ScanKind::similarFace: return QStringLiteral("Ref Face");
        case ScanKind::speech: return QStringLiteral("Speech");
        case ScanKind::object: return QStringLiteral("Ref Object");
        case ScanKind::silence: return QStringLiteral("Audio");
        case ScanKind::blackFrames: return QStringLiteral("Black");
    }
    // Reached only by a value outside the enumerators, as each case above returns.
    return std::nullopt;
}

std::optional<StatusLine> statusLine(const TrimViewModel& model) {
    const auto text = model.statusLineText();
    if (!text) return std::nullopt;
    // A recognition phase with no candidates yet falls through to the plain text, so " 0 found" is
    // never shown.
    if (model.scan.activeScanKind() && model.scan.recognitionPhaseProgress() && model.scan.scanCandidateCount() > 0)
        return StatusLine{
            TrimView::trimmedLabel(*text) + QLatin1Char(':'),
            QStringLiteral(" ") + QString::number(model.scan.scanCandidateCount()) + QStringLiteral(" found")};
    return StatusLine{*text, std::nullopt};
}

}  // namespace tessaly::StatusStripRules
