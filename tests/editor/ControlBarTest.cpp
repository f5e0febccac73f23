/*
 * Drives a real ControlBar over a view model and a fake player, and checks both directions: clicks
 * must reach the model or player, and writes to the model must show in the widgets. Controls are
 * found by object name, so renaming one breaks its tests. Most checks follow a change directly,
 * without running the event loop; the fade test is the one that waits. The export preference lives
 * in shared storage outside the fixture, so the tests that use it remove it first.
 */
#include "editor/ControlBar.h"
#include "support/MediaTimes.h"
#include "support/TrimViewModelTestAccess.h"

#include "core/FakePlayer.h"
#include "core/TrimViewModel.h"
#include "editor/ScanEntryPoints.h"
#include "fixtures/FrameFixtures.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "widgets/ControlWidgets.h"

#include <QGraphicsEffect>
#include <QMenu>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

using tessaly::testing::sec;

QString symbolOf(const QObject* control) { return control->property("symbol").toString(); }

// Two segments of a 60 s file: two export ranges.
TrimSelection twoSegments() {
    TrimSelection two;
    two.videoDuration = sec(60);
    for (double start : {1.0, 10.0}) {
        TrimSegment segment;
        segment.inPoint = sec(start);
        segment.outPoint = sec(start + 2);
        two.segments.push_back(segment);
    }
    return two;
}

// Compares the full text with the menu's own actions and doesn't descend into submenus. Returns
// null without a match, while the callers use the result directly, so a renamed item needs a
// change here too.
QAction* actionTitled(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

// A bar over a view model with a 60 s file in a fake player.
class ControlBarTest : public ::testing::Test {
protected:
    // The bar is a member and already exists when this runs, so it must pick up the player,
    // duration and selection from change notices. The duration is written twice because the source
    // and the selection each hold their own.
    void SetUp() override {
        writable(vm.playback.player).set(player);
        writable(vm.source.duration).set(sec(60));
        TrimSelection initial;
        initial.videoDuration = sec(60);
        writable(vm.editing.selection).set(initial);
        // Shown because a hidden bar swaps its export content without a fade, as the last test
        // checks.
        bar.show();
    }

    template <class T = QAbstractButton>
    T* control(const char* name) {
        T* found = bar.findChild<T*>(QString::fromLatin1(name));
        // EXPECT is used because ASSERT needs a function that returns void. A wrong name is
        // reported here, but null is still returned to the caller.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Qt ignores click() on a disabled button, so a control that is wrongly disabled shows up as a
    // missing effect.
    void click(const char* name) { control(name)->click(); }
    void at(double seconds) { writable(vm.playback.currentTime).set(sec(seconds)); }
    // Position in the undo stack; the difference between two readings tells how many undo steps an
    // action added.
    int undoSteps() const { return vm.editing.undoManager.stack().index(); }

    TrimViewModel vm;
    std::shared_ptr<tessaly::testing::FakePlayer> player = std::make_shared<tessaly::testing::FakePlayer>();
    // Declared after vm because members are built in order and destroyed in reverse: the bar needs
    // the view model from its construction until its end.
    ControlBar bar{vm};
};

}  // namespace

// A focused Qt button takes Space as a click and a focused slider takes the arrow keys, so focus
// here would keep keys such as Space from play and pause.
TEST_F(ControlBarTest, NoControlTakesFocus) {
    for (QWidget* widget : bar.findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QSlider*>(widget)) {
            EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus) << widget->objectName().toStdString();
        }
    }
}

