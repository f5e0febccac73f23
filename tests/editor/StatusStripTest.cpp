#include "editor/StatusStrip.h"
#include "support/TrimViewModelTestAccess.h"

#include "core/TrimViewModel.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <gtest/gtest.h>

#include <memory>

using namespace tessaly;

namespace {

MediaTime sec(double seconds) { return MediaTime::fromSeconds(seconds, 600); }

class StatusStripTest : public ::testing::Test {
protected:
    void SetUp() override { strip.show(); }

    QString text(const char* name) const {
        auto* label = strip.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }
    bool shown(const char* name) const {
        auto* widget = strip.findChild<QWidget*>(QString::fromLatin1(name));
        return widget && !widget->isHidden();
    }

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
    EXPECT_EQ(text("timecode"), "00:00:01.999");
    EXPECT_EQ(strip.findChild<QLabel*>("timecode")->toolTip(),
              "Current frame timecode. Right-click to copy the elapsed time.");

    writable(vm.scan.scanReferenceTime).set(sec(2));
    EXPECT_FALSE(shown("referenceBadge"));
    writable(vm.scan.lastScanKind).set(TrimViewModel::ScanKind::silence);
    EXPECT_TRUE(shown("referenceBadge"));

    writable(vm.source.transientGopHint).set(QStringLiteral("Keyframes every 2.0 s"));
    EXPECT_EQ(text("gopHint"), "Keyframes every 2.0 s");
    EXPECT_TRUE(shown("gopHint"));
    EXPECT_TRUE(strip.updateButtonPlace()->isEmpty());

    vm.showStatus(QStringLiteral("Scanning similar shots…"), std::chrono::hours(1));
    writable(vm.scan.activeScanKind).set(TrimViewModel::ScanKind::similarShot);
    writable(vm.scan.recognitionPhaseProgress).set(0.5);
    writable(vm.scan.scanCandidateCount).set(3);
    EXPECT_TRUE(shown("statusLine"));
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
    std::unique_ptr<QMenu> menu(strip.makeTimecodeCopyMenu(nullptr));
    QStringList titles;
    for (QAction* action : menu->actions()) titles << action->text();
    EXPECT_EQ(titles,
              (QStringList{"Copy Frame Number 50", "Copy Timecode 00:00:02.000", "Copy Frame Timecode 00:00:02:00"}));

    writable(vm.playback.currentTime).set(sec(7.25));  // playback moved on after the menu opened
    menu->actions()[1]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "00:00:07.250");
    menu->actions()[0]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "50");
}
