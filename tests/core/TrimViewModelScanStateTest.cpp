/*
 * Checks how the view model's scan, face-flash and picker state goes back to rest. The tests force
 * observables and tasks into a busy state through writable and internals, make a public call, then
 * read back the observables, the stop tokens and the calls the fake player recorded. A scan counts
 * as running once activeScanKind is set, and the cancel and teardown tests rest on that.
 */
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
        // The handles are kept so that their stop tokens can still be read after the cancel.
        const auto scan = internals(vm).scanTask().start();
        const auto timer = internals(vm).shotDetectionTimerTask().start();
        writable(vm.scan.activeScanKind).set(TrimViewModel::ScanKind::similarShot);
        // The values set here differ from their reset values, so a field that cancelScan skipped
        // would show. The second pass reuses the same view model and has to set them again.
        writable(vm.scan.scanProgress).set(0.4);
        writable(vm.scan.scanReferenceTime).set(c.reference);
        writable(vm.scan.scanProcessStartDate).set(QDateTime::currentDateTime());
        const QUuid oldID = vm.scan.scanID();

        vm.cancelScan();

        EXPECT_TRUE(scan.stop().stop_requested());
        EXPECT_TRUE(timer.stop().stop_requested());
        EXPECT_FALSE(internals(vm).scanTask().isActive());
        // Work that remembered the old ID no longer matches the current one.
        EXPECT_NE(vm.scan.scanID(), oldID);
        EXPECT_EQ(vm.scan.activeScanKind(), std::nullopt);
        EXPECT_EQ(vm.scan.scanProgress(), 0.0);
        // 61.5 s appears as 00:01:01.500 in the summary, while the status message is the same in
        // both passes.
        EXPECT_EQ(vm.scan.scanSummary(), QString::fromUtf8(c.summary));
        EXPECT_EQ(vm.scan.scanProcessStartDate(), std::nullopt);
        EXPECT_EQ(vm.presentation.statusMessage(), "Scan canceled");
    }
}

TEST_F(TrimViewModelScanState, CancelScanLeavesShotDetectionAlone) {
    const auto detection = internals(vm).shotDetectionTask().start();
    // activeScanKind stays unset, so there is no scan to cancel and the token, the ID and the
    // status must be left as they are.
    writable(vm.scan.isDetectingShot).set(true);
    const QUuid id = vm.scan.scanID();
    vm.cancelScan();
    EXPECT_FALSE(detection.stop().stop_requested());
    EXPECT_EQ(vm.scan.scanID(), id);
    EXPECT_EQ(vm.presentation.statusMessage(), std::nullopt);
}

TEST_F(TrimViewModelScanState, TeardownDuringAScanCancelsIt) {
    // No task is started: the active kind alone makes teardown cancel.
    writable(vm.scan.activeScanKind).set(TrimViewModel::ScanKind::speech);
    const QUuid id = vm.scan.scanID();
    vm.teardown();
    EXPECT_NE(vm.scan.scanID(), id);
    EXPECT_EQ(vm.presentation.statusMessage(), "Scan canceled");
}

TEST_F(TrimViewModelScanState, FlashFaceBoxSeeksShowsAndFades) {
    // An invalid or indefinite time neither seeks nor flashes.
    for (const MediaTime& time : {MediaTime::invalid(), MediaTime::indefinite()}) {
        vm.flashFace(time, QRectF(0, 0, 1, 1), true);
        EXPECT_TRUE(player->calls.isEmpty());
        EXPECT_EQ(vm.faces.faceFlashBox(), std::nullopt);
    }

    vm.flashFace(sec(2), std::nullopt, true);
    // Without a box the call still seeks, with zero tolerance on both sides, but flashes nothing.
    EXPECT_EQ(player->calls, QStringList{"seek 2 tol 0/0"});
    EXPECT_EQ(vm.faces.faceFlashBox(), std::nullopt);

    const QRectF box(0.1, 0.2, 0.3, 0.4);
    vm.flashFace(sec(3), box, false);
    // The count stays at 1 because the last argument, false, turns the seek off.
    EXPECT_EQ(player->calls.size(), 1);
    EXPECT_EQ(vm.faces.faceFlashBox(), box);
    EXPECT_EQ(vm.faces.faceFlashOpacity(), 1.0);

    // The spy is attached after the box appeared, so the first notice it can catch is the one that
    // clears it.
    QSignalSpy boxNotices(&vm.faces.faceFlashBox, &ObservableBase::changed);
    ASSERT_TRUE(boxNotices.wait(10000));
    EXPECT_EQ(vm.faces.faceFlashBox(), std::nullopt);
    EXPECT_EQ(vm.faces.faceFlashOpacity(), 0.0);
    EXPECT_FALSE(internals(vm).faceFlashDismissTask().isActive());
}

TEST_F(TrimViewModelScanState, PickerDismissals) {
    QSignalSpy options(&vm.faces.faceReferenceOptions, &ObservableBase::changed);
    QSignalSpy facePicker(&vm.faces.isFaceReferencePickerPresented, &ObservableBase::changed);
    vm.dismissFaceReferencePicker();  // already empty and hidden
    // Storing an empty list over an empty one still notifies; the unchanged flag stays silent.
    EXPECT_EQ(options.count(), 1);
    EXPECT_EQ(facePicker.count(), 0);

    writable(vm.faces.faceReferenceOptions).set({TrimViewModel::FaceReferenceOption{}});
    writable(vm.faces.selectedFaceReferenceOptionID).set(0);
    writable(vm.faces.isFaceReferencePickerPresented).set(true);
    vm.dismissFaceReferencePicker();
    EXPECT_TRUE(vm.faces.faceReferenceOptions().empty());
    EXPECT_EQ(vm.faces.selectedFaceReferenceOptionID(), std::nullopt);
    EXPECT_FALSE(vm.faces.isFaceReferencePickerPresented());

    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        // Filled again in each pass, since the dismissal before has cleared these fields. The
        // capture is the one that keep decides about.
        writable(vm.objects.objectReferenceCapture).set(ObjectScanner::CapturedObjectReference{});
        writable(vm.objects.objectReferencePickList).set(std::vector<ObjectScanner::DetectedObject>(2));
        writable(vm.objects.selectedObjectDetectionID).set(QUuid::createUuid());
        writable(vm.objects.isObjectReferencePickerPresented).set(true);
        vm.dismissObjectReferencePicker(keep);
        EXPECT_EQ(vm.objects.objectReferenceCapture().has_value(), keep);
        // The list becomes absent, which is not the same as present but empty.
        EXPECT_FALSE(vm.objects.objectReferencePickList());
        EXPECT_EQ(vm.objects.selectedObjectDetectionID(), std::nullopt);
        EXPECT_FALSE(vm.objects.isObjectReferencePickerPresented());
    }
}
