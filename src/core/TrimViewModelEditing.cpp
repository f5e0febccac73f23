/*
 * Edits the segments of the selection and makes those edits undoable. Commands build a changed
 * copy, in most cases align it to keyframes, and hand it to applySelection, which stores it and
 * registers restoreSelection as the undo step. restoreSelection registers its own reverse, so a
 * step can go back and forth. snapSegmentInPlace writes straight to the stored selection instead,
 * because the edge drag that uses it records its own undo step. Undo, inverting, clearing and
 * replacing with kept ranges first end a live edge drag through finishEdgeDrag, which gives the
 * player back its earlier position.
 */
#include "core/TrimViewModel.h"

#include "platform/media/MediaAsset.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

const QString setSegmentName = QStringLiteral("Set Segment");

// effectiveInPoint and effectiveOutPoint prefer pending points to segments, so points left set
// here would hide the edges of the segment just made.
void clearPendingPoints(TrimSelection& selection) {
    selection.inPoint.reset();
    selection.outPoint.reset();
}

// The position of the segment `matches` picks, -1 when none: the first, or
// of several the one `preferred` puts before the others.
template <class Matches, class Preferred = std::nullptr_t>
int segmentWhere(const std::vector<TrimSegment>& segments, Matches matches, Preferred preferred = nullptr) {
    // With a preference the whole list is scanned and the best match so far is kept. For in points
    // 12, 5 and 9 and "smaller in point first" the result is 1.
    int found = -1;
    for (int i = 0; i < static_cast<int>(segments.size()); ++i) {
        if (!matches(segments[i])) continue;
        if constexpr (std::is_null_pointer_v<Preferred>) return i;
        else if (found < 0 || preferred(segments[i], segments[found])) found = i;
    }
    return found;
}

// Does not check the order of the times; callers make sure that start lies before end.
TrimSegment makeSegment(const MediaTime& start, const MediaTime& end) {
    TrimSegment segment;
    segment.inPoint = start;
    segment.outPoint = end;
    return segment;
}

}  // namespace

// The end of the file in seconds, handed to the snapping as its fallback. It is the later of the
// media's end and the duration, so 10.02 s and 10.00 s give 10.02; a time that is not finite gives
// no fallback.
std::optional<double> TrimViewModel::snapEndFallback() const {
    const auto& asset = source.asset();
    const double seconds = (asset ? maxTime(asset->mediaEnd(), source.duration()) : source.duration()).seconds();
    return std::isfinite(seconds) ? std::optional<double>(seconds) : std::nullopt;
}

// How close to a keyframe an in point is that keyframe's moment, as in the
// writer: the rounding of the times, never half a frame.
double TrimViewModel::startTolerance() const {
    const auto& asset = source.asset();
    const MediaTrack* video = asset ? asset->firstTrack(MediaType::video) : nullptr;
    // 25 frames per second give a frame length of 0.04 s. Without a video track or a known rate
    // the length passed on is 0, which also avoids a division by zero.
    const double rate = video ? video->nominalFrameRate.value_or(0) : 0;
    return StartKeyframeRule::tolerance(rate > 0 ? 1 / rate : 0);
}

// Without an action name the selection is stored but no undo step is recorded.
void TrimViewModel::applySelection(const TrimSelection& newSelection, const std::optional<QString>& actionName,
                                   const std::optional<Animation>& animation) {
    // Leaving here keeps edits that change nothing out of the undo list.
    if (newSelection == editing.selection()) return;
    TrimSelection previous = editing.selection();
    withAnimation(animation, [&] { editing.selection.set(newSelection); });
    if (!actionName) return;
    const QString name = *actionName;
    editing.undoManager.registerUndo([this, previous, name] { restoreSelection(previous, name); });
    editing.undoManager.setActionName(name);
}

