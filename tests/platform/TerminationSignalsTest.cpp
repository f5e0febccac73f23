/*
 * Checks that termination signals become Qt signals on the main thread, and that the bridge gives
 * the handlers back when destroyed. A raised signal is only noted at first; the event loop emits
 * it later, in the order raised. The bridge must exist before the first raise, since the default
 * action of these signals ends the process.
 */
#include "platform/system/TerminationSignals.h"

#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

using namespace tessaly;

TEST(TerminationSignals, EachSignalArrivesOnTheMainThreadInTheEventLoop) {
    TerminationSignals bridge;
    QList<Qt::HANDLE> threads;
    // Connected without a context object, the lambda runs directly on the emitting thread, so it
    // records where the emission really happens.
    QObject::connect(&bridge, &TerminationSignals::received, [&](int) { threads << QThread::currentThreadId(); });
    QSignalSpy received(&bridge, &TerminationSignals::received);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) ASSERT_EQ(::raise(number), 0);
    // Nothing is emitted inside the handler: only the event loop delivers.
    EXPECT_EQ(received.count(), 0);
    while (received.count() < 3) ASSERT_TRUE(received.wait(10000));
    EXPECT_EQ(received.at(0).at(0).toInt(), SIGTERM);
    EXPECT_EQ(received.at(1).at(0).toInt(), SIGINT);
    EXPECT_EQ(received.at(2).at(0).toInt(), SIGHUP);
    for (const auto thread : threads) EXPECT_EQ(thread, QThread::currentThreadId());
}

TEST(TerminationSignals, TheFormerHandlersComeBackWhenItGoes) {
    struct sigaction before {};
    ::sigaction(SIGHUP, nullptr, &before);
    {
        TerminationSignals bridge;
        // Passing a null new action only reads the current one. The handler must differ here, or
        // the comparison after the scope would prove nothing.
        struct sigaction during {};
        ::sigaction(SIGHUP, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}
