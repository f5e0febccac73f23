/*
 * Checks the log store that the whole process shares: its cap of 500 entries, its numbering, its
 * change signals and the way lines posted by a worker thread reach it. Despite its name, nextID
 * gives the id handed out last, so the first append after reading base gets base + 1 and nextID
 * then reads base + 1. The tests therefore compare ids with a base read after clearing, never with
 * fixed numbers.
 */
#include "core/AppLogStore.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

using namespace tessaly;

namespace {

// The store is shared by the whole process, so each test starts from a clear
// store and counts ids from wherever the numbering stands.
AppLogStore& clearedStore() {
    AppLogStore& store = AppLogStore::shared();
    store.clear();
    return store;
}

// Messages restart at 0 on each call, so ids, not texts, tell entries of different calls apart.
void appendMany(AppLogStore& store, int count) {
    for (int i = 0; i < count; ++i) store.append("Test", AppLogLevel::info, QString::number(i));
}

}  // namespace

TEST(AppLogStore, KeepsTheNewest500WithIncreasingIds) {
    AppLogStore& store = clearedStore();
    const qint64 base = store.nextID();
    struct Case {
        int appends;
        qint64 firstID, lastID;
    };
    // Cumulative: 1, then 501, then 1000 appends in total.
    const Case cases[] = {{1, 1, 1}, {500, 2, 501}, {499, 501, 1000}};
    // After 501 appends the oldest entry has gone and the front is base + 2; after 1000 it is base
    // + 501, because 1000 - 500 + 1 = 501. Both times the ids from front to back span exactly 500.
    for (const Case& c : cases) {
        appendMany(store, c.appends);
        ASSERT_LE(store.entries().size(), 500u);
        EXPECT_EQ(store.entries().front().id, base + c.firstID);
        EXPECT_EQ(store.entries().back().id, base + c.lastID);
        EXPECT_EQ(store.nextID(), base + c.lastID);
    }
    for (size_t i = 1; i < store.entries().size(); ++i)
        ASSERT_LT(store.entries()[i - 1].id, store.entries()[i].id);
}

TEST(AppLogStore, ClearKeepsTheNumbering) {
    AppLogStore& store = clearedStore();
    const qint64 base = store.nextID();
    appendMany(store, 10);
    // Attached after the ten appends, so it counts signals from the two clear calls alone.
    QSignalSpy idSpy(&store, &AppLogStore::nextIDChanged);
    store.clear();
    EXPECT_TRUE(store.entries().empty());
    store.clear();  // clearing an empty store changes nothing
    EXPECT_EQ(store.nextID(), base + 10);
    EXPECT_EQ(idSpy.count(), 0);

    QDateTime when = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    store.append("ShotDetection", AppLogLevel::error, "  kept as given ", when);
    ASSERT_EQ(store.entries().size(), 1u);
    const AppLogEntry& e = store.entries().front();
    // Ten ids were used before the clear, so this entry gets the eleventh; an id is not handed out
    // again after clearing.
    EXPECT_EQ(e.id, base + 11);
    EXPECT_EQ(e.timestamp, when);
    EXPECT_EQ(e.category, "ShotDetection");
    EXPECT_EQ(e.level, AppLogLevel::error);
    EXPECT_EQ(e.message, "  kept as given ");
}

TEST(AppLogStore, AppendPastTheCapNotifiesAdditionThenTrim) {
    AppLogStore& store = clearedStore();
    // Fills the store exactly to its cap before the spies attach, so they see just the append that
    // forces a trim.
    appendMany(store, 500);
    QSignalSpy entriesSpy(&store, &AppLogStore::entriesChanged);
    QSignalSpy idSpy(&store, &AppLogStore::nextIDChanged);
    appendMany(store, 1);
    // With a full store, a listener on entriesChanged runs twice for a single new line, while the
    // id moves once.
    EXPECT_EQ(entriesSpy.count(), 2);
    EXPECT_EQ(idSpy.count(), 1);
    EXPECT_EQ(store.entries().size(), 500u);
}

TEST(AppLogLevel, RawValues) {
    EXPECT_EQ(appLogLevelText(AppLogLevel::info), "Info");
    EXPECT_EQ(appLogLevelText(AppLogLevel::error), "Error");
    // Parsing is exact and case-sensitive, and unknown or empty text gives no level instead of
    // falling back to Info.
    const std::pair<QString, std::optional<AppLogLevel>> cases[] = {
        {"Info", AppLogLevel::info}, {"Error", AppLogLevel::error}, {"info", std::nullopt},
        {"error", std::nullopt},     {"", std::nullopt},            {"Warning", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(appLogLevelFromText(text), want) << text.toStdString();
}

TEST(PostAppLog, WorkerLinesArriveOnTheMainThreadInOrder) {
    AppLogStore& store = clearedStore();
    QDateTime before = QDateTime::currentDateTime();
    std::thread worker([] {
        for (int i = 0; i < 3; ++i) postAppLog("FaceScanner", AppLogLevel::info, QString("line %1").arg(i));
    });
    // Joining first means all three posts have been made before the store is examined. The main
    // thread has not run its event loop since, so the lines must still be waiting.
    worker.join();
    EXPECT_TRUE(store.entries().empty());  // nothing is appended off the main thread
    // qWaitFor processes events while it waits, and that is what lets the posted lines arrive.
    // Without it the store would stay empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.entries().size() == 3; }, 10000));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(store.entries()[i].message, QString("line %1").arg(i));
        EXPECT_GE(store.entries()[i].timestamp, before);
    }
}
