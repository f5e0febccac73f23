#pragma once

#include "pipeline/Candidate.h"
#include "platform/media/MediaTime.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace tessaly {

// Candidates at or after `startSeconds` and before `resumeSeconds` repeat a
// segment already found.
struct ScanPipelineSkipWindow {
    double startSeconds = 0;
    double resumeSeconds = 0;

    bool contains(double t) const { return startSeconds <= t && t < resumeSeconds; }
    friend bool operator==(const ScanPipelineSkipWindow&, const ScanPipelineSkipWindow&) = default;
};

// What a completion reports back to its worker.
struct ScanPipelineCounts {
    int detectedSegmentCount = 0;
    int processedCount = 0;
    int totalEnqueuedCount = 0;
    // Whether the completion's range made a segment (finite, start < end).
    bool countedSegment = false;
};

// Sits between one scan's producer and its workers. The producer enqueues
// candidates as it finds them; workers take them in time order, make a
// segment around each and complete it, which records a skip window so that
// later candidates inside the segment are dropped instead of repeating it.
//
// Thread-safe: one mutex guards all state. A worker blocked in
// nextCandidate() is woken only by enqueue() or finishProducing(), never by
// cancellation, so a producer calls finishProducing() on every way out.
// Waiting workers are served first in, first out, each exactly once.
//
// `Enrichment` travels with its candidate and is never read here
// (std::monostate for scans that carry nothing).
template <typename Enrichment = std::monostate>
class ScanPipelineCoordinator {
public:
    using Candidate = tessaly::Candidate;

    struct EnrichedCandidate {
        Candidate candidate;
        Enrichment enrichment{};
    };

    // Times closer than this are one moment (seconds).
    static constexpr double kSameTimeTolerance = 0.0001;

    ScanPipelineCoordinator(double dedupeWindowSeconds, int startingSegmentCount)
        : dedupeWindowSeconds_(dedupeWindowSeconds), detectedSegmentCount_(startingSegmentCount) {}

    ScanPipelineCoordinator(const ScanPipelineCoordinator&) = delete;
    ScanPipelineCoordinator& operator=(const ScanPipelineCoordinator&) = delete;

    // Whether the candidate was accepted. Refused: a non-finite time, a time
    // inside a skip window, one already pending, or one within the dedupe
    // window of a queued candidate.
    bool enqueue(Candidate candidate, Enrichment enrichment = {}) {
        std::lock_guard lock(mutex_);
        const double t = candidate.time.seconds();
        if (!std::isfinite(t) || isInsideSkipWindow(t) || isPending(t) || isNearQueuedCandidate(t)) {
            return false;
        }
        ++totalEnqueuedCount_;
        pendingCandidateSeconds_.push_back(t);
        auto later = std::find_if(queuedCandidates_.begin(), queuedCandidates_.end(), [t](const auto& queued) {
            const double q = queued.candidate.time.seconds();
            return std::isfinite(q) && q > t;
        });
        queuedCandidates_.insert(later, EnrichedCandidate{std::move(candidate), std::move(enrichment)});
        serveWaitingConsumers();
        return true;
    }

    // The next candidate in time order. Blocks while the queue is empty and
    // the producer has not finished; none once it has and nothing is left.
    std::optional<EnrichedCandidate> nextCandidate() {
        std::unique_lock lock(mutex_);
        if (auto next = dequeueNextCandidate()) return next;
        if (isProducerFinished_) return std::nullopt;
        Waiter waiter;
        waitingConsumers_.push_back(&waiter);
        ++suspendedCount_;
        waiterResumed_.wait(lock, [&] { return waiter.resumed; });
        return std::move(waiter.value);
    }

    // Records that a worker finished `candidate`. A finite, non-empty range
    // counts a segment and adds its skip window, extended by `resumeGap`.
    ScanPipelineCounts completeCandidate(const Candidate& candidate, const std::optional<TimeRange>& range,
                                         double resumeGap) {
        std::lock_guard lock(mutex_);
        ++processedCount_;
        removePending(candidate.time.seconds());
        activeCandidateSeconds_.reset();
        bool counted = false;
        if (range) {
            const double s = range->start.seconds();
            const double e = range->end().seconds();
            if (std::isfinite(s) && std::isfinite(e) && e > s) {
                counted = true;
                ++detectedSegmentCount_;
                addSkipWindow(std::max(s, 0.0), std::max(s, e + resumeGap));
                purgeCovered();
            }
        }
        return {detectedSegmentCount_, processedCount_, totalEnqueuedCount_, counted};
    }

    // When `candidate` now lies inside a skip window, counts it as processed
    // and returns the counts; otherwise returns none and changes nothing.
    // Workers call this right after taking a candidate, because another
    // completion may have covered it since it was handed out.
    std::optional<ScanPipelineCounts> dropIfStale(const Candidate& candidate) {
        std::lock_guard lock(mutex_);
        const double t = candidate.time.seconds();
        if (!isInsideSkipWindow(t)) return std::nullopt;
        ++processedCount_;
        removePending(t);
        return ScanPipelineCounts{detectedSegmentCount_, processedCount_, totalEnqueuedCount_, false};
    }

    // No more candidates will come. Hands out what is queued, then wakes
    // every remaining waiting worker with none. Calling it twice is harmless.
    void finishProducing() {
        std::lock_guard lock(mutex_);
        isProducerFinished_ = true;
        serveWaitingConsumers();
        std::deque<Waiter*> remaining;
        remaining.swap(waitingConsumers_);
        for (Waiter* waiter : remaining) resume(waiter, std::nullopt);
    }