TEST_F(ControlBarTest, PlaybackAndEditingRunFromTheControls) {
    click("playPause");
    EXPECT_EQ(player->calls.last(), "play");
    // The playing state is written by hand, so the symbol and help are tested against the model's
    // flag and not against the click.
    writable(vm.playback.isPlaying).set(true);
    EXPECT_EQ(symbolOf(control("playPause")), "pause.fill");
    EXPECT_EQ(control("playPause")->toolTip(), "Pause playback (Space)");

    const bool looping = vm.playback.isLooping();
    click("loop");
    EXPECT_EQ(vm.playback.isLooping(), !looping);
    EXPECT_EQ(control("loop")->property("prominent").toBool(), !looping);
    EXPECT_EQ(control("loop")->toolTip(), "Loop playback (L)");

    // Clear: disabled without a range, enabled by a pending in point.
    EXPECT_FALSE(control("clear")->isEnabled());
    // The playhead is moved before each click because in and out take the current time. The four
    // clicks give two segments, 10 to 20 s and 30 to 40 s, and a complete pair leaves the pending
    // points free for the next one.
    at(10);
    click("in");
    EXPECT_TRUE(control("clear")->isEnabled());
    at(20);
    click("out");
    at(30);
    click("in");
    at(40);
    click("out");
    ASSERT_EQ(vm.editing.selection().segments.size(), 2u);
    click("invert");
    EXPECT_EQ(vm.editing.undoManager.undoActionName(), "Invert Selection");
    // Read after the invert, so the difference belongs to Clear alone. Removing several segments
    // must stay one undo step.
    const int before = undoSteps();
    click("clear");
    EXPECT_TRUE(vm.editing.selection().segments.empty());
    EXPECT_FALSE(vm.editing.selection().inPoint.has_value());
    EXPECT_EQ(undoSteps(), before + 1);
    EXPECT_EQ(vm.editing.undoManager.undoActionName(), "Clear Segments");
    EXPECT_FALSE(control("clear")->isEnabled());

    writable(vm.source.duration).set(MediaTime::zero());
    EXPECT_FALSE(control("invert")->isEnabled());
}

TEST_F(ControlBarTest, AspectTogglesActAsRadioButtonsThatMayBothBeOff) {
    // The second click on the active toggle turns it off, which ordinary radio buttons don't
    // allow. A click on the other toggle replaces the choice.
    click("aspect16x9");
    click("aspect16x9");
    EXPECT_EQ(vm.source.selectedDisplayAspect(), std::nullopt);
    click("aspect16x9");
    click("aspect4x3");
    EXPECT_EQ(vm.source.selectedDisplayAspect(), TrimViewModel::DisplayAspect::ratio4x3);
    EXPECT_TRUE(control("aspect4x3")->property("prominent").toBool());
    EXPECT_FALSE(control("aspect16x9")->property("prominent").toBool());
    EXPECT_EQ(control("aspect4x3")->toolTip(), "Toggle 4:3 aspect ratio");
    EXPECT_EQ(symbolOf(control("aspect16x9")), "rectangle.ratio.16.to.9");
}

TEST_F(ControlBarTest, SpeedMenuAndVolume) {
    auto* speed = control<QToolButton>("speedMenu");
    EXPECT_EQ(speed->text(), "1x");
    QStringList items;
    for (QAction* action : speed->menu()->actions()) {
        items << action->text();
        EXPECT_FALSE(action->isCheckable());
    }
    EXPECT_EQ(items, (QStringList{"2x", "1x", "0.5x", "0.25x"}));
    EXPECT_EQ(actionTitled(speed->menu(), "0.5x")->toolTip(), "Play at 0.5x speed");
    // 1x is already the current rate, so choosing it must not reach the player at all.
    actionTitled(speed->menu(), "1x")->trigger();
    EXPECT_TRUE(player->calls.isEmpty());
    actionTitled(speed->menu(), "0.5x")->trigger();
    EXPECT_EQ(vm.playback.playbackRate(), TrimViewModel::PlaybackRate::x0_5);
    EXPECT_EQ(speed->text(), "0.5x");

    auto* slider = control<QSlider>("volume");
    auto* mute = control<QToolButton>("mute");
    // The slider counts in whole quarter steps: 3 stands for three quarters and 0 for mute.
    slider->setValue(3);
    EXPECT_EQ(vm.playback.playbackVolumeLevel(), TrimViewModel::PlaybackVolumeLevel::threeQuarters);
    mute->click();
    EXPECT_EQ(symbolOf(mute), "speaker.slash.fill");
    EXPECT_EQ(mute->toolTip(), "Unmute audio (M)");
    EXPECT_EQ(slider->value(), 0);
    mute->click();
    EXPECT_EQ(vm.playback.playbackVolumeLevel(), TrimViewModel::PlaybackVolumeLevel::threeQuarters);
    EXPECT_EQ(symbolOf(mute), "speaker.wave.2.fill");

    // Passing through half to quarter shows that the remembered level is the latest audible one.
    // Mute doesn't overwrite it, which is why the second mute click above could restore three
    // quarters.
    slider->setValue(2);
    slider->setValue(1);
    EXPECT_EQ(vm.playback.playbackVolumeLevel(), TrimViewModel::PlaybackVolumeLevel::quarter);
    EXPECT_EQ(symbolOf(mute), "speaker.wave.1.fill");
    EXPECT_EQ(vm.playback.lastAudiblePlaybackVolumeLevel(), TrimViewModel::PlaybackVolumeLevel::quarter);
    slider->setValue(0);
    EXPECT_EQ(symbolOf(mute), "speaker.slash.fill");
    EXPECT_EQ(bar.findChild<QWidget*>("volumeControl")->toolTip(), "Playback volume");
}

