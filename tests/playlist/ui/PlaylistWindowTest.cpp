/*
 * Drives the playlist window and its list model through real widgets, with fake players and file
 * panels behind them and small generated movies as input. The window finds its view model through
 * ActiveTrimWindowState, so a test sets activeViewModel, changes the playlist or clicks a row, and
 * then reads the rows, buttons and empty state back. Rows, thumbnails and opened files arrive
 * later than the call that asks for them, so such results are awaited with waitFor or polled with
 * QTest::qWaitFor. The count of players made by the factory serves as evidence that a file was, or
 * was not, opened again.
 */
#include "playlist/ui/PlaylistWindow.h"
#include "support/MediaTimes.h"

#include "core/ActiveTrimWindowState.h"
#include "core/AppLogStore.h"
#include "core/FakePlayer.h"
#include "core/TrimViewModel.h"
#include "editor/TrimWindow.h"
#include "export/FakeDesktopServices.h"
#include "fixtures/Fixtures.h"
#include "fixtures/ImageFixtures.h"
#include "fixtures/MediaFixtures.h"
#include "platform/system/Cancellation.h"
#include "playlist/PlaylistFind.h"
#include "playlist/ui/BatchScanCancelButton.h"
#include "playlist/ui/FileManagerReveal.h"
#include "playlist/ui/PlaylistListModel.h"
#include "recognition/FaceScanner.h"
#include "scans/ScanServices.h"
#include "scans/ui/FaceSheetSheet.h"
#include "widgets/ContentUnavailableView.h"

#include <QAction>
#include <QDesktopServices>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// In milliseconds, so one minute. It is a ceiling and not a delay: qWaitFor returns as soon as its
// condition holds, and only a failing wait takes the full time.
constexpr int kTimeout = 60000;

using tessaly::testing::sec;

// Small generated movies under the names the tests want.
class Clips {
public:
    // The generated movie depends on the length alone, so clip("A") and clip("B") are two copies
    // of playlist_window_2s.mp4 that differ only by path and title. A name already present is
    // returned as it is, so asking one Clips object for the same name with another length still
    // gives the first file.
    QUrl clip(const QString& name, int seconds = 2) {
        const auto source = fixtures::generate(
            "playlist_window_" + std::to_string(seconds) + "s.mp4",
            {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=" + std::to_string(seconds), "-c:v", "libx264", "-preset",
             "ultrafast", "-g", "25"});
        const QString path = dir_.filePath(name + ".mp4");
        if (!QFile::exists(path)) QFile::copy(QString::fromStdString(source.string()), path);
        return QUrl::fromLocalFile(path);
    }

private:
    // Deletes the copies when it is destroyed, so the URLs handed out are good only while the
    // Clips object lives. The fixtures and tests declare it before the objects that open its
    // files, so that it goes last.
    QTemporaryDir dir_;
};

// emptyState() is null while rows are listed, so the pointer is tested before the title is read.
bool shows(const PlaylistWindow& window, const QString& title) {
    return window.emptyState() && window.emptyState()->title() == title;
}

bool toolbarShown(const PlaylistWindow& window) {
    // isVisibleTo asks whether the toolbar would be seen if the window were. Plain isVisible would
    // be false in the tests that never show the window.
    return window.findChild<QToolBar*>()->isVisibleTo(&window);
}

// Whether the toolbar holds `widget` now (its action is visible).
bool inToolbar(const PlaylistWindow& window, QWidget* widget) {
    auto* toolBar = window.findChild<QToolBar*>();
    // A widget placed in a QToolBar is wrapped in an action, and that action's visibility decides
    // whether it appears. A widget the toolbar does not hold gives the same false as a hidden one.
    for (QAction* action : toolBar->actions())
        if (toolBar->widgetForAction(action) == widget) return action->isVisible();
    return false;
}

