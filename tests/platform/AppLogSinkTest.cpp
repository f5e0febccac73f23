/*
 * Checks that a log call reaches the system log first and then the installed sink, on the calling
 * thread. The sink is process-wide, so the test saves the previous one, installs its own, logs
 * from a second thread, swaps in an empty sink and finally restores the saved one.
 */
#include "platform/system/AppLogSink.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <thread>

using namespace tessaly;

// The sink sees each line on the logging thread after the system log has it,
// and the previous sink comes back from install so it can be restored.
TEST(AppLogSink, SystemLogFirstThenTheSinkOnTheLoggingThread) {
    struct Line {
        SystemLog::Level level;
        QString category, message;
        std::thread::id thread;
        // Number of captured system lines when the sink ran; 1 for the first line shows that the
        // system log already had it.
        int systemLinesBefore;
    };
    tessaly::testing::LogCapture systemLog;
    std::vector<Line> lines;
    AppLogSink::Sink previous = AppLogSink::install([&](SystemLog::Level level, const QString& category, const QString& message) {
        lines.push_back({level, category, message, std::this_thread::get_id(), int(systemLog.lines.size())});
    });
    std::thread::id worker;
    std::thread([&] {
        worker = std::this_thread::get_id();
        AppLogSink::log(SystemLog::Level::Info, "ShotDetection", "band 1 done");
        AppLogSink::log(SystemLog::Level::Error, "ShotDetection", "band 2 failed");
    }).join();
    // Removes the sink that refers to the locals above; the next line still reaches the system log
    // but not lines.
    AppLogSink::install({});
    AppLogSink::log(SystemLog::Level::Info, "ShotDetection", "dropped by the empty sink");
    AppLogSink::install(previous);

    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, SystemLog::Level::Info);
    EXPECT_EQ(lines[0].category, "ShotDetection");
    EXPECT_EQ(lines[0].message, "band 1 done");
    EXPECT_EQ(lines[0].thread, worker);
    EXPECT_EQ(lines[0].systemLinesBefore, 1);
    EXPECT_EQ(lines[1].level, SystemLog::Level::Error);
    EXPECT_EQ(lines[1].systemLinesBefore, 2);
    EXPECT_EQ(systemLog.lines, QStringList({"band 1 done", "band 2 failed", "dropped by the empty sink"}));
}