TEST_F(ControlBarTest, OneRowWhenItFitsElseTheScanGroupAlone) {
    // This width is the exact limit: at it everything fits in row 1 and row 0 is empty, and one
    // pixel less moves the scan group alone to row 0 along with dropping one separator.
    const int wide = bar.wideRowWidth();
    bar.resize(wide, bar.height());
    EXPECT_TRUE(bar.isWide());
    EXPECT_EQ(bar.rowContents(0), QStringList{});
    EXPECT_EQ(bar.rowContents(1),
              (QStringList{"playback", "|", "scan", "|", "edit", "|", "aspect", "|", "speedAndVolume", "export"}));
    bar.resize(wide - 1, bar.height());
    EXPECT_FALSE(bar.isWide());
    EXPECT_EQ(bar.rowContents(0), QStringList{"scan"});
    EXPECT_EQ(bar.rowContents(1),
              (QStringList{"playback", "|", "edit", "|", "aspect", "|", "speedAndVolume", "export"}));
    EXPECT_GT(bar.sizeHint().height(), control("playPause")->height() * 2);
    bar.resize(wide, bar.height());
    EXPECT_TRUE(bar.isWide());

    // Without a player the aspect toggles and their separator are absent.
    writable(vm.playback.player).set(nullptr);
    EXPECT_EQ(bar.rowContents(1), (QStringList{"playback", "|", "scan", "|", "edit", "|", "speedAndVolume", "export"}));
    // Without the aspect group the single row needs less room, so the bar goes down to its minimum
    // width to get the two-row form.
    bar.resize(bar.minimumSizeHint().width(), bar.height());
    EXPECT_EQ(bar.rowContents(1), (QStringList{"playback", "|", "edit", "|", "speedAndVolume", "export"}));
}