// The text must match exactly, including the ellipsis character, and the first match wins. Null
// when no action has that title.
QAction* actionTitled(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

// Null both when the title is missing and when the action has no menu, so a caller that must tell
// them apart has to use actionTitled.
QMenu* submenu(QMenu* menu, const QString& title) {
    QAction* action = actionTitled(menu, title);
    return action ? action->menu() : nullptr;
}

// Stands in for the desktop's handler of file URLs.
class FolderOpenRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls this by the name passed to setUrlHandler, so it must stay a slot
    // called "open" that takes one QUrl.
    void open(const QUrl& url) { urls << url; }
};

// The view model of a main window with nothing open, answering panels from
// a fake.
class PlaylistWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        vm.desktopServices = desktop;
        vm.playerFactory = [] {
            auto player = std::make_shared<FakePlayer>();
            player->autoCompleteSeeks = true;
            return player;
        };
        // The window member is already built when SetUp runs and has seen no active view model, so
        // it has to pick this one up as a change.
        activeWindow.activeViewModel.set(&vm);
    }

    // Drops the URLs on the window and waits for their rows. Only local files are counted: two
    // files and a web link dropped on an empty list must give 2 rows. Repeated files are counted
    // too, so a drop with duplicates would wait for a total that is never reached; those tests
    // call addFiles directly. A failed assertion here leaves this helper, not the test that called
    // it.
    void add(const QList<QUrl>& urls) {
        const std::size_t expected =
            vm.playlist.items().size() + std::count_if(urls.begin(), urls.end(), [](const QUrl& url) {
                return url.isLocalFile();
            });
        ASSERT_TRUE(window.dropAction(urls));
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm.playlist.items().size() == expected; }, kTimeout));
    }

    Clips clips;
    // Shared with the view model: tests queue panel answers in it beforehand and read from it
    // afterwards which panels were asked for.
    std::shared_ptr<FakeDesktopServices> desktop = std::make_shared<FakeDesktopServices>();
    ActiveTrimWindowState activeWindow;
    TrimViewModel vm;
    // Declared last so that it is destroyed first, while the view model and the active window
    // state it refers to are still alive.
    PlaylistWindow window{activeWindow};
};

}  // namespace

TEST(PlaylistListModel, RowTexts) {
    const struct {
        MediaTime duration;
        const char* text;
    } durations[] = {
        {sec(59 * 60 + 59.9), "59:59"}, {sec(3600), "1:00:00"},       {sec(45), "00:45"},
        {sec(0), "00:00"},              {sec(36000 + 61), "10:01:01"}, {MediaTime::invalid(), "--:--"},
        {MediaTime::indefinite(), "--:--"},
    };
    // Seconds are cut, not rounded: 3599.9 s stays "59:59", where rounding would reach the hour.
    // The hour field appears from 3600 s on, so 36061 s reads "10:01:01". Times without a numeric
    // value become dashes.
    for (const auto& c : durations) EXPECT_EQ(PlaylistListModel::formatDuration(c.duration), c.text) << c.text;

    EXPECT_EQ(PlaylistListModel::segmentBadgeText(1), "1 segment");
    EXPECT_EQ(PlaylistListModel::segmentBadgeText(2), "2 segments");
    // No segments means no badge at all, not a "0 segments" text.
    EXPECT_EQ(PlaylistListModel::segmentBadgeText(0), std::nullopt);
    EXPECT_EQ(PlaylistListModel::pixelSizeText(QSizeF(1920, 1080)), "1920\u00D71080");
    // Fractions of a pixel are dropped as well: 1279.7 becomes 1279, where rounding would give
    // 1280.
    EXPECT_EQ(PlaylistListModel::pixelSizeText(QSizeF(1279.7, 719.2)), "1279\u00D7719");
    EXPECT_EQ(PlaylistListModel::pixelSizeText(std::nullopt), std::nullopt);
}

