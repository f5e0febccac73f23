/*
 * Tests the application object as a whole: the windows it opens, and the ways a program ends with
 * and without a running export. The fixture replaces the exit and the question with counters, so
 * the end of the program shows as numbers and the test process lives on. Exports really run, into
 * a temporary folder. A quit that cancels one is checked in a fixed order: wait for the exit, then
 * for the export's future, and only then read the folder.
 */
#include "app/TessalyApp.h"
#include "support/Paths.h"

#include "core/ShotDetectionSettings.h"
#include "core/TrimViewModel.h"
#include "editor/TrimWindow.h"
#include "export/ExportNaming.h"
#include "export/FakeDesktopServices.h"
#include "fixtures/ExportFixtures.h"
#include "fixtures/Fixtures.h"
#include "fixtures/PassthroughFixtures.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "support/TrimViewModelTestAccess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

using tessaly::testing::q;

// The application with its question and its exit observed: the guard's
// answer is `quitAnyway`, and `exits` counts the times the program would end.
class TessalyAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("out");
        app = std::make_unique<TessalyApp>();
        // Both hooks are set before a window opens, so no test reaches the real exit or a modal
        // question that would wait for a click.
        app->exitEventLoop = [this] { ++exits; };
        app->askToQuitDuringExport = [this](QWidget*) {
            ++asked;
            return quitAnyway;
        };
    }
    void TearDown() override {
        // The application goes first because its hooks point into this fixture. The wait then lets
        // remaining exports finish before the temporary folder is removed.
        app.reset();
        // Closed windows and the view models they kept for their exports go.
        ASSERT_TRUE(QTest::qWaitFor([] { return TrimWindow::viewModelsFinishingWork().isEmpty(); }, 120000));
        // The wait returns at once when no view model is left, so deletes may still be queued at
        // this point.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A view model showing the 20 s proxy source; its re-encoding takes long
    // enough for a quit to come while it runs.
    void openMovie(TrimViewModel& vm) {
        showProbedFile(vm, q(fixtures::proxySource(640, 360, 30, 20)));
    }

    // Starts a proxy export of the window's movie to `out/name`.
    QFuture<void> startExport(TrimWindow& window, const QString& name = "proxy.mp4") {
        TrimViewModel& vm = window.viewModel();
        openMovie(vm);
        auto desktop = std::make_shared<FakeDesktopServices>();
        // The queued answer takes the place of the save panel, so the export starts without a
        // dialog.
        desktop->saveAnswers.push_back({outPath(name)});
        vm.desktopServices = desktop;
        QFuture<void> running = vm.exportProxy();
        // The export counts as running as soon as the call returns, so a test may quit on its next
        // line. EXPECT is used because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(vm.exporting.isExporting());
        return running;
    }

    // An empty name gives the output folder itself, which is how the listing below uses it.
    QString outPath(const QString& name = {}) const { return dir.filePath("out/" + name); }
    // Hidden files are listed too, so a temporary file left behind under a dotted name would show
    // up.
    QStringList outFiles() const { return QDir(outPath()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    void writeExisting(const QString& name) {
        QFile existing(outPath(name));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        // These bytes are no movie, so an export that replaced the file would be seen in its
        // contents.
        existing.write("keep me");
    }
    QByteArray contents(const QString& name) const {
        QFile file(outPath(name));
        // A file that cannot be opened reads as empty, so it fails the comparison with "keep me"
        // like a changed one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool waitForExit() {
        // The two minutes are a limit and not a delay: the wait ends at the first exit.
        return QTest::qWaitFor([this] { return exits > 0; }, 120000);
    }
    // The program leaves its event loop after a moment even when an export
    // has not yet removed its temporary file (on a busy machine), and then
    // gives it the rest of its time; the tests wait for the export itself.
    void waitForCancelledExport(const QFuture<void>& running) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return running.isFinished(); }, 120000));
    }

    QTemporaryDir dir;
    std::unique_ptr<TessalyApp> app;
    int exits = 0;
    int asked = 0;
    // Staying is the default answer; a test that wants to quit has to set this first.
    bool quitAnyway = false;
};

}  // namespace