TEST_F(ControlBarTest, ScanSlotsShowTheirBusyForms) {
    // The find slot holds two widgets, the menu and the cancel button, and shows one by hiding the
    // other. isHidden() reads that explicit state and doesn't depend on whether the parent is on
    // screen.
    auto* findMenu = control<QToolButton>("findMenu");
    auto* findCancel = control<LabelButton>("findCancel");
    EXPECT_EQ(findMenu->text(), "Find");
    EXPECT_EQ(symbolOf(findMenu), "sparkles");
    EXPECT_TRUE(findCancel->isHidden());

    writable(vm.scan.activeScanKind).set(TrimViewModel::ScanKind::similarShot);
    writable(vm.scan.scanProgress).set(0.125);
    EXPECT_TRUE(findMenu->isHidden());
    EXPECT_EQ(findCancel->title(), "Cancel");
    EXPECT_EQ(findCancel->detail(), "13%");
    EXPECT_TRUE(findCancel->isBusy());
    EXPECT_FALSE(control("removeMenu")->isEnabled());
    // Goes through the real cancel operation: the scan kind is cleared, and that change alone must
    // bring the menu back.
    findCancel->click();
    EXPECT_EQ(vm.scan.activeScanKind(), std::nullopt);
    EXPECT_EQ(vm.presentation.statusMessage(), "Scan canceled");
    EXPECT_FALSE(findMenu->isHidden());

    writable(vm.faces.isPreparingFaceReference).set(true);
    EXPECT_EQ(findCancel->title(), "Finding Faces…");
    EXPECT_FALSE(findCancel->isEnabled());
    writable(vm.faces.isPreparingFaceReference).set(false);

    writable(vm.scan.activeScanKind).set(TrimViewModel::ScanKind::blackFrames);
    auto* removeCancel = control<LabelButton>("removeCancel");
    EXPECT_FALSE(removeCancel->isHidden());
    EXPECT_EQ(removeCancel->detail(), std::nullopt);
    EXPECT_FALSE(findMenu->isEnabled());

    // While Detect All runs, Detect Shot is disabled and Detect All shows
    // its cancel form.
    writable(vm.scan.activeScanKind).set(std::nullopt);
    writable(vm.scan.isDetectingAllShots).set(true);
    auto* detectAll = control<LabelButton>("detectAll");
    EXPECT_EQ(detectAll->title(), "Cancel");
    EXPECT_EQ(detectAll->symbol(), "xmark");
    EXPECT_TRUE(detectAll->isBusy());
    EXPECT_EQ(detectAll->toolTip(), "Cancel scanning the whole file for shots");
    EXPECT_FALSE(control("detectShot")->isEnabled());
}

TEST_F(ControlBarTest, MenuItemsWithoutAnOperationAreDisabled) {
    QMenu* find = control<QToolButton>("findMenu")->menu();
    QStringList entries;
    for (QAction* action : find->actions()) entries << (action->isSeparator() ? "--" : action->text());
    EXPECT_EQ(entries, (QStringList{"Visually Similar", "Person", "Object", "--", "All Persons", "Speech…"}));
    QAction* fromFrame = find->actions()[0]->menu()->actions()[0];
    EXPECT_EQ(fromFrame->toolTip(), "Use the current frame as a reference to find visually similar shots");
    EXPECT_EQ(fromFrame->isEnabled(), ScanEntryPoints::isAvailable(ScanEntry::findVisualFromFrame));
    QMenu* screenshot = control<QToolButton>("screenshotMenu")->menu();
    EXPECT_EQ(screenshot->actions()[0]->text(), "Save As…");
    EXPECT_EQ(screenshot->actions()[1]->text(), "Copy to Clipboard");
}

// Two windows over one stored export preference.
TEST_F(ControlBarTest, ExportPreferenceIsSharedByEveryWindowAndStored) {
    // The stored value outlives a test, so a leftover "separate" would break the merged default
    // expected below.
    Preferences::shared().remove(PreferenceKeys::Export::preferredMode);
    auto asset = std::make_shared<MediaAsset>(
        MediaAsset::probe(QString::fromStdString(tessaly::fixtures::storedFrameCodedClip({}).string())));
    TrimViewModel other;
    for (TrimViewModel* model : {&vm, &other}) {
        writable(model->source.asset).set(asset);
        writable(model->source.sourceURL).set(QUrl::fromLocalFile("/tmp/clip.mp4"));
        writable(model->playback.player).set(player);
        writable(model->source.duration).set(sec(60));
    }
    ControlBar otherBar(other);
    otherBar.show();
    auto* plain = control<QPushButton>("exportPlain");
    auto* split = control<QToolButton>("exportSplit");
    EXPECT_FALSE(plain->isHidden());
    EXPECT_TRUE(split->isHidden());

    for (TrimViewModel* model : {&vm, &other}) writable(model->editing.selection).set(twoSegments());
    auto* otherSplit = otherBar.findChild<QToolButton*>("exportSplit");
    EXPECT_FALSE(split->isHidden());
    EXPECT_EQ(split->text(), "Export Merged");

    // Triggered in the first bar and read in the second, which has its own view model, so the
    // change can travel only through the shared preference.
    actionTitled(split->menu(), "Export as Separate Files")->trigger();
    EXPECT_EQ(otherSplit->text(), "Export Separate");
    EXPECT_EQ(otherSplit->toolTip(), "Export each kept segment as its own file (click arrow for merged)");
    actionTitled(split->menu(), "Export Merged")->trigger();
    EXPECT_EQ(otherSplit->text(), "Export Merged");
    // A separate QSettings object reads the key, which shows that the choice is really stored and
    // not just held by the bars.
    EXPECT_EQ(QSettings().value(PreferenceKeys::Export::preferredMode).toString(), "merged");

    Preferences::shared().setValue(PreferenceKeys::Export::preferredMode, QString());
    EXPECT_EQ(otherSplit->text(), "Export Merged");

    writable(vm.exporting.isExporting).set(true);
    EXPECT_FALSE(control<QProgressBar>("exportBusy")->isHidden());
    EXPECT_TRUE(split->isHidden());
    EXPECT_FALSE(bar.findChild<QWidget*>("exportSlot")->isEnabled());
}