TEST(PlaylistListModel, FollowsTheItemsWithoutRebuilding) {
    PlaylistViewModel playlist;
    std::vector<PlaylistItem> items;
    for (const char* name : {"a", "b", "c"}) {
        items.push_back(PlaylistItem::make(QUrl::fromLocalFile(QString("/m/%1.mp4").arg(name)), sec(10)));
    }
    // Only "b" gets a size, so the same role can be checked with a value on row 1 and as an
    // invalid variant on row 0.
    items[1].pixelSize = QSizeF(1920, 1080);
    playlist.items.set(items);
    PlaylistListModel model;
    model.setPlaylist(&playlist);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(1).data(Qt::DisplayRole), "b");
    EXPECT_EQ(model.index(1).data(PlaylistListModel::sizeTextRole), "1920\u00D71080");
    EXPECT_FALSE(model.index(0).data(PlaylistListModel::sizeTextRole).isValid());
    EXPECT_FALSE(model.index(0).data(PlaylistListModel::badgeTextRole).isValid());

    // The spies start after setPlaylist, so the first filling of the model is not counted and
    // whatever they record comes from the edits below.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    TrimSegment segment;
    segment.inPoint = sec(1);
    segment.outPoint = sec(2);
    playlist.updateSegments(items[1].id, {segment, segment});
    ASSERT_EQ(changed.size(), 1);
    // The first two signal arguments are the top-left and bottom-right corners of the change. Row
    // 1 in both means that the edit repaints its own row and no other.
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 1);
    EXPECT_EQ(model.index(1).data(PlaylistListModel::badgeTextRole), "2 segments");

    // A move keeps the persistent index on its item; a removal drops one row.
    const QPersistentModelIndex c(model.index(2));
    // The last argument is the row to insert before, so moving row 2 to 0 turns a, b, c into c, a,
    // b.
    EXPECT_TRUE(model.moveRows({}, 2, 1, {}, 0));
    EXPECT_EQ(c.row(), 0);
    EXPECT_EQ(model.idAt(0), items[2].id);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // The local vector keeps the old order, so items[0] is still "a" although that item now sits
    // at row 1 of the model. Removing by id takes out the right one and leaves c, b.
    playlist.removeItem(items[0].id);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(model.rowCount(), 2);
    // A reset would make views drop their selection and persistent indexes, so each edit has to be
    // announced as a change, move or removal instead.
    EXPECT_EQ(resets.size(), 0);
}

TEST(PlaylistWindow, WithoutAMainWindowShowsNoActiveWindowAndNoToolbar) {
    ActiveTrimWindowState activeWindow;
    PlaylistWindow window(activeWindow);
    EXPECT_TRUE(shows(window, "No Active Window"));
    EXPECT_EQ(window.emptyState()->description(), "Open a video first, then open the Playlist window.");
    EXPECT_FALSE(toolbarShown(window));
    EXPECT_FALSE(window.dropAction({QUrl::fromLocalFile("/tmp/a.mp4")}));
}

TEST_F(PlaylistWindowTest, DroppedFilesAddRowsWithThumbnailsOnceEach) {
    EXPECT_TRUE(shows(window, "No Videos"));
    EXPECT_EQ(window.emptyState()->description(), "Drag video files here to build a playlist.");
    EXPECT_TRUE(toolbarShown(window));
    EXPECT_FALSE(window.findButton()->isEnabled());
    EXPECT_FALSE(window.exportButton()->isEnabled());

    const QUrl a = clips.clip("A"), b = clips.clip("B");
    // The web link sits between the two files to check that it is skipped without refusing the
    // drop or cutting it short.
    add({a, QUrl("https://example.com/c.mp4"), b});
    EXPECT_FALSE(window.emptyState());
    ASSERT_EQ(window.model()->rowCount(), 2);
    EXPECT_EQ(window.model()->index(0).data(Qt::DisplayRole), "A");
    EXPECT_EQ(window.model()->index(1).data(Qt::DisplayRole), "B");
    EXPECT_EQ(window.model()->index(0).data(PlaylistListModel::durationTextRole), "00:02");
    EXPECT_EQ(window.model()->index(0).data(PlaylistListModel::sizeTextRole), "320\u00D7180");
    // Thumbnails are polled separately because a row may be listed before its picture is ready.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return window.model()->index(0).data(PlaylistListModel::thumbnailRole).isValid() &&
                   window.model()->index(1).data(PlaylistListModel::thumbnailRole).isValid();
        },
        kTimeout));
    // Adding files only lists them; none becomes active, so dropping videos does not replace what
    // the editor shows.
    EXPECT_FALSE(vm.playlist.activeItemID().has_value());

    // Already listed, or twice in one drop: added once.
    waitFor(vm.playlist.addFiles({a}));
    EXPECT_EQ(window.model()->rowCount(), 2);
    const QUrl c = clips.clip("C");
    waitFor(vm.playlist.addFiles({c, c}));
    EXPECT_EQ(window.model()->rowCount(), 3);

    // Web links alone are refused.
    EXPECT_FALSE(window.dropAction({QUrl("https://example.com/c.mp4")}));
    EXPECT_EQ(window.model()->rowCount(), 3);
}

