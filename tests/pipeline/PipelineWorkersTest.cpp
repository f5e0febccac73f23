/*
 * Runs runWorkers on real coordinators with scripted segment makers and checks its stats,
 * callbacks, log lines and errors. A typical test enqueues candidates, calls finishProducing so
 * that the workers can end, runs, and then reads what a Recorder gathered under its mutex. The
 * error and stress tests start the run on a second thread instead, so that candidates can arrive
 * while workers are busy or waiting. Two tests change the process-wide default QLocale and set it
 * to the C locale at their end.
 */
#include "pipeline/PipelineWorkers.h"

#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <algorithm>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using namespace tessaly;

namespace {

Candidate candidateAt(double seconds) {
    Candidate candidate;
    candidate.time = MediaTime::make(std::llround(seconds * 1000), 1000);
    return candidate;
}

TimeRange rangeOf(double start, double end) {
    return TimeRange::fromStartEnd(MediaTime::make(std::llround(start * 600), 600),
                                   MediaTime::make(std::llround(end * 600), 600));
}

// Collects what a run reports, from any worker thread.
struct Recorder {
    // Guards the vectors while workers run; the tests read them without it once runWorkers has
    // returned.
    std::mutex mutex;
    std::vector<QString> lines;
    std::vector<std::pair<int, int>> processed;
    std::vector<std::pair<double, int>> segments;  // candidate time, segment number
    std::vector<double> madeFor;

