/*
 * Checks ScanPipelineCoordinator with scripts of single steps, each script run in order on a fresh
 * coordinator. Candidates go from enqueue to nextCandidate to completeCandidate, and found ranges
 * become skip windows that remove or refuse other candidates. Scripts run on one thread, so a take
 * needs a queued candidate or an earlier finish, or it would wait for good. Further tests use
 * waiting threads to check who is woken and with what, and one checks the payload carried with a
 * candidate.
 */
#include "pipeline/ScanPipelineCoordinator.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

using namespace tessaly;
using Coordinator = ScanPipelineCoordinator<>;
using Window = ScanPipelineSkipWindow;

namespace {

// Microsecond steps keep 12.00005 and 12.0002 apart from 12, which milliseconds would not. NaN and
// infinity take the other branch because llround has no defined value for them.
Candidate preciseCandidateAt(double seconds) {
    Candidate candidate;
    candidate.time = std::isfinite(seconds) ? MediaTime::make(std::llround(seconds * 1'000'000), 1'000'000)
                                            : MediaTime::fromSeconds(seconds);
    return candidate;
}

std::optional<TimeRange> optionalRange(double start, double end) {
    return TimeRange::fromStartEnd(MediaTime::make(std::llround(start * 1000), 1000),
                                   MediaTime::make(std::llround(end * 1000), 1000));
}

// Polls a condition that another thread makes true; fails after 10 s.
bool becomesTrue(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One scripted step on a coordinator, checked against its expectation.
struct Step {
    enum Op { Enqueue, Take, TakeNone, Complete, CompleteNone, DropIfStale, Finish, Windows, Queued, Pending, Counts };
    Op op;
    double t = 0;
    bool accepted = true;  // Enqueue: expected result; DropIfStale: expected to drop
    double start = 0, end = 0, gap = 0;  // Complete
    std::vector<double> values = {};  // Queued, Pending; Counts: segments, processed, total
    std::vector<Window> windows = {};
};

Step enqueue(double t, bool accepted) { return {Step::Enqueue, t, accepted}; }
Step take(double t) { return {Step::Take, t}; }
Step takeNone() { return {Step::TakeNone}; }
// The true only fills the place of accepted, which sits before start and which a Complete step
// does not read.
Step complete(double t, double start, double end, double gap) { return {Step::Complete, t, true, start, end, gap}; }
Step completeNone(double t) { return {Step::CompleteNone, t}; }
Step dropIfStale(double t, bool dropped) { return {Step::DropIfStale, t, dropped}; }
Step finish() { return {Step::Finish}; }
Step windows(std::vector<Window> w) { return {.op = Step::Windows, .windows = std::move(w)}; }
Step queued(std::vector<double> v) { return {.op = Step::Queued, .values = std::move(v)}; }
Step pending(std::vector<double> v) { return {.op = Step::Pending, .values = std::move(v)}; }
Step counts(int segments, int processed, int total) {
    return {.op = Step::Counts, .values = {double(segments), double(processed), double(total)}};
}

struct Script {
    // Also serves as the suffix of the test's name, so it must be unique and hold only letters,
    // digits or underscores.
    std::string name;
    double dedupe;
    int startingCount;
    std::vector<Step> steps;
};

void PrintTo(const Script& script, std::ostream* os) { *os << script.name; }

class ScanPipelineCoordinatorScript : public testing::TestWithParam<Script> {};

TEST_P(ScanPipelineCoordinatorScript, BehavesAsScripted) {
    const Script& script = GetParam();
    Coordinator coordinator(script.dedupe, script.startingCount);
    for (size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.op) {
        // Refusals come from a non-finite time, a found window, a pending time nearly equal to the
        // new one, or a queued time within the dedupe distance. With a distance of 2.25 and 5
        // queued, 7.25 and 2.75 are refused at exactly that distance and 7.26 is accepted. A taken
        // 12 still refuses 12.00005 but lets 12.0002 in.
        case Step::Enqueue:
            EXPECT_EQ(coordinator.enqueue(preciseCandidateAt(step.t)), step.accepted) << step.t;
            break;
        case Step::Take: {
            auto next = coordinator.nextCandidate();
            ASSERT_TRUE(next.has_value());
            EXPECT_NEAR(next->candidate.time.seconds(), step.t, 1e-9);
            EXPECT_EQ(coordinator.activeCandidateSeconds(), next->candidate.time.seconds());
            break;
        }
        case Step::TakeNone:
            EXPECT_FALSE(coordinator.nextCandidate().has_value());
            break;
        case Step::Complete:
        case Step::CompleteNone: {
            auto range = step.op == Step::Complete ? optionalRange(step.start, step.end) : std::nullopt;
            // Counts are compared around the call: processed rises by one with or without a
            // segment, and the total stays even when the new window purges queued candidates.
            const auto before = coordinator.counts();
            const auto after = coordinator.completeCandidate(preciseCandidateAt(step.t), range, step.gap);
            EXPECT_EQ(after.processedCount, before.processedCount + 1);
            EXPECT_EQ(after.totalEnqueuedCount, before.totalEnqueuedCount);
            // Cleared on completion even if another taken candidate is still out, as with 5 when 3
            // is completed in the stale case.
            EXPECT_FALSE(coordinator.activeCandidateSeconds().has_value());
            break;
        }
        // Once 3 is completed with 2 to 6 and a gap of 0.5, the taken 5 lies inside 2 to 6.5 and
        // is dropped; before that it is kept. The drop counts as processed, giving 2 of 2.
        case Step::DropIfStale:
            EXPECT_EQ(coordinator.dropIfStale(preciseCandidateAt(step.t)).has_value(), step.accepted);
            break;
        case Step::Finish:
            coordinator.finishProducing();
            break;
        // Windows include their start and exclude their resume time, and those that touch or
        // overlap merge: 6 to 8 and then 2 to 7 become 2 to 8. A start of -1 is clamped to 0,
        // while the resume time still comes from the end.
        case Step::Windows:
            EXPECT_EQ(coordinator.detectedSkipWindows(), step.windows);
            break;
        case Step::Queued:
            EXPECT_EQ(coordinator.queuedCandidateSeconds(), step.values);
            break;
        // Pending lists times in the order they were enqueued and keeps a taken one until it is
        // completed, dropped or purged.
        case Step::Pending:
            EXPECT_EQ(coordinator.pendingCandidateSeconds(), step.values);
            break;
        // The segment count begins at startingCount: from 5 it stays 5 after an empty, a reversed
        // and a missing range, though all three candidates are processed.
        case Step::Counts: {
            const auto c = coordinator.counts();
            EXPECT_EQ(c.detectedSegmentCount, int(step.values[0]));
            EXPECT_EQ(c.processedCount, int(step.values[1]));
            EXPECT_EQ(c.totalEnqueuedCount, int(step.values[2]));
            break;
        }
        }
    }
}

// In the purge case, completing 4 with 2 to 9 and a gap of 0.5 gives a window up to 9.5, which
// removes 5 and 9.2 but keeps 9.5, since the resume time is outside. The total stays 4 and
// processed is 1, as purged candidates are not processed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanPipelineCoordinatorScript,
    testing::Values(
        Script{"NotANumberIsRefused", 1, 0, {enqueue(NAN, false), enqueue(INFINITY, false), counts(0, 0, 0), queued({})}},
        Script{"WindowIncludesStartExcludesResume",
               0, 0,
               {enqueue(15, true), take(15), complete(15, 10, 20, 0.5), windows({{10, 20.5}}),
                enqueue(10.0, false), enqueue(20.4999, false), enqueue(20.5, true), counts(1, 1, 2)}},
        Script{"PendingTimeInWorkerRefusesNearDuplicates",
               2.25, 0,
               {enqueue(12, true), take(12), enqueue(12.00005, false), enqueue(12.0002, true), pending({12, 12.0002})}},
        Script{"DedupeWindowAgainstQueuedCandidatesOnly",
               2.25, 0,
               {enqueue(5, true), enqueue(7.25, false), enqueue(2.75, false), enqueue(7.26, true), counts(0, 0, 2)}},
        Script{"TakenCandidateNoLongerBlocksNeighbours", 2.25, 0, {enqueue(5, true), take(5), enqueue(6, true)}},
        Script{"QueueServesInTimeOrder", 1, 0, {enqueue(9, true), enqueue(3, true), enqueue(6, true), pending({9, 3, 6}), take(3), take(6), take(9)}},
        Script{"EmptyOrReversedRangeCountsNoSegment",
               0, 5,
               {enqueue(4, true), take(4), complete(4, 4, 4, 0.5), enqueue(5, true), take(5), complete(5, 6, 5, 0.5),
                enqueue(6, true), take(6), completeNone(6), counts(5, 3, 3), windows({}), pending({})}},
        Script{"NegativeStartIsClampedButResumeUsesEnd",
               0, 0, {enqueue(1, true), take(1), complete(1, -1, 3, 0.5), windows({{0, 3.5}}), counts(1, 1, 1)}},
        Script{"TouchingWindowsMerge",
               0, 0,
               {enqueue(1, true), take(1), complete(1, 1, 3, 0), enqueue(3, true), take(3), complete(3, 3, 5, 0),
                windows({{1, 5}})}},
        Script{"OverlappingWindowsMergeInStartOrder",
               0, 0,
               {enqueue(6, true), take(6), complete(6, 6, 8, 0), enqueue(2, true), take(2), complete(2, 2, 7, 0),
                windows({{2, 8}}), enqueue(20, true), take(20), complete(20, 20, 21, 0), windows({{2, 8}, {20, 21}})}},
        Script{"CompletionPurgesCoveredQueuedAndPending",
               0.25, 0,
               {enqueue(4, true), enqueue(5, true), enqueue(9.2, true), enqueue(9.5, true), take(4),
                complete(4, 2, 9, 0.5), windows({{2, 9.5}}), queued({9.5}), pending({9.5}), counts(1, 1, 4), take(9.5)}},
        Script{"StaleCandidateIsDroppedAndCounted",
               0, 0,
               {enqueue(3, true), enqueue(5, true), take(3), take(5), dropIfStale(5, false), complete(3, 2, 6, 0.5),
                dropIfStale(5, true), counts(1, 2, 2), pending({})}},
        Script{"FinishTwiceThenDrainAndEnd",
               1, 0,
               {enqueue(2, true), finish(), finish(), take(2), takeNone(), takeNone(), counts(0, 0, 1)}}),
    [](const auto& info) { return info.param.name; });