TEST_F(PlaylistWindowTest, RowMenuRevealsTheFolderAndRemovesTheRow) {
    add({clips.clip("A"), clips.clip("B")});
    // Made without a parent, so the test owns the menu and must delete it. It is never popped up,
    // since that would wait for a user; its actions are read and triggered directly.
    std::unique_ptr<QMenu> menu(window.makeRowMenu(1, nullptr));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Show in File Manager");
    EXPECT_EQ(actions[0]->toolTip(), "Show this file in the file manager");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Remove from Playlist");
    EXPECT_EQ(actions[2]->toolTip(), "Remove this video from the playlist");

    // No file manager on the bus: the folder opens instead.
    FolderOpenRecorder opened;
    // The handler is global to the process, so it is taken away again right after the call and
    // before the first assertion, which could otherwise leave the test with a pointer to a dead
    // recorder still registered.
    QDesktopServices::setUrlHandler("file", &opened, "open");
    const QUrl b = vm.playlist.items()[1].url;
    // No connection is registered under this name, so the object is a disconnected bus and the
    // call has to take its fallback path even on a desktop that has a file manager.
    revealInFileManager(b, QDBusConnection(QStringLiteral("no-bus")));
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0].toLocalFile(), QFileInfo(b.toLocalFile()).absolutePath());

    actions[2]->trigger();
    ASSERT_EQ(window.model()->rowCount(), 1);
    EXPECT_EQ(window.model()->index(0).data(Qt::DisplayRole), "A");
}

TEST(PlaylistWindow, SelectionOpensTheFileAndFollowsTheItem) {
    Clips clips;
    ActiveTrimWindowState activeWindow;
    auto model = std::make_unique<TrimViewModel>();
    // Counts the factory's calls. Comparing it before and after a click shows whether a file was
    // opened, which the source URL alone cannot show when the same file is opened twice.
    int playersMade = 0;
    model->playerFactory = [&playersMade] {
        ++playersMade;
        auto player = std::make_shared<FakePlayer>();
        player->autoCompleteSeeks = true;
        return player;
    };
    TrimWindow main(activeWindow, nullptr, std::move(model));
    // The window took over the model with the move above, so from here on it is reached through
    // this reference, valid as long as main lives.
    TrimViewModel& vm = main.viewModel();
    activeWindow.activeViewModel.set(&vm);
    PlaylistWindow window(activeWindow);
    // The clicks below aim at the rectangles of the rows, which exist only once the list has a
    // size and has been laid out.
    window.resize(360, 480);
    window.show();

    const QUrl a = clips.clip("A"), b = clips.clip("B"), c = clips.clip("C");
    waitFor(vm.loadVideo(a));
    ASSERT_EQ(vm.source.sourceURL(), a);
    waitFor(vm.playlist.addFiles({b, c}));
    ASSERT_EQ(window.model()->rowCount(), 3);
    const auto selectedName = [&] {
        const QModelIndexList rows = window.list()->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows[0].data().toString() : QString();
    };
    // Loading A also listed it and made it active, so it holds row 0 ahead of B and C.
    EXPECT_EQ(selectedName(), "A");
    EXPECT_TRUE(window.model()->index(0).data(PlaylistListModel::activeRole).toBool());

    const auto click = [&](int row) {
        const QRect rect = window.list()->visualRect(window.model()->index(row));
        QTest::mouseClick(window.list()->viewport(), Qt::LeftButton, {}, rect.center());
    };
    const int loaded = playersMade;
    click(2);
    EXPECT_EQ(vm.playlist.activeItemID(), vm.playlist.items()[2].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.source.sourceURL() == c && playersMade > loaded; }, kTimeout));
    // The file already open is not opened again.
    vm.playlist.activeItemID.set(std::nullopt);
    // With no active item the selection is cleared, yet C stays open in the editor. The next click
    // therefore selects its row again without needing a new player.
    EXPECT_EQ(selectedName(), QString());
    const int afterC = playersMade;
    click(2);
    EXPECT_EQ(vm.playlist.activeItemID(), vm.playlist.items()[2].id);
    // Gives an opening that was merely queued the chance to run, so that the unchanged count below
    // means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(playersMade, afterC);

    // The selection stays on the moved item.
    ASSERT_TRUE(window.model()->moveRows({}, 2, 1, {}, 0));
    EXPECT_EQ(vm.playlist.items()[0].url, c);
    EXPECT_EQ(selectedName(), "C");
    EXPECT_EQ(vm.playlist.activeItemID(), vm.playlist.items()[0].id);

    // Removing the active row activates the first remaining one.
    vm.playlist.removeItem(vm.playlist.items()[0].id);
    // The order was C, A, B after the move, so with C gone A is first and is selected at once. Its
    // file opens later, hence the wait.
    EXPECT_EQ(selectedName(), "A");
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.source.sourceURL() == a; }, kTimeout));
}

