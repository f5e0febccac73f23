/*
 * Scans a playlist one file at a time: startBatchScan takes a ticket, scanNextItem sends one
 * file's work to the pool, and finishBatchItem counts the outcome and returns to scanNextItem
 * until endBatchScan clears the displayed state. Each kind of scan supplies a label, an optional
 * log and a function for one file; segment search, progress and merging are common to all. Workers
 * change the view model only through posted calls, and the ticket decides whether a run still owns
 * the batch state. A file that fails is counted and the batch goes on.
 */
#include "core/AppLogStore.h"
#include "core/PlaylistViewModel.h"
#include "core/ShotDetectionSettings.h"
#include "platform/media/TimeText.h"
#include "platform/system/Elapsed.h"
#include "platform/system/SystemLog.h"
#include "playlist/BatchScan.h"
#include "recognition/FaceScannerServices.h"
#include "recognition/ObjectScanner.h"
#include "scans/RecognitionScanReports.h"
#include "scans/ScanSegmentRules.h"
#include "scans/ScanServices.h"

#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

namespace tessaly {

using namespace std::chrono_literals;
using ReferenceFrameScanner::Summary;

namespace BatchScan {

namespace {

// The shot searches of one item so far. Searches run one at a time, so a
// match waits for the search that may already cover it.
struct ShotMemo {
    // Held by the caller around recall() and the updates; recall() takes no lock itself, and
    // locking this mutex twice on one thread would hang.
    std::mutex mutex;
    std::vector<TimeRange> shots;                     // found
    std::vector<std::pair<double, double>> uncut;     // searched, no cut found

