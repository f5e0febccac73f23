/*
 * Checks log lines on their way from the store through the text formatter and the list model to
 * the window and the clipboard. The model and the window are built over the shared store and have
 * to follow each append and clear without being told to reload. Order differs by place: the list
 * runs newest first, the copied text oldest first. Because the store outlives a test, the fixture
 * empties it around each one, while the pure formatting tests need no fixture.
 */
#include "windows/LogsWindow.h"

#include "core/AppLogStore.h"
#include "widgets/ContentUnavailableView.h"
#include "windows/LogLines.h"
#include "windows/LogListModel.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

// Fixes the day and uses local time, so the expected texts hold in whatever time zone the tests
// run.
QDateTime at(int hour, int minute, int second, int ms) {
    return QDateTime(QDate(2025, 3, 7), QTime(hour, minute, second, ms), Qt::LocalTime);
}

// The shared log, emptied before and after each test.
class LogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the clear: a line still waiting in the event queue would otherwise
        // land in the emptied store later and upset the row counts.
        QCoreApplication::sendPostedEvents();  // lines other tests posted
        store.clear();
    }
    void TearDown() override { store.clear(); }

    AppLogStore& store = AppLogStore::shared();
};

using LogLinesTest = LogsTest;
using LogListModelTest = LogsTest;
using LogsWindowTest = LogsTest;

// Reads the display text from the top row down, so the result also shows the order of the rows.
QStringList messages(const QAbstractItemModel& model) {
    QStringList all;
    for (int row = 0; row < model.rowCount(); ++row) all << model.index(row, 0).data().toString();
    return all;
}

}  // namespace

TEST(LogLines, HeaderAndCopyLine) {
    // The small values test the padding: 5 seconds and 31 ms must give 09.031, and 5 ms must give
    // .005.
    const AppLogEntry info{1, at(14, 5, 9, 31), "FaceScanner", AppLogLevel::info, "3 faces"};
    const AppLogEntry error{2, at(9, 0, 0, 5), "ShotDetection", AppLogLevel::error, "no frames\nat 00:01"};
    EXPECT_EQ(LogLines::headerLine(info), "2025-03-07 14:05:09.031 \u2022 FaceScanner \u2022 Info");
    EXPECT_EQ(LogLines::headerLine(error), "2025-03-07 09:00:00.005 \u2022 ShotDetection \u2022 Error");
    // The line break inside a message is copied as it is, so one entry can take up several lines
    // of the copied text.
    EXPECT_EQ(LogLines::copyLine(error), "2025-03-07 09:00:00.005 [ShotDetection] Error: no frames\nat 00:01");
    EXPECT_EQ(LogLines::copyText({info}), "2025-03-07 14:05:09.031 [FaceScanner] Info: 3 faces");
    EXPECT_EQ(LogLines::copyText({info, error}),
              "2025-03-07 14:05:09.031 [FaceScanner] Info: 3 faces\n"
              "2025-03-07 09:00:00.005 [ShotDetection] Error: no frames\nat 00:01");
    EXPECT_EQ(LogLines::copyText({}), "");
}