void TrimViewModel::restoreSelection(const TrimSelection& target, const QString& actionName) {
    if (editing.selection() == target) return;
    TrimSelection current = editing.selection();
    finishEdgeDrag();
    TrimSelection restored = target;
    // The target may have been recorded with another duration, so the current one replaces it.
    restored.videoDuration = source.duration();
    withAnimation(editAnimation(), [&] { editing.selection.set(restored); });
    // The selection just replaced becomes the target of the next step, under the same name.
    editing.undoManager.registerUndo([this, current, actionName] { restoreSelection(current, actionName); });
    editing.undoManager.setActionName(actionName);
}

// Does nothing without a live drag, so commands may call it at any time. It leaves the selection
// alone and restores the playhead and, if the player was running before the drag, playback.
void TrimViewModel::finishEdgeDrag() {
    if (!editing.edgeDragPreviewState()) return;
    // A copy, as the stored state is cleared on the next line and its values are still needed.
    const EdgeDragPreviewState state = *editing.edgeDragPreviewState();
    editing.edgeDragPreviewState.set(std::nullopt);
    const double seconds = state.returnTime.seconds();
    if (!std::isfinite(seconds)) return;
    if (const auto& p = playback.player()) {
        p->cancelPendingSeeks();
        p->seek(MediaTime::fromSeconds(seconds, 600), MediaTime::zero(), MediaTime::zero());
    }
    if (state.resumePlayback && playback.player()) {
        // The player is still paused here, so this sets its default rate before play starts it.
        applyPlaybackRate(playback.player().get());
        playback.player()->play();
    }
}

// Stores a selection in which the segment at `position` got a new in or out
// point: that segment is re-aligned to keyframes and the edit is undoable.
void TrimViewModel::commitMarkedPoint(TrimSelection& copy, int position) {
    clearPendingPoints(copy);
    snapSegmentToKeyframes(copy, position);
    applySelection(copy, setSegmentName, editAnimation());
}

// With segments 10–20 and 30–40, before snapping: a playhead at 15 gives 15–20, at 5 stretches the
// first to 5–20, at 25 fills the gap with 25–30, and at 50 adds a segment from 50 to the end of
// the file.
void TrimViewModel::setInPoint() {
    if (!playback.player()) return;
    const MediaTime t = playback.currentTime();
    TrimSelection copy = editing.selection();
    auto& segments = copy.segments;
    // The out point does not count as inside, because an in point set there would leave an empty
    // segment.
    const int inside = segmentWhere(segments, [&](const TrimSegment& s) { return s.inPoint <= t && t < s.outPoint; });
    if (inside >= 0) {
        segments[inside].inPoint = t;
        return commitMarkedPoint(copy, inside);
    }
    const int next = segmentWhere(
        segments, [&](const TrimSegment& s) { return s.inPoint > t; },
        [](const TrimSegment& a, const TrimSegment& b) { return a.inPoint < b.inPoint; });
    if (next < 0) {
        addSegment(TimeRange::fromStartEnd(t, source.duration()), setSegmentName);
        return;
    }
    if (segmentWhere(segments, [&](const TrimSegment& s) { return s.inPoint < t; }) < 0) {
        segments[next].inPoint = t;
        return commitMarkedPoint(copy, next);
    }
    addSegment(TimeRange::fromStartEnd(t, segments[next].inPoint), setSegmentName);
}

// The mirror of setInPoint. With segments 10–20 and 30–40, before snapping: a playhead at 15 gives
// 10–15, at 5 adds 0–5, at 25 adds 20–25, and at 50 stretches the last to 30–50.
void TrimViewModel::setOutPoint() {
    if (!playback.player()) return;
    const MediaTime t = playback.currentTime();
    TrimSelection copy = editing.selection();
    auto& segments = copy.segments;
    const int inside = segmentWhere(segments, [&](const TrimSegment& s) { return s.inPoint <= t && t <= s.outPoint; });
    if (inside >= 0) {
        // On the in point itself the segment would become empty, so nothing changes.
        if (!(segments[inside].inPoint < t)) return;
        segments[inside].outPoint = t;
        return commitMarkedPoint(copy, inside);
    }
    const int previous = segmentWhere(
        segments, [&](const TrimSegment& s) { return s.outPoint < t; },
        [](const TrimSegment& a, const TrimSegment& b) { return a.outPoint > b.outPoint; });
    if (previous < 0) {
        addSegment(TimeRange::fromStartEnd(MediaTime::zero(), t), setSegmentName);
        return;
    }
    if (segmentWhere(segments, [&](const TrimSegment& s) { return s.outPoint > t; }) < 0) {
        segments[previous].outPoint = t;
        return commitMarkedPoint(copy, previous);
    }
    addSegment(TimeRange::fromStartEnd(segments[previous].outPoint, t), setSegmentName);
}

