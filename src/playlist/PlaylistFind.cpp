/*
 * Finds run in two stages: a capture on the thread pool turns a frame or picked image into a
 * reference, then a start on the main thread hands it to the playlist as a batch scan. The public
 * find functions differ in where the picture comes from, which configuration and capture they use
 * and which batch they start, while captureThenScan carries them all through failure and
 * cancellation. Playhead, file and settings are read before the job begins, so a change made
 * during the capture does not affect it.
 */
#include "playlist/PlaylistFind.h"

#include "core/AppLogStore.h"
#include "core/ReferenceImageFile.h"
#include "core/ShotDetectionSettings.h"
#include "core/TrimViewModel.h"
#include "detection/ReferenceFrameScanner.h"
#include "platform/media/PlayerControl.h"
#include "platform/system/Cancellation.h"
#include "platform/system/Job.h"
#include "platform/system/SystemLog.h"
#include "recognition/FaceScanner.h"
#include "recognition/ObjectScanner.h"

#include <QPointer>
#include <memory>

namespace tessaly::PlaylistFind {

using namespace std::chrono_literals;

namespace {

// The answer of a Find that starts no batch: the future is already finished, so whoever waits on
// it goes on at once.
QFuture<void> ready() { return QtFuture::makeReadyFuture(); }

void reportFailure(TrimViewModel& viewModel, const QString& message) {
    const QString line = failureLine(message);
    viewModel.showStatus(line, 5s);
    SystemLog::error(PlaylistViewModel::logCategory(), line);
    postAppLog(PlaylistViewModel::logCategory(), AppLogLevel::error, line);
}

// Runs `capture(stop)` on the thread pool under a handle of its own, so
// that no other Find supersedes it, then `start(viewModel, reference)` on
// the main thread while the view model exists.
template <class Capture, class Start>
QFuture<void> captureThenScan(TrimViewModel& viewModel, Capture capture, Start start) {
    // The job outlives this call, so the handle lives on the heap and both lambdas hold a share of
    // it. Neither lambda is mutable: `capture` and `start` are called as const objects and must
    // not need to change their own captures.
    auto handle = std::make_shared<JobHandle>();
    const QPointer<TrimViewModel> model(&viewModel);
    return startCommandJob(
        *handle, &viewModel,
        [handle, capture = std::move(capture)](const JobControl& control) { return capture(control.stop()); },
        [handle, model, start = std::move(start)](auto outcome) -> QFuture<void> {
            // The model is tested first because the steps below dereference it; the QPointer turns
            // null when the view model is deleted. Cancellation is tested before success, so a
            // cancelled capture ends silently instead of reaching reportFailure.
            if (!model || outcome.cancelled()) return ready();
            if (!outcome.succeeded()) {
                reportFailure(*model, outcome.message());
                return ready();
            }
            return start(*model, std::move(outcome.value()));
        }, longJobPool());
}

// The playhead of the main window and its file; none without a player or
// a file.
struct Frame {
    QUrl url;
    MediaTime time;
};
// Copies the URL and the time out of the view model, so the capture on the pool never has to touch
// the player.
std::optional<Frame> currentFrame(const TrimViewModel& viewModel) {
    const auto& player = viewModel.playback.player();
    const auto& url = viewModel.source.sourceURL();
    if (!player || !url) return std::nullopt;
    return Frame{*url, player->currentTime()};
}

// The load itself cannot be interrupted. The check after it lets a cancelled job give up before
// the capture begins on the image.
QImage loadImage(const QString& path, std::stop_token stop) {
    QImage image = loadReferenceImage(path);
    throwIfCancelled(stop);
    return image;
}

// The first face in the list stands for the whole image: with three faces, the other two are
// ignored. An empty list throws, which captureThenScan reports like any other failed capture.
FaceScanner::CapturedFaceReference firstFace(const std::vector<FaceScanner::ReferenceFaceOption>& faces) {
    if (faces.empty()) throw FaceScanner::ScannerError(FaceScanner::ScannerError::Kind::noFaceDetectedInReferenceFrame);
    return faces.front().reference;
}

// Reduces the capture to the class of its first object, so the batch looks for that class and not
// for the particular object in the picture.
int firstObjectClass(const ObjectScanner::CapturedObjectReference& capture) {
    if (capture.detectedObjects.empty())
        throw ObjectScanner::ScannerError(ObjectScanner::ScannerError::Kind::noObjectsDetected);
    return capture.detectedObjects.front().classIndex;
}

}  // namespace

QString failureLine(const QString& message) { return QStringLiteral("Batch scan not started: ") + message; }

QFuture<void> findVisualFromFrame(TrimViewModel& viewModel) {
    const auto frame = currentFrame(viewModel);
    if (!frame) return ready();
    const auto configuration = ShotDetectionSettings::similarShotScanConfiguration();
    return captureThenScan(
        viewModel,
        [path = frame->url.toLocalFile(), time = frame->time, configuration](std::stop_token stop) {
            return ReferenceFrameScanner::captureReference(path, time, configuration, stop);
        },
        [source = frame->url](TrimViewModel& model, ReferenceFrameScanner::CapturedReference reference) {
            // The source goes along as a URL, not as the local path, because the batch compares it
            // with each item's URL.
            return model.playlist.startBatchVisualScan(reference, source);
        });
}

QFuture<void> findVisualFromFile(TrimViewModel& viewModel) {
    const auto path = viewModel.presentOpenPanelForReferenceImage();
    if (!path) return ready();
    const auto configuration = ShotDetectionSettings::similarShotScanConfiguration();
    return captureThenScan(
        viewModel,
        [path = *path, configuration](std::stop_token stop) {
            return ReferenceFrameScanner::captureReference(loadImage(path, stop), configuration);
        },
        [](TrimViewModel& model, ReferenceFrameScanner::CapturedReference reference) {
            // Without a source no item's URL can match, so referenceFor makes the reference's time
            // invalid for every file.
            return model.playlist.startBatchVisualScan(reference, std::nullopt);
        });
}

QFuture<void> findPersonFromFrame(TrimViewModel& viewModel) {
    const auto frame = currentFrame(viewModel);
    if (!frame) return ready();
    const auto configuration = ShotDetectionSettings::faceScanConfiguration();
    return captureThenScan(
        viewModel,
        [path = frame->url.toLocalFile(), time = frame->time, configuration](std::stop_token stop) {
            // Yields a single face by itself; only the image variant gets a list and needs
            // firstFace.
            return FaceScanner::capturePrimaryReference(path, time, configuration, stop);
        },
        [source = frame->url](TrimViewModel& model, FaceScanner::CapturedFaceReference reference) {
            return model.playlist.startBatchPersonScan(reference, source);
        });
}

QFuture<void> findPersonFromFile(TrimViewModel& viewModel) {
    const auto path = viewModel.presentOpenPanelForReferenceImage();
    if (!path) return ready();
    const auto configuration = ShotDetectionSettings::faceScanConfiguration();
    return captureThenScan(
        viewModel,
        [path = *path, configuration](std::stop_token stop) {
            return firstFace(FaceScanner::captureReferenceFromImage(loadImage(path, stop), configuration));
        },
        [](TrimViewModel& model, FaceScanner::CapturedFaceReference reference) {
            return model.playlist.startBatchPersonScan(reference, std::nullopt);
        });
}

// No source is passed on: a class index carries no moment of its own, so the file it came from is
// scanned like the others.
QFuture<void> findObjectFromFrame(TrimViewModel& viewModel) {
    const auto frame = currentFrame(viewModel);
    if (!frame) return ready();
    const auto configuration = ShotDetectionSettings::objectScanConfiguration();
    return captureThenScan(
        viewModel,
        [path = frame->url.toLocalFile(), time = frame->time, configuration](std::stop_token stop) {
            return firstObjectClass(ObjectScanner::captureReference(path, time, configuration, stop));
        },
        [](TrimViewModel& model, int classIndex) { return model.playlist.startBatchObjectScan(classIndex); });
}

QFuture<void> findObjectFromFile(TrimViewModel& viewModel) {
    const auto path = viewModel.presentOpenPanelForReferenceImage();
    if (!path) return ready();
    const auto configuration = ShotDetectionSettings::objectScanConfiguration();
    return captureThenScan(
        viewModel,
        [path = *path, configuration](std::stop_token stop) {
            // An image with no detected object throws inside firstObjectClass, still on the pool,
            // and so becomes a failed outcome rather than a batch with no class.
            return firstObjectClass(ObjectScanner::detectInImageFile(loadImage(path, stop), configuration));
        },
        [](TrimViewModel& model, int classIndex) { return model.playlist.startBatchObjectScan(classIndex); });
}

}  // namespace tessaly::PlaylistFind