TEST(LogLines, TimestampsKeepWesternDigitsAndTheDayClock) {
    // A default-constructed QLocale is a copy of the current default. It is put back at the end
    // because the default belongs to the whole process.
    const QLocale previous;
    for (const char* name : {"ar_EG", "fa_IR", "en_US", "hi_IN"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        // Hour 21 tells the 24-hour clock from a 12-hour one, and the Arabic, Persian and Hindi
        // locales would reveal digits or a calendar taken from the locale.
        EXPECT_EQ(LogLines::timestampText(at(21, 7, 3, 40)), "2025-03-07 21:07:03.040") << name;
    }
    QLocale::setDefault(previous);
}

TEST_F(LogListModelTest, FollowsTheStoreNewestFirstWithoutResetting) {
    // Appended before the model exists, so this line is a row from the start and is never counted
    // by the insertion spy.
    store.append("A", AppLogLevel::info, "one");
    LogListModel model(store);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    store.append("A", AppLogLevel::info, "two");
    store.append("B", AppLogLevel::error, "three");
    EXPECT_EQ(messages(model), QStringList({"three", "two", "one"}));
    ASSERT_EQ(inserted.size(), 2);
    // The arguments of rowsInserted are parent, first and last, so [1][1] and [1][2] are the row
    // range of the second insertion.
    EXPECT_EQ(inserted[1][1].toInt(), 0);  // at the top
    EXPECT_EQ(inserted[1][2].toInt(), 0);
    EXPECT_TRUE(model.index(0, 0).data(LogListModel::headerRole).toString().endsWith(" \u2022 B \u2022 Error"));

    // Past the limit the oldest line leaves at the bottom, one row at a time.
    for (int i = 4; i <= AppLogStore::maximumEntryCount + 1; ++i)
        store.append("A", AppLogLevel::info, QString::number(i));
    // Three lines plus the loop from 4 to the maximum plus 1 make one line more than the limit, so
    // just "one" has to go.
    EXPECT_EQ(model.rowCount(), AppLogStore::maximumEntryCount);
    EXPECT_EQ(messages(model).front(), QString::number(AppLogStore::maximumEntryCount + 1));
    EXPECT_EQ(messages(model).back(), "two");
    ASSERT_EQ(removed.size(), 1);
    // The removed row's index equals the maximum, which is one past the last row of a full list.
    // So the new line goes in at the top first, and the oldest is removed from the longer list
    // after that.
    EXPECT_EQ(removed[0][1].toInt(), AppLogStore::maximumEntryCount);
    EXPECT_EQ(removed[0][2].toInt(), AppLogStore::maximumEntryCount);
    EXPECT_EQ(reset.size(), 0);
    // The maximum plus 1 lines were appended, less the one that was there before the model.
    EXPECT_EQ(inserted.size(), AppLogStore::maximumEntryCount);

    // Cleared and logged again, the ids go on from the last one given out.
    const qint64 lastID = model.index(0, 0).data(LogListModel::idRole).toLongLong();
    store.clear();
    EXPECT_EQ(model.rowCount(), 0);
    store.append("C", AppLogLevel::info, "after");
    EXPECT_EQ(messages(model), QStringList({"after"}));
    // Ids are not reused after a clear, so an id kept from before can't match a newer line.
    EXPECT_EQ(model.index(0, 0).data(LogListModel::idRole).toLongLong(), lastID + 1);
}

TEST_F(LogsWindowTest, EmptyLogShowsTheEmptyStateAndDisablesBothButtons) {
    LogsWindow window(store);
    EXPECT_FALSE(window.showsEntries());
    EXPECT_EQ(window.emptyState()->title(), "No Logs Yet");
    EXPECT_EQ(window.emptyState()->description(), "Shot detection logs will appear here.");
    EXPECT_FALSE(window.copyAllAction()->isEnabled());
    EXPECT_FALSE(window.clearAction()->isEnabled());
    EXPECT_EQ(window.copyAllAction()->toolTip(), "Copy all log lines to the clipboard");
    EXPECT_EQ(window.clearAction()->toolTip(), "Remove all log entries");

    // The window is already open over the empty store, so this append alone has to swap the empty
    // state for the list and enable both actions.
    store.append("ShotDetection", AppLogLevel::info, "first");
    EXPECT_TRUE(window.showsEntries());
    EXPECT_TRUE(window.copyAllAction()->isEnabled());
    EXPECT_TRUE(window.clearAction()->isEnabled());
}

TEST_F(LogsWindowTest, CopyAllIsOldestFirstAndClearEmptiesAtOnce) {
    // An explicit time makes the copied text predictable.
    store.append("ShotDetection", AppLogLevel::info, "first", at(10, 0, 0, 0));
    LogsWindow window(store);
    window.copyAllAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "2025-03-07 10:00:00.000 [ShotDetection] Info: first");

    store.append("FaceScanner", AppLogLevel::error, "second\nline", at(10, 0, 1, 500));
    // The list has the new line on top, while the clipboard text below has it last.
    EXPECT_EQ(messages(*window.list()->model()), QStringList({"second\nline", "first"}));
    window.copyAllAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "2025-03-07 10:00:00.000 [ShotDetection] Info: first\n"
              "2025-03-07 10:00:01.500 [FaceScanner] Error: second\nline");

    window.clearAction()->trigger();
    // Clearing acts on the store itself and not just on what the window shows.
    EXPECT_TRUE(store.entries().empty());
    EXPECT_FALSE(window.showsEntries());
    EXPECT_FALSE(window.copyAllAction()->isEnabled());
    EXPECT_FALSE(window.clearAction()->isEnabled());
}

TEST_F(LogsWindowTest, TheCurrentRowsTextCanBeSelected) {
    store.append("FaceScanner", AppLogLevel::error, "<b>not markup</b>", at(10, 0, 0, 0));
    LogsWindow window(store);
    window.show();
    // The row's widget is looked up after its row has become the current one, since it is the
    // current row whose text can be selected.
    window.list()->setCurrentIndex(window.list()->model()->index(0, 0));
    const QWidget* editor = window.list()->indexWidget(window.list()->model()->index(0, 0));
    ASSERT_TRUE(editor);
    const auto* header = editor->findChild<QLabel*>("header");
    const auto* message = editor->findChild<QLabel*>("message");
    EXPECT_EQ(header->text(), "2025-03-07 10:00:00.000 \u2022 FaceScanner \u2022 Error");
    // The tags must come through as typed. With automatic text format a QLabel would take them for
    // rich text and show bold words instead.
    EXPECT_EQ(message->text(), "<b>not markup</b>");
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(message->font().family(), "DejaVu Sans Mono");
}