// Returns false when the range is refused. True means it was accepted, even if the result equals
// the current selection.
bool TrimViewModel::addSegment(const TimeRange& range, const QString& actionName) {
    MediaTime start = range.start;
    MediaTime end = range.end();
    // An unknown or unbounded end (no duration yet) must not become a segment.
    if (!start.isNumeric() || !end.isNumeric() || !(start < end)) return false;

    TrimSelection copy = editing.selection();
    std::vector<int> merged;
    for (int i = 0; i < static_cast<int>(copy.segments.size()); ++i) {
        const auto& segment = copy.segments[i];
        // The range grows as it absorbs segments, while segments that merely touch stay apart.
        // Adding 8–25 to 0–10, 20–30 and 30–40 gives 0–30 and 30–40.
        if (segment.inPoint < end && start < segment.outPoint) {
            start = minTime(start, segment.inPoint);
            end = maxTime(end, segment.outPoint);
            merged.push_back(i);
        }
    }
    // Erasing from the highest position down keeps the remaining positions valid.
    sortPositionsDescending(merged);
    for (int position : merged) copy.segments.erase(copy.segments.begin() + position);
    copy.segments.push_back(makeSegment(start, end));
    sortSegmentsByInPoint(copy.segments);
    clearPendingPoints(copy);
    alignSelectionToKeyframes(copy);
    applySelection(copy, actionName, editAnimation());
    return true;
}

void TrimViewModel::invertSelection() {
    finishEdgeDrag();
    if (!hasValidDuration()) return;
    TrimSelection inverted;
    inverted.videoDuration = source.duration();
    inverted.segments = invertedSegments(editing.selection(), source.duration());
    alignSelectionToKeyframes(inverted);
    applySelection(inverted, QStringLiteral("Invert Selection"), editAnimation());
}

void TrimViewModel::deleteSegments(std::span<const QUuid> ids) {
    // The set drops repeated ids, so the same id given twice is still named as one deletion.
    const QSet<QUuid> idSet(ids.begin(), ids.end());
    if (idSet.isEmpty()) return;
    TrimSelection copy = editing.selection();
    removeSegmentsWithIDs(copy.segments, idSet);
    applySelection(copy, idSet.size() == 1 ? QStringLiteral("Delete Segment") : QStringLiteral("Delete Segments"));
}

void TrimViewModel::clearSegments() {
    finishEdgeDrag();
    // Starting from a new selection drops pending points along with the segments.
    TrimSelection cleared;
    cleared.videoDuration = source.duration();
    applySelection(cleared, QStringLiteral("Clear Segments"));
}

// Empty or reversed ranges are dropped and the rest sorted, but overlaps are not merged here. If
// no range is left, the selection ends up without segments, unlike with detected shots.
void TrimViewModel::replaceSegmentsWithKeptRanges(std::span<const TimeRange> ranges, const QString& actionName) {
    finishEdgeDrag();
    std::vector<TimeRange> kept;
    for (const auto& range : ranges)
        if (range.start < range.end()) kept.push_back(range);
    TrimSelection::sortTimeRangesByStart(kept);
    TrimSelection replaced;
    replaced.videoDuration = source.duration();
    for (const auto& range : kept) replaced.segments.push_back(makeSegment(range.start, range.end()));
    alignSelectionToKeyframes(replaced);
    applySelection(replaced, actionName, editAnimation());
}

