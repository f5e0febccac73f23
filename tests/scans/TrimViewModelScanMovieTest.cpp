#include "scans/ScanTestSupport.h"

#include "fixtures/ScanFixtures.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// The returning-shot clip (A 0-4 s, B, C, A again 10-14 s, D; 16 s) open
// with the playhead at 2 s, scanned by the real engines.
class TrimViewModelScanMovie : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        Preferences::shared().removeAll();
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile(QString::fromStdString(fixtures::returningShotClip(30).string())));
        writable(vm.source.duration).set(sec(16));
        TrimSelection s;
        s.videoDuration = sec(16);
        writable(vm.editing.selection).set(s);
        player->now = sec(2);
    }
    void TearDown() override { Preferences::shared().removeAll(); }
};

}  // namespace

TEST_F(TrimViewModelScanMovie, FindVisuallySimilarAddsTheReturningShotOneAtATime) {
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    vm.scanClock = [&] { return start; };
    std::vector<size_t> counts;
    QObject::connect(&vm.editing.selection, &ObservableBase::changed, [&] { counts.push_back(vm.editing.selection().segments.size()); });

    const QFuture<void> scan = vm.startScan(TrimViewModel::ScanKind::similarShot);
    vm.scanClock = [&] { return start.addSecs(3); };
    ASSERT_TRUE(finished(scan));

    EXPECT_EQ(counts, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(undoSteps(), 0);
    const auto found = spans();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(found[0].first, 0, 0.05);
    EXPECT_NEAR(found[0].second, 4, 0.05);
    // The match lands on the returning shot's first frame, where the
    // detector does not look for a cut, so the segment starts at the shot
    // before it.
    EXPECT_LE(found[1].first, 10);
    EXPECT_GE(found[1].first, 7 - 0.05);
    EXPECT_NEAR(found[1].second, 14, 0.05);
    ASSERT_TRUE(vm.scan.scanSummary());
    EXPECT_TRUE(vm.scan.scanSummary()->endsWith("Ref 00:00:02.000 · 2 segments")) << vm.scan.scanSummary()->toStdString();
    EXPECT_EQ(vm.presentation.statusMessage(), "Added 2 visually similar shots · took 3 sec");
    EXPECT_FALSE(vm.presentation.showError());
}

TEST_F(TrimViewModelScanMovie, FixedClipsStopAtBothEndsOfTheFile) {
    // 16 s clips: the first match's clip is cut at 0, the returning shot's
    // at the end of the file, and the two overlap into one segment.
    Preferences::shared().setValue(PreferenceKeys::ShotDetection::segmentMode, "fixedSegment");
    Preferences::shared().setValue(PreferenceKeys::ShotDetection::fixedSegmentDuration, 16);
    ASSERT_TRUE(finished(vm.startScan(TrimViewModel::ScanKind::similarShot)));
    EXPECT_EQ(spans(), (std::vector<Span>{{0, 16}}));
    EXPECT_EQ(vm.scan.scanSummary(), "Ref 00:00:02.000 · 2 segments");
}
