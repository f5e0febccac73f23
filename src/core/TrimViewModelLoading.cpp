// Opening a movie, a still image (as a short temporary movie) or an audio
// file; ending the previous file's editing; keeping the playlist in step; the
// keyframes and the keyframe-spacing hint of the opened file.

#include "core/KeyframeHints.h"
#include "core/ShotDetectionSettings.h"
#include "core/StillImageVideoBuilder.h"
#include "core/TrimViewModel.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/MainThread.h"
#include "platform/system/WhenFinished.h"

#include <QFile>
#include <QPromise>
#include <algorithm>
#include <cmath>

namespace tessaly {

using namespace std::chrono_literals;

namespace {

const QString kStillImageContainer = QStringLiteral("Still Image Video");

// A promise that ends when its last holder lets go, whichever path that is.
struct Completion {
    QPromise<void> promise;
    Completion() { promise.start(); }
    ~Completion() { promise.finish(); }
};

// A probed file: the asset (empty when probing stopped) and, when its
// duration cannot be read, the reason.
struct Probe {
    std::shared_ptr<MediaAsset> asset = std::make_shared<MediaAsset>();
    std::optional<QString> error;
};

Probe probeResult(const QFuture<MediaAsset>& future) {
    Probe probe;
    try {
        *probe.asset = future.result();
    } catch (...) {
        probe.error = QStringLiteral("The operation was cancelled.");
        return probe;
    }
    if (!probe.asset->isReadable())
        probe.error = probe.asset->errorText().isEmpty() ? QStringLiteral("The file could not be read.")
                                                         : probe.asset->errorText();
    else if (!probe.asset->duration().isValid())
        probe.error = QStringLiteral("The file's duration could not be read.");
    return probe;
}

}  // namespace

// One open in flight: its generation, the stop token its background work
// watches, and the future the caller holds.
struct TrimViewModel::LoadRun {
    quint64 generation = 0;
    std::stop_token stop;
    Completion done;
};

std::shared_ptr<TrimViewModel::LoadRun> TrimViewModel::beginLoad() {
    auto run = std::make_shared<LoadRun>();
    run->generation = loadGeneration_;
    run->stop = loadStop_.get_token();
    return run;
}

bool TrimViewModel::isStale(const LoadRun& run) const { return run.generation != loadGeneration_; }

void TrimViewModel::invalidateLoads() {
    ++loadGeneration_;
    loadStop_.request_stop();
    loadStop_ = std::stop_source();
}

void TrimViewModel::failLoad(const QString& message) {
    errorMessage.set(message);
    showError.set(true);
    isSuppressingPlaylistSegmentSave.set(false);
}

// ---- Ending the previous file ---------------------------------------------------

void TrimViewModel::prepareForNewSource() {
    assertMainThread();
    // Loads still waiting for the previous file must not write into the new one.
    invalidateLoads();
    saveSegmentsToPlaylistItem();
    sourceLoadCompleted_ = false;
    isSuppressingPlaylistSegmentSave.set(true);
    resetScanState(true);
    // A shot detection of the previous file would replace the new file's segments.
    shotDetectionTask.cancel();
    isDetectingShot.set(false);
    isDetectingAllShots.set(false);
    audioPreviewTask.cancel();
    cancelTimelineScrub();
    clearFaceFlash();
    removeTimeObserver();
    removeEndOfVideoObserver();
    if (const auto& observation = playbackObservation()) disconnect(*observation);
    playbackObservation.set(std::nullopt);
    if (const auto& p = player()) p->pause();
    player.set(nullptr);
    asset.set(nullptr);
    fileDetails.set(std::nullopt);
    audioTracks.set({});
    sessionDefaultAudioTracks.set({});
    soloAudioTrackID.set(std::nullopt);
    videoPixelWidth.set(std::nullopt);
    videoPixelHeight.set(std::nullopt);
    sourceDisplayAspectRatio.set(std::nullopt);
    selectedDisplayAspect.set(std::nullopt);
    isLooping.set(ShotDetectionSettings::isLoopEnabled());
    isZoomModeEnabled.set(false);
    previewZoomScale.set(1.0);
    previewZoomCenter.set(QPointF(0.5, 0.5));
    speechSearchManualLocaleIdentifier.set(std::nullopt);
    speechSearchUnavailableLocaleIdentifiers.set({});
    sourceURL.set(std::nullopt);
    projectDisplayURL.set(std::nullopt);
    loadedMediaKind.set(LoadedMediaKind::none);
    selection.set(TrimSelection{});
    duration.set(MediaTime::zero());
    currentTime.set(MediaTime::zero());
    keyframeTimes.set({});
    activeSecurityScope.set(std::nullopt);
    stopExternalAudioAccess();
    deleteTemporaryStillVideo();
    edgeDragPreviewState.set(std::nullopt);
    undoManager.removeAllActions();
    undoStateVersion.modify([](int& version) { ++version; });
    gopHintDismissTask.cancel();
    transientGopHint.set(std::nullopt);
}

void TrimViewModel::resetScanState(bool clearSummary) {
    shotDetectionTimerTask.cancel();
    scanID.set(QUuid::createUuid());
    scanTask.cancel();
    activeScanKind.set(std::nullopt);
    lastScanKind.set(std::nullopt);
    isPreparingFaceReference.set(false);
    isPreparingObjectReference.set(false);
    isTranscribing.set(false);
    isDownloadingSpeechModel.set(false);
    isSpeechSearchPresented.set(false);
    isObjectPromptFindSheetPresented.set(false);
    objectFindPromptText.set(QString());
    dismissFaceReferencePicker();
    dismissObjectReferencePicker(false);
    scanProgress.set(0.0);
    recognitionPhaseProgress.set(std::nullopt);
    scanDetectedSegmentCount.set(0);
    scanCandidateCount.set(0);
    scanTotalCandidateCount.set(0);
    scanProcessedCandidateCount.set(0);
    scanReferenceTime.set(std::nullopt);
    scanProcessStartDate.set(std::nullopt);
    detectedFaces.set({});
    _cachedTranscriptWords.set({});
    cachedTranscriptSourceURL.set(std::nullopt);
    cachedTranscriptLocaleIdentifier.set(std::nullopt);
    if (clearSummary) scanSummary.set(std::nullopt);
}

// ---- Shared steps ------------------------------------------------------------

void TrimViewModel::applyInspectedDetails(const InspectedAssetDetails& details,
                                          const std::vector<EditableAudioTrack>& tracks, bool logDetails) {
    fileDetails.set(details.fileDetails);
    sessionDefaultAudioTracks.set(tracks);
    audioTracks.set(tracks);
    videoPixelWidth.set(details.videoPixelWidth);
    videoPixelHeight.set(details.videoPixelHeight);
    sourceDisplayAspectRatio.set(details.sourceDisplayAspectRatio);
    TrimSelection fresh;
    fresh.videoDuration = duration();
    selection.set(fresh);
    if (logDetails) MediaInspection::logAssetDetails(details.fileDetails);
}

std::vector<EditableAudioTrack> TrimViewModel::audioTracksForStillImage() const {
    if (!sourceURL()) return {};
    switch (loadedMediaKind()) {
    case LoadedMediaKind::stillImage:
        return audioTracks();
    case LoadedMediaKind::audioOnly:
        return retargetAudioTracksToFile(audioTracks(), *sourceURL());
    default:
        return {};
    }
}

void TrimViewModel::saveSegmentsToPlaylistItem() {
    if (loadedMediaKind() != LoadedMediaKind::video || !sourceURL()) return;
    // Until its load has restored them, the selection does not hold this
    // movie's segments: saving it would wipe the item's.
    if (!sourceLoadCompleted_) return;
    const PlaylistItem* item = playlist.itemForURL(*sourceURL());
    if (!item) return;
    const QUuid id = item->id;
    playlist.updateSegments(id, selection().segments);
    playlist.updateAudioTracks(id, audioTracks());
}

void TrimViewModel::startExternalAudioAccess(const std::vector<EditableAudioTrack>& tracks) {
    // Reading a file takes no permission; the set records which external
    // files the listed tracks keep in use.
    for (const EditableAudioTrack& track : tracks) {
        if (!track.origin.isExternalFile() || externalAudioSecurityScopedURLs().contains(track.origin.url)) continue;
        externalAudioSecurityScopedURLs.modify([&](QSet<QUrl>& urls) { urls.insert(track.origin.url); });
    }
}

double TrimViewModel::defaultStillImageDuration() const {
    if (loadedMediaKind() == LoadedMediaKind::audioOnly) {
        const double seconds = duration().seconds();
        if (std::isfinite(seconds) && seconds > 0) return seconds;
    }
    return 10.0;
}

// The common start of opening a movie or an audio file: the previous source
// is dropped and the new file becomes the source before it is probed.
std::shared_ptr<TrimViewModel::LoadRun> TrimViewModel::beginFileLoad(const QUrl& url, LoadedMediaKind kind) {
    prepareForNewSource();
    auto run = beginLoad();
    activeSecurityScope.set(url);
    sourceURL.set(url);
    projectDisplayURL.set(url);
    loadedMediaKind.set(kind);
    return run;
}

// ---- Opening a movie -------------------------------------------------------------

QFuture<void> TrimViewModel::loadVideo(const QUrl& url) {
    assertMainThread();
    auto run = beginFileLoad(url, LoadedMediaKind::video);
    QFuture<void> future = run->done.promise.future();

    whenFinished(MediaAsset::probeAsync(url.toLocalFile(), run->stop), this, [this, run, url](QFuture<MediaAsset> f) {
        if (isStale(*run)) return;
        const Probe probe = probeResult(f);
        asset.set(probe.asset);
        if (probe.error) return failLoad(QStringLiteral("Failed to load video: ") + *probe.error);
        const auto& loaded = probe.asset;
        duration.set(loaded->duration());
        const auto details = MediaInspection::inspectAsset(*loaded, url, duration());
        applyInspectedDetails(details, makeEditableAudioTracks(details.fileDetails.audioTracks), true);
        makePlayer(url.toLocalFile());
        whenFinished(loadKeyframes(loaded, true), this, [this, run, loaded](QFuture<void>) {
            if (!isStale(*run)) finishVideoLoad(run, loaded);
        });
    });
    return future;
}

void TrimViewModel::finishVideoLoad(std::shared_ptr<LoadRun> run, std::shared_ptr<MediaAsset> loaded) {
    std::optional<QSizeF> pixelSize;
    if (videoPixelWidth() && videoPixelHeight()) pixelSize = QSizeF(*videoPixelWidth(), *videoPixelHeight());
    const auto format = PlaylistViewModel::loadFormatInfo(*loaded);
    playlist.upsertItem(*sourceURL(), duration(), pixelSize, format.videoCodec, format.audioCodec, format.sampleRate);

    auto finish = [this] {
        sourceLoadCompleted_ = true;
        isSuppressingPlaylistSegmentSave.set(false);
    };
    const auto id = playlist.activeItemID();
    if (!id) return finish();

    const auto saved = playlist.segmentsForItem(*id);
    if (!saved.empty()) {
        selection.modify([&](TrimSelection& s) { s.segments.insert(s.segments.end(), saved.begin(), saved.end()); });
        realignSelectionToKeyframes();
    }
    const auto tracks = playlist.audioTracksForItem(*id);
    if (!tracks) {
        playlist.updateAudioTracks(*id, audioTracks());
        return finish();
    }
    audioTracks.set(*tracks);
    startExternalAudioAccess(*tracks);
    if (!usesCustomAudioTracks()) return finish();
    whenFinished(rebuildAudioPreview(), this, [this, run, finish](QFuture<void>) {
        if (!isStale(*run)) finish();
    });
}

// ---- Opening a still image ---------------------------------------------------------

QFuture<void> TrimViewModel::loadStillImage(const QUrl& imageURL, double durationSeconds) {
    assertMainThread();
    std::vector<EditableAudioTrack> carried = audioTracksForStillImage();
    prepareForNewSource();
    auto run = beginLoad();
    QFuture<void> future = run->done.promise.future();
    const MediaTime movieDuration = MediaTime::fromSeconds(std::max(1.0, durationSeconds), 600);

    whenFinished(StillImageVideoBuilder::build(imageURL.toLocalFile(), movieDuration, run->stop), this,
                 [this, run, imageURL, carried = std::move(carried)](QFuture<QString> f) mutable {
                     QString moviePath;
                     QString error;
                     try {
                         moviePath = f.result();
                     } catch (const StillImageVideoBuilder::BuildError& e) {
                         error = e.description();
                     } catch (...) {
                         error = QStringLiteral("The operation was cancelled.");
                     }
                     if (isStale(*run)) {
                         // Nobody else knows this movie: remove it with the load.
                         if (!moviePath.isEmpty()) QFile::remove(moviePath);
                         return;
                     }
                     if (moviePath.isEmpty())
                         return failLoad(QStringLiteral("Failed to create still image video: ") + error);
                     continueStillImageLoad(run, imageURL, moviePath, std::move(carried));
                 });
    return future;
}

void TrimViewModel::continueStillImageLoad(std::shared_ptr<LoadRun> run, const QUrl& imageURL,
                                           const QString& moviePath, std::vector<EditableAudioTrack> carried) {
    const QUrl movieURL = QUrl::fromLocalFile(moviePath);
    temporaryStillVideoURL.set(movieURL);
    sourceURL.set(movieURL);
    projectDisplayURL.set(imageURL);
    loadedMediaKind.set(LoadedMediaKind::stillImage);

    whenFinished(MediaAsset::probeAsync(moviePath, run->stop), this,
                 [this, run, imageURL, moviePath, carried = std::move(carried)](QFuture<MediaAsset> f) {
                     // A newer open has already deleted the movie with the old state.
                     if (isStale(*run)) return;
                     const Probe probe = probeResult(f);
                     asset.set(probe.asset);
                     if (probe.error)
                         return failLoad(QStringLiteral("Failed to create still image video: ") + *probe.error);
                     const auto& loaded = probe.asset;
                     duration.set(loaded->duration());
                     const auto details = MediaInspection::inspectAsset(*loaded, imageURL, duration(), kStillImageContainer);
                     applyInspectedDetails(details, carried, false);
                     makePlayer(moviePath);
                     whenFinished(loadKeyframes(loaded, false), this, [this, run, carried](QFuture<void>) {
                         if (isStale(*run)) return;
                         auto finish = [this] {
                             showStatus(QStringLiteral("Loaded still image video"), 3s);
                             isSuppressingPlaylistSegmentSave.set(false);
                         };
                         if (carried.empty()) return finish();
                         startExternalAudioAccess(carried);
                         whenFinished(rebuildAudioPreview(), this, [this, run, finish](QFuture<void>) {
                             if (!isStale(*run)) finish();
                         });
                     });
                 });
}

// ---- Opening an audio file ---------------------------------------------------------

QFuture<void> TrimViewModel::loadAudioOnly(const QUrl& url, bool announce) {
    assertMainThread();
    auto run = beginFileLoad(url, LoadedMediaKind::audioOnly);
    QFuture<void> future = run->done.promise.future();

    whenFinished(MediaAsset::probeAsync(url.toLocalFile(), run->stop), this,
                 [this, run, url, announce](QFuture<MediaAsset> f) {
                     if (isStale(*run)) return;
                     const Probe probe = probeResult(f);
                     asset.set(probe.asset);
                     if (probe.error) return failLoad(QStringLiteral("Failed to load audio file: ") + *probe.error);
                     const auto& loaded = probe.asset;
                     duration.set(loaded->duration());
                     const auto details = MediaInspection::inspectAsset(*loaded, url, duration());
                     applyInspectedDetails(details, makeEditableAudioTracks(details.fileDetails.audioTracks, url),
                                           true);
                     TrimSelection fresh;
                     fresh.videoDuration = duration();
                     selection.set(fresh);
                     keyframeTimes.set({});
                     player.set(nullptr);
                     if (announce) {
                         audioTracksWindowOpenRequest.modify([](int& n) { ++n; });
                         showStatus(
                             QStringLiteral("Loaded audio. Drag an image into the window to create a static video."),
                             3s);
                     }
                     isSuppressingPlaylistSegmentSave.set(false);
                 });
    return future;
}

// ---- Keyframes and the keyframe-spacing hint ---------------------------------------

QFuture<void> TrimViewModel::loadKeyframes(std::shared_ptr<MediaAsset> loaded, bool showHint) {
    auto done = std::make_shared<Completion>();
    QFuture<void> future = done->promise.future();
    const quint64 generation = loadGeneration_;
    whenFinished(loadKeyframeTimes(*loaded), this, [this, done, generation, showHint](QFuture<std::vector<double>> f) {
        if (generation != loadGeneration_) return;
        std::vector<double> times;
        try {
            if (f.resultCount() > 0) times = f.result();
        } catch (...) {
        }
        keyframeTimes.set(std::move(times));
        logLoadedSyncSampleCount(keyframeTimes().size());
        if (showHint)
            showTransientGopHint(keyframeTimes(), duration());
        else
            transientGopHint.set(std::nullopt);
    });
    return future;
}

void TrimViewModel::realignSelectionToKeyframes() {
    selection.modify([&](TrimSelection& s) { alignSelectionToKeyframes(s); });
}

void TrimViewModel::showTransientGopHint(const std::vector<double>& times, const MediaTime& mediaDuration) {
    gopHintDismissTask.cancel();
    withAnimation(Animation{}, [&] { transientGopHint.set(scanHints(times, mediaDuration)); });
    if (!transientGopHint()) return;
    const auto ticket = gopHintDismissTask.start();
    afterDelay(gopHintDismissTask, ticket, this, 10'000, [this, generation = ticket.generation] {
        gopHintDismissTask.finish(generation);
        withAnimation(Animation{}, [&] { transientGopHint.set(std::nullopt); });
    });
}

}  // namespace tessaly
