// Dragging a segment's edge on the timeline: the edge follows the pointer
// live with the picture at the edge; the release snaps the segment, returns
// the playhead and records the whole drag as one undo step.

#include "core/TrimViewModel.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

// The edge is clamped to the file and stops short of the segment's other edge. A drag is a run of
// calls with isFinal false, then one with isFinal true, which commits it.
void TrimViewModel::moveSegmentEdge(const QUuid& id, SegmentEdge edge, double fraction, bool isFinal) {
    const MediaTime d = source.duration();
    if (!d.isValid() || d.isIndefinite()) return;
    const auto& segments = editing.selection().segments;
    auto it = std::find_if(segments.begin(), segments.end(), [&](const TrimSegment& s) { return segmentIDMatches(s, id); });
    if (it == segments.end()) return;
    // An index is kept because the segment is looked up afresh after the calls below.
    const size_t position = static_cast<size_t>(it - segments.begin());

    // Must come before the selection changes, since it stores the selection that undo goes back
    // to.
    beginEdgeDragPreview(id, edge);
    // std::clamp would let NaN through, so NaN is taken as the end of the file.
    const double f = std::isnan(fraction) ? 1.0 : std::clamp(fraction, 0.0, 1.0);
    const MediaTime t = MediaTime::fromSeconds(d.seconds() * f, 600);
    const TrimSegment& segment = editing.selection().segments[position];
    // With a segment of 2 to 8 s, an in point dragged to 8 s or beyond is refused and stays at its
    // last accepted time.
    const bool moves = edge == SegmentEdge::inPoint ? t < segment.outPoint : segment.inPoint < t;
    if (moves) {
        editing.selection.modify([&](TrimSelection& s) {
            if (edge == SegmentEdge::inPoint) s.segments[position].inPoint = t;
            else s.segments[position].outPoint = t;
        });
        if (const auto& p = playback.player()) {
            p->cancelPendingSeeks();
            p->seek(t, MediaTime::zero(), MediaTime::zero());
        }
    }
    if (isFinal) commitEdgeDrag(id);
}

void TrimViewModel::beginEdgeDragPreview(const QUuid& id, SegmentEdge edge) {
    if (const auto& state = editing.edgeDragPreviewState(); state && state->segmentID == id && state->edge == edge) return;
    cancelTimelineScrub();
    const auto& p = playback.player();
    const bool resume = p && p->timeControlStatus() == PlayerControl::TimeControlStatus::playing;
    // Both values are read before the pause and before the first seek, which would overwrite them.
    const MediaTime returnTime = p ? p->currentTime() : playback.currentTime();
    if (p) p->pause();
    editing.edgeDragPreviewState.set(EdgeDragPreviewState{id, edge, returnTime, resume, editing.selection()});
}

void TrimViewModel::commitEdgeDrag(const QUuid& id) {
    std::optional<TrimSelection> initial;
    // Copied here because finishEdgeDrag clears the preview state.
    if (const auto& state = editing.edgeDragPreviewState()) initial = state->initialSelection;
    const auto& segments = editing.selection().segments;
    auto it = std::find_if(segments.begin(), segments.end(), [&](const TrimSegment& s) { return segmentIDMatches(s, id); });
    if (it != segments.end()) snapSegmentInPlace(static_cast<int>(it - segments.begin()));
    finishEdgeDrag();
    // A drag that ends where it began leaves no undo step.
    if (!initial || editing.selection() == *initial) return;
    const QString name = QStringLiteral("Adjust Segment");
    editing.undoManager.registerUndo([this, previous = *initial, name] { restoreSelection(previous, name); });
    editing.undoManager.setActionName(name);
}

}  // namespace tessaly
