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
    TrimSelection appended = editing.selection();
    appended.segments.push_back({.inPoint = range.start, .outPoint = range.end()});
    snapSegmentToKeyframes(appended, int(appended.segments.size()) - 1);
    // The step registered for the batch's first range restores the
    // selection from before the batch; later ranges join it while nothing
    // else has been done or undone since.
    const int position = editing.undoManager.stack().index();
    const bool joins = batchUndoStep_ && batchUndoStep_->batch == batch && batchUndoStep_->position == position &&
                       editing.undoManager.undoActionName() == actionName;
    applySelection(appended, joins ? std::nullopt : std::optional(actionName), editAnimation());
    batchUndoStep_ = BatchUndoStep{batch, editing.undoManager.stack().index()};
}

}  // namespace tessaly
