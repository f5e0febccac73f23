/*
 * Checks how background work is started, superseded and reported back to the main thread. A
 * TaskHandle gives each start a ticket with a stop token and a generation, and a result or delayed
 * step gets through only while its generation is current. Callbacks are queued for the main
 * thread, so a finished future does not mean that they have run: the tests must let the event loop
 * turn, through drainPostedCalls or qWaitFor. Destroying the context object must silence whatever
 * is still queued.
 */
#include "platform/system/Tasks.h"

#include "platform/system/Cancellation.h"

#include <QTest>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

using namespace tessaly;

namespace {

constexpr int kTimeoutMs = 30000;

// Runs after every event already queued on the main thread: posted calls are
// delivered in order.
void drainPostedCalls() {
    // The queued call refers to this local, so the function has to wait for it. A timeout fails
    // the assertion, which returns from this helper only and not from the calling test.
    bool reached = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { reached = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reached; }, kTimeoutMs));
}

// Blocks a worker until its task is cancelled.
int waitUntilStopped(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is always false, so neither a notification nor a spurious wakeup ends the
    // wait; only a stop request does. If one was made before the call, the wait returns at once.
    cv.wait(lock, stop, [] { return false; });
    throwIfCancelled(stop);
    return -1;
}

}  // namespace

TEST(TaskHandle, StartCancelsThePreviousTask) {
    TaskHandle handle;
    EXPECT_FALSE(handle.isActive());
    TaskHandle::Ticket first = handle.start();
    TaskHandle::Ticket second = handle.start();
    EXPECT_TRUE(first.stop.stop_requested());
    EXPECT_FALSE(second.stop.stop_requested());
    // Generations grow with each start, which lets a late report from an older task be told from
    // the current one.
    EXPECT_GT(second.generation, first.generation);
    EXPECT_FALSE(handle.isCurrent(first.generation));
    EXPECT_TRUE(handle.isCurrent(second.generation));

    handle.finish(first.generation);  // a stale finish changes nothing
    EXPECT_TRUE(handle.isActive());
    handle.finish(second.generation);
    EXPECT_FALSE(handle.isActive());
    EXPECT_FALSE(second.stop.stop_requested());  // finishing is not cancelling

    // Unlike finish, cancel both requests the stop and makes the generation stale.
    TaskHandle::Ticket third = handle.start();
    handle.cancel();
    EXPECT_TRUE(third.stop.stop_requested());
    EXPECT_FALSE(handle.isCurrent(third.generation));
}

TEST(TaskHandle, DestructionCancels) {
    std::stop_token stop;
    {
        TaskHandle handle;
        // The token shares ownership of the stop state, so it can still be queried after the
        // handle is gone.
        stop = handle.start().stop;
    }
    EXPECT_TRUE(stop.stop_requested());
}

TEST(RunTask, OnlyTheCurrentTaskReports) {
    QObject context;
    TaskHandle handle;
    std::vector<int> results;
    int errors = 0;
    auto onError = [&](std::exception_ptr) { ++errors; };
    auto onDone = [&](int value) { results.push_back(value); };

    // This work can end only by cancellation, so the wait below would hang if the second start did
    // not stop it. Its cancellation must count neither as a result nor as an error.
    QFuture<void> first = runTask(handle, &context, waitUntilStopped, onDone, onError);
    QFuture<void> second = runTask(handle, &context, [](std::stop_token) { return 42; }, onDone, onError);
    first.waitForFinished();  // the second start cancelled it
    second.waitForFinished();
    drainPostedCalls();
    EXPECT_EQ(results, std::vector<int>{42});
    EXPECT_EQ(errors, 0);
    // Nothing here calls finish, so the delivered report must have ended the task itself.
    EXPECT_FALSE(handle.isActive());
}

TEST(RunTask, ErrorsAndVoidWorkReportOnTheMainThread) {
    QObject context;
    TaskHandle handle;
    std::optional<QString> message;
    runTask(
        handle, &context, [](std::stop_token) -> int { throw std::runtime_error("disk full"); },
        [](int) { FAIL(); },
        [&](std::exception_ptr e) {
            // The exception is thrown by the work but rethrown here, on the main thread, with its
            // type and text kept.
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            try {
                std::rethrow_exception(e);
            } catch (const std::runtime_error& error) {
                message = error.what();
            }
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return message.has_value(); }, kTimeoutMs));
    EXPECT_EQ(*message, "disk full");

    bool done = false;
    // Work that returns nothing has a completion callback without arguments. The same handle
    // serves again after the failed task.
    runTask(handle, &context, [](std::stop_token) {}, [&] { done = true; }, [](std::exception_ptr) { FAIL(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kTimeoutMs));
}

TEST(RunTask, NothingReportsAfterTheContextIsGone) {
    auto context = std::make_unique<QObject>();
    auto handle = std::make_unique<TaskHandle>();
    bool called = false;
    QFuture<void> f = runTask(*handle, context.get(), [](std::stop_token) { return 1; }, [&](int) { called = true; },
                              [&](std::exception_ptr) { called = true; });
    // Waiting blocks without running the event loop, so a report can be queued but not yet
    // delivered when the context is destroyed.
    f.waitForFinished();
    context.reset();
    handle.reset();
    drainPostedCalls();
    EXPECT_FALSE(called);
}

TEST(DeliverToMainThread, RunsOnTheMainThreadOnlyWhileTheContextLives) {
    auto context = std::make_unique<QObject>();
    QPointer<QObject> guard(context.get());
    std::vector<QString> calls;
    // The guard is captured by value, so the work holds its own QPointer, which becomes null when
    // the context is destroyed.
    QtConcurrent::run([&, guard] {
        deliverToMainThread(guard, [&] {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            calls.push_back("alive");
        });
    }).waitForFinished();
    // The first call has to be delivered while the context still lives; the second is left queued
    // until after the reset.
    drainPostedCalls();
    QtConcurrent::run([&, guard] { deliverToMainThread(guard, [&] { calls.push_back("gone"); }); }).waitForFinished();
    context.reset();
    drainPostedCalls();
    EXPECT_EQ(calls, std::vector<QString>{"alive"});
}

TEST(AfterDelay, StepRunsOnlyForTheCurrentTask) {
    QObject context;
    TaskHandle handle;
    std::vector<QString> steps;
    TaskHandle::Ticket dropped = handle.start();
    // Even a delay of 0 must not run the step inside this call: the ticket is still current here,
    // so "dropped" would be recorded.
    afterDelay(handle, dropped, &context, 0, [&] { steps.push_back("dropped"); });
    TaskHandle::Ticket kept = handle.start();
    afterDelay(handle, kept, &context, 0, [&] {
        steps.push_back("kept");
        // The step ends its own task, and the wait below relies on that to see the handle become
        // inactive.
        handle.finish(kept.generation);
    });
    TaskHandle other;
    TaskHandle::Ticket cancelled = other.start();
    afterDelay(other, cancelled, &context, 0, [&] { steps.push_back("cancelled"); });
    other.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !handle.isActive(); }, kTimeoutMs));
    drainPostedCalls();
    EXPECT_EQ(steps, std::vector<QString>{"kept"});
}
