// Opening a movie, a still image (as a short temporary movie) or an audio
// file; ending the previous file's editing; keeping the playlist in step; the
// keyframes and the keyframe-spacing hint of the opened file.

#include "core/KeyframeHints.h"
#include "core/ShotDetectionSettings.h"
#include "core/StillImageVideoBuilder.h"
#include "core/TrimViewModel.h"
#include "platform/media/FileLoad.h"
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

}  // namespace

JobTicket TrimViewModel::beginLoad() { return loadJob_.start(); }

bool TrimViewModel::isStale(const JobTicket& load) const { return !loadJob_.isCurrent(load); }

void TrimViewModel::invalidateLoads() {
    loadJob_.drop();
    openingPlayer_.reset();
    // Nothing more of the file is read for it (the player keeps what was).
    if (fileLoad_) fileLoad_->drop();
    fileLoad_.reset();
}

// Calls `described` with the file's probe once the load has read it, while
// the load is current.
void TrimViewModel::awaitDescription(const JobTicket& load, std::function<void(std::shared_ptr<MediaAsset>)> described) {
    fileLoad_->whenDescribed(this, [this, load, described = std::move(described)](auto description) {
        if (!isStale(load)) described(std::make_shared<MediaAsset>(description->asset));
    });
}

void TrimViewModel::failLoad(const JobTicket& load, const QString& message) {
    loadJob_.finish(load);
    openingPlayer_.reset();
    // A file that cannot be opened is read no further (its keyframes).
    if (fileLoad_) fileLoad_->drop();
    fileLoad_.reset();
    presentation.errorMessage.set(message);
    presentation.showError.set(true);
    source.isSuppressingPlaylistSegmentSave.set(false);
}

// ---- Ending the previous file ---------------------------------------------------

void TrimViewModel::prepareForNewSource() {
    assertMainThread();
    // Loads still waiting for the previous file must not write into the new one.
    invalidateLoads();
    saveSegmentsToPlaylistItem();
    sourceLoadCompleted_ = false;
    source.isSuppressingPlaylistSegmentSave.set(true);
    resetScanState(true);
    stopScanCommandsForNewSource();
    // A shot detection of the previous file would replace the new file's segments.
    shotDetectionTask.drop();
    scan.isDetectingShot.set(false);
    scan.isDetectingAllShots.set(false);
    audioPreviewTask.drop();
    cancelTimelineScrub();
    clearFaceFlash();
    removeTimeObserver();
    removeEndOfVideoObserver();
    if (const auto& observation = playbackObservation()) disconnect(*observation);
    playbackObservation.set(std::nullopt);
    if (const auto& p = playback.player()) p->pause();
    playback.reset();
    source.reset();
    audio.reset();
    // The speech search's language choices belong to the file.
    speech.speechSearchManualLocaleIdentifier.set(std::nullopt);
    speech.speechSearchUnavailableLocaleIdentifiers.set({});
    stopExternalAudioAccess();
    deleteTemporaryStillVideo();
    editing.reset();
    gopHintDismissTask.drop();
}

void TrimViewModel::resetScanState(bool clearSummary) {
    shotDetectionTimerTask.drop();
    scanTask.drop();
    scan.reset(clearSummary);
    faces.reset();
    speech.reset();
    objects.reset();
}

// ---- Shared steps ------------------------------------------------------------

void TrimViewModel::applyInspectedDetails(const InspectedAssetDetails& details,
                                          const std::vector<EditableAudioTrack>& tracks, bool logDetails) {
    source.fileDetails.set(details.fileDetails);
    audio.sessionDefaultAudioTracks.set(tracks);
    audio.audioTracks.set(tracks);
    source.videoPixelWidth.set(details.videoPixelWidth);
    source.videoPixelHeight.set(details.videoPixelHeight);
    source.sourceDisplayAspectRatio.set(details.sourceDisplayAspectRatio);
    TrimSelection fresh;
    fresh.videoDuration = source.duration();
    editing.selection.set(fresh);
    if (logDetails) MediaInspection::logAssetDetails(details.fileDetails);
}

