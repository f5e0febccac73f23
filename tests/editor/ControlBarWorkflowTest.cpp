/*
 * Clicks the bottom controls by object name and checks the effect on the view model, or on the
 * files written. SetUp builds the widgets around one view model, loads the movie and waits until a
 * duration is known; the seeks and clicks need both. The single test is one long session whose
 * steps build on each other: the segments marked at the start are the ones exported at the end.
 * Playback, loading and exporting go on in the event loop, so results are polled with qWaitFor,
 * which keeps that loop running.
 */
#include "editor/ControlBar.h"
#include "editor/StatusStrip.h"

#include "core/TrimViewModel.h"
#include "export/FakeDesktopServices.h"
#include "fixtures/ExportFixtures.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

constexpr int kWaitMs = 120000;

// Matches the whole visible text and gives nullptr when no action has it. Callers trigger the
// result directly, so their titles must equal the menu's text exactly, including the "…"
// character.
QAction* menuActionTitled(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

// A window of the bottom area over a 6 s movie in the real player; the file
// panels are scripted, so the controls' whole path to the files is exercised.
class ControlBarWorkflow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Preferences are shared beyond this fixture. A stored export mode would change the split
        // button's starting label, which the test expects to be "Export Merged".
        Preferences::shared().remove(PreferenceKeys::Export::preferredMode);
        Preferences::shared().setValue(PreferenceKeys::ExportNaming::saveNextToOriginal, false);
        auto* rows = new QVBoxLayout(&window);
        rows->addWidget(new StatusStrip(vm));
        rows->addWidget(bar);
        window.show();
        // Set before the first click, so that the panels which answer are the scripted ones.
        vm.desktopServices = panels;
        const auto source = QString::fromStdString(fixtures::proxySource(320, 240, 25, 6).string());
        const QFuture<void> load = vm.loadVideo(QUrl::fromLocalFile(source));
        ASSERT_TRUE(QTest::qWaitFor([&] { return load.isFinished(); }, kWaitMs));
        ASSERT_TRUE(vm.playback.player() && vm.hasValidDuration())
            << vm.presentation.errorMessage().value_or("").toStdString();
    }
    // Runs while the window and its controls still exist, since gtest calls TearDown before the
    // fixture's members are destroyed.
    void TearDown() override { vm.teardown(); }

    template <class T = QAbstractButton>
    T* control(const char* name) {
        return bar->findChild<T*>(QString::fromLatin1(name));
    }
    void click(const char* name) { control(name)->click(); }
    // Seeking takes a fraction of the movie, so seconds are divided by the duration: 3 s of 6 s is
    // 0.5. It returns once the player reports the position, because the in and out clicks that
    // follow mark the playhead.
    void playheadAt(double seconds) {
        vm.seekToTimelineFraction(seconds / vm.source.duration().seconds());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return std::abs(vm.playback.currentTime().seconds() - seconds) < 0.02; }, kWaitMs))
            << vm.playback.currentTime().seconds();
    }
    // An export that fails also stops exporting, so the error is checked after the wait. The flag
    // must already be set when the click returns, or the wait would end at once.
    void waitForExport() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.exporting.isExporting(); }, kWaitMs));
        ASSERT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
    }

    QTemporaryDir dir;
    std::shared_ptr<tessaly::testing::FakeDesktopServices> panels =
        std::make_shared<tessaly::testing::FakeDesktopServices>();
    // Declared before the window and bar: the bar's initialiser takes it, and reverse destruction
    // removes the widgets first. The window's layout makes the window the owner of the bar.
    TrimViewModel vm;
    QWidget window;
    ControlBar* bar = new ControlBar(vm);
};

}  // namespace

TEST_F(ControlBarWorkflow, EditingRunsFromTheControls) {
    click("playPause");
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.playback.isPlaying(); }, kWaitMs));
    click("playPause");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.playback.isPlaying(); }, kWaitMs));
    const bool looping = vm.playback.isLooping();
    click("loop");
    EXPECT_EQ(vm.playback.isLooping(), !looping);

    // Marks 1–2 s and 3–4 s as two segments. Inverting them over 6 s leaves 0–1, 2–3 and 4–6 s,
    // hence the three segments after the undo and the three files at the end.
    playheadAt(1);
    click("in");
    playheadAt(2);
    click("out");
    playheadAt(3);
    click("in");
    playheadAt(4);
    click("out");
    ASSERT_EQ(vm.editing.selection().segments.size(), 2u);
    click("invert");
    EXPECT_EQ(vm.editing.undoManager.undoActionName(), "Invert Selection");
    click("clear");
    EXPECT_TRUE(vm.editing.selection().segments.empty());
    EXPECT_EQ(vm.editing.undoManager.undoActionName(), "Clear Segments");
    vm.editing.undoManager.undo();
    EXPECT_EQ(vm.editing.selection().segments.size(), 3u);  // the inverted selection of two segments

    click("aspect16x9");
    click("aspect4x3");
    EXPECT_EQ(vm.source.selectedDisplayAspect(), TrimViewModel::DisplayAspect::ratio4x3);
    menuActionTitled(control<QToolButton>("speedMenu")->menu(), "0.5x")->trigger();
    EXPECT_EQ(vm.playback.playbackRate(), TrimViewModel::PlaybackRate::x0_5);
    control<QSlider>("volume")->setValue(2);
    EXPECT_EQ(vm.playback.playbackVolumeLevel(), TrimViewModel::PlaybackVolumeLevel::half);

    // Save As… from the screenshot menu, through the save panel.
    const QString shot = dir.filePath("frame.png");
    // The answer is queued before the action runs, so it is ready when the panel is asked.
    panels->saveAnswers.push_back({shot});
    menuActionTitled(control<QToolButton>("screenshotMenu")->menu(), "Save As…")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(shot); }, kWaitMs));
    EXPECT_EQ(QImage(shot).size(), QSize(320, 240));

    // Three segments: the split button exports merged with a click on its
    // body, then separate files from its arrow.
    ASSERT_TRUE(vm.canExportSeparateFiles());
    auto* split = control<QToolButton>("exportSplit");
    ASSERT_FALSE(split->isHidden());
    EXPECT_EQ(split->text(), "Export Merged");
    const QString merged = dir.filePath("merged.mp4");
    panels->saveAnswers.push_back({merged});
    split->click();
    waitForExport();
    EXPECT_TRUE(QFile::exists(merged));

    // A folder of its own keeps frame.png and merged.mp4 out of the count of exported parts.
    const QString folder = dir.filePath("parts");
    ASSERT_TRUE(QDir().mkpath(folder));
    panels->folderAnswers.push_back(folder);
    menuActionTitled(split->menu(), "Export as Separate Files")->trigger();
    waitForExport();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(split->text(), "Export Separate");
}
