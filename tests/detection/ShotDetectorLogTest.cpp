/*
 * Checks that a line logged by the detector reaches the system log during the call itself, and the
 * shared app log store with the same message and matching level.
 */
#include "core/AppLogStore.h"
#include "detection/ShotDetectorRecords.h"
#include "platform/system/SystemLog.h"
#include "support/LogCapture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tessaly;

TEST(ShotBoundaryDetectorLog, SystemLogAtOnceThenInAppLogWithItsLevel) {
    struct Line {
        SystemLog::Level level;
        QString category, message;
    };
    std::vector<Line> systemLines;
    tessaly::testing::LogHook observer([&](SystemLog::Level level, const QString& category, const QString& message) {
        systemLines.push_back({level, category, message});
    });
    auto& store = AppLogStore::shared();
    // Set up before the first log call so no change signal is missed: the wait below needs two.
    QSignalSpy spy(&store, &AppLogStore::entriesChanged);

    ShotBoundaryDetector::log("band 1 done");
    ShotBoundaryDetector::log("band 2 failed", ShotBoundaryDetector::LogLevel::error);
    // Removed before the event loop runs, so both lines must have arrived during the calls.
    observer.remove();

    ASSERT_EQ(systemLines.size(), 2u);
    EXPECT_EQ(systemLines[0].level, SystemLog::Level::Info);
    EXPECT_EQ(systemLines[0].category, "tessaly.ShotDetection");
    EXPECT_EQ(systemLines[1].level, SystemLog::Level::Error);
    EXPECT_EQ(systemLines[1].message, "band 2 failed");

    while (spy.count() < 2) ASSERT_TRUE(spy.wait(10000));
    const auto& entries = store.entries();
    ASSERT_GE(entries.size(), 2u);
    // The store is shared and may hold earlier entries, so count from its end: of 5, indexes 3 and
    // 4.
    const auto& first = entries[entries.size() - 2];
    const auto& second = entries.back();
    EXPECT_EQ(first.category, "ShotDetection");
    EXPECT_EQ(first.message, "band 1 done");
    EXPECT_EQ(first.level, AppLogLevel::info);
    EXPECT_EQ(second.message, "band 2 failed");
    EXPECT_EQ(second.level, AppLogLevel::error);
}