std::vector<EditableAudioTrack> TrimViewModel::audioTracksForStillImage() const {
    if (!source.sourceURL()) return {};
    switch (source.loadedMediaKind()) {
    case LoadedMediaKind::stillImage:
        return audio.audioTracks();
    case LoadedMediaKind::audioOnly:
        return retargetAudioTracksToFile(audio.audioTracks(), *source.sourceURL());
    default:
        return {};
    }
}

void TrimViewModel::saveSegmentsToPlaylistItem() {
    if (source.loadedMediaKind() != LoadedMediaKind::video || !source.sourceURL()) return;
    // Until its load has restored them, the selection does not hold this
    // movie's segments: saving it would wipe the item's.
    if (!sourceLoadCompleted_) return;
    const PlaylistItem* item = playlist.itemForURL(*source.sourceURL());
    if (!item) return;
    const QUuid id = item->id;
    playlist.updateSegments(id, editing.selection().segments);
    playlist.updateAudioTracks(id, audio.audioTracks());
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
    if (source.loadedMediaKind() == LoadedMediaKind::audioOnly) {
        const double seconds = source.duration().seconds();
        if (std::isfinite(seconds) && seconds > 0) return seconds;
    }
    return 10.0;
}

// The common start of opening a movie or an audio file: the previous source
// is dropped and the new file becomes the source before it is probed.
JobTicket TrimViewModel::beginFileLoad(const QUrl& url, LoadedMediaKind kind) {
    offeredPlayer_.reset();
    prepareForNewSource();
    JobTicket load = beginLoad();
    source.activeSecurityScope.set(url);
    source.sourceURL.set(url);
    source.projectDisplayURL.set(url);
    source.loadedMediaKind.set(kind);
    return load;
}

// ---- Opening a movie -------------------------------------------------------------

void TrimViewModel::offerOpeningPlayer(const QString& filePath, std::shared_ptr<PlayerControl> player) {
    offeredPlayerPath_ = filePath;
    offeredPlayer_ = std::move(player);
}

QFuture<void> TrimViewModel::loadVideo(const QUrl& url) {
    assertMainThread();
    const QString path = url.toLocalFile();
    std::shared_ptr<PlayerControl> offered = std::exchange(offeredPlayer_, nullptr);
    const JobTicket load = beginFileLoad(url, LoadedMediaKind::video);
    // The player opens the file and decodes its first frame while the file
    // is read, so the picture shows as soon as the window takes the player.
    // Both take what they need to know of the file from one load: a player
    // offered with the file already reading brings its load along.
    if (offered && offeredPlayerPath_ == path && offered->fileLoad() && offered->fileLoad()->path() == path) {
        openingPlayer_ = std::move(offered);
        fileLoad_ = openingPlayer_->fileLoad();
    } else {
        fileLoad_ = FileLoad::start(path);
        openingPlayer_ = openPlayer(fileLoad_);
    }
    awaitDescription(load, [this, load, url](std::shared_ptr<MediaAsset> loaded) {
        source.asset.set(loaded);
        if (const auto error = probeError(*loaded))
            return failLoad(load, QStringLiteral("Failed to load video: ") + *error);
        source.duration.set(loaded->duration());
        const auto details = MediaInspection::inspectAsset(*loaded, url, source.duration());
        applyInspectedDetails(details, makeEditableAudioTracks(details.fileDetails.audioTracks), true);
        adoptPlayer(std::exchange(openingPlayer_, nullptr));
        loadKeyframes(load, true, [this, load, loaded] { finishVideoLoad(load, loaded); });
    });
    return load.future();
}