    // Has three answers: an empty outer optional means nothing is known about `t`, a filled outer
    // with an empty inner one means the stretch was searched without finding a cut, and a filled
    // inner one is the shot. Shots are tried first, so they win where both lists cover `t`.
    std::optional<std::optional<TimeRange>> recall(double t) const {
        // The end is exclusive, so a time on a cut belongs to the next shot: a shot from 10 to 20
        // s covers 10 but not 20.
        for (const TimeRange& shot : shots)
            if (shot.start.seconds() <= t && t < shot.end().seconds()) return shot;
        for (const auto& [from, to] : uncut)
            if (from <= t && t <= to) return std::optional<TimeRange>();
        return std::nullopt;
    }
};

}  // namespace

SegmentMaker segmentRangeForMatch(ScanSegmentSettings settings, ShotDetector detectShot) {
    // Both values are copied out here because `settings` is moved into the maker further down.
    const double duration = settings.duration.seconds();
    const ShotBoundaryDetector::Configuration detector = settings.detectorConfiguration;
    // Shared, since a mutex cannot be copied and copies of the closure must see the same searches.
    auto memo = std::make_shared<ShotMemo>();
    ShotDetector remembered = [memo, detectShot = std::move(detectShot), duration, detector](
                                  const QString& path, const ShotBoundaryDetector::Configuration& configuration,
                                  double playhead, double seconds, std::stop_token stop) -> std::optional<TimeRange> {
        // Stays locked during the search as well. Released earlier, two matches in one shot could
        // both miss the memo and search the same stretch. If the search throws, nothing is
        // remembered and the next match searches again.
        std::scoped_lock lock(memo->mutex);
        if (auto known = memo->recall(playhead)) return *known;
        std::optional<TimeRange> shot = detectShot(path, configuration, playhead, seconds, std::move(stop));
        if (shot) {
            memo->shots.push_back(*shot);
        } else if (detector.scanEntireFile) {
            memo->uncut.emplace_back(0.0, duration);
        } else {
            // Remembers the window clamped to the file: with a playhead at 100 s, a search window
            // of 30 s and a duration of 120 s it is 70 to 120 s.
            memo->uncut.emplace_back(std::max(0.0, playhead - detector.searchWindow),
                                     std::min(duration, playhead + detector.searchWindow));
        }
        return shot;
    };
    // The scan runner's maker, given the candidate's time alone.
    SegmentMaker maker = makeScanSegmentMaker(std::move(settings), std::move(remembered));
    return [maker = std::move(maker)](const Candidate& candidate, std::stop_token stop) {
        Candidate own;
        own.time = candidate.time;
        return maker(own, std::move(stop));
    };
}

// While matches wait, the sampling fraction counts between half and full: at 0.8 sampled with 3 of
// 4 handled, 0.8 * (0.5 + 0.375) gives 0.7. With nothing enqueued, or all handled, it counts in
// full; that test also keeps the division away from zero.
double itemFraction(double sampling, int processed, int enqueued) {
    if (enqueued <= 0 || processed >= enqueued) return sampling;
    return sampling * (0.5 + 0.5 * double(processed) / double(enqueued));
}

QString failedFilesLine(int failed, int total) {
    return QStringLiteral("Batch scan: %1 of %2 files failed (see Logs)").arg(failed).arg(total);
}

}  // namespace BatchScan

namespace {

// Scans one file on the thread pool and returns once the scanner's
// pipeline is drained.
using ItemScan = std::function<Summary(const PlaylistItem& item, double duration,
                                       const ReferenceFrameScanner::ProgressHandler& progress,
                                       const PipelineCallbacks& callbacks, std::stop_token stop)>;
using ItemLog = std::function<void(const QString&)>;

// Logs the start line, runs the scan and logs its counts and wall time.
template <class Scan>
Summary loggedScan(const ItemLog& log, const QString& startLine, Scan scan) {
    log(startLine);
    const auto started = std::chrono::steady_clock::now();
    // When the scan throws, the completion line is not written and the log holds the start line
    // alone.
    const ScanSummary summary = scan();
    log(RecognitionScanReports::completionLine(summary, millisecondsSince(started)));
    return summary;
}

// The reference's own moment is a candidate of the file it was taken from
// only: elsewhere the time is made invalid, which the pipeline refuses.
template <class Reference>
Reference referenceFor(Reference reference, const std::optional<QUrl>& source, const QUrl& item) {
    // An empty source differs from every URL, so the time is then invalidated everywhere. The
    // reference is taken by value, so the batch's own copy keeps its time for the next file.
    if (source != item) reference.time = MediaTime::invalid();
    return reference;
}

}  // namespace

// One batch: its run of batchScanTask, the snapshot it walks and how it
// scans a file.
struct PlaylistViewModel::BatchScanRun {
    JobTicket ticket;
    // Shown as the batch's kind and, after "Find ", given to the editor with each range.
    QString label;
    ItemScan scanItem;
    // The kind's per-file log; absent for kinds that log nothing per file.
    ItemLog itemLog;
    std::vector<PlaylistItem> items;
    // Goes to the editor with each found range, so ranges of different batches can be told apart.
    quint64 serial = 0;
    // Index of the item being scanned; it moves on only in finishBatchItem, after a failure has
    // been reported under that item's name.
    size_t next = 0;
    int failures = 0;
};

void PlaylistViewModel::setEditorHooks(EditorHooks hooks) { editorHooks_ = std::move(hooks); }

// Puts a new object in place instead of changing the old one. A running batch keeps the scan
// functions it captured, but takes `detectShot` anew for each file.
void PlaylistViewModel::setBatchScanServices(ScanServices services) {
    batchScanServices_ = std::make_shared<const ScanServices>(std::move(services));
}

const ScanServices& PlaylistViewModel::batchScanServices() {
    if (!batchScanServices_) batchScanServices_ = std::make_shared<const ScanServices>(ScanServices::standard());
    return *batchScanServices_;
}

QFuture<void> PlaylistViewModel::startBatchPersonScan(const FaceScanner::CapturedFaceReference& reference,
                                                      const std::optional<QUrl>& referenceSource) {
    // Called for its effect: it fills `batchScanServices_`, which the lambda below copies and
    // dereferences.
    batchScanServices();
    auto run = std::make_shared<BatchScanRun>();
    run->label = QStringLiteral("Person");
    run->itemLog = &FaceScanner::logInfo;
    run->scanItem = [services = batchScanServices_, reference, referenceSource](
                        const PlaylistItem& item, double duration, const auto& progress, const auto& callbacks,
                        std::stop_token stop) {
        // Read for each file, so a setting changed during a batch applies from the next file on.
        const FaceScanner::Configuration configuration = ShotDetectionSettings::faceScanConfiguration();
        return loggedScan(&FaceScanner::logInfo, RecognitionScanReports::faceStartLine(duration, configuration), [&] {
            return services->scanFaces(item.url.toLocalFile(), duration,
                                       referenceFor(reference, referenceSource, item.url), configuration, 0,
                                       progress, callbacks, stop);
        });
    };
    return startBatchScan(std::move(run));
}

QFuture<void> PlaylistViewModel::startBatchObjectScan(int targetClassIndex) {
    batchScanServices();
    auto run = std::make_shared<BatchScanRun>();
    run->label = QStringLiteral("Object");
    run->itemLog = &ObjectScanner::logInfo;
    run->scanItem = [services = batchScanServices_, targetClassIndex](const PlaylistItem& item, double duration,
                                                                      const auto& progress, const auto& callbacks,
                                                                      std::stop_token stop) {
        const ObjectScanner::Configuration configuration = ShotDetectionSettings::objectScanConfiguration();
        const QString startLine = RecognitionScanReports::objectStartLine(targetClassIndex, duration, configuration);
        return loggedScan(&ObjectScanner::logInfo, startLine, [&] {
            return services->scanObjects(item.url.toLocalFile(), duration, targetClassIndex, configuration, 0,
                                         progress, callbacks, stop);
        });
    };
    return startBatchScan(std::move(run));
}

// Sets no itemLog and does not go through loggedScan, so files skipped for their duration leave no
// line here.
QFuture<void> PlaylistViewModel::startBatchVisualScan(const ReferenceFrameScanner::CapturedReference& reference,
                                                      const std::optional<QUrl>& referenceSource) {
    batchScanServices();
    auto run = std::make_shared<BatchScanRun>();
    run->label = QStringLiteral("Visually Similar");
    run->scanItem = [services = batchScanServices_, reference, referenceSource](
                        const PlaylistItem& item, double duration, const auto& progress, const auto& callbacks,
                        std::stop_token stop) {
        return services->scanSimilarFrames(item.url.toLocalFile(), duration,
                                           referenceFor(reference, referenceSource, item.url),
                                           ShotDetectionSettings::similarShotScanConfiguration(), 0, progress,
                                           callbacks, stop);
    };
    return startBatchScan(std::move(run));
}

QFuture<void> PlaylistViewModel::startBatchScan(std::shared_ptr<BatchScanRun> run) {
    // The old run must lose its ticket before the new one takes its own; otherwise its late
    // completion could clear the new batch's state.
    cancelBatchScan();
    // Static, so numbers are unique across all playlists in the process. The first is 1, which
    // leaves 0 for a run not yet started.
    static std::atomic<quint64> serials{0};
    run->serial = ++serials;
    run->ticket = batchScanTask.start();
    // Taken before `run` is moved into the timer's lambda.
    const QFuture<void> done = run->ticket.future();
    // The loop begins once the main thread is free, as a task would.
    QTimer::singleShot(0, this, [this, run = std::move(run)] {
        // A cancel or another start may have come between the call and this timer; going on would
        // show a batch that is no longer wanted.
        if (!batchScanTask.isCurrent(run->ticket)) return;
        isBatchScanning.set(true);
        batchScanKindLabel.set(run->label);
        batchScanProgress.set(0.0);
        // The batch walks this copy, so adding, removing or reordering items meanwhile does not
        // change which files it visits.
        run->items = items();
        scanNextItem(run);
    });
    return done;
}

// Only asks the work to stop and resets none of the displayed fields, unlike cancelBatchScan.
void PlaylistViewModel::stopAllWork() {
    batchScanTask.requestStop();
    batchExportJob_.requestStop();
    lifetimeJob_.requestStop();
}

void PlaylistViewModel::cancelBatchScan() {
    batchScanTask.drop();
    isBatchScanning.set(false);
    batchScanCurrentFileName.set(std::nullopt);
    batchScanKindLabel.set(std::nullopt);
    batchScanProgress.set(0.0);
}

void PlaylistViewModel::scanNextItem(std::shared_ptr<BatchScanRun> run) {
    // Tested before the end of the list, so a stop that arrives during the last file still counts
    // as a cancelled batch and shows no failure line.
    if (run->ticket.stop().stop_requested()) return endBatchScan(run, true);
    if (run->next >= run->items.size()) return endBatchScan(run, false);
    const PlaylistItem& item = run->items[run->next];
    batchScanCurrentFileName.set(item.fileName);

    const int index = int(run->next);
    const int count = int(run->items.size());
    // Copied here on the main thread because batchScanServices() may create the services and does
    // so without a lock.
    const ShotDetector detectShot = batchScanServices().detectShot;
    auto work = [this, run, item, index, count, detectShot, scanItem = run->scanItem,
                 itemLog = run->itemLog](const JobControl& control) {
        const QString path = item.url.toLocalFile();
        // A throw becomes a failed outcome for this file alone. The test comes before the duration
        // check, so a missing file counts as failed even if its duration is unknown.
        if (!QFileInfo::exists(path))
            throw Error(ErrorKind::unreadable, QStringLiteral("The file %1 does not exist.").arg(path));
        // Returns normally, so a file without a usable duration counts as done and not as a
        // failure.
        if (!item.duration.isPositiveDuration()) {
            if (itemLog) itemLog(RecognitionScanReports::skippedLine(item.duration));
            return;
        }
        PipelineCallbacks callbacks;
        // Made anew for each file, so shots remembered for one file are never applied to another.
        callbacks.detectSegment = BatchScan::segmentRangeForMatch(
            ScanSegmentSettings::fromPreferences(path, item.duration, ShotDetectionSettings::detectorConfiguration()),
            detectShot);
        // Only counted ranges reach this handler: a range the pipeline
        // refused becomes no segment.
        callbacks.onSegmentDetected = [this, control, id = item.id, url = item.url, run](const Candidate&,
                                                                                        const TimeRange& range, int) {
            // Carries the item's id rather than its position, since the playlist may have changed
            // by the time the call runs.
            control.post([this, id, url, range, run] { appendScanSegment(id, url, range, run); });
        };
        // Sampling ends before the last matches have their segment: the
        // item counts as done only when they have.
        struct Tally {
            std::mutex mutex;
            double sampling = 0;
            int processed = 0, enqueued = 0;
        };
        // Shared because both callbacks and `post` hold copies and must work on the same counts.
        auto tally = std::make_shared<Tally>();
        auto post = [this, control, index, count, tally] {
            // Held until the value is posted, so that an older fraction cannot be queued after a
            // newer one.
            std::scoped_lock lock(tally->mutex);
            const double item = BatchScan::itemFraction(tally->sampling, tally->processed, tally->enqueued);
            // `item` is now this file's fraction: for index 2 of 4 files at 0.5, the bar shows (2
            // + 0.5) / 4 = 0.625.
            control.post([this, index, count, item] { batchScanProgress.set((index + item) / count); });
        };
        callbacks.onCandidateProcessed = [tally, post](int processed, int enqueued) {
            {
                // The inner block frees the mutex before post() locks it again; without it the
                // thread would block on itself.
                std::scoped_lock lock(tally->mutex);
                tally->processed = processed;
                tally->enqueued = enqueued;
            }
            post();
        };
        auto progress = [tally, post](const ReferenceFrameScanner::Progress& report) {
            {
                std::scoped_lock lock(tally->mutex);
                // Index 0 of 1 gives this file's own share from 0 to 1; post() adds its place in
                // the batch.
                tally->sampling = batchScanFraction(0, 1, report);
            }
            post();
        };
        scanItem(item, item.duration.seconds(), progress, callbacks, control.stop());
    };
    // The next file starts only from this completion, so the files of a batch never overlap.
    runJob(batchScanTask, run->ticket, this, std::move(work),
           [this, run](JobOutcome<std::monostate> outcome) { finishBatchItem(run, outcome); },
           longJobPool());
}

void PlaylistViewModel::finishBatchItem(std::shared_ptr<BatchScanRun> run, const JobOutcome<std::monostate>& outcome) {
    if (outcome.cancelled()) return endBatchScan(run, true);
    if (!outcome.succeeded()) {
        ++run->failures;
        const QString line =
            QStringLiteral("Batch scan failed for %1: %2").arg(run->items[run->next].fileName, outcome.message());
        SystemLog::error(logCategory(), line);
        // The system log alone would leave a batch of failures looking
        // like a success.
        postAppLog(logCategory(), AppLogLevel::error, line);
    }
    ++run->next;
    // Sets the exact share of finished files, since a skipped or failed file may have reported no
    // progress: after the third of four it is 0.75.
    batchScanProgress.set(double(run->next) / double(run->items.size()));
    scanNextItem(std::move(run));
}

void PlaylistViewModel::endBatchScan(const std::shared_ptr<BatchScanRun>& run, bool cancelled) {
    // A batch that replaced this one owns the state now.
    if (!batchScanTask.isCurrent(run->ticket)) return;
    // Reached only by the run that still holds the ticket. The progress value is left as it
    // stands; the next start or a cancel sets it to 0.
    batchScanTask.finish(run->ticket);
    isBatchScanning.set(false);
    batchScanCurrentFileName.set(std::nullopt);
    batchScanKindLabel.set(std::nullopt);
    // A cancelled batch shows no count, though its failures are already in the logs.
    if (!cancelled && run->failures > 0 && editorHooks_.showStatus)
        editorHooks_.showStatus(BatchScan::failedFilesLine(run->failures, int(run->items.size())), 5s);
}

void PlaylistViewModel::appendScanSegment(const QUuid& id, const QUrl& url, const TimeRange& range,
                                          const std::shared_ptr<BatchScanRun>& run) {
    // The editor would save its own segments over the item's.
    if (editorHooks_.takeFoundRange &&
        editorHooks_.takeFoundRange(url, range, QStringLiteral("Find ") + run->label, run->serial))
        return;
    // The item may have been removed from the playlist after the batch took its copy.
    if (!itemWithID(id)) return;
    // Merged into the segments it meets, as a scan in the editor merges,
    // so that no footage is kept twice; not snapped to keyframes, which a
    // file not shown has not read.
    const std::vector<TrimSegment> segments = segmentsForItem(id);
    const auto merged = ScanSegmentRules::mergeDetectedRange(segments, range, range.start,
                                                             ScanSegmentRules::ContainingSegment::merge);
    // Without a merge result, or when the result equals the present segments, the item is not
    // updated.
    if (merged && *merged != segments) updateSegments(id, *merged);
}

// For example, index 1 of 4 with 30 of 60 s processed gives (1 + 0.5) / 4 = 0.375.
double PlaylistViewModel::batchScanFraction(int index, int count, const ReferenceFrameScanner::Progress& progress) {
    if (count <= 0) return 0;
    const double ratio = progress.totalDuration > 0 ? progress.processedSeconds / progress.totalDuration : 0.0;
    // The comparison is false for NaN and negative ratios too, so both count as 0; a ratio above 1
    // is cut so that one file cannot run into the next one's share.
    const double fraction = ratio > 0 ? std::min(ratio, 1.0) : 0.0;
    return (index + fraction) / count;
}

QString PlaylistViewModel::sheetHeaderText(const PlaylistItem& item) {
    const double seconds = item.duration.seconds();
    // A duration that is not finite is written as zero. The pixel size is added only when known,
    // rounded to whole numbers.
    QString text = item.fileName + QStringLiteral("  ·  ") + TimeText::sheetTimestamp(std::isfinite(seconds) ? seconds : 0);
    if (item.pixelSize)
        text += QStringLiteral("  ·  %1×%2").arg(qRound64(item.pixelSize->width())).arg(qRound64(item.pixelSize->height()));
    return text;
}

std::function<void(double)> PlaylistViewModel::updateBatchContactSheetProgress(int index, int count) {
    // The returned function may outlive the playlist. The pointer is tested inside the queued
    // call, on the application object's thread, and not when progress is reported; index 1 of 2 at
    // 0.5 gives 0.75.
    return [playlist = QPointer<PlaylistViewModel>(this), index, count](double fraction) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [playlist, index, count, fraction] {
                if (playlist) playlist->batchContactSheetProgress.set((index + fraction) / count);
            },
            Qt::QueuedConnection);
    };
}

}  // namespace tessaly