    // The returned function keeps a pointer to this Recorder, as do the callbacks below, so the
    // Recorder must outlive the run.
    PipelineLog log() {
        return [this](const QString& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    PipelineCallbacks callbacks(std::function<std::optional<TimeRange>(double)> maker) {
        PipelineCallbacks callbacks;
        callbacks.detectSegment = [this, maker](const Candidate& c, std::stop_token) {
            {
                // The inner scope frees the lock before the maker runs, so makers of several
                // workers can overlap and a slow one holds up no report.
                std::lock_guard lock(mutex);
                madeFor.push_back(c.time.seconds());
            }
            return maker(c.time.seconds());
        };
        callbacks.onSegmentDetected = [this](const Candidate& c, const TimeRange&, int k) {
            std::lock_guard lock(mutex);
            segments.push_back({c.time.seconds(), k});
        };
        callbacks.onCandidateProcessed = [this](int p, int t) {
            std::lock_guard lock(mutex);
            processed.push_back({p, t});
        };
        return callbacks;
    }
};

// Polls a condition that another thread makes true; fails after 10 s.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(PipelineWorkerLog, LinesReadExactly) {
    EXPECT_EQ(PipelineWorkerLog::staleLine(2, 61.5), "Worker 2: skipped stale candidate at 1:01.500");
    EXPECT_EQ(PipelineWorkerLog::noShotLine(0, 3, 12.34), "Worker 0: no shot at 0:03.000 after 12.3ms");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(PipelineWorkerLog::segmentLine(0, 1, 3, 6.5, 7.26, 4).toStdString(),
              "Worker 0: segment #1 detected at 0:03.000, skip to 0:06.500  shotDetectMs=7.3  segmentDuration=4.000s");
    EXPECT_TRUE(PipelineWorkerLog::segmentLine(0, 1, 3, 6.5, 7, 1234.5).endsWith("segmentDuration=1234.500s"));
    // With the German default the decimal mark turns into a comma, so 4,000s is four seconds.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(PipelineWorkerLog::segmentLine(0, 1, 3, 6.5, 7, 4).endsWith("segmentDuration=4,000s"));
    QLocale::setDefault(QLocale::c());
}

// The producer is never finished and the candidate stays queued, yet the call returns, since no
// worker exists to wait for more.
TEST(runWorkers, NoWorkersReturnAtOnce) {
    ScanPipelineCoordinator<> coordinator(0.5, 4);
    coordinator.enqueue(candidateAt(1));
    Recorder recorder;
    const auto stats = runWorkers(coordinator, 0, recorder.callbacks([](double) { return std::nullopt; }),
                                  recorder.log(), 0.5);
    EXPECT_EQ(stats.detectedSegmentCount, 4);
    EXPECT_EQ(stats.totalShotDetectionMs, 0);
    EXPECT_TRUE(recorder.madeFor.empty());
}

TEST(runWorkers, SegmentPurgesCoveredCandidateAndLogs) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ScanPipelineCoordinator<> coordinator(0.5, 0);
    ASSERT_TRUE(coordinator.enqueue(candidateAt(3)));
    ASSERT_TRUE(coordinator.enqueue(candidateAt(5)));
    // Called before the run so that the worker, once the queue is empty, gets no candidate and
    // ends rather than waits.
    coordinator.finishProducing();
    Recorder recorder;
    // Candidate 3 yields the range 2 to 6, which with the 0.5 s gap covers 2 up to 6.5, so the
    // queued candidate at 5 is removed before the worker takes it.
    const auto stats = runWorkers(
        coordinator, 1, recorder.callbacks([](double) { return std::optional(rangeOf(2, 6)); }), recorder.log(), 0.5);
    EXPECT_EQ(stats.detectedSegmentCount, 1);
    EXPECT_EQ(stats.pipelineWallMs, 0);
    EXPECT_EQ(recorder.madeFor, std::vector<double>{3});
    // The purged candidate still counts in the total but not as processed, hence one report of 1
    // out of 2.
    EXPECT_EQ(recorder.processed, (std::vector<std::pair<int, int>>{{1, 2}}));
    EXPECT_EQ(recorder.segments, (std::vector<std::pair<double, int>>{{3, 1}}));
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_TRUE(QRegularExpression(R"(^Worker 0: segment #1 detected at 0:03\.000, skip to 0:06\.500  )"
                                   R"(shotDetectMs=\d+\.\d  segmentDuration=4\.000s$)")
                    .match(recorder.lines[0])
                    .hasMatch())
        << recorder.lines[0].toStdString();
    QLocale::setDefault(QLocale::c());
}

// A range that makes no segment is reported as no shot: no found-segment
// call and no "segment detected" line.
TEST(runWorkers, RangesThatMakeNoSegmentReportNoShot) {
    const std::vector<std::optional<TimeRange>> ranges = {
        std::nullopt, rangeOf(4, 4), rangeOf(6, 5),
        TimeRange{MediaTime::make(0, 600), MediaTime::positiveInfinity()}};
    for (const auto& range : ranges) {
        ScanPipelineCoordinator<> coordinator(0.5, 2);
        coordinator.enqueue(candidateAt(3));
        coordinator.finishProducing();
        Recorder recorder;
        const auto stats =
            runWorkers(coordinator, 1, recorder.callbacks([&](double) { return range; }), recorder.log(), 0.5);
        // The coordinator started at 2, so an unchanged 2 means nothing was added, while the
        // candidate still counts as processed.
        EXPECT_EQ(stats.detectedSegmentCount, 2);
        EXPECT_TRUE(recorder.segments.empty());
        EXPECT_EQ(recorder.processed, (std::vector<std::pair<int, int>>{{1, 1}}));
        ASSERT_EQ(recorder.lines.size(), 1u);
        EXPECT_TRUE(QRegularExpression(R"(^Worker 0: no shot at 0:03\.000 after \d+\.\dms$)")
                        .match(recorder.lines[0])
                        .hasMatch())
            << recorder.lines[0].toStdString();
    }
}

TEST(runWorkers, StoppedWorkerLeavesItsCandidateUncounted) {
    ScanPipelineCoordinator<> coordinator(0.5, 0);
    coordinator.enqueue(candidateAt(3));
    coordinator.finishProducing();
    std::stop_source stop;
    // Requested before the run starts, so the result does not depend on when the worker notices
    // it.
    stop.request_stop();
    Recorder recorder;
    EXPECT_THROW(runWorkers(coordinator, 1, recorder.callbacks([](double) { return std::nullopt; }), recorder.log(),
                            0.5, stop.get_token()),
                 CancelledError);
    EXPECT_TRUE(recorder.madeFor.empty());
    EXPECT_EQ(coordinator.counts().processedCount, 0);
}

// The first error stops the other workers: the one inside the maker sees its
// stop token, and the next candidate never reaches the maker.
TEST(runWorkers, FirstErrorStopsTheOtherWorkers) {
    ScanPipelineCoordinator<> coordinator(0, 0);
    std::mutex mutex;
    std::condition_variable changed;
    bool slowStarted = false;
    std::vector<double> madeFor;
    PipelineCallbacks callbacks;
    callbacks.detectSegment = [&](const Candidate& c, std::stop_token stop) -> std::optional<TimeRange> {
        // A unique_lock, since both waits below release the mutex while they block; otherwise the
        // second maker could not get in while the first one waits.
        std::unique_lock lock(mutex);
        madeFor.push_back(c.time.seconds());
        if (c.time.seconds() == 1) {
            slowStarted = true;
            changed.notify_all();
            // This type can wait on a stop token; with a predicate that is always false, just a
            // stop request or the 30 s limit ends the wait.
            std::condition_variable_any stopped;
            stopped.wait_for(lock, stop, std::chrono::seconds(30), [] { return false; });
            EXPECT_TRUE(stop.stop_requested());
            // The stopped maker returns normally, so its candidate is still completed and counted.
            return std::nullopt;
        }
        // Holds the error back until candidate 1 is inside the maker, so there is a busy worker to
        // stop.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return slowStarted; }));
        throw std::runtime_error("maker failed");
    };
    coordinator.enqueue(candidateAt(1));
    coordinator.enqueue(candidateAt(2));
    // On its own thread, since candidate 10 has to be enqueued while the run is still going.
    auto run = std::async(std::launch::async, [&] { return runWorkers(coordinator, 2, callbacks, {}, 0.5); });
    // The stopped worker completes its candidate and waits for the next.
    ASSERT_TRUE(eventually([&] { return coordinator.counts().processedCount == 1 && coordinator.waitingConsumerCount() == 1; }));
    // Goes to the worker that is already waiting, which must see the stop and give up the
    // candidate instead of calling the maker.
    coordinator.enqueue(candidateAt(10));
    coordinator.finishProducing();
    try {
        run.get();
        FAIL() << "expected the maker's error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "maker failed");
    }
    std::sort(madeFor.begin(), madeFor.end());
    EXPECT_EQ(madeFor, (std::vector<double>{1, 2}));
    const auto counts = coordinator.counts();
    EXPECT_EQ(counts.processedCount, 1);
    EXPECT_EQ(counts.totalEnqueuedCount, 3);
}

struct StressCase {
    int workers;
    // Fixes the order of the producer's times and its delays; workers add a hash of their thread
    // id, so their draws may differ between runs.
    unsigned seed;
};

class runWorkersStress : public testing::TestWithParam<StressCase> {};

// A producer and the workers race with random delays. Every waiter is woken
// once, no candidate reaches the maker twice, processed never exceeds total,
// and (with one worker, where the order is exact) no candidate inside a found
// segment's window reaches the maker.
TEST_P(runWorkersStress, KeepsItsPromisesUnderRandomTiming) {
    const auto [workerCount, seed] = GetParam();
    constexpr double gap = 0.5;
    // The 0.3 s dedupe window is wider than the 0.29 s step between times, so a time is refused
    // while its neighbour is queued.
    ScanPipelineCoordinator<> coordinator(0.3, 0);
    std::mutex mutex;
    std::vector<ScanPipelineSkipWindow> found;
    std::set<double> seen;
    std::atomic<bool> faulted = false;
    std::atomic<int> accepted = 0;

    auto randomDelay = [](std::mt19937& rng) {
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution(0, 300)(rng)));
    };
    PipelineCallbacks callbacks;
    callbacks.detectSegment = [&](const Candidate& c, std::stop_token) -> std::optional<TimeRange> {
        const double t = c.time.seconds();
        // One generator per worker thread, so drawing numbers needs no lock.
        thread_local std::mt19937 rng(seed + std::hash<std::thread::id>()(std::this_thread::get_id()));
        {
            std::lock_guard lock(mutex);
            if (!seen.insert(t).second) faulted = true;
            // With more workers, a segment found by one may come to cover a candidate that is
            // already on its way to the maker in another, so the check would raise false alarms.
            if (workerCount == 1) {
                for (const auto& w : found) {
                    if (w.contains(t)) faulted = true;
                }
            }
        }
        randomDelay(rng);
        // A quarter of the calls give no range, a quarter an empty one, and half a range from up
        // to 1 s before t to 0.1 to 3 s after it, so windows can cover queued neighbours.
        switch (std::uniform_int_distribution(0, 3)(rng)) {
        case 0: return std::nullopt;
        case 1: return rangeOf(t, t);
        default: return rangeOf(std::max(0.0, t - 1), t + std::uniform_real_distribution(0.1, 3.0)(rng));
        }
    };
    callbacks.onSegmentDetected = [&](const Candidate&, const TimeRange& range, int) {
        std::lock_guard lock(mutex);
        found.push_back({range.start.seconds(), range.end().seconds() + gap});
    };
    callbacks.onCandidateProcessed = [&](int processed, int total) {
        if (processed > total) faulted = true;
    };

    auto run = std::async(std::launch::async,
                          [&] { return runWorkers(coordinator, workerCount, callbacks, {}, gap); });
    // Distinct times in random order, so a time reaching the maker twice is a fault.
    std::mt19937 rng(seed);
    std::vector<double> times;
    for (int i = 0; i < 400; ++i) times.push_back(i * 0.29);
    std::shuffle(times.begin(), times.end(), rng);
    for (double t : times) {
        if (coordinator.enqueue(candidateAt(t))) ++accepted;
        randomDelay(rng);
    }
    coordinator.finishProducing();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    run.get();

    EXPECT_FALSE(faulted);
    const auto counts = coordinator.counts();
    EXPECT_EQ(counts.totalEnqueuedCount, accepted);
    EXPECT_LE(counts.processedCount, counts.totalEnqueuedCount);
    // Each time in seen was also completed, while processed may be larger, because a stale
    // candidate dropped before the maker counts too.
    EXPECT_LE(int(seen.size()), counts.processedCount);
    const auto [suspended, resumed] = coordinator.suspendedAndResumedCounts();
    EXPECT_EQ(suspended, resumed);
    EXPECT_EQ(coordinator.waitingConsumerCount(), 0);
    EXPECT_TRUE(coordinator.queuedCandidateSeconds().empty());
}

INSTANTIATE_TEST_SUITE_P(Timing, runWorkersStress,
                         testing::Values(StressCase{1, 1}, StressCase{1, 2}, StressCase{3, 3}, StressCase{4, 4}));

}  // namespace
