/*
 * Drives a real StatusStrip through its view model and checks the texts, visibility and fades of
 * its child widgets, found by object name. A change of state must show in the texts and hidden
 * flags at once, so these are checked straight after the write, while the end of a fade is awaited
 * with settles(). Fades run only while the strip is shown, so the fixture shows it first. The
 * update button is driven through a fake update source instead of the view model.
 */
#include "editor/StatusStrip.h"
#include "support/MediaTimes.h"
#include "support/TrimViewModelTestAccess.h"

#include "core/TrimViewModel.h"
#include "editor/UpdateButton.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QGraphicsEffect>
#include <QMenu>
#include <QPropertyAnimation>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace tessaly;

namespace {

using tessaly::testing::sec;

// Looks for running animations among all descendants, so given the strip it covers the hint, the
// status line and the update button together.
bool isFading(const QWidget& widget) {
    for (const QPropertyAnimation* animation : widget.findChildren<QPropertyAnimation*>())
        if (animation->state() == QAbstractAnimation::Running) return true;
    return false;
}

// Painted at some strength below full: a fade runs on it.
bool isTranslucent(const QWidget& widget) {
    // The strength itself is not read: an enabled effect counts as translucent, and a missing or
    // disabled one as full strength.
    const QGraphicsEffect* effect = widget.graphicsEffect();
    return effect && effect->isEnabled();
}

// Runs the event loop until no fade is left and returns as soon as that is so. The 30 s are only
// an upper limit; past it the result is false, so callers assert it.
bool settles(const QWidget& widget) { return QTest::qWaitFor([&] { return !isFading(widget); }, 30000); }

class FakeUpdateStatus : public UpdateStatus {
public:
    bool isUpdateAvailable() const override { return available; }
    std::optional<QString> latestVersionString() const override { return QStringLiteral("2.1"); }
    void checkForUpdates() override {}
    void setAvailable(bool value) {
        // Stored before the signal goes out, so that a slot asking isUpdateAvailable() gets the
        // new value.
        available = value;
        Q_EMIT changed();
    }
    bool available = false;
};

class StatusStripTest : public ::testing::Test {
protected:
    void SetUp() override { strip.show(); }

    QString text(const char* name) const {
        auto* label = strip.findChild<QLabel*>(QString::fromLatin1(name));
        // A missing label reads as empty text, which fails the comparison rather than crashing.
        return label ? label->text() : QString();
    }
    bool shown(const char* name) const {
        auto* widget = strip.findChild<QWidget*>(QString::fromLatin1(name));
        // isHidden() is the widget's own flag, so the answer does not depend on whether the strip
        // itself is on screen.
        return widget && !widget->isHidden();
    }

    // Declared before the strip, which is built on it; members are destroyed in reverse, so the
    // view model outlives the strip.
    TrimViewModel vm;
    StatusStrip strip{vm};
};

}  // namespace

TEST_F(StatusStripTest, ReadoutAndBadgesFollowTheViewModel) {
    writable(vm.playback.currentTime).set(sec(3725.5));
    writable(vm.source.duration).set(sec(60));
    EXPECT_EQ(text("timecode"), "01:02:05.500");
    EXPECT_FALSE(shown("segmentsBadge"));
    EXPECT_FALSE(shown("referenceBadge"));
    EXPECT_FALSE(shown("statusLine"));
    EXPECT_TRUE(shown("durationBadge"));

    writable(vm.playback.currentTime).set(MediaTime::make(19999, 10000));
    // 1.9999 s is cut to the millisecond; rounding would show 00:00:02.000.
    EXPECT_EQ(text("timecode"), "00:00:01.999");
    EXPECT_EQ(strip.findChild<QLabel*>("timecode")->toolTip(),
              "Current frame timecode. Right-click to copy the elapsed time.");

    writable(vm.scan.scanReferenceTime).set(sec(2));
    // The time alone is not enough: the badge waits for the scan kind set next.
    EXPECT_FALSE(shown("referenceBadge"));
    writable(vm.scan.lastScanKind).set(TrimViewModel::ScanKind::silence);
    EXPECT_TRUE(shown("referenceBadge"));

    writable(vm.source.transientGopHint).set(QStringLiteral("Keyframes every 2.0 s"));
    EXPECT_EQ(text("gopHint"), "Keyframes every 2.0 s");
    EXPECT_TRUE(shown("gopHint"));
    // The strip only offers an empty layout here; the button is added from outside.
    EXPECT_TRUE(strip.updateButtonPlace()->isEmpty());

    vm.showStatus(QStringLiteral("Scanning similar shots…"), std::chrono::hours(1));
    writable(vm.scan.activeScanKind).set(TrimViewModel::ScanKind::similarShot);
    writable(vm.scan.recognitionPhaseProgress).set(0.5);
    writable(vm.scan.scanCandidateCount).set(3);
    EXPECT_TRUE(shown("statusLine"));
    // The line is split over several labels, so their texts are joined in child order to get what
    // is read on screen.
    QStringList parts;
    for (QLabel* label : strip.findChild<QWidget*>("statusLine")->findChildren<QLabel*>()) parts << label->text();
    EXPECT_EQ(parts.join(QString()), "Scanning similar shots: 3 found");
}

