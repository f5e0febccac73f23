#include "core/TrimViewModelTestSupport.h"
#include "support/TrimViewModelTestAccess.h"

#include <QSignalSpy>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

class TrimViewModelScanState : public ViewModelTest {};

}  // namespace

TEST_F(TrimViewModelScanState, CancelScanResetsARunningScan) {
    struct Case {
        const char* name;
        std::optional<MediaTime> reference;
        const char* summary;
    };
    for (const auto& c : {Case{"without reference", std::nullopt, "Scan canceled"},
                          Case{"with reference", sec(61.5), "Ref 00:01:01.500 \u00b7 canceled"}}) {
        SCOPED_TRACE(c.name);
        const auto scan = internals(vm).scanTask().start();
        const auto timer = internals(vm).shotDetectionTimerTask().start();
        writable(vm.activeScanKind).set(TrimViewModel::ScanKind::similarShot);
        writable(vm.scanProgress).set(0.4);
        writable(vm.scanReferenceTime).set(c.reference);
        writable(vm.scanProcessStartDate).set(QDateTime::currentDateTime());
        const QUuid oldID = vm.scanID();

        vm.cancelScan();

        EXPECT_TRUE(scan.stop().stop_requested());
        EXPECT_TRUE(timer.stop().stop_requested());
        EXPECT_FALSE(internals(vm).scanTask().isActive());
        EXPECT_NE(vm.scanID(), oldID);
        EXPECT_EQ(vm.activeScanKind(), std::nullopt);
        EXPECT_EQ(vm.scanProgress(), 0.0);
        EXPECT_EQ(vm.scanSummary(), QString::fromUtf8(c.summary));
        EXPECT_EQ(vm.scanProcessStartDate(), std::nullopt);
        EXPECT_EQ(vm.statusMessage(), "Scan canceled");
    }
}

TEST_F(TrimViewModelScanState, CancelScanLeavesShotDetectionAlone) {
    const auto detection = internals(vm).shotDetectionTask().start();
    writable(vm.isDetectingShot).set(true);
    const QUuid id = vm.scanID();
    vm.cancelScan();
    EXPECT_FALSE(detection.stop().stop_requested());
    EXPECT_EQ(vm.scanID(), id);
    EXPECT_EQ(vm.statusMessage(), std::nullopt);
}

TEST_F(TrimViewModelScanState, TeardownDuringAScanCancelsIt) {
    writable(vm.activeScanKind).set(TrimViewModel::ScanKind::speech);
    const QUuid id = vm.scanID();
    vm.teardown();
    EXPECT_NE(vm.scanID(), id);
    EXPECT_EQ(vm.statusMessage(), "Scan canceled");
}

TEST_F(TrimViewModelScanState, FlashFaceBoxSeeksShowsAndFades) {
    vm.flashFaceBox(MediaTime::invalid(), QRectF(0, 0, 1, 1), true);
    EXPECT_TRUE(player->calls.isEmpty());
    EXPECT_EQ(vm.faceFlashBox(), std::nullopt);

    vm.flashFaceBox(sec(2), std::nullopt, true);
    EXPECT_EQ(player->calls, QStringList{"seek 2 tol 0/0"});
    EXPECT_EQ(vm.faceFlashBox(), std::nullopt);

    const QRectF box(0.1, 0.2, 0.3, 0.4);
    vm.flashFaceBox(sec(3), box, false);
    EXPECT_EQ(player->calls.size(), 1);
    EXPECT_EQ(vm.faceFlashBox(), box);
    EXPECT_EQ(vm.faceFlashOpacity(), 1.0);

    QSignalSpy boxNotices(&vm.faceFlashBox, &ObservableBase::changed);
    ASSERT_TRUE(boxNotices.wait(10000));
    EXPECT_EQ(vm.faceFlashBox(), std::nullopt);
    EXPECT_EQ(vm.faceFlashOpacity(), 0.0);
    EXPECT_FALSE(internals(vm).faceFlashDismissTask().isActive());
}

TEST_F(TrimViewModelScanState, PickerDismissals) {
    QSignalSpy options(&vm.faceReferenceOptions, &ObservableBase::changed);
    QSignalSpy facePicker(&vm.isFaceReferencePickerPresented, &ObservableBase::changed);
    vm.dismissFaceReferencePicker();  // already empty and hidden
    EXPECT_EQ(options.count(), 1);
    EXPECT_EQ(facePicker.count(), 0);

    writable(vm.faceReferenceOptions).set({TrimViewModel::FaceReferenceOption{}});
    writable(vm.selectedFaceReferenceOptionID).set(0);
    writable(vm.isFaceReferencePickerPresented).set(true);
    vm.dismissFaceReferencePicker();
    EXPECT_TRUE(vm.faceReferenceOptions().empty());
    EXPECT_EQ(vm.selectedFaceReferenceOptionID(), std::nullopt);
    EXPECT_FALSE(vm.isFaceReferencePickerPresented());

    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        writable(vm.objectReferenceCapture).set(ObjectScanner::CapturedObjectReference{});
        writable(vm.objectReferencePickList).set(std::vector<ObjectScanner::DetectedObject>(2));
        writable(vm.selectedObjectDetectionID).set(QUuid::createUuid());
        writable(vm.isObjectReferencePickerPresented).set(true);
        vm.dismissObjectReferencePicker(keep);
        EXPECT_EQ(vm.objectReferenceCapture().has_value(), keep);
        EXPECT_FALSE(vm.objectReferencePickList());
        EXPECT_EQ(vm.selectedObjectDetectionID(), std::nullopt);
        EXPECT_FALSE(vm.isObjectReferencePickerPresented());
    }
}