TEST_F(ControlBarTest, ExportSlotFadesInItsNewContent) {
    Preferences::shared().remove(PreferenceKeys::Export::preferredMode);
    writable(vm.source.asset)
        .set(std::make_shared<MediaAsset>(
            MediaAsset::probe(QString::fromStdString(tessaly::fixtures::storedFrameCodedClip({}).string()))));
    writable(vm.source.sourceURL).set(QUrl::fromLocalFile("/tmp/clip.mp4"));
    auto* slot = control<QWidget>("exportSlot");
    auto* split = control<QToolButton>("exportSplit");
    const auto fading = [&] {
        for (const QPropertyAnimation* animation : slot->findChildren<QPropertyAnimation*>())
            if (animation->state() == QAbstractAnimation::Running) return true;
        return false;
    };
    // Both a missing and a disabled effect count as full strength.
    const auto translucent = [&] { return slot->graphicsEffect() && slot->graphicsEffect()->isEnabled(); };
    // Runs the event loop until no animation is active and returns as soon as that holds. The
    // 30000 ms are just an upper limit for slow machines; running into it returns false and ends
    // the test.
    const auto settles = [&] { return QTest::qWaitFor([&] { return !fading(); }, 30000); };

    writable(vm.editing.selection).set(twoSegments());
    // The new content is in place and working at once; only its strength
    // follows.
    EXPECT_FALSE(split->isHidden());
    EXPECT_TRUE(control<QPushButton>("exportPlain")->isHidden());
    EXPECT_EQ(split->text(), "Export Merged");
    EXPECT_TRUE(split->isEnabled());
    EXPECT_TRUE(fading());
    ASSERT_TRUE(settles());
    EXPECT_FALSE(translucent());

    // The split button stays and just its text changes, yet this fades as well.
    Preferences::shared().setValue(PreferenceKeys::Export::preferredMode, QStringLiteral("separate"));
    EXPECT_EQ(split->text(), "Export Separate");
    EXPECT_TRUE(fading());
    ASSERT_TRUE(settles());

    // An export's start and end swap at once.
    writable(vm.exporting.isExporting).set(true);
    EXPECT_FALSE(control<QProgressBar>("exportBusy")->isHidden());
    EXPECT_FALSE(fading());
    writable(vm.exporting.isExporting).set(false);
    EXPECT_FALSE(split->isHidden());
    EXPECT_FALSE(fading());

    // A hidden bar takes the new text at once, with no animation and no translucency left over for
    // when it is shown again.
    bar.hide();
    Preferences::shared().setValue(PreferenceKeys::Export::preferredMode, QStringLiteral("merged"));
    EXPECT_EQ(split->text(), "Export Merged");
    EXPECT_FALSE(fading());
    EXPECT_FALSE(translucent());
    // Removed again so that the stored "merged" doesn't leak into later tests.
    Preferences::shared().remove(PreferenceKeys::Export::preferredMode);
}
