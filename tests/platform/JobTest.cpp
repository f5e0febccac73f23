/*
 * Exercises the job functions from start to delivery: work runs on a worker thread, and its
 * outcome comes back as a call on the test's own thread. A JobHandle gives out tickets and treats
 * the newest as current; outcomes under a superseded or dropped ticket are not delivered. The
 * tests record what arrives in a vector, wait for the job's future, and then compare the vector
 * with the expected sequence.
 */
#include "platform/system/Job.h"

#include "platform/system/Cancellation.h"

#include <QTest>
#include <functional>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tessaly;

namespace {

// A ceiling, not an expected duration: the waits end as soon as their condition holds, so only a
// failing test takes the full 30 s.
constexpr int kTimeoutMs = 30000;

// Runs after every event already queued on the main thread.
void drainPostedCalls() {
    bool reached = false;
    // The queued connection is what puts this call behind the events already waiting; a direct one
    // would run at once and show nothing about them.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { reached = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reached; }, kTimeoutMs));
}

// qWaitFor keeps processing events while it waits. Blocking on the future instead would hold up
// the very thread on which the outcome has to be delivered.
bool finished(const QFuture<void>& future) { return QTest::qWaitFor([&] { return future.isFinished(); }, kTimeoutMs); }

// Blocks a worker until its job is asked to stop.
int waitUntilStopped(const JobControl& job) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is never true, so the wait ends only through the stop token. It takes a
    // condition_variable_any because std::condition_variable has no wait that accepts a token.
    cv.wait(lock, job.stop(), [] { return false; });
    // Leaves by exception once stopped, so the job ends as cancelled. The -1 below would show up
    // in a test as "value -1".
    throwIfCancelled(job.stop());
    return -1;
}

// What a job delivered, as text: "value 42", "error ...", "cancelled".
template <class T>
std::string describe(const JobOutcome<T>& outcome) {
    // Asked first, so that a cancelled job is not described as an error.
    if (outcome.cancelled()) return "cancelled";
    if (!outcome.succeeded()) return "error " + outcome.message().toStdString();
    // Work that returns void delivers std::monostate. The branch must be chosen at compile time,
    // since std::to_string has no overload for that type.
    if constexpr (std::is_same_v<T, std::monostate>) {
        return "done";
    } else {
        return "value " + std::to_string(outcome.value());
    }
}

}  // namespace

TEST(JobHandle, StartSupersedesAndDropStops) {
    JobHandle handle;
    EXPECT_FALSE(handle.isActive());
    JobTicket first = handle.start();
    JobTicket second = handle.start();
    // Starting the second job did two things to the first: it asked its work to stop and took away
    // its place as the current one.
    EXPECT_TRUE(first.stop().stop_requested());
    EXPECT_FALSE(handle.isCurrent(first));
    EXPECT_TRUE(handle.isCurrent(second));

    // A user's cancel stops the work but leaves the job current.
    handle.requestStop();
    EXPECT_TRUE(second.stop().stop_requested());
    EXPECT_TRUE(handle.isCurrent(second));

    // Finishing a superseded ticket changes nothing, so a late first job can't end the second
    // one's run.
    handle.finish(first);
    EXPECT_TRUE(handle.isActive());
    handle.finish(second);
    EXPECT_FALSE(handle.isActive());

    JobTicket third = handle.start();
    {
        JobHandle gone;
        JobTicket lost = gone.start();
        // The copy outlives the handle that issued it, which lets the test see that destroying a
        // handle asks its job to stop.
        third = lost;
    }
    EXPECT_TRUE(third.stop().stop_requested());
}

TEST(startJob, DeliversValueErrorOrCancelWhileCurrent) {
    QObject context;
    JobHandle handle;
    std::vector<std::string> delivered;
    // Generic because the jobs below deliver different types: JobOutcome<int> and, for work
    // without a result, JobOutcome<std::monostate>.
    auto record = [&](auto outcome) { delivered.push_back(describe(outcome)); };

    // Each job is waited for before the next starts: a new start on the same handle would
    // supersede it and its outcome would not be recorded.
    ASSERT_TRUE(finished(startJob(handle, &context, [](const JobControl&) { return 42; }, record)));
    ASSERT_TRUE(finished(startJob(handle, &context, [](const JobControl&) {}, record)));
    ASSERT_TRUE(finished(startJob(
        handle, &context, [](const JobControl&) -> int { throw std::runtime_error("broke"); }, record)));
    // An int is no std::exception and carries no text, so the outcome falls back to a fixed
    // message.
    ASSERT_TRUE(finished(startJob(handle, &context, [](const JobControl&) -> int { throw 7; }, record)));

    QFuture<void> stopped = startJob(handle, &context, waitUntilStopped, record);
    handle.requestStop();
    ASSERT_TRUE(finished(stopped));
    EXPECT_EQ(delivered, (std::vector<std::string>{"value 42", "done", "error broke",
                                                   "error An unknown error occurred.", "cancelled"}));
    EXPECT_FALSE(handle.isActive());
}