    int detectedSegmentCount() const {
        std::lock_guard lock(mutex_);
        return detectedSegmentCount_;
    }
    ScanPipelineCounts counts() const {
        std::lock_guard lock(mutex_);
        return {detectedSegmentCount_, processedCount_, totalEnqueuedCount_, false};
    }
    std::vector<ScanPipelineSkipWindow> detectedSkipWindows() const {
        std::lock_guard lock(mutex_);
        return detectedSkipWindows_;
    }
    std::vector<double> pendingCandidateSeconds() const {
        std::lock_guard lock(mutex_);
        return pendingCandidateSeconds_;
    }
    std::vector<double> queuedCandidateSeconds() const {
        std::lock_guard lock(mutex_);
        std::vector<double> seconds;
        for (const auto& queued : queuedCandidates_) seconds.push_back(queued.candidate.time.seconds());
        return seconds;
    }
    std::optional<double> activeCandidateSeconds() const {
        std::lock_guard lock(mutex_);
        return activeCandidateSeconds_;
    }
    int waitingConsumerCount() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(waitingConsumers_.size());
    }
    // How many workers ever blocked and how many were woken; equal once no
    // worker waits. Lets tests prove that every waiter is woken exactly once.
    std::pair<int, int> suspendedAndResumedCounts() const {
        std::lock_guard lock(mutex_);
        return {suspendedCount_, resumedCount_};
    }

private:
    struct Waiter {
        std::optional<EnrichedCandidate> value;
        bool resumed = false;
    };

    bool isInsideSkipWindow(double t) const {
        return std::any_of(detectedSkipWindows_.begin(), detectedSkipWindows_.end(),
                           [t](const auto& window) { return window.contains(t); });
    }
    bool isPending(double t) const {
        return std::any_of(pendingCandidateSeconds_.begin(), pendingCandidateSeconds_.end(),
                           [t](double p) { return std::abs(p - t) <= kSameTimeTolerance; });
    }
    bool isNearQueuedCandidate(double t) const {
        return std::any_of(queuedCandidates_.begin(), queuedCandidates_.end(), [&](const auto& queued) {
            const double q = queued.candidate.time.seconds();
            return std::isfinite(q) && std::abs(q - t) <= dedupeWindowSeconds_;
        });
    }
    void removePending(double t) {
        std::erase_if(pendingCandidateSeconds_, [t](double p) { return std::abs(p - t) <= kSameTimeTolerance; });
    }

    std::optional<EnrichedCandidate> dequeueNextCandidate() {
        while (!queuedCandidates_.empty()) {
            EnrichedCandidate next = std::move(queuedCandidates_.front());
            queuedCandidates_.pop_front();
            const double s = next.candidate.time.seconds();
            if (!std::isfinite(s)) continue;
            if (isInsideSkipWindow(s)) {
                removePending(s);
                continue;
            }
            activeCandidateSeconds_ = s;
            return next;
        }
        return std::nullopt;
    }

    void serveWaitingConsumers() {
        while (!waitingConsumers_.empty()) {
            auto next = dequeueNextCandidate();
            if (!next) return;
            Waiter* oldest = waitingConsumers_.front();
            waitingConsumers_.pop_front();
            resume(oldest, std::move(next));
        }
    }

    void resume(Waiter* waiter, std::optional<EnrichedCandidate> value) {
        waiter->value = std::move(value);
        waiter->resumed = true;
        ++resumedCount_;
        waiterResumed_.notify_all();
    }

    void addSkipWindow(double start, double resume) {
        if (resume <= start) return;
        detectedSkipWindows_.push_back({start, resume});
        std::stable_sort(detectedSkipWindows_.begin(), detectedSkipWindows_.end(),
                         [](const auto& a, const auto& b) { return a.startSeconds < b.startSeconds; });
        std::vector<ScanPipelineSkipWindow> merged;
        for (const auto& window : detectedSkipWindows_) {
            if (!merged.empty() && window.startSeconds <= merged.back().resumeSeconds) {
                merged.back().resumeSeconds = std::max(merged.back().resumeSeconds, window.resumeSeconds);
            } else {
                merged.push_back(window);
            }
        }
        detectedSkipWindows_ = std::move(merged);
    }

    void purgeCovered() {
        std::erase_if(queuedCandidates_, [this](const auto& queued) {
            const double q = queued.candidate.time.seconds();
            return !std::isfinite(q) || isInsideSkipWindow(q);
        });
        std::erase_if(pendingCandidateSeconds_, [this](double p) { return isInsideSkipWindow(p); });
    }

    mutable std::mutex mutex_;
    std::condition_variable waiterResumed_;

    const double dedupeWindowSeconds_;
    std::deque<EnrichedCandidate> queuedCandidates_;
    std::vector<double> pendingCandidateSeconds_;
    std::vector<ScanPipelineSkipWindow> detectedSkipWindows_;
    int detectedSegmentCount_;
    std::optional<double> activeCandidateSeconds_;
    bool isProducerFinished_ = false;
    std::deque<Waiter*> waitingConsumers_;
    int totalEnqueuedCount_ = 0;
    int processedCount_ = 0;
    int suspendedCount_ = 0;
    int resumedCount_ = 0;
};

}  // namespace tessaly
