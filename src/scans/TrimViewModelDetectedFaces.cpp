/*
 * Keeps the list of detected faces in time order, fills in the pictures in the background and
 * starts a similar-face scan from a chosen entry. A new entry is listed at once without a picture;
 * a pool job then grabs the frame, and the result finds its entry again by id. The grabs take
 * their token from detectedFaceThumbnailStop_, so one stop request reaches all those holding it.
 */
#include "core/TrimViewModel.h"
#include "scans/TrimViewModelScanTypes.h"

#include "pipeline/Candidate.h"
#include "platform/media/FrameGrabber.h"
#include "platform/system/Cancellation.h"

#include <QPromise>
#include <QThreadPool>
#include <memory>

namespace tessaly {

namespace {

// A scan can add fifty entries at once: their thumbnails are made two at a
// time, so the scan itself keeps the cores.
QThreadPool& thumbnailPool() {
    static QThreadPool& pool = makeJobPool(QStringLiteral("tessaly.faceThumbnails"), 2);
    return pool;
}

}  // namespace

QFuture<void> TrimViewModel::insertDetectedFaceEntry(const Candidate& candidate) {
    DetectedFaceEntry entry;
    entry.time = candidate.time;
    entry.faceBoundingBox = candidate.faceBoundingBox;
    // Copied now because the entry itself is moved into the list below, while the picture arrives
    // later under this id.
    const QUuid id = entry.id;
    faces.detectedFaces.modify([&](std::vector<DetectedFaceEntry>& list) {
        // Finds the first strictly later entry, so equal times keep their order of arrival: 5 s
        // inserted into 2, 5 and 9 lands between 5 and 9. The list has to be sorted already for
        // this to hold.
        const auto later = std::find_if(list.begin(), list.end(),
                                        [&](const DetectedFaceEntry& e) { return entry.time < e.time; });
        list.insert(later, std::move(entry));
    });
    if (const auto& url = source.sourceURL()) return loadDetectedFaceThumbnail(id, url->toLocalFile(), candidate.time);
    return QtFuture::makeReadyFuture();
}

QFuture<void> TrimViewModel::loadDetectedFaceThumbnail(const QUuid& id, const QString& path, const MediaTime& time) {
    const std::stop_token stop = detectedFaceThumbnailStop_.get_token();
    // The entry takes its picture on the main thread while the view model
    // lives; the future ends once that step is done or dropped.
    return runOnPool(thumbnailPool(),
                     [path, time, stop] {
                         // A job may wait in the pool for a while, so the stop is checked before
                         // the file is opened.
                         return stop.stop_requested() ? QImage() : makeDetectedFaceThumbnail(path, time, stop);
                     })
        .then(this, [this, id](const QImage& image) { storeDetectedFaceThumbnail(id, image); });
}

// The list may have changed while the picture was made, so the entry is looked up by id rather
// than by a remembered position. A picture whose entry is gone is dropped.
void TrimViewModel::storeDetectedFaceThumbnail(const QUuid& id, const QImage& image) {
    const auto& list = faces.detectedFaces();
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const DetectedFaceEntry& e) { return e.id == id; });
    if (found == list.end()) return;
    const auto index = found - list.begin();
    faces.detectedFaces.modify([&](std::vector<DetectedFaceEntry>& entries) {
        DetectedFaceEntry& entry = entries[std::size_t(index)];
        if (image.isNull()) entry.thumbnailFailed = true;
        else entry.thumbnail = image;
    });
}

// Runs on a pool thread. A grabber error and a cancellation both end as a null image, so neither
// exception leaves this function.
QImage TrimViewModel::makeDetectedFaceThumbnail(const QString& path, const MediaTime& time, std::stop_token stop) {
    try {
        FrameGrabber grabber(path, {.maximumSize = {320, 180}, .threads = 1}, stop);
        return grabber.grab(time, stop).image;
    } catch (const FrameGrabber::Error&) {
        return {};
    } catch (const CancelledError&) {
        return {};
    }
}

QFuture<void> TrimViewModel::jumpToDetectedFace(const DetectedFaceEntry& entry) {
    const auto& player = playback.player();
    if (!entry.faceReference || !player) return QtFuture::makeReadyFuture();
    // A promise of its own, not a job: the player's seek reports through a
    // callback, and the command ends with the scan that callback starts.
    auto started = std::make_shared<QPromise<void>>();
    started->start();
    QFuture<void> future = started->future();
    QPointer<TrimViewModel> self(this);
    player->seek(entry.time, MediaTime::zero(), MediaTime::zero(),
                 [self, reference = *entry.faceReference, started](bool) {
                     // The promise is finished even when the view model is gone; otherwise its
                     // destructor would cancel the future that the caller holds.
                     if (!self) {
                         started->finish();
                         return;
                     }
                     ScanPayload payload;
                     payload.faceReference = reference;
                     const QFuture<void> scanRun = self->startScan(ScanKind::similarFace, std::move(payload));
                     auto* watcher = new QFutureWatcher<void>;
                     // Connected before setFuture, so a scan that has already ended is not missed.
                     // The watcher has no parent and deletes itself, and its copy of the shared
                     // promise keeps that alive until the scan ends.
                     QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, started] {
                         watcher->deleteLater();
                         started->finish();
                     });
                     watcher->setFuture(scanRun);
                 });
    return future;
}

}  // namespace tessaly