TEST_F(TessalyAppTest, StartsWithOneWindowAndGivesEachFileAWindowOfItsOwn) {
    app->start({}, dir.path());
    ASSERT_EQ(app->mainWindows().size(), 1);
    EXPECT_TRUE(app->mainWindows()[0]->isVisible());
    EXPECT_EQ(app->mainWindows()[0]->size(), QSize(900, 650));
    // The first application is destroyed here so that its window does not mix with those of the
    // next one.
    app.reset();

    const QString clip = q(fixtures::exportClip(fixtures::ExportClip::h264Aac));
    for (const QString name : {"a.mp4", "b.mp4"}) ASSERT_TRUE(QFile::copy(clip, dir.filePath(name)));
    app = std::make_unique<TessalyApp>();
    // The names are relative and resolve against the folder given as second argument, as the
    // expected URLs below show.
    app->start({"a.mp4", "b.mp4"}, dir.path());
    const QList<TrimWindow*> windows = app->mainWindows();
    ASSERT_EQ(windows.size(), 2);
    for (const auto& [window, name] : {std::pair{windows[0], "a.mp4"}, std::pair{windows[1], "b.mp4"}}) {
        const QUrl expected = QUrl::fromLocalFile(dir.filePath(name));
        // The file may appear in its window only after start has returned, so the URL is polled
        // for up to a minute.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->viewModel().source.sourceURL() == expected; }, 60000)) << name;
        EXPECT_EQ(window->size(), QSize(900, 650));
    }
    // Comparing addresses shows that the windows share no view model, playlist or undo manager, so
    // an edit in one cannot be undone from the other.
    EXPECT_NE(&windows[0]->viewModel(), &windows[1]->viewModel());
    EXPECT_NE(&windows[0]->viewModel().playlist, &windows[1]->viewModel().playlist);
    EXPECT_NE(&windows[0]->viewModel().editing.undoManager, &windows[1]->viewModel().editing.undoManager);
}

TEST_F(TessalyAppTest, TheLastWindowOfAnyKindEndsTheProgram) {
    TrimWindow* first = app->openMainWindow();
    TrimWindow* second = app->openMainWindow();
    // A bare widget is enough here, since the rule concerns any window opened through the registry
    // and not only main windows.
    app->windows().setFactory("logs-window", [] { return new QWidget; });
    QWidget* logs = app->windows().open("logs-window");
    ASSERT_TRUE(first->close());
    ASSERT_TRUE(second->close());
    // Gives an exit queued by mistake the chance to run; without this the zero below could pass
    // too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(app->isShuttingDown());
    ASSERT_TRUE(logs->close());
    EXPECT_TRUE(waitForExit());
    EXPECT_EQ(asked, 0);
}

TEST_F(TessalyAppTest, QuitWithoutAnExportEndsWithoutAQuestion) {
    app->openMainWindow();
    app->quit();
    EXPECT_TRUE(waitForExit());
    EXPECT_EQ(asked, 0);
    // After the quit the window may be gone or merely hidden, and both are accepted.
    EXPECT_TRUE(app->mainWindows().isEmpty() || !app->mainWindows()[0]->isVisible());
}

TEST_F(TessalyAppTest, AnExportInAWindowThatIsNotActiveAsksAndCancelKeepsItRunning) {
    TrimWindow* exporting = app->openMainWindow();
    TrimWindow* active = app->openMainWindow();
    QFuture<void> running = startExport(*exporting);
    // The active view model is the idle one, so a guard that looked only there would miss the
    // export.
    app->activeWindowState().activeViewModel.set(&active->viewModel());

    app->quit();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(app->isShuttingDown());
    EXPECT_TRUE(exporting->isVisible());
    // The export runs to its end before the checks, so a late exit or a late cancellation would
    // still be noticed. The finished movie must have its full 20 seconds, give or take 0.2.
    waitFor(running);
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(exporting->viewModel().presentation.showError());
    EXPECT_EQ(outFiles(), QStringList{"proxy.mp4"});
    EXPECT_NEAR(fixtures::probeDuration(outPath("proxy.mp4").toStdString()), 20.0, 0.2);
}

