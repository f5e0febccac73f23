#pragma once

#include "core/TrimViewModelTestSupport.h"
#include "pipeline/PipelineWorkers.h"
#include "platform/system/Error.h"
#include "scans/ScanServices.h"

#include <QSignalSpy>
#include <QTest>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tessaly::testing {

// Longer than ctest's own limit on a test (make test's --timeout 600): a
// busy machine only slows a scan down, and ctest still ends one that hangs.
inline constexpr int kScanTimeout = 900000;

inline bool finished(const QFuture<void>& future) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, kScanTimeout);
}

// Holds a fake engine's worker until the test opens it or the work is
// stopped.
class Gate {
public:
    // True when opened, false when stopped first.
    bool wait(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        reached_ = true;
        reachedChanged_.notify_all();
        return changed_.wait(lock, stop, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits (on the main thread, processing events) until a worker waits.
    bool reached() {
        return QTest::qWaitFor(
            [this] {
                std::lock_guard lock(mutex_);
                return reached_;
            },
            kScanTimeout);
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::condition_variable_any reachedChanged_;
    bool open_ = false;
    bool reached_ = false;
};

// Hands candidates to the callbacks as the pipeline's single worker does:
// a segment for each range that ends after its candidate, then the count of
// handled candidates.
inline ReferenceFrameScanner::Summary runCandidates(const std::vector<Candidate>& candidates,
                                                    const PipelineCallbacks& callbacks, std::stop_token stop) {
    int found = 0;
    int handled = 0;
    for (const auto& candidate : candidates) {
        const auto range = callbacks.detectSegment(candidate, stop);
        if (range && range->end() > candidate.time) callbacks.onSegmentDetected(candidate, *range, ++found);
        callbacks.onCandidateProcessed(++handled, int(candidates.size()));
    }
    return {int(candidates.size()), int(candidates.size()), found};
}

inline Candidate candidateAt(double seconds) {
    Candidate c;
    c.time = sec(seconds);
    return c;
}

// Records every value a property takes.
template <class Property>
auto recordValues(Property& property) {
    using Value = std::decay_t<decltype(property())>;
    auto values = std::make_shared<std::vector<Value>>();
    QObject::connect(&property, &ObservableBase::changed, [values, &property] { values->push_back(property()); });
    return values;
}

}  // namespace tessaly::testing