namespace {

// A main window over fake players with clip A open and B and C listed after
// it, and the Playlist window showing them.
class PlaylistSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto model = std::make_unique<TrimViewModel>();
        model->playerFactory = [this] {
            ++playersMade;
            auto player = std::make_shared<FakePlayer>();
            player->autoCompleteSeeks = true;
            return player;
        };
        main = std::make_unique<TrimWindow>(activeWindow, nullptr, std::move(model));
        // main must exist before vm() is called, because vm() reads through it; it is null until
        // the line above.
        activeWindow.activeViewModel.set(&vm());
        window = std::make_unique<PlaylistWindow>(activeWindow);
        window->resize(360, 480);
        window->show();
        a = clips.clip("A");
        waitFor(vm().loadVideo(a));
        waitFor(vm().playlist.addFiles({clips.clip("B"), clips.clip("C")}));
        ASSERT_EQ(window->model()->rowCount(), 3);
    }

    TrimViewModel& vm() { return main->viewModel(); }
    // In viewport coordinates, which is why the mouse events go to the list's viewport and not to
    // the list itself.
    QPoint rowCentre(int row) { return window->list()->visualRect(window->model()->index(row)).center(); }
    QUuid idAt(int row) { return vm().playlist.items()[size_t(row)].id; }

    Clips clips;
    ActiveTrimWindowState activeWindow;
    std::unique_ptr<TrimWindow> main;
    std::unique_ptr<PlaylistWindow> window;
    int playersMade = 0;
    QUrl a;
};

}  // namespace

TEST_F(PlaylistSelectionTest, APressAloneChoosesNothingAndItsReleaseChoosesTheRow) {
    QWidget* rows = window->list()->viewport();
    // Taken after SetUp opened A, so only players made by the press would raise the count.
    const int loaded = playersMade;
    QTest::mousePress(rows, Qt::LeftButton, {}, rowCentre(2));
    // The press may begin a drag that reorders the list: the editor stays.
    EXPECT_EQ(vm().playlist.activeItemID(), idAt(0));
    QCoreApplication::processEvents();
    EXPECT_EQ(vm().source.sourceURL(), a);
    EXPECT_EQ(playersMade, loaded);
    QTest::mouseRelease(rows, Qt::LeftButton, {}, rowCentre(2));
    EXPECT_EQ(vm().playlist.activeItemID(), idAt(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm().source.sourceURL() == vm().playlist.items()[2].url; }, kTimeout));

    // The keyboard still chooses at once.
    window->list()->setFocus();
    // One step up from row 2, which the release made current, lands on row 1. Unlike a mouse
    // press, a key press cannot start a drag, so there is nothing to wait for.
    QTest::keyClick(window->list(), Qt::Key_Up);
    EXPECT_EQ(vm().playlist.activeItemID(), idAt(1));
}

