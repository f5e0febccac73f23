#include "core/TrimViewModel.h"

#include "pipeline/Candidate.h"
#include "scans/ScanSegmentRules.h"

namespace tessaly {

void TrimViewModel::applyDetectedSegment(const Candidate& candidate, const TimeRange& range, int detectedCount,
                                         const QUuid& id, const MediaTime& effectiveReference) {
    if (!isCurrentScan(id)) return;
    mergeDetectedRanges(range, candidate.time, std::nullopt);
    scan.scanDetectedSegmentCount.set(detectedCount);
    refreshScanSummary(scan.scanReferenceTime().value_or(effectiveReference));
    if (scan.activeScanKind() == ScanKind::similarFace) {
        flashFace(candidate.time, candidate.faceBoundingBox, true);
        insertDetectedFaceEntry(candidate);
    }
}

bool TrimViewModel::mergeDetectedRanges(const TimeRange& range, const MediaTime& anchorTime,
                                        const std::optional<QString>& actionName) {
    // Only an undoable merge may replace the segment around the anchor: a
    // scan's merge cannot be undone, so it keeps the user's bounds.
    const auto containing =
        actionName ? ScanSegmentRules::ContainingSegment::replace : ScanSegmentRules::ContainingSegment::merge;
    auto segments = ScanSegmentRules::mergeDetectedRange(editing.selection().segments, range, anchorTime, containing);
    if (!segments) return false;
    TrimSelection merged;
    merged.videoDuration = editing.selection().videoDuration;
    merged.segments = std::move(*segments);
    alignSelectionToKeyframes(merged);
    applySelection(merged, actionName, editAnimation());
    return true;
}

void TrimViewModel::appendFoundRange(const TimeRange& range, const QString& actionName, quint64 batch) {
    // Merged as a scan in this window merges, the user's bounds kept: a
    // batch's range never repeats footage a segment already holds.
    auto segments = ScanSegmentRules::mergeDetectedRange(editing.selection().segments, range, range.start,
                                                         ScanSegmentRules::ContainingSegment::merge);
    if (!segments || *segments == editing.selection().segments) return;
    TrimSelection merged;
    merged.videoDuration = editing.selection().videoDuration;
    merged.segments = std::move(*segments);
    alignSelectionToKeyframes(merged);
    // The step registered for the batch's first range restores the
    // selection from before the batch; later ranges join it while nothing
    // else has been done or undone since.
    const int position = editing.undoManager.stack().index();
    const bool joins = batchUndoStep_ && batchUndoStep_->batch == batch && batchUndoStep_->position == position &&
                       editing.undoManager.undoActionName() == actionName;
    applySelection(merged, joins ? std::nullopt : std::optional(actionName), editAnimation());
    batchUndoStep_ = BatchUndoStep{batch, editing.undoManager.stack().index()};
}

}  // namespace tessaly
