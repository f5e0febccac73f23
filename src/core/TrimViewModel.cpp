/*
 * Sets up an editing window's model and holds its small shared parts: conversions between playback
 * enums and numbers, the self-clearing status line, the scan progress setters and the speech
 * search's language. The constructor wires the playlist to the window through callbacks, so that
 * ranges a batch finds in the open file reach the live selection. The setters write observable
 * state directly; those for scan progress and for clearing assert the main thread first.
 */
#include "core/TrimViewModel.h"

#include "core/DisplayAspectRatio.h"
#include "core/ShotDetectionSettings.h"
#include "platform/system/MainThread.h"
#include "platform/system/SystemLog.h"

#include <iterator>

namespace tessaly {

namespace {

// Indexed by the enumerator's integer value, so the entries must keep the enumerators' order. Each
// is exact in binary, which lets the reverse lookup compare with ==.
constexpr double playbackRateValues[] = {2.0, 1.0, 0.5, 0.25};
constexpr double volumeLevelValues[] = {0.0, 0.25, 0.5, 0.75, 1.0};

}  // namespace

TrimViewModel::TrimViewModel(QObject* parent, UniqueFaceCollector uniqueFaceCollector)
    : QObject(parent), uniqueFaceCollector_(std::move(uniqueFaceCollector)) {
    playback.isLooping.set(ShotDetectionSettings::isLoopEnabled());
    // Looked up at each call, since the window sets desktopServices only after construction.
    playlist.setDesktopServicesSource([this] { return desktopServices.get(); });
    // Passes the member because the parameter has already been moved from.
    playlist.setUniqueFaceCollector(uniqueFaceCollector_);
    playlist.setEditorHooks({
        // What a batch finds in the file shown here goes into the selection:
        // the editor saves its selection over the item's segments when it
        // leaves the file, so an append to the item would be lost.
        .takeFoundRange =
            [this](const QUrl& url, const TimeRange& range, const QString& actionName, quint64 batch) {
                // While the file is still loading, or when another one is shown, the range is
                // declined and the selection stays untouched.
                if (!sourceLoadCompleted_ || source.loadedMediaKind() != LoadedMediaKind::video ||
                    source.sourceURL() != url)
                    return false;
                appendFoundRange(range, actionName, batch);
                return true;
            },
        .showStatus = [this](const QString& text, std::chrono::milliseconds duration) { showStatus(text, duration); },
    });
}

// The job handles stop their work as they go: a load still running stops
// rather than leaving a temporary movie behind.
TrimViewModel::~TrimViewModel() = default;

double TrimViewModel::rawValue(PlaybackRate rate) { return playbackRateValues[static_cast<int>(rate)]; }

double TrimViewModel::rawValue(PlaybackVolumeLevel level) { return volumeLevelValues[static_cast<int>(level)]; }

// Searches the enumerators through rawValue, so the table stays the one source: 0.5 gives x0_5,
// while 0.3 or NaN gives none.
std::optional<TrimViewModel::PlaybackRate> TrimViewModel::playbackRateFromRawValue(double raw) {
    for (auto rate : allPlaybackRates)
        if (rawValue(rate) == raw) return rate;
    return std::nullopt;
}

std::optional<TrimViewModel::PlaybackVolumeLevel> TrimViewModel::playbackVolumeLevelFromRawValue(double raw) {
    for (auto level : allPlaybackVolumeLevels)
        if (rawValue(level) == raw) return level;
    return std::nullopt;
}

double TrimViewModel::ratio(DisplayAspect aspect) {
    return aspect == DisplayAspect::ratio16x9 ? 16.0 / 9.0 : 4.0 / 3.0;
}

std::optional<TrimViewModel::DisplayAspect> TrimViewModel::displayAspectForRatio(std::optional<double> value) {
    // Filled in the order of allDisplayAspects, so the index found maps straight back to an
    // aspect: 1.78 is about 0.002 from 16:9 and gives index 0.
    double ratios[std::size(allDisplayAspects)];
    for (size_t i = 0; i < std::size(allDisplayAspects); ++i) ratios[i] = ratio(allDisplayAspects[i]);
    if (const auto index = displayAspectIndexForRatio(value, ratios)) return allDisplayAspects[*index];
    return std::nullopt;
}

const TrimViewModel::Animation& TrimViewModel::editAnimation() {
    static const Animation animation{QEasingCurve::OutQuad, std::chrono::milliseconds(70)};
    return animation;
}

void TrimViewModel::showStatus(const QString& message, std::chrono::milliseconds duration) {
    // Starting the new dismissal cancels the older one.
    const auto ticket = statusDismissTask.start();
    presentation.statusMessage.set(message);
    // The system log keeps what the window said after the line fades.
    SystemLog::info(QStringLiteral("Status"), message);
    afterDelay(statusDismissTask, ticket, this, static_cast<int>(duration.count()),
               [this, ticket] {
                   statusDismissTask.finish(ticket);
                   // Views animate the clearing with their default animation.
                   clearObservedStringOnMainActor(ObservedString::statusMessage);
               });
}

// Both properties hold the same type, so one expression picks which to clear; anything but
// statusMessage clears the keyframe hint.
void TrimViewModel::clearObservedStringOnMainActor(ObservedString which) {
    assertMainThread();
    (which == ObservedString::statusMessage ? presentation.statusMessage : source.transientGopHint).set(std::nullopt);
}

void TrimViewModel::clearRecognitionPhaseProgress() {
    assertMainThread();
    scan.recognitionPhaseProgress.set(std::nullopt);
}

// Leaves the recognition phase's own progress as it was, unlike setScanProgressAndPhase.
void TrimViewModel::setScanProgress(double value) {
    assertMainThread();
    scan.scanProgress.set(value);
}

void TrimViewModel::setScanProgressAndPhase(double value) {
    assertMainThread();
    scan.recognitionPhaseProgress.set(value);
    scan.scanProgress.set(value);
}

// The overall progress stays at 1.0 afterwards; only the phase's value is removed.
void TrimViewModel::completeScanProgress() {
    assertMainThread();
    scan.scanProgress.set(1.0);
    scan.recognitionPhaseProgress.set(std::nullopt);
}

QLocale TrimViewModel::speechSearchDefaultLocale() const {
    if (const auto& details = source.fileDetails()) {
        for (const auto& track : details->audioTracks) {
            if (!track.languageCode) continue;
            // An empty code ends the search, whereas a missing one is skipped: none, "fr", "en"
            // gives French, but none, empty, "en" gives the default locale.
            if (track.languageCode->isEmpty()) break;
            return QLocale(*track.languageCode);
        }
    }
    return QLocale();
}

// Stored as a name such as "de_DE"; passing no locale removes the manual choice.
void TrimViewModel::setSpeechSearchManualLocale(const std::optional<QLocale>& locale) {
    speech.speechSearchManualLocaleIdentifier.set(locale ? std::optional<QString>(locale->name()) : std::nullopt);
}

// Replaces the whole cached list; the language of the words is not recorded here.
void TrimViewModel::setCachedTranscriptWords(const std::vector<SpeechScanner::TranscriptWord>& words) {
    speech.cachedTranscriptWords.set(words);
}

}  // namespace tessaly