TEST_F(PlaylistSelectionTest, ClickingTheActiveRowReopensItsFileAfterAnAudioFileReplacedIt) {
    waitFor(vm().loadAudioOnly(QUrl::fromLocalFile(QString::fromStdString(fixtures::silenceClip({}, 3).string())),
                               false));
    // The state that matters here: row 0 is still the active item, but no player holds its file. A
    // click that acted only on a change of the active item would do nothing, so what is open has
    // to be considered too.
    ASSERT_EQ(vm().playback.player(), nullptr);
    ASSERT_EQ(vm().playlist.activeItemID(), idAt(0)) << "the audio file has no row of its own";
    QTest::mouseClick(window->list()->viewport(), Qt::LeftButton, {}, rowCentre(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm().source.sourceURL() == a && vm().playback.player(); }, kTimeout));
    // Clicking it again while its file is open opens nothing.
    const int loaded = playersMade;
    QTest::mouseClick(window->list()->viewport(), Qt::LeftButton, {}, rowCentre(0));
    QCoreApplication::processEvents();
    EXPECT_EQ(playersMade, loaded);
}

TEST(PlaylistWindow, FollowsTheActiveMainWindowUntilItGoes) {
    Clips clips;
    ActiveTrimWindowState activeWindow;
    TrimViewModel first;
    auto second = std::make_unique<TrimViewModel>();
    waitFor(first.playlist.addFiles({clips.clip("A")}));
    waitFor(second->playlist.addFiles({clips.clip("B"), clips.clip("C")}));
    activeWindow.activeViewModel.set(&first);
    PlaylistWindow window(activeWindow);
    ASSERT_EQ(window.model()->rowCount(), 1);

    activeWindow.activeViewModel.set(second.get());
    ASSERT_EQ(window.model()->rowCount(), 2);
    EXPECT_EQ(window.model()->index(1).data(Qt::DisplayRole), "C");
    EXPECT_TRUE(window.exportButton()->isEnabled());

    // The view model is destroyed while it is still the active one. The window must let go of it
    // and empty its list, and must not fall back to the first view model by itself.
    second.reset();
    EXPECT_TRUE(shows(window, "No Active Window"));
    EXPECT_FALSE(toolbarShown(window));
    EXPECT_EQ(window.model()->rowCount(), 0);
}

namespace {

// A visually-similar scanner that reports 12.5 % of the file and then holds
// until the batch is stopped.
ScanServices heldScanner() {
    ScanServices services;
    services.scanSimilarFrames = [](const QString&, double duration, const ReferenceFrameScanner::CapturedReference&,
                                    const ReferenceFrameScanner::Configuration&, int,
                                    const ReferenceFrameScanner::ProgressHandler& progress, const PipelineCallbacks&,
                                    std::stop_token stop) -> ReferenceFrameScanner::Summary {
        progress({.processedSeconds = duration * 0.125, .totalDuration = duration});
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate is never true and nobody notifies, so the wait ends only when a stop is
        // requested on the token. The mutex and condition are local because they guard no data and
        // serve only to sleep.
        wake.wait(lock, stop, [] { return false; });
        // Reports the stop as a cancellation, so the batch receives no summary from a scan that
        // never finished.
        throw CancelledError();
    };
    return services;
}

}  // namespace