TEST(startJob, SupersededOrOrphanedJobsReportNothing) {
    std::vector<std::string> delivered;
    auto record = [&](auto outcome) { delivered.push_back(describe(outcome)); };
    QObject context;
    JobHandle handle;
    // This job can't end on its own; the start on the next line is what stops it. Were its outcome
    // delivered, "cancelled" would appear in the vector.
    QFuture<void> first = startJob(handle, &context, waitUntilStopped, record);
    QFuture<void> second = startJob(handle, &context, [](const JobControl&) { return 1; }, record);
    ASSERT_TRUE(finished(first));
    ASSERT_TRUE(finished(second));
    EXPECT_EQ(delivered, std::vector<std::string>{"value 1"});

    QFuture<void> dropped = startJob(handle, &context, waitUntilStopped, record);
    // Unlike requestStop(), drop() also takes away the job's place as current, so not even
    // "cancelled" is delivered.
    handle.drop();
    ASSERT_TRUE(finished(dropped));

    auto owner = std::make_unique<QObject>();
    auto ownHandle = std::make_unique<JobHandle>();
    QFuture<void> orphan = startJob(*ownHandle, owner.get(), [](const JobControl&) { return 2; }, record);
    ownHandle.reset();
    owner.reset();
    ASSERT_TRUE(finished(orphan));
    // The work may have ended before its handle and context went away. Running the queued calls
    // gives a stray delivery the chance to show before the vector is compared.
    drainPostedCalls();
    EXPECT_EQ(delivered, std::vector<std::string>{"value 1"});
}

TEST(runJob, ProgressArrivesInOrderBeforeTheOutcomeAndStepsShareTheFuture) {
    QObject context;
    JobHandle handle;
    std::vector<int> seen;
    QFuture<void> future;
    // The future ends once no step holds the ticket any more.
    {
    const JobTicket ticket = handle.start();
    future = runJob(
        handle, ticket, &context,
        [&seen](const JobControl& job) {
            // i is copied because the posted call runs later, when the loop has moved on; seen is
            // touched only by calls on the test's thread.
            for (int i = 0; i < 50; ++i) job.post([&seen, i] { seen.push_back(i); });
            return 50;
        },
        [&, ticket](JobOutcome<int> outcome) {
            seen.push_back(outcome.value());
            // A second step of the same job keeps its future open.
            runJob(handle, ticket, &context, [](const JobControl&) { return 51; }, [&, ticket](JobOutcome<int> next) {
                seen.push_back(next.value());
                handle.finish(ticket);
            });
        });
    }
    ASSERT_TRUE(finished(future));
    // 50 progress calls (0 to 49), the first outcome (50) and the second step's (51) make 52
    // entries, each equal to its index if the order held. The assertion also keeps the loop within
    // the vector.
    ASSERT_EQ(seen.size(), 52u);
    for (int i = 0; i < 52; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(handle.isActive());
}

TEST(afterDelay, StepsOnlyWhileTheJobIsCurrent) {
    QObject context;
    std::vector<std::string> steps;
    JobHandle handle;
    JobTicket dropped = handle.start();
    // Even a delay of 0 doesn't run the step at once, so the start() below supersedes this ticket
    // first.
    afterDelay(handle, dropped, &context, 0, [&] { steps.push_back("dropped"); });
    JobTicket kept = handle.start();
    afterDelay(handle, kept, &context, 0, [&] {
        steps.push_back("kept");
        handle.finish(kept);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !handle.isActive(); }, kTimeoutMs));
    EXPECT_EQ(steps, std::vector<std::string>{"kept"});
}

// What a job's work holds (an encoder, a decoder) is gone before the job's
// end is reported: whoever hears of the end may end the program at once.
// Freeing what the work held posts a note; the report comes after it.
TEST(runJob, WhatTheWorkHoldsIsGoneBeforeItsEndIsReported) {
    struct Held {
        std::function<void()> onFree;
        ~Held() { onFree(); }
    };
    QObject context;
    JobHandle handle;
    std::vector<std::string> order;
    auto held = std::make_shared<Held>();
    held->onFree = [&order] {
        // Posted rather than recorded directly, so that the vector shows the order in which the
        // two notes reached the main thread's queue, whichever thread frees the object.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&order] { order.push_back("freed"); },
                                  Qt::QueuedConnection);
    };
    // Moving the pointer in makes the job's work its sole owner. A copy kept here would hold the
    // object until the test's end, and "freed" would not be seen.
    const QFuture<void> run = startJob(handle, &context, [held = std::move(held)](const JobControl&) {},
                                       [&order](JobOutcome<std::monostate>) { order.push_back("reported"); });
    ASSERT_TRUE(finished(run));
    drainPostedCalls();
    EXPECT_EQ(order, (std::vector<std::string>{"freed", "reported"}));
}

// The program's end: a job still running at the limit is reported and left,
// on any pool; once every job has ended the wait says so.
TEST(waitForJobs, LeavesAJobRunningAtTheLimitAndSeesTheEnd) {
    static QThreadPool& own = makeJobPool(QStringLiteral("JobTest.own"), 1);
    for (QThreadPool* pool : {&longJobPool(), QThreadPool::globalInstance(), &own}) {
        // The job waits for this promise, so it is certain to be still running when both short
        // limits below run out, however slow the machine.
        std::promise<void> gate;
        const QFuture<void> job = QtConcurrent::run(pool, [opened = gate.get_future()] { opened.wait(); });
        EXPECT_FALSE(waitForJobs(0));
        EXPECT_FALSE(waitForJobs(20));
        EXPECT_FALSE(job.isFinished());
        gate.set_value();
        EXPECT_TRUE(waitForJobs(kTimeoutMs));
        EXPECT_TRUE(job.isFinished());
    }
}
