/*
 * Checks the path of a log line from a worker thread to the system log and on to a registered
 * hook. LogCapture collects the system log's lines, and the hook reads their number at each call,
 * which shows the order of the two. The hook fills shared variables without a lock, so they are
 * read only after the worker has been joined.
 */
#include "platform/system/SystemLog.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <thread>

using namespace tessaly;

// Each hook sees each line on the logging thread once the system log has it,
// with what it is for; a removed hook sees no more.
TEST(SystemLogHook, SystemLogFirstThenEachHookOnTheLoggingThread) {
    struct Seen {
        SystemLog::Line line;
        std::thread::id thread;
        // Taken inside the hook, this count includes the line being delivered. A hook called ahead
        // of the system log would record 0 and 1 instead of 1 and 2.
        int systemLinesBefore;
    };
    tessaly::testing::LogCapture systemLog;
    std::vector<Seen> seen;
    tessaly::testing::LogHook hook([&](const SystemLog::Line& line) {
        seen.push_back({line, std::this_thread::get_id(), int(systemLog.lines.size())});
    });
    std::thread::id worker;
    std::thread([&] {
        worker = std::this_thread::get_id();
        SystemLog::logForLogsWindow(SystemLog::Level::Info, "ShotDetection", "band 1 done");
        SystemLog::log(SystemLog::Level::Error, "ShotDetection", "band 2 failed");
    }).join();
    // The hook goes before the third line is logged, so that line reaches the capture but leaves
    // seen at two entries.
    hook.remove();
    SystemLog::logForLogsWindow(SystemLog::Level::Info, "ShotDetection", "after the hook went");

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].line.level, SystemLog::Level::Info);
    EXPECT_EQ(seen[0].line.category, "ShotDetection");
    EXPECT_EQ(seen[0].line.fullCategory, "tessaly.ShotDetection");
    EXPECT_EQ(seen[0].line.message, "band 1 done");
    EXPECT_EQ(seen[0].line.audience, SystemLog::Audience::logsWindow);
    EXPECT_EQ(seen[0].thread, worker);
    EXPECT_EQ(seen[0].systemLinesBefore, 1);
    EXPECT_EQ(seen[1].line.level, SystemLog::Level::Error);
    EXPECT_EQ(seen[1].line.audience, SystemLog::Audience::system);
    EXPECT_EQ(seen[1].systemLinesBefore, 2);
    EXPECT_EQ(systemLog.lines, QStringList({"band 1 done", "band 2 failed", "after the hook went"}));
}