TEST_F(PlaylistWindowTest, FindOffersItsItemsAndBecomesCancelWhileABatchScans) {
    add({clips.clip("clip")});
    ASSERT_TRUE(window.findButton()->isEnabled());
    EXPECT_EQ(window.findButton()->text(), "Find");
    EXPECT_EQ(window.findButton()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(window.findButton()->popupMode(), QToolButton::InstantPopup);
    const QStringList kinds{"Visually Similar", "Person", "Object"};
    for (const QString& kind : kinds) {
        QMenu* items = submenu(window.findMenu(), kind);
        ASSERT_TRUE(items) << kind.toStdString();
        ASSERT_EQ(items->actions().size(), 2);
        EXPECT_EQ(items->actions()[0]->text(), "From Current Frame");
        EXPECT_EQ(items->actions()[1]->text(), "From File\u2026");
        // No file open, so no player: only the file variant.
        EXPECT_FALSE(items->actions()[0]->isEnabled());
        EXPECT_TRUE(items->actions()[1]->isEnabled());
    }
    waitFor(vm.loadVideo(vm.playlist.items()[0].url));
    // Loading the video gave the view model a player, so the current frame can now serve as the
    // reference.
    EXPECT_TRUE(submenu(window.findMenu(), "Person")->actions()[0]->isEnabled());

    // Visually Similar from an image, held by the scanner.
    vm.playlist.setBatchScanServices(heldScanner());
    // The answer must be queued before the item is triggered, because the panel takes it when it
    // is asked.
    desktop->openAnswers.push_back(QString::fromStdString(fixtures::imageFile("playlist_window_ref.png",
                                                                              fixtures::redBlueImage(160, 90)).string()));
    submenu(window.findMenu(), "Visually Similar")->actions()[1]->trigger();
    // Waiting for progress above zero makes sure the scan is running and held, so that the label
    // has a percentage and the cancel hits a live batch.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.playlist.batchScanProgress() > 0; }, kTimeout));
    EXPECT_FALSE(inToolbar(window, window.findButton()));
    ASSERT_TRUE(inToolbar(window, window.cancelButton()));
    // The scanner reported 12.5 %, which the label rounds up to 13; the name is that of the clip
    // being scanned.
    EXPECT_EQ(window.cancelButton()->labelText(), "Cancel \u00B7 clip 13%");
    EXPECT_EQ(window.cancelButton()->toolTip(), "Cancel the current batch scan");
    EXPECT_TRUE(window.exportButton()->isEnabled());

    window.cancelButton()->click();
    // Checked straight after the click with no wait: the batch counts as over as soon as it is
    // cancelled, even if the scanner's thread has not returned yet.
    EXPECT_FALSE(vm.playlist.isBatchScanning());
    // The test ends while the stopped scan's last report is still queued, so
    // the application's teardown frees its job; that must not hang the exit.
    EXPECT_TRUE(inToolbar(window, window.findButton()));
    EXPECT_FALSE(inToolbar(window, window.cancelButton()));
}

TEST_F(PlaylistWindowTest, AFailedCaptureSaysSoAndACancelledPanelStaysSilent) {
    add({clips.clip("A")});
    const auto playlistLines = [] {
        QStringList lines;
        for (const AppLogEntry& entry : AppLogStore::shared().entries())
            if (entry.category == "Playlist") lines << entry.message;
        return lines;
    };
    // The log is shared by the whole process and may hold lines from other tests, so only growth
    // is compared. Taken before both attempts, it also proves that the cancelled panel logged
    // nothing, since the total may rise by just one.
    const QStringList before = playlistLines();

    // Cancelled: nothing at all.
    waitFor(PlaylistFind::findPersonFromFile(vm));
    EXPECT_EQ(desktop->openPanels.size(), 1u);
    EXPECT_EQ(desktop->openPanels[0].message, "Choose a reference image");
    EXPECT_FALSE(vm.presentation.statusMessage().has_value());

    // A picture without a face starts nothing and says why.
    desktop->openAnswers.push_back(QString::fromStdString(
        fixtures::imageFile("playlist_window_noface.png", fixtures::redBlueImage(160, 90)).string()));
    submenu(window.findMenu(), "Person")->actions()[1]->trigger();
    // Built from the scanner's own error text, so the test checks that the reason reaches the user
    // without repeating its wording.
    const QString line = PlaylistFind::failureLine(
        FaceScanner::ScannerError(FaceScanner::ScannerError::Kind::noFaceDetectedInReferenceFrame).what());
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.presentation.statusMessage() == line; }, kTimeout));
    EXPECT_FALSE(vm.playlist.isBatchScanning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return playlistLines().size() == before.size() + 1; }, kTimeout));
    EXPECT_EQ(playlistLines().back(), line);
}

