/*
 * Ends a content scan on request, closes the reference pickers and flashes a found face's box over
 * the preview. Canceling drops the tasks before it rewrites the scan state. The flash is a chain
 * of delayed steps that share one ticket of faceFlashDismissTask.
 */
#include "core/TrimViewModel.h"

#include "platform/media/TimeText.h"
#include "platform/system/MainThread.h"

namespace tessaly {

using namespace std::chrono_literals;

void TrimViewModel::cancelScan() {
    // With no scan active, a stray cancel must not replace the last summary or show a status.
    if (!scan.activeScanKind()) return;
    scanTask.drop();
    shotDetectionTimerTask.drop();
    // Work that still holds the old id no longer matches the current scan.
    scan.scanID.set(QUuid::createUuid());
    scan.activeScanKind.set(std::nullopt);
    scan.scanProgress.set(0.0);
    if (const auto& reference = scan.scanReferenceTime())
        scan.scanSummary.set(QStringLiteral("Ref ") + TimeText::timecode(*reference) + QStringLiteral(" · canceled"));
    else
        scan.scanSummary.set(QStringLiteral("Scan canceled"));
    scan.scanProcessStartDate.set(std::nullopt);
    showStatus(QStringLiteral("Scan canceled"), 3s);
}

void TrimViewModel::dismissFaceReferencePicker() {
    faces.faceReferenceOptions.set({});
    faces.selectedFaceReferenceOptionID.set(std::nullopt);
    faces.isFaceReferencePickerPresented.set(false);
}

// With keepCapture the picker closes but the captured reference stays available; the list and the
// choice are cleared either way.
void TrimViewModel::dismissObjectReferencePicker(bool keepCapture) {
    if (!keepCapture) objects.objectReferenceCapture.set(std::nullopt);
    objects.objectReferencePickList.set(std::nullopt);
    objects.selectedObjectDetectionID.set(std::nullopt);
    objects.isObjectReferencePickerPresented.set(false);
}

// An unusable time neither seeks nor flashes; a usable time without a box can still seek.
void TrimViewModel::flashFace(const MediaTime& time, const std::optional<QRectF>& faceBox, bool seekFirst) {
    if (seekFirst && time.isValid() && !time.isIndefinite())
        if (const auto& p = playback.player()) p->seek(time, MediaTime::zero(), MediaTime::zero());
    if (!time.isValid() || time.isIndefinite() || !faceBox) return;

    const auto ticket = faceFlashDismissTask.start();
    faces.faceFlashBox.set(faceBox);
    withAnimation(Animation{QEasingCurve::OutQuad, 150ms}, [&] { faces.faceFlashOpacity.set(1.0); });
    // The fade-out starts after 700 ms and takes 300 ms. The box is removed only after that second
    // wait, since clearing it earlier would cut the fade short.
    afterDelay(faceFlashDismissTask, ticket, this, 700, [this, ticket] {
        withAnimation(Animation{QEasingCurve::OutQuad, 300ms}, [&] { faces.faceFlashOpacity.set(0.0); });
        afterDelay(faceFlashDismissTask, ticket, this, 300, [this, ticket] {
            faces.faceFlashBox.set(std::nullopt);
            faceFlashDismissTask.finish(ticket);
        });
    });
}

void TrimViewModel::clearDetectedFaces() { faces.detectedFaces.set({}); }

bool TrimViewModel::segmentIDMatches(const TrimSegment& segment, const QUuid& id) const {
    assertMainThread();
    return segment.id == id;
}

}  // namespace tessaly