void TrimViewModel::replaceSegmentsWithDetectedShots(std::span<const TimeRange> ranges) {
    // Every segment must start before it ends: empty or reversed shots are
    // dropped, and when none is left the segments stay.
    TrimSelection replaced;
    replaced.videoDuration = editing.selection().videoDuration;
    for (const auto& range : ranges)
        if (range.start < range.end()) replaced.segments.push_back(makeSegment(range.start, range.end()));
    if (replaced.segments.empty()) return;
    alignSelectionToKeyframes(replaced);
    applySelection(replaced, QStringLiteral("Detect All Shots"), editAnimation());
}

void TrimViewModel::snapSegmentToKeyframes(TrimSelection& target, int position) const {
    // Without keyframes, as for an audio file, the times stay exactly as set.
    if (source.keyframeTimes().empty() || position < 0 || position >= static_cast<int>(target.segments.size())) return;
    target.segments[position].snapToKeyframes(source.keyframeTimes(), snapEndFallback(), startTolerance());
}

void TrimViewModel::alignSelectionToKeyframes(TrimSelection& target) const {
    if (source.keyframeTimes().empty() || target.segments.empty()) return;
    // The same for the whole file, so both are worked out once before the loop.
    const auto fallback = snapEndFallback();
    const double tolerance = startTolerance();
    for (auto& segment : target.segments) segment.snapToKeyframes(source.keyframeTimes(), fallback, tolerance);
}

// Records no undo step; commitEdgeDrag does that by comparing with the selection from before the
// drag.
void TrimViewModel::snapSegmentInPlace(int position) {
    editing.selection.modify([&](TrimSelection& stored) { snapSegmentToKeyframes(stored, position); });
}

bool TrimViewModel::hasValidDuration() const {
    const MediaTime& d = source.duration();
    return d.isValid() && !d.isIndefinite() && d > MediaTime::zero();
}

std::optional<MediaTime> TrimViewModel::effectiveInPoint() const {
    const TrimSelection& s = editing.selection();
    if (s.inPoint) return s.inPoint;
    // The earliest in point is searched for, so the segments need not be sorted.
    const TrimSegment* first = nullptr;
    for (const auto& segment : s.segments)
        if (!first || segment.inPoint < first->inPoint) first = &segment;
    return first ? std::optional<MediaTime>(first->inPoint) : std::nullopt;
}

std::optional<MediaTime> TrimViewModel::effectiveOutPoint() const {
    const TrimSelection& s = editing.selection();
    if (s.outPoint) return s.outPoint;
    // A pending in point without an out point runs to the end of the video: in a 60 s file the
    // result is 60 s, even if the segments end at 20 s.
    if (s.inPoint && s.videoDuration > MediaTime::zero()) return s.videoDuration;
    const TrimSegment* last = nullptr;
    for (const auto& segment : s.segments)
        if (!last || segment.outPoint > last->outPoint) last = &segment;
    return last ? std::optional<MediaTime>(last->outPoint) : std::nullopt;
}

std::optional<QUuid> TrimViewModel::segmentAtPlayhead() const {
    const MediaTime t = playback.currentTime();
    // Both ends count, so where 0–10 and 10–20 meet at 10 the one listed first is returned.
    for (const auto& segment : editing.selection().segments)
        if (segment.inPoint <= t && t <= segment.outPoint) return segment.id;
    return std::nullopt;
}

// Falls back to the length of the whole file when there are no segments or their total is not
// known.
MediaTime TrimViewModel::selectedDuration() const {
    if (!editing.selection().segments.empty())
        if (auto total = editing.selection().totalDuration()) return *total;
    return source.duration();
}

QString TrimViewModel::undoMenuTitle() const { return editing.undoManager.undoMenuItemTitle(); }

QString TrimViewModel::redoMenuTitle() const { return editing.undoManager.redoMenuItemTitle(); }

}  // namespace tessaly