TEST_F(PlaylistWindowTest, ExportIsEnabledByTheListAndTheExportFlagsAndStartsEachBatch) {
    EXPECT_FALSE(window.exportButton()->isEnabled());
    add({clips.clip("A")});
    QMenu* menu = window.exportMenu();
    const QStringList titles{"Export Video\u2026",       "Export Combined Video\u2026", "Export Audio\u2026",
                             "Export Re-encoded\u2026",  "Export Contact Sheet\u2026",  "Export Face Sheet\u2026"};
    QStringList shown;
    for (QAction* action : menu->actions()) shown << action->text();
    EXPECT_EQ(shown, titles);
    EXPECT_EQ(window.exportButton()->toolTip(), "Export playlist videos");
    EXPECT_TRUE(window.exportButton()->isEnabled());
    add({clips.clip("B")});
    // The menu obtained with one video listed is still in use, so its first title has to change in
    // place from singular to plural.
    EXPECT_EQ(menu->actions()[0]->text(), "Export Videos\u2026");

    for (Observable<bool>* flag : {&vm.playlist.isBatchExporting, &vm.playlist.isBatchExportingContactSheet}) {
        flag->set(true);
        EXPECT_FALSE(window.exportButton()->isEnabled());
        // The two export flags block only further exports; a search may still be started
        // meanwhile.
        EXPECT_TRUE(window.findButton()->isEnabled());
        flag->set(false);
        EXPECT_TRUE(window.exportButton()->isEnabled());
    }

    // Each item asks for its panel; every panel here is cancelled.
    const auto panels = [&] { return desktop->folderPanels.size() + desktop->savePanels.size(); };
    // Index 3 is left out because it only opens the quality submenu, whose three entries are added
    // below, which makes seven items. Index 5 opens a sheet instead of a panel and has its own
    // test.
    QList<QAction*> items{menu->actions()[0], menu->actions()[1], menu->actions()[2], menu->actions()[4]};
    QStringList qualities;
    for (QAction* quality : menu->actions()[3]->menu()->actions()) {
        qualities << quality->text();
        items << quality;
    }
    EXPECT_EQ(qualities, QStringList({"Low", "Medium", "High"}));
    for (QAction* item : items) {
        // Each panel is awaited before the next item is triggered, so a missing or doubled panel
        // is pinned to the item that caused it.
        const std::size_t before = panels();
        item->trigger();
        EXPECT_TRUE(QTest::qWaitFor([&] { return panels() == before + 1; }, kTimeout)) << item->text().toStdString();
    }
    // One item of the seven asks for a file name; the other six ask for a folder.
    EXPECT_EQ(desktop->savePanels.size(), 1u);
}

TEST_F(PlaylistWindowTest, FaceSheetFollowsTheBatchAndExportsFaceSheets) {
    add({clips.clip("A")});
    window.exportMenu()->actions()[5]->trigger();
    FaceSheetSheet* sheet = window.faceSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &window);
    auto* exportButton = sheet->findChild<QPushButton*>("exportButton");
    ASSERT_TRUE(exportButton);
    // The sheet is already open when the flag changes, so its button has to follow the batch live
    // and not only read the flag on opening.
    vm.playlist.isBatchExportingContactSheet.set(true);
    EXPECT_FALSE(exportButton->isEnabled());
    vm.playlist.isBatchExportingContactSheet.set(false);
    ASSERT_TRUE(exportButton->isEnabled());

    exportButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop->folderPanels.size() == 1; }, kTimeout));
    // The folder panel was cancelled, yet the sheet still goes away. It is polled because this may
    // happen after the click has returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.faceSheet(); }, kTimeout));
}

#include "PlaylistWindowTest.moc"
