// Opening a movie, a still image (as a short temporary movie) or an audio
// file; ending the previous file's editing; keeping the playlist in step; the
// keyframes and the keyframe-spacing hint of the opened file.

#include "core/KeyframeHints.h"
#include "core/ShotDetectionSettings.h"
#include "core/StillImageVideoBuilder.h"
#include "core/TrimViewModel.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/MainThread.h"
#include "platform/system/Job.h"

#include <QFile>
#include <algorithm>
#include <cmath>

namespace tessaly {

using namespace std::chrono_literals;

namespace {

const QString kStillImageContainer = QStringLiteral("Still Image Video");

// Why a probed file cannot be opened: unreadable, or no duration.
std::optional<QString> probeError(const MediaAsset& asset) {
    if (!asset.isReadable())
        return asset.errorText().isEmpty() ? QStringLiteral("The file could not be read.") : asset.errorText();
    if (!asset.duration().isValid()) return QStringLiteral("The file's duration could not be read.");
    return std::nullopt;
}

// The probed asset of a finished probe step; empty when probing stopped.
std::shared_ptr<MediaAsset> probedAsset(JobOutcome<MediaAsset>& outcome) {
    auto asset = std::make_shared<MediaAsset>();
    if (outcome.succeeded()) *asset = std::move(outcome.value());
    return asset;
}

std::optional<QString> probeError(const JobOutcome<MediaAsset>& outcome, const MediaAsset& asset) {
    if (!outcome.succeeded()) return QStringLiteral("The operation was cancelled.");
    return probeError(asset);
}

auto probeWork(const QString& path) {
    return [path](const JobControl& job) { return MediaAsset::probe(path, job.stop()); };
}

}  // namespace

JobTicket TrimViewModel::beginLoad() { return loadJob_.start(); }

bool TrimViewModel::isStale(const JobTicket& load) const { return !loadJob_.isCurrent(load); }

void TrimViewModel::invalidateLoads() { loadJob_.drop(); }

void TrimViewModel::failLoad(const JobTicket& load, const QString& message) {
    loadJob_.finish(load);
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
    shotDetectionTask.drop();
    isDetectingShot.set(false);
    isDetectingAllShots.set(false);
    audioPreviewTask.drop();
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
    gopHintDismissTask.drop();
    transientGopHint.set(std::nullopt);
}

void TrimViewModel::resetScanState(bool clearSummary) {
    shotDetectionTimerTask.drop();
    scanID.set(QUuid::createUuid());
    scanTask.drop();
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
    cachedTranscriptWords.set({});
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
JobTicket TrimViewModel::beginFileLoad(const QUrl& url, LoadedMediaKind kind) {
    prepareForNewSource();
    JobTicket load = beginLoad();
    activeSecurityScope.set(url);
    sourceURL.set(url);
    projectDisplayURL.set(url);
    loadedMediaKind.set(kind);
    return load;
}

// ---- Opening a movie -------------------------------------------------------------

QFuture<void> TrimViewModel::loadVideo(const QUrl& url) {
    assertMainThread();
    const JobTicket load = beginFileLoad(url, LoadedMediaKind::video);
    return runJob(loadJob_, load, this, probeWork(url.toLocalFile()), [this, load, url](JobOutcome<MediaAsset> probed) {
        const auto loaded = probedAsset(probed);
        asset.set(loaded);
        if (const auto error = probeError(probed, *loaded))
            return failLoad(load, QStringLiteral("Failed to load video: ") + *error);
        duration.set(loaded->duration());
        const auto details = MediaInspection::inspectAsset(*loaded, url, duration());
        applyInspectedDetails(details, makeEditableAudioTracks(details.fileDetails.audioTracks), true);
        makePlayer(url.toLocalFile());
        loadKeyframes(load, loaded, true, [this, load, loaded] { finishVideoLoad(load, loaded); });
    });
}

void TrimViewModel::finishVideoLoad(const JobTicket& load, std::shared_ptr<MediaAsset> loaded) {
    std::optional<QSizeF> pixelSize;
    if (videoPixelWidth() && videoPixelHeight()) pixelSize = QSizeF(*videoPixelWidth(), *videoPixelHeight());
    const auto format = PlaylistViewModel::loadFormatInfo(*loaded);
    playlist.upsertItem(*sourceURL(), duration(), pixelSize, format.videoCodec, format.audioCodec, format.sampleRate);

    auto finish = [this, load] {
        loadJob_.finish(load);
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
    // The load waits for its own rebuild, which a newer open drops with it.
    rebuildAudioPreview(loadJob_, load, finish);
}

// ---- Opening a still image ---------------------------------------------------------

namespace {

// A still movie made for a load; removed with the load unless the load takes
// it, so a superseded open leaves no file behind.
class BuiltStillMovie {
public:
    explicit BuiltStillMovie(QString path) : path_(std::move(path)) {}
    BuiltStillMovie(const BuiltStillMovie&) = delete;
    BuiltStillMovie& operator=(const BuiltStillMovie&) = delete;
    ~BuiltStillMovie() {
        if (!path_.isEmpty()) QFile::remove(path_);
    }
    QString take() { return std::exchange(path_, QString()); }

private:
    QString path_;
};

}  // namespace

QFuture<void> TrimViewModel::loadStillImage(const QUrl& imageURL, double durationSeconds) {
    assertMainThread();
    std::vector<EditableAudioTrack> carried = audioTracksForStillImage();
    prepareForNewSource();
    const JobTicket load = beginLoad();
    const MediaTime movieDuration = MediaTime::fromSeconds(std::max(1.0, durationSeconds), 600);

    auto build = [imagePath = imageURL.toLocalFile(), movieDuration](const JobControl& job) {
        return std::make_shared<BuiltStillMovie>(StillImageVideoBuilder::build(imagePath, movieDuration, job.stop()).result());
    };
    return runJob(loadJob_, load, this, build,
                  [this, load, imageURL, carried = std::move(carried)](JobOutcome<std::shared_ptr<BuiltStillMovie>> built) {
                      if (!built.succeeded()) {
                          const QString error =
                              built.cancelled() ? QStringLiteral("The operation was cancelled.") : built.message();
                          return failLoad(load, QStringLiteral("Failed to create still image video: ") + error);
                      }
                      continueStillImageLoad(load, imageURL, built.value()->take(), carried);
                  });
}

void TrimViewModel::continueStillImageLoad(const JobTicket& load, const QUrl& imageURL, const QString& moviePath,
                                           std::vector<EditableAudioTrack> carried) {
    const QUrl movieURL = QUrl::fromLocalFile(moviePath);
    temporaryStillVideoURL.set(movieURL);
    sourceURL.set(movieURL);
    projectDisplayURL.set(imageURL);
    loadedMediaKind.set(LoadedMediaKind::stillImage);

    // A newer open deletes the movie with the old state.
    runJob(loadJob_, load, this, probeWork(moviePath),
           [this, load, imageURL, moviePath, carried = std::move(carried)](JobOutcome<MediaAsset> probed) {
               const auto loaded = probedAsset(probed);
               asset.set(loaded);
               if (const auto error = probeError(probed, *loaded))
                   return failLoad(load, QStringLiteral("Failed to create still image video: ") + *error);
               duration.set(loaded->duration());
               const auto details = MediaInspection::inspectAsset(*loaded, imageURL, duration(), kStillImageContainer);
               applyInspectedDetails(details, carried, false);
               makePlayer(moviePath);
               loadKeyframes(load, loaded, false, [this, load, carried] {
                   auto finish = [this, load] {
                       loadJob_.finish(load);
                       showStatus(QStringLiteral("Loaded still image video"), 3s);
                       isSuppressingPlaylistSegmentSave.set(false);
                   };
                   if (carried.empty()) return finish();
                   startExternalAudioAccess(carried);
                   rebuildAudioPreview(loadJob_, load, finish);
               });
           });
}

// ---- Opening an audio file ---------------------------------------------------------

QFuture<void> TrimViewModel::loadAudioOnly(const QUrl& url, bool announce) {
    assertMainThread();
    const JobTicket load = beginFileLoad(url, LoadedMediaKind::audioOnly);
    return runJob(loadJob_, load, this, probeWork(url.toLocalFile()),
                  [this, load, url, announce](JobOutcome<MediaAsset> probed) {
                      const auto loaded = probedAsset(probed);
                      asset.set(loaded);
                      if (const auto error = probeError(probed, *loaded))
                          return failLoad(load, QStringLiteral("Failed to load audio file: ") + *error);
                      loadJob_.finish(load);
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
}

// ---- Keyframes and the keyframe-spacing hint ---------------------------------------

void TrimViewModel::loadKeyframes(const JobTicket& load, std::shared_ptr<MediaAsset> loaded, bool showHint,
                                  std::function<void()> then) {
    runJob(loadJob_, load, this,
           [loaded](const JobControl& job) { return loadKeyframeTimes(*loaded, job.stop()); },
           [this, showHint, then = std::move(then)](JobOutcome<std::vector<double>> times) {
               keyframeTimes.set(times.succeeded() ? std::move(times.value()) : std::vector<double>{});
               logLoadedSyncSampleCount(keyframeTimes().size());
               if (showHint)
                   showTransientGopHint(keyframeTimes(), duration());
               else
                   transientGopHint.set(std::nullopt);
               then();
           });
}

void TrimViewModel::realignSelectionToKeyframes() {
    selection.modify([&](TrimSelection& s) { alignSelectionToKeyframes(s); });
}

void TrimViewModel::showTransientGopHint(const std::vector<double>& times, const MediaTime& mediaDuration) {
    gopHintDismissTask.drop();
    withAnimation(Animation{}, [&] { transientGopHint.set(scanHints(times, mediaDuration)); });
    if (!transientGopHint()) return;
    const auto ticket = gopHintDismissTask.start();
    afterDelay(gopHintDismissTask, ticket, this, 10'000, [this, ticket] {
        gopHintDismissTask.finish(ticket);
        withAnimation(Animation{}, [&] { transientGopHint.set(std::nullopt); });
    });
}

}  // namespace tessaly