TEST(ScanPipelineCoordinator, WaitingWorkersAreServedFirstInFirstOut) {
    Coordinator coordinator(0.5, 0);
    std::optional<Coordinator::EnrichedCandidate> first, second;
    std::jthread a([&] { first = coordinator.nextCandidate(); });
    // Waits until a is in line before b starts, since otherwise the order of the two would be left
    // to the scheduler.
    ASSERT_TRUE(becomesTrue([&] { return coordinator.waitingConsumerCount() == 1; }));
    std::jthread b([&] { second = coordinator.nextCandidate(); });
    ASSERT_TRUE(becomesTrue([&] { return coordinator.waitingConsumerCount() == 2; }));

    EXPECT_TRUE(coordinator.enqueue(preciseCandidateAt(7)));
    a.join();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->candidate.time.seconds(), 7);
    EXPECT_EQ(coordinator.waitingConsumerCount(), 1);

    coordinator.finishProducing();
    b.join();
    EXPECT_FALSE(second.has_value());
    // With nobody left to wake, a second finish must leave the counts at 2 and 2.
    coordinator.finishProducing();
    EXPECT_EQ(coordinator.suspendedAndResumedCounts(), std::make_pair(2, 2));
}

TEST(ScanPipelineCoordinator, FinishWakesEveryWaiterWithNone) {
    Coordinator coordinator(0.5, 0);
    std::vector<std::jthread> workers;
    std::atomic<int> ended = 0;
    for (int i = 0; i < 3; ++i) {
        workers.emplace_back([&] {
            EXPECT_FALSE(coordinator.nextCandidate().has_value());
            ++ended;
        });
    }
    // All three must be waiting before finish; a later caller would get none without being
    // suspended, and the count of 3 would not be reached.
    ASSERT_TRUE(becomesTrue([&] { return coordinator.waitingConsumerCount() == 3; }));
    coordinator.finishProducing();
    workers.clear();
    EXPECT_EQ(ended, 3);
    EXPECT_EQ(coordinator.suspendedAndResumedCounts(), std::make_pair(3, 3));
}

TEST(ScanPipelineCoordinator, EnrichmentTravelsWithItsCandidate) {
    ScanPipelineCoordinator<std::vector<float>> coordinator(0.5, 0);
    // Enqueued as 4 then 1 but served by time, so the first take must bring the payload of 1 and
    // the second that of 4.
    EXPECT_TRUE(coordinator.enqueue(preciseCandidateAt(4), {0.25f, 0.5f}));
    EXPECT_TRUE(coordinator.enqueue(preciseCandidateAt(1), {1.0f}));
    EXPECT_EQ(coordinator.nextCandidate()->enrichment, std::vector<float>{1.0f});
    EXPECT_EQ(coordinator.nextCandidate()->enrichment, (std::vector<float>{0.25f, 0.5f}));
}

}  // namespace