TEST_F(StatusStripTest, CopyMenuReadsTheElapsedTimeAtTheClick) {
    TrimViewModel::FileDetails details;
    details.videoTracks.resize(1);
    details.videoTracks[0].frameRate = 25.0f;
    writable(vm.source.fileDetails).set(details);
    writable(vm.playback.currentTime).set(sec(2));
    // Made without a parent, so the menu belongs to the caller and has to be deleted here.
    std::unique_ptr<QMenu> menu(strip.makeTimecodeCopyMenu(nullptr));
    QStringList titles;
    for (QAction* action : menu->actions()) titles << action->text();
    EXPECT_EQ(titles,
              (QStringList{"Copy Frame Number 50", "Copy Timecode 00:00:02.000", "Copy Frame Timecode 00:00:02:00"}));

    writable(vm.playback.currentTime).set(sec(7.25));  // playback moved on after the menu opened
    menu->actions()[1]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "00:00:07.250");
    // The frame number stays as the menu showed it: at 7.25 s it would be 181, yet 50 is copied.
    menu->actions()[0]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "50");
}

TEST_F(StatusStripTest, HintAndStatusLineFadeInAndOutWithoutStaleText) {
    auto* hint = strip.findChild<QLabel*>("gopHint");
    auto* line = strip.findChild<QWidget*>("statusLine");
    // Reads only the first label, which holds the whole message as long as no recognition phase
    // adds a count.
    auto lineText = [&] { return strip.findChild<QWidget*>("statusLine")->findChildren<QLabel*>().first()->text(); };

    writable(vm.source.transientGopHint).set(QStringLiteral("Keyframes every 2.0 s"));
    EXPECT_FALSE(hint->isHidden());
    EXPECT_EQ(hint->text(), "Keyframes every 2.0 s") << "the new text from the first frame";
    // No event loop has run since the write, so the fade must have begun within it.
    EXPECT_TRUE(isTranslucent(*hint));
    ASSERT_TRUE(settles(strip));
    EXPECT_FALSE(hint->isHidden());
    EXPECT_FALSE(isTranslucent(*hint)) << "no effect left once shown";

    writable(vm.source.transientGopHint).set(std::nullopt);
    EXPECT_FALSE(hint->isHidden()) << "fades out first";
    EXPECT_EQ(hint->text(), "Keyframes every 2.0 s") << "keeps its text while it fades";
    ASSERT_TRUE(settles(strip));
    EXPECT_TRUE(hint->isHidden());

    vm.showStatus(QStringLiteral("Exported 2 files"), std::chrono::hours(1));
    // Lets the line reach full strength, so the fade seen after the message is cleared can only be
    // the one going out.
    ASSERT_TRUE(settles(strip));
    writable(vm.presentation.statusMessage).set(std::nullopt);
    EXPECT_EQ(lineText(), "Exported 2 files");
    EXPECT_TRUE(isFading(strip));
    // A new message while the old one fades out shows at once and stays.
    vm.showStatus(QStringLiteral("Screenshot saved"), std::chrono::hours(1));
    EXPECT_EQ(lineText(), "Screenshot saved");
    // Waits past the time the interrupted fade-out would have ended: its end must no longer hide
    // the line.
    ASSERT_TRUE(settles(strip));
    EXPECT_FALSE(line->isHidden());
    EXPECT_FALSE(isTranslucent(*line));
    EXPECT_EQ(lineText(), "Screenshot saved");
}

TEST_F(StatusStripTest, NothingFadesWhileTheStripIsHidden) {
    auto* hint = strip.findChild<QLabel*>("gopHint");
    auto* line = strip.findChild<QWidget*>("statusLine");
    strip.hide();
    vm.showStatus(QStringLiteral("Exported 2 files"), std::chrono::hours(1));
    EXPECT_FALSE(isFading(strip));
    // The line is not on screen, as the strip is hidden, but its own flag says it will appear with
    // the strip.
    EXPECT_FALSE(line->isHidden());
    EXPECT_FALSE(isTranslucent(*line));
    writable(vm.presentation.statusMessage).set(std::nullopt);
    EXPECT_TRUE(line->isHidden());
    writable(vm.source.transientGopHint).set(QStringLiteral("Keyframes every 2.0 s"));
    EXPECT_FALSE(hint->isHidden());
    EXPECT_FALSE(isFading(strip));

    // Hiding the window halfway ends each fade where it was going.
    strip.show();
    // At this point the hint is shown and the line hidden, so the two writes start one fade out
    // and one fade in.
    writable(vm.source.transientGopHint).set(std::nullopt);
    writable(vm.presentation.statusMessage).set(QStringLiteral("Exporting…"));
    ASSERT_TRUE(isFading(strip));
    strip.hide();
    EXPECT_FALSE(isFading(strip));
    // Each fade jumps to its end: the hint, on its way out, is hidden, and the line, on its way
    // in, is left at full strength.
    EXPECT_TRUE(hint->isHidden());
    EXPECT_FALSE(line->isHidden());
    EXPECT_FALSE(isTranslucent(*line));
    strip.show();
    // Showing the strip again must not resume or replay the fades that were cut short.
    EXPECT_FALSE(isFading(strip));
}

TEST_F(StatusStripTest, UpdateButtonFadesWithTheUpdatesAvailability) {
    FakeUpdateStatus updates;
    // The strip is the parent and deletes the button, so it is not freed here.
    auto* button = new UpdateButton(updates, &strip);
    strip.updateButtonPlace()->addWidget(button);
    EXPECT_TRUE(button->isHidden());

    updates.setAvailable(true);
    EXPECT_FALSE(button->isHidden());
    EXPECT_TRUE(isTranslucent(*button));
    EXPECT_EQ(button->toolTip(), "Tessaly 2.1 is ready to install");
    ASSERT_TRUE(settles(strip));
    EXPECT_FALSE(isTranslucent(*button));

    updates.setAvailable(false);
    // As with the hint, the button is hidden only when its fade-out ends.
    EXPECT_FALSE(button->isHidden());
    ASSERT_TRUE(settles(strip));
    EXPECT_TRUE(button->isHidden());

    strip.hide();
    updates.setAvailable(true);
    EXPECT_FALSE(isFading(strip));
    EXPECT_FALSE(button->isHidden());
}
