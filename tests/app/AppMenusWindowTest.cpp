// The menus in running windows: shortcuts reach the window the user works
// in. Runs headless, and also under xvfb-run.
#include "app/AppMenus.h"
#include "support/MediaTimes.h"
#include "app/KeyboardShortcutStore.h"
#include "app/TessalyApp.h"

#include "core/FakePlayer.h"
#include "core/TrimViewModel.h"
#include "editor/TrimWindow.h"
#include "export/FakeDesktopServices.h"
#include "fixtures/ExportFixtures.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/Preferences.h"
#include "support/TrimViewModelTestAccess.h"
#include "widgets/PublishingWindows.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

using tessaly::testing::sec;

// Two main windows of one application, each with its own fake player and the same one-segment
// selection. Because the two start out alike, a test can tell which window a shortcut reached from
// the model or player that changed.
class AppMenusWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stores are shared by the whole process, so they are emptied before the application
        // is built; otherwise shortcuts left by an earlier test could decide which key triggers
        // what.
        Preferences::shared().removeAll();
        KeyboardShortcutStore::shared().resetAll();
        app = std::make_unique<TessalyApp>();
        // An empty function, so a call to it leaves the test program running.
        app->exitEventLoop = [] {};
        first = app->openMainWindow();
        second = app->openMainWindow();
        // The comparison gives the index: false is 0 for the first window, true is 1 for the
        // second. Tests rely on this when they read players[0] and players[1].
        for (TrimWindow* window : {first, second}) load(window->viewModel(), players[window == second]);
    }
    void TearDown() override {
        // The application goes first, then the wait lets view models that are still finishing work
        // drain from the static list. Only then are the shared stores emptied, so that work
        // doesn't run into the next test.
        app.reset();
        ASSERT_TRUE(QTest::qWaitFor([] { return TrimWindow::viewModelsFinishingWork().isEmpty(); }, 120000));
        KeyboardShortcutStore::shared().resetAll();
        Preferences::shared().removeAll();
    }

    // A 10 s file in a fake player with one segment.
    static void load(TrimViewModel& model, const std::shared_ptr<FakePlayer>& player) {
        // The model's fields are set directly through the test access, so no media file is opened
        // and the player records calls instead of playing.
        writable(model.playback.player).set(player);
        writable(model.source.duration).set(sec(10));
        TrimSelection selection;
        selection.videoDuration = sec(10);
        TrimSegment segment;
        // The segment covers 2 s to 4 s of the 10 s file; the playhead steps in
        // DeleteCurrentSegmentFollowsThePlayhead are chosen around these two bounds.
        segment.inPoint = sec(2);
        segment.outPoint = sec(4);
        selection.segments.push_back(segment);
        writable(model.editing.selection).set(selection);
    }

    // Activation is only a request to the window system, so this runs the event loop for up to 10
    // s until Qt reports the window as active. Key presses and menu states depend on that. A
    // failed assertion leaves only this helper: the failure is recorded and the calling test goes
    // on.
    static void activate(QWidget& window) {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 10000));
    }

    AppMenus& menus() { return app->menus(); }
    // The name must belong to an existing action, as the result is dereferenced unchecked.
    bool enabled(const char* name) { return menus().action(name)->isEnabled(); }

    std::unique_ptr<TessalyApp> app;
    TrimWindow* first = nullptr;
    TrimWindow* second = nullptr;
    // Held here as well as in the models, so the tests can read the recorded calls. The index
    // matches the window order: 0 is first, 1 is second.
    std::shared_ptr<FakePlayer> players[2] = {std::make_shared<FakePlayer>(), std::make_shared<FakePlayer>()};
};

}  // namespace

TEST_F(AppMenusWindowTest, EveryMainWindowShowsTheMenus) {
    for (TrimWindow* window : {first, second}) {
        QStringList titles;
        for (QAction* menu : window->menuBar()->actions()) titles << menu->text();
        // Compares the whole list in order, so a missing, extra or moved menu fails. The
        // ampersands are Qt's keyboard mnemonics and part of the text.
        EXPECT_EQ(titles, QStringList({"&File", "&Edit", "&View", "&Playback", "&Window", "&Help"}));
    }
}

