#include "core/TrimViewModel.h"

#include "platform/system/MainThread.h"
#include "platform/system/TimeText.h"

namespace tessaly {

using namespace std::chrono_literals;

void TrimViewModel::cancelScan() {
    if (!activeScanKind()) return;
    scanTask.drop();
    shotDetectionTimerTask.drop();
    scanID.set(QUuid::createUuid());
    activeScanKind.set(std::nullopt);
    scanProgress.set(0.0);
    if (const auto& reference = scanReferenceTime())
        scanSummary.set(QStringLiteral("Ref ") + TimeText::timecode(*reference) + QStringLiteral(" · canceled"));
    else
        scanSummary.set(QStringLiteral("Scan canceled"));
    scanProcessStartDate.set(std::nullopt);
    showStatus(QStringLiteral("Scan canceled"), 3s);
}

void TrimViewModel::dismissFaceReferencePicker() {
    faceReferenceOptions.set({});
    selectedFaceReferenceOptionID.set(std::nullopt);
    isFaceReferencePickerPresented.set(false);
}

void TrimViewModel::dismissObjectReferencePicker(bool keepCapture) {
    if (!keepCapture) objectReferenceCapture.set(std::nullopt);
    objectReferencePickList.set(std::nullopt);
    selectedObjectDetectionID.set(std::nullopt);
    isObjectReferencePickerPresented.set(false);
}

void TrimViewModel::flashFaceBox(const MediaTime& time, const std::optional<QRectF>& faceBox, bool seekFirst) {
    if (seekFirst && time.isValid() && !time.isIndefinite())
        if (const auto& p = player()) p->seek(time, MediaTime::zero(), MediaTime::zero());
    if (!time.isValid() || !faceBox) return;

    const auto ticket = faceFlashDismissTask.start();
    faceFlashBox.set(faceBox);
    withAnimation(Animation{QEasingCurve::OutQuad, 150ms}, [&] { faceFlashOpacity.set(1.0); });
    afterDelay(faceFlashDismissTask, ticket, this, 700, [this, ticket] {
        withAnimation(Animation{QEasingCurve::OutQuad, 300ms}, [&] { faceFlashOpacity.set(0.0); });
        afterDelay(faceFlashDismissTask, ticket, this, 300, [this, ticket] {
            faceFlashBox.set(std::nullopt);
            faceFlashDismissTask.finish(ticket);
        });
    });
}

bool TrimViewModel::segmentIDMatches(const TrimSegment& segment, const QUuid& id) const {
    assertMainThread();
    return segment.id == id;
}

}  // namespace tessaly