void TrimViewModel::finishVideoLoad(const JobTicket& load, std::shared_ptr<MediaAsset> loaded) {
    std::optional<QSizeF> pixelSize;
    if (source.videoPixelWidth() && source.videoPixelHeight()) pixelSize = QSizeF(*source.videoPixelWidth(), *source.videoPixelHeight());
    const auto format = PlaylistViewModel::loadFormatInfo(*loaded);
    playlist.upsertItem(*source.sourceURL(), source.duration(), pixelSize, format.videoCodec, format.audioCodec, format.sampleRate);

    auto finish = [this, load] {
        loadJob_.finish(load);
        sourceLoadCompleted_ = true;
        source.isSuppressingPlaylistSegmentSave.set(false);
    };
    const auto id = playlist.activeItemID();
    if (!id) return finish();

    const auto saved = playlist.segmentsForItem(*id);
    if (!saved.empty()) {
        editing.selection.modify([&](TrimSelection& s) { s.segments.insert(s.segments.end(), saved.begin(), saved.end()); });
        realignSelectionToKeyframes();
    }
    const auto tracks = playlist.audioTracksForItem(*id);
    if (!tracks) {
        playlist.updateAudioTracks(*id, audio.audioTracks());
        return finish();
    }
    audio.audioTracks.set(*tracks);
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
    source.temporaryStillVideoURL.set(movieURL);
    source.sourceURL.set(movieURL);
    source.projectDisplayURL.set(imageURL);
    source.loadedMediaKind.set(LoadedMediaKind::stillImage);

    // A newer open deletes the movie with the old state.
    fileLoad_ = FileLoad::start(moviePath);
    awaitDescription(load, [this, load, imageURL, carried = std::move(carried)](std::shared_ptr<MediaAsset> loaded) {
               source.asset.set(loaded);
               if (const auto error = probeError(*loaded))
                   return failLoad(load, QStringLiteral("Failed to create still image video: ") + *error);
               source.duration.set(loaded->duration());
               const auto details = MediaInspection::inspectAsset(*loaded, imageURL, source.duration(), kStillImageContainer);
               applyInspectedDetails(details, carried, false);
               adoptPlayer(openPlayer(fileLoad_));
               loadKeyframes(load, false, [this, load, carried] {
                   auto finish = [this, load] {
                       loadJob_.finish(load);
                       showStatus(QStringLiteral("Loaded still image video"), 3s);
                       source.isSuppressingPlaylistSegmentSave.set(false);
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
    fileLoad_ = FileLoad::start(url.toLocalFile());
    awaitDescription(load, [this, load, url, announce](std::shared_ptr<MediaAsset> loaded) {
                      source.asset.set(loaded);
                      if (const auto error = probeError(*loaded))
                          return failLoad(load, QStringLiteral("Failed to load audio file: ") + *error);
                      loadJob_.finish(load);
                      source.duration.set(loaded->duration());
                      const auto details = MediaInspection::inspectAsset(*loaded, url, source.duration());
                      applyInspectedDetails(details, makeEditableAudioTracks(details.fileDetails.audioTracks, url),
                                            true);
                      TrimSelection fresh;
                      fresh.videoDuration = source.duration();
                      editing.selection.set(fresh);
                      source.keyframeTimes.set({});
                      playback.player.set(nullptr);
                      if (announce) {
                          audio.audioTracksWindowOpenRequest.modify([](int& n) { ++n; });
                          showStatus(
                              QStringLiteral("Loaded audio. Drag an image into the window to create a static video."),
                              3s);
                      }
                      source.isSuppressingPlaylistSegmentSave.set(false);
                  });
    return load.future();
}

// ---- Keyframes and the keyframe-spacing hint ---------------------------------------

void TrimViewModel::loadKeyframes(const JobTicket& load, bool showHint, std::function<void()> then) {
    fileLoad_->whenKeyframesRead(this, [this, load, showHint, then = std::move(then)](auto times) {
               if (isStale(load)) return;
               source.keyframeTimes.set(*times);
               logLoadedSyncSampleCount(source.keyframeTimes().size());
               if (showHint)
                   showTransientGopHint(source.keyframeTimes(), source.duration());
               else
                   source.transientGopHint.set(std::nullopt);
               then();
           });
}

void TrimViewModel::realignSelectionToKeyframes() {
    editing.selection.modify([&](TrimSelection& s) { alignSelectionToKeyframes(s); });
}

void TrimViewModel::showTransientGopHint(const std::vector<double>& times, const MediaTime& mediaDuration) {
    gopHintDismissTask.drop();
    withAnimation(Animation{}, [&] { source.transientGopHint.set(scanHints(times, mediaDuration)); });
    if (!source.transientGopHint()) return;
    const auto ticket = gopHintDismissTask.start();
    afterDelay(gopHintDismissTask, ticket, this, 10'000, [this, ticket] {
        gopHintDismissTask.finish(ticket);
        withAnimation(Animation{}, [&] { source.transientGopHint.set(std::nullopt); });
    });
}

}  // namespace tessaly
