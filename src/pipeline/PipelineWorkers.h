#pragma once

#include "pipeline/ScanPipelineCoordinator.h"
#include "platform/system/Cancellation.h"

#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tessaly {

struct ScanShotDetectionStats {
    int detectedSegmentCount = 0;
    // Milliseconds spent inside the segment maker, summed over the workers.
    double totalShotDetectionMs = 0;
    // Wall time of the whole pipeline; runWorkers leaves it at 0 for the
    // scan that owns the pipeline to fill in.
    double pipelineWallMs = 0;
};

// The scan caller's side of the pipeline. Each runs on a worker thread.
struct PipelineCallbacks {
    // Finds the segment around a candidate; may throw, which ends the scan.
    // Called with the worker's stop token so long detections can stop early.
    std::function<std::optional<TimeRange>(const Candidate&, std::stop_token)> detectSegment;
    // Optional: a segment was found (candidate, range, segment number).
    std::function<void(const Candidate&, const TimeRange&, int)> onSegmentDetected;
    // Optional: a candidate was handled (processed count, total enqueued).
    std::function<void(int, int)> onCandidateProcessed;
};

using PipelineLog = std::function<void(const QString&)>;

namespace PipelineWorkerLog {
QString staleLine(int worker, double t);
QString noShotLine(int worker, double t, double elapsedMs);
QString segmentLine(int worker, int segmentNumber, double t, double resumeSeconds, double elapsedMs,
                    double durationSeconds);
}  // namespace PipelineWorkerLog

// One worker: takes candidates until the coordinator has none left after
// production finished, and returns its milliseconds of shot detection.
// Throws CancelledError when stopped as it takes a candidate (that candidate
// is neither completed nor counted), and passes on the segment maker's error.
template <typename Enrichment>
double runWorker(ScanPipelineCoordinator<Enrichment>& coordinator, int index, const PipelineCallbacks& callbacks,
                 const PipelineLog& log, double resumeGap, std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    auto emit = [&](const QString& line) {
        if (log) log(line);
    };
    double totalMs = 0;
    while (auto next = coordinator.nextCandidate()) {
        throwIfCancelled(stop);
        const auto& candidate = next->candidate;
        const double t = candidate.time.seconds();
        if (auto stale = coordinator.dropIfStale(candidate)) {
            if (callbacks.onCandidateProcessed) callbacks.onCandidateProcessed(stale->processedCount, stale->totalEnqueuedCount);
            emit(PipelineWorkerLog::staleLine(index, t));
            continue;
        }
        const auto start = Clock::now();
        std::optional<TimeRange> range = callbacks.detectSegment(candidate, stop);
        const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const ScanPipelineCounts counts = coordinator.completeCandidate(candidate, range, resumeGap);
        if (callbacks.onCandidateProcessed) callbacks.onCandidateProcessed(counts.processedCount, counts.totalEnqueuedCount);
        // A range that made no segment (empty, reversed, not finite) is
        // reported as no shot: the caller must not merge it.
        if (!range || !counts.countedSegment) {
            emit(PipelineWorkerLog::noShotLine(index, t, elapsedMs));
        } else {
            emit(PipelineWorkerLog::segmentLine(index, counts.detectedSegmentCount, t,
                                                range->end().seconds() + resumeGap, elapsedMs,
                                                range->duration.seconds()));
            if (callbacks.onSegmentDetected) callbacks.onSegmentDetected(candidate, *range, counts.detectedSegmentCount);
        }
        totalMs += elapsedMs;
    }
    return totalMs;
}

// Runs `count` workers on their own threads (the last on the calling thread)
// and waits for all of them. The first error stops the other workers and is
// rethrown once they have ended; `stop` stops them all.
template <typename Enrichment>
ScanShotDetectionStats runWorkers(ScanPipelineCoordinator<Enrichment>& coordinator, int count,
                                  const PipelineCallbacks& callbacks, const PipelineLog& log, double resumeGap,
                                  std::stop_token stop = {}) {
    std::stop_source group;
    std::stop_callback forwardStop(stop, [&group] { group.request_stop(); });
    std::mutex mutex;
    std::exception_ptr firstError;
    double totalMs = 0;
    auto work = [&](int index) {
        try {
            const double ms = runWorker(coordinator, index, callbacks, log, resumeGap, group.get_token());
            std::lock_guard lock(mutex);
            totalMs += ms;
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!firstError) firstError = std::current_exception();
            group.request_stop();
        }
    };
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i + 1 < count; ++i) threads.emplace_back(work, i);
        if (count > 0) work(count - 1);
    }
    if (firstError) std::rethrow_exception(firstError);
    return {coordinator.detectedSegmentCount(), totalMs, 0};
}

// One scan's pipeline: runs `produce` (which enqueues candidates) on the
// calling thread while `count` workers take them on threads of their own.
// Production is finished on the coordinator on every way out, so a waiting
// worker always ends. When `produce` throws, the workers are stopped and
// its error is rethrown; otherwise the workers' error, if any. Returns the
// workers' stats with the pipeline's wall time.
template <typename Enrichment, typename Produce>
ScanShotDetectionStats runPipeline(ScanPipelineCoordinator<Enrichment>& coordinator, int count,
                                   const PipelineCallbacks& callbacks, const PipelineLog& log, double resumeGap,
                                   std::stop_token stop, Produce&& produce) {
    const auto started = std::chrono::steady_clock::now();
    std::stop_source workerStop;
    std::stop_callback forwardStop(stop, [&workerStop] { workerStop.request_stop(); });
    auto workers = std::async(std::launch::async, [&] {
        return runWorkers(coordinator, count, callbacks, log, resumeGap, workerStop.get_token());
    });
    try {
        produce();
    } catch (...) {
        workerStop.request_stop();
        coordinator.finishProducing();
        try {
            workers.get();
        } catch (...) {
            // The producer's error is the one reported.
        }
        throw;
    }
    coordinator.finishProducing();
    ScanShotDetectionStats stats = workers.get();
    stats.pipelineWallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return stats;
}

}  // namespace tessaly