TEST_F(TessalyAppTest, QuitAnywayCancelsTheExportAndLeavesTheFolderAsItWas) {
    TrimWindow* exporting = app->openMainWindow();
    app->openMainWindow();
    // A file already stands at the export's target, so the test can show that a cancelled export
    // neither replaces nor removes it.
    writeExisting("proxy.mp4");
    QFuture<void> running = startExport(*exporting);
    quitAnyway = true;
    app->quit();
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(waitForExit());
    waitForCancelledExport(running);
    EXPECT_EQ(outFiles(), QStringList{"proxy.mp4"});
    EXPECT_EQ(contents("proxy.mp4"), "keep me");
    // A cancellation caused by quitting is not reported as an error in any view model still alive.
    for (TrimViewModel* vm : app->liveViewModels()) {
        EXPECT_FALSE(vm->exporting.isExporting());
        EXPECT_FALSE(vm->presentation.showError());
    }
}

TEST_F(TessalyAppTest, ClosingTheLastWindowDuringAnExportAsks) {
    TrimWindow* window = app->openMainWindow();
    writeExisting("proxy.mp4");
    QFuture<void> running = startExport(*window);
    // A refused close returns false; closing the last window leads to the same question as a quit.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->viewModel().exporting.isExporting());

    quitAnyway = true;
    // The earlier refusal is not remembered, so the second attempt asks again and raises the count
    // to 2.
    EXPECT_TRUE(window->close());
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(waitForExit());
    waitForCancelledExport(running);
    EXPECT_EQ(outFiles(), QStringList{"proxy.mp4"});
    EXPECT_EQ(contents("proxy.mp4"), "keep me");
}

TEST_F(TessalyAppTest, AnExportOfAWindowClosedMeanwhileStillAsks) {
    TrimWindow* closed = app->openMainWindow();
    app->openMainWindow();
    QFuture<void> running = startExport(*closed);
    ASSERT_TRUE(closed->close());  // one of two: no question
    EXPECT_EQ(asked, 0);
    // Deletes the closed window now. The view model that runs the export outlives it, which the
    // next two checks show: one window left, one view model finishing its work.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(app->mainWindows().size(), 1);
    ASSERT_EQ(TrimWindow::viewModelsFinishingWork().size(), 1);

    app->quit();
    // No open window is exporting any more, so the question has to come from the view model kept
    // after its window closed.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(exits, 0);
    quitAnyway = true;
    app->quit();
    ASSERT_TRUE(waitForExit());
    waitForCancelledExport(running);
    // Nothing stood at the target in this test, so a cancelled export must leave the folder empty,
    // hidden files included.
    EXPECT_TRUE(outFiles().isEmpty()) << outFiles().join(", ").toStdString();
}

TEST_F(TessalyAppTest, TerminationSignalsEndTheProgramCleanlyWithoutAQuestion) {
    TrimWindow* window = app->openMainWindow();
    writeExisting("proxy.mp4");
    QFuture<void> running = startExport(*window);
    // Without a handler installed by the application, this signal would end the test process
    // itself.
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(waitForExit());
    waitForCancelledExport(running);
    // The stored answer is still to stay, so the program could not have ended through the
    // question.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(outFiles(), QStringList{"proxy.mp4"});
    EXPECT_EQ(contents("proxy.mp4"), "keep me");
}

TEST_F(TessalyAppTest, WithNothingStoredANewViewModelUsesTheRegisteredDefaults) {
    auto& prefs = Preferences::shared();
    // Removing the keys instead of writing values makes the reads below fall back to the
    // registered defaults.
    for (const QString& key : {PreferenceKeys::Playback::loopEnabled, PreferenceKeys::ExportNaming::saveNextToOriginal,
                               PreferenceKeys::UI::showDetectionCurve})
        prefs.remove(key);
    TrimViewModel vm;
    EXPECT_FALSE(vm.playback.isLooping());
    EXPECT_FALSE(ShotDetectionSettings::showsDetectionCurve());
    QString panelDirectory;
    ExportNaming::configureSavePanel(panelDirectory, QUrl::fromLocalFile(dir.filePath("movies/clip.mov")));
    // The test creates neither the movies folder nor the clip, so the panel's directory follows
    // from the path alone.
    EXPECT_EQ(QDir(panelDirectory).absolutePath(), QDir(dir.filePath("movies")).absolutePath());
}