TEST_F(AppMenusWindowTest, UndoActsOnlyInTheFocusedWindow) {
    // Both windows get a step to undo; without one in the first window, an undo sent to the wrong
    // window would go unnoticed.
    for (TrimWindow* window : {first, second}) window->viewModel().clearSegments();
    activate(*second);
    EXPECT_EQ(menus().action("undo")->text(), "Undo Clear Segments");
    QTest::keyClick(second, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(second->viewModel().editing.selection().segments.size(), 1u);
    EXPECT_TRUE(first->viewModel().editing.selection().segments.empty());
    EXPECT_EQ(menus().action("redo")->text(), "Redo Clear Segments");

    // The same shared actions now describe the first window: its own clear can still be undone,
    // and since nothing was undone there, nothing can be redone.
    activate(*first);
    EXPECT_EQ(menus().action("undo")->text(), "Undo Clear Segments");
    EXPECT_FALSE(enabled("redo"));
}

// A publishing window acts on the last active main window; any other window
// on none, so every item whose rule reads a view model is disabled there.
TEST_F(AppMenusWindowTest, FocusFollowsTheActiveWindow) {
    QWidget publishing, settings;
    // Only this widget is registered; settings stays a plain window, which is what separates the
    // two halves of the test.
    registerPublishingWindow(&publishing);
    // The first window must be active before the publishing one, as that makes it the last active
    // main window and so the target of Space.
    activate(*first);
    activate(publishing);
    QTest::keyClick(&publishing, Qt::Key_Space);
    EXPECT_EQ(players[0]->calls.count("play"), 1);
    EXPECT_EQ(players[1]->calls.count("play"), 0);
    EXPECT_TRUE(enabled("exportVideo"));

    activate(settings);
    for (const char* name : {"playPause", "undo", "exportScreenshot", "exportVideo", "deleteCurrentSegment",
                             "clearAll", "invertSelection", "screenshotMenu", "goToInPoint", "toggleZoomMode",
                             "showDetectionCurve", "openFileInfo"})
        EXPECT_FALSE(enabled(name)) << name;
    // These work without a view model and stay enabled. setInPoint is among them, while
    // goToInPoint is in the disabled list above.
    for (const char* name : {"openMedia", "setInPoint", "openPlaylist", "openHelp", "settings"})
        EXPECT_TRUE(enabled(name)) << name;
    // With no model to ask, the text falls back to the one for looping switched off.
    EXPECT_EQ(menus().action("toggleLoop")->text(), "Enable Loop");
}

TEST_F(AppMenusWindowTest, AChangedShortcutWorksAtOnce) {
    activate(*first);
    TrimViewModel& model = first->viewModel();
    QTest::keyClick(first, Qt::Key_L);
    ASSERT_TRUE(model.playback.isLooping());
    KeyboardShortcutStore::shared().set(StoredShortcut::characterKey("k"), AppCommand::toggleLoop);
    // The old key must now do nothing. Looping is still on, so when K turns it off next, that can
    // only come from the new binding.
    QTest::keyClick(first, Qt::Key_L);
    EXPECT_TRUE(model.playback.isLooping());
    QTest::keyClick(first, Qt::Key_K);
    EXPECT_FALSE(model.playback.isLooping());
}

// After "Reassign" gave Open Media's earlier command the export key and the
// export's row was reset, both hold Ctrl+E: the first in command order keeps
// it, the other shows no key.
TEST_F(AppMenusWindowTest, ASharedKeyGoesToTheFirstCommand) {
    KeyboardShortcutStore& store = KeyboardShortcutStore::shared();
    // The second argument adds Ctrl; without it, as for k in the test above, the key stands alone.
    store.set(StoredShortcut::characterKey("e", true), AppCommand::openMedia);
    store.clear(AppCommand::exportVideo);
    store.reset(AppCommand::exportVideo);
    EXPECT_TRUE(menus().action("exportVideo")->shortcut().isEmpty());
    activate(*first);
    // One key press, two possible commands: the file importer opening and no export starting shows
    // that only Open Media ran.
    QTest::keyClick(first, Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(first->viewModel().presentation.isFileImporterPresented());
    EXPECT_FALSE(first->viewModel().exporting.isExporting());
}

TEST_F(AppMenusWindowTest, DeleteCurrentSegmentFollowsThePlayhead) {
    activate(*first);
    TrimViewModel& model = first->viewModel();
    struct Step {
        double seconds;
        bool enabled;
    };
    // Against the segment from 2 s to 4 s: 1 lies before it, 2.5 inside, 4 on its end, which still
    // counts as inside, and 4.5 after it.
    for (const Step step : {Step{1, false}, Step{2.5, true}, Step{4, true}, Step{4.5, false}}) {
        // Called directly in place of a playing file's time reports, so the action's state must
        // follow without any window event.
        model.handlePeriodicTime(sec(step.seconds));
        EXPECT_EQ(enabled("deleteCurrentSegment"), step.enabled) << step.seconds;
    }
}

TEST_F(AppMenusWindowTest, ExportItemsFollowARunningExport) {
    QTemporaryDir dir;
    TrimViewModel& model = first->viewModel();
    const QString path = QString::fromStdString(fixtures::proxySource(640, 360, 30, 20).string());
    // An export needs real media, so a generated file replaces the fixture's bare 10 s duration,
    // and the source's duration is taken from the probe to match it.
    auto probed = std::make_shared<MediaAsset>(MediaAsset::probe(path));
    writable(model.source.asset).set(probed);
    writable(model.source.sourceURL).set(QUrl::fromLocalFile(path));
    writable(model.source.duration).set(probed->duration());
    auto desktop = std::make_shared<FakeDesktopServices>();
    // The queued path answers the save question, so the export can start with nobody at the
    // dialog.
    desktop->saveAnswers.push_back({dir.filePath("proxy.mp4")});
    model.desktopServices = desktop;
    activate(*first);

    menus().action("exportProxy")->trigger();
    // Checked before the event loop runs again, so the trigger itself must have started the
    // export.
    ASSERT_TRUE(model.exporting.isExporting());
    for (const char* name : {"exportVideo", "exportAudio", "exportProxy"}) EXPECT_FALSE(enabled(name)) << name;
    EXPECT_TRUE(enabled("exportScreenshot"));
    // Waiting for the end also keeps the temporary folder in place while the export writes to it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.exporting.isExporting(); }, 120000));
    EXPECT_TRUE(enabled("exportVideo"));
}

TEST_F(AppMenusWindowTest, FileInfoActsOnTheActiveMainWindow) {
    // The second window is made active before the info window opens, so Space there must play
    // players[1] and leave players[0] alone.
    activate(*second);
    QWidget* info = app->windows().open("file-info-window");
    ASSERT_TRUE(info);
    activate(*info);
    QTest::keyClick(info, Qt::Key_Space);
    EXPECT_EQ(players[1]->calls.count("play"), 1);
    EXPECT_EQ(players[0]->calls.count("play"), 0);
}

TEST_F(AppMenusWindowTest, UndoInTheSegmentsFacesAndAudioTracksWindowsActsOnTheActiveMainWindow) {
    for (const char* identifier : {"segments-list-window", "faces-window", "audio-tracks-window"}) {
        activate(*second);
        second->viewModel().clearSegments();
        first->viewModel().clearSegments();
        QWidget* window = app->windows().open(identifier);
        ASSERT_TRUE(window) << identifier;
        activate(*window);
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(second->viewModel().editing.selection().segments.size(), 1u) << identifier;
        EXPECT_TRUE(first->viewModel().editing.selection().segments.empty()) << identifier;
        // Puts the first window's segment back by hand, as the shortcut must not have done so.
        // Each round then starts with one segment in both windows.
        first->viewModel().editing.undoManager.undo();
    }
}

// The windows that show no view model still open windows, settings and
// help, close and quit from the keyboard.
TEST_F(AppMenusWindowTest, TheLogsHelpAndSettingsWindowsAnswerTheApplicationsShortcuts) {
    int quits = 0;
    // Counts the calls instead of quitting, so Ctrl+Q can be pressed in every round.
    menus().quit = [&quits] { ++quits; };
    for (const char* identifier : {"logs-window", "help-window", "settings-window"}) {
        SCOPED_TRACE(identifier);
        // A QPointer becomes null if closing deletes the window, so the last check of the round
        // can tell a deleted window from a hidden one without touching freed memory.
        QPointer<QWidget> window = app->windows().open(identifier);
        ASSERT_TRUE(window);
        activate(*window);
        QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        // Looked up rather than opened, since opening it here would hide a shortcut that did
        // nothing.
        QWidget* playlist = app->windows().window("playlist-window");
        ASSERT_TRUE(playlist);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == playlist; }, 10000));

        // The playlist window has taken the focus, so the tested window must be made active again
        // before the next keys.
        activate(*window);
        const int before = quits;
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(quits, before + 1);
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        // In the settings window's own round the target is already active, and the wait ends at
        // once.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return QApplication::activeWindow() == app->windows().window("settings-window"); }, 10000));
        activate(*window);
        QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        EXPECT_TRUE(!window || !window->isVisible());
    }
}
