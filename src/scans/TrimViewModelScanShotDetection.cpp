/*
 * Finds shots on a worker, either the one around the playhead or all of them, and turns the result
 * into selection segments. Both commands share shotDetectionTask, so neither starts while it is
 * active, and one cancel command serves both. Each copies its path, times, configuration and
 * detector function first, then hands the work to runJob on the long-job pool. The completion
 * handler finishes the ticket, lowers the busy flag and only then tells apart cancelled, failed,
 * found and nothing found.
 */
#include "core/TrimViewModel.h"

#include "core/ShotDetectionSettings.h"
#include "scans/ScanServices.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace tessaly {

using namespace std::chrono_literals;

namespace {

// Throws CancelledError when the detection was cancelled while the
// detector worked: its result, even a complete one, is dropped.
template <class T>
T unlessStopped(T result, const std::stop_token& stop) {
    // The detector call is an argument, so it has already returned here: a stop requested at any
    // moment while it worked is seen, even if the detector did not react to it.
    if (stop.stop_requested()) throw CancelledError();
    return result;
}

}  // namespace

// Returns a finished future and changes nothing while a detection is active, or without a player
// or a source.
QFuture<void> TrimViewModel::detectCurrentShot() {
    if (shotDetectionTask.isActive() || !playback.player() || !source.sourceURL()) return QtFuture::makeReadyFuture();
    const QString path = source.sourceURL()->toLocalFile();
    const MediaTime playhead = playback.player()->currentTime();
    const MediaTime length = source.duration();
    auto configuration = ShotDetectionSettings::detectorConfiguration();
    if (ShotDetectionSettings::showsDetectionCurve()) {
        // The detector calls this from its own threads; each trace is stored
        // on the main thread while the view model lives.
        configuration.traceHandler = [self = QPointer<TrimViewModel>(this)](
                                         const ShotBoundaryDetector::DetectionTrace& trace) {
            // The application object is the context, so the call runs on its thread. The pointer
            // is tested when the call runs, not when it is queued, because the view model may be
            // gone by then. The trace is copied for the same reason: the handler has returned long
            // before.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, trace] {
                    if (self) self->scan.lastDetectionTrace.set(trace);
                },
                Qt::QueuedConnection);
        };
    }
    scan.isDetectingShot.set(true);

    const ShotDetector detect = services().detectShot;
    const JobTicket ticket = shotDetectionTask.start();
    // Works on copies alone and never touches the view model. A length that is not numeric, not
    // finite or not above zero gives nullopt, which the handler reports as no boundaries found,
    // not as a failure.
    auto work = [path, playhead, length, configuration, detect](const JobControl& control) -> std::optional<TimeRange> {
        const double seconds = length.seconds();
        if (!length.isNumeric() || !std::isfinite(seconds) || seconds <= 0) return std::nullopt;
        // Pulls the playhead into the video: with a length of 10 s, 12 becomes 10 and -1 becomes
        // 0. Clamping does not remove a NaN, so that is replaced by 0 in the call below.
        const double clamped = std::clamp(playhead.seconds(), 0.0, seconds);
        return unlessStopped(detect(path, configuration, std::isnan(clamped) ? 0.0 : clamped, seconds, control.stop()),
                             control.stop());
    };
    return runJob(shotDetectionTask, ticket, this, std::move(work),
                  [this, ticket, playhead](JobOutcome<std::optional<TimeRange>> outcome) {
                      shotDetectionTask.finish(ticket);
                      scan.isDetectingShot.set(false);
                      // The ticket is asked as well as the outcome: a stop requested after the
                      // worker had its result, but before this handler ran, still counts as a
                      // cancel, and nothing is merged.
                      if (outcome.cancelled() || ticket.stop().stop_requested()) {
                          showStatus(QStringLiteral("Shot detection canceled"), 3s);
                      } else if (!outcome.succeeded()) {
                          presentation.errorMessage.set(QStringLiteral("Shot detection failed: ") + outcome.message());
                          presentation.showError.set(true);
                      } else if (const auto& range = outcome.value()) {
                          // The unclamped playhead picks the segment the shot replaces.
                          mergeDetectedRanges(*range, playhead, QStringLiteral("Detect Shot"));
                          showStatus(QStringLiteral("Detected shot"), 3s);
                      } else {
                          showStatus(QStringLiteral("No shot boundaries found"), 3s);
                      }
                  }, longJobPool());
}

// Needs no player, since the playhead plays no part, but does need a duration above zero;
// otherwise it returns a finished future.
QFuture<void> TrimViewModel::detectAllShots() {
    if (shotDetectionTask.isActive() || !source.sourceURL() || !(source.duration() > MediaTime::zero()))
        return QtFuture::makeReadyFuture();
    const QString path = source.sourceURL()->toLocalFile();
    const MediaTime length = source.duration();
    const auto configuration = ShotDetectionSettings::detectorConfiguration();
    scan.isDetectingAllShots.set(true);
    scan.scanProgress.set(0.0);

    const auto detectAll = services().detectAllShots;
    const JobTicket ticket = shotDetectionTask.start();
    auto work = [this, path, length, configuration, detectAll](const JobControl& control) {
        // The fraction is posted through the job's control, not set directly, because the detector
        // reports it while working on the pool.
        auto progress = [this, control](double fraction) {
            control.post([this, fraction] { scan.scanProgress.set(fraction); });
        };
        return unlessStopped(detectAll(path, length, configuration, progress, control.stop()), control.stop());
    };
    return runJob(shotDetectionTask, ticket, this, std::move(work),
                  [this, ticket](JobOutcome<std::vector<TimeRange>> outcome) {
                      shotDetectionTask.finish(ticket);
                      scan.isDetectingAllShots.set(false);
                      scan.scanProgress.set(0.0);
                      if (outcome.cancelled() || ticket.stop().stop_requested()) {
                          showStatus(QStringLiteral("Detect all shots canceled"), 3s);
                      } else if (!outcome.succeeded()) {
                          presentation.errorMessage.set(QStringLiteral("Detect all shots failed: ") + outcome.message());
                          presentation.showError.set(true);
                      } else {
                          const auto& shots = outcome.value();
                          // Called for an empty list too; the count below only chooses the
                          // message.
                          replaceSegmentsWithDetectedShots(shots);
                          const auto count = shots.size();
                          showStatus(count == 0   ? QStringLiteral("No shot boundaries found")
                                     : count == 1 ? QStringLiteral("Detected 1 shot")
                                                  : QStringLiteral("Detected %1 shots").arg(count),
                                     3s);
                      }
                  }, longJobPool());
}

// Only asks for the stop. The busy flag comes down and the canceled message appears later, in the
// completion handler of the command that was running.
void TrimViewModel::cancelShotDetection() { shotDetectionTask.requestStop(); }

}  // namespace tessaly
