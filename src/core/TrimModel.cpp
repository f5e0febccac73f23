/*
 * Computes the time ranges of a trim selection from its segments and the pending in and out
 * points. Segments can be snapped to keyframes, which sets resolved ends beside the marked ones;
 * the range functions then use either set. Ranges can also be joined, totalled or inverted into
 * the gaps between them. Comparisons of media times go through one helper, and the merging steps
 * depend on ranges being sorted by start first.
 */
#include "core/TrimModel.h"

#include "platform/media/StartKeyframeRule.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

bool before(const MediaTime& a, const MediaTime& b) { return MediaTime::compare(a, b) < 0; }

// The end of the pending range, when it makes one.
std::optional<TimeRange> pendingRange(const TrimSelection& selection) {
    if (!selection.inPoint) return std::nullopt;
    std::optional<MediaTime> end = selection.outPoint;
    // An in point alone runs to the end of the video when its length is known: in 4 of a 10 s
    // video gives 4 to 10. An out point at or before the in point gives no range.
    if (!end && selection.videoDuration > MediaTime::zero()) end = selection.videoDuration;
    if (!end || !before(*selection.inPoint, *end)) return std::nullopt;
    return TimeRange::fromStartEnd(*selection.inPoint, *end);
}

// The pending range has no resolved ends, so it goes in as marked in both modes. Each segment end
// falls back to its marked time on its own. After the sort, the result need not follow the order
// of the segments.
std::vector<TimeRange> rangesWith(const TrimSelection& selection, bool resolved) {
    std::vector<TimeRange> ranges;
    ranges.reserve(selection.segments.size() + 1);
    for (const TrimSegment& s : selection.segments) {
        MediaTime start = resolved ? s.resolvedInPoint.value_or(s.inPoint) : s.inPoint;
        MediaTime end = resolved ? s.resolvedOutPoint.value_or(s.outPoint) : s.outPoint;
        ranges.push_back(TimeRange::fromStartEnd(start, end));
    }
    if (auto pending = pendingRange(selection)) ranges.push_back(*pending);
    TrimSelection::sortTimeRangesByStart(ranges);
    return ranges;
}

}  // namespace

// The keyframes must be ascending, since the searches halve the list. With 0, 2 and 4, a segment
// from 2.5 to 3.1 widens to 2 to 4, provided the start tolerance does not reach a later keyframe.
void TrimSegment::snapToKeyframes(std::span<const double> keyframes, std::optional<double> endFallback,
                                  double startTolerance) {
    if (keyframes.empty()) return;
    double in = inPoint.seconds();
    double out = outPoint.seconds();
    double start =
        lastKeyframeAtOrBefore(keyframes, StartKeyframeRule::reach(in, startTolerance)).value_or(keyframes.front());
    double end = firstKeyframeAtOrAfter(keyframes, out).value_or(endFallback.value_or(out));
    int32_t timescale = inPoint.timescale > 0 ? inPoint.timescale : 600;
    MediaTime resolvedStart = MediaTime::fromSeconds(start, timescale);
    MediaTime resolvedEnd = MediaTime::fromSeconds(end, timescale);

    // A segment lying wholly before the first keyframe would resolve to an
    // empty or backwards range, and a lossless export would drop it. Extend the
    // end to the next keyframe that lands after the start, else the fallback.
    if (!before(resolvedStart, resolvedEnd)) {
        std::optional<MediaTime> extended;
        auto next = std::upper_bound(keyframes.begin(), keyframes.end(), start);
        // Different keyframe seconds can round to the same tick, so each candidate is compared
        // after conversion. With keyframes 5 and 7, a segment from 1 to 3 first resolves to 5 to
        // 5; this loop makes it 5 to 7.
        for (; next != keyframes.end() && !extended; ++next) {
            MediaTime candidate = MediaTime::fromSeconds(*next, timescale);
            if (before(resolvedStart, candidate)) extended = candidate;
        }
        if (!extended && endFallback) {
            MediaTime candidate = MediaTime::fromSeconds(*endFallback, timescale);
            if (before(resolvedStart, candidate)) extended = candidate;
        }
        if (!extended) {
            // Nothing after the start is known: leave the segment unaligned so
            // that its marked range is exported rather than an empty one.
            resolvedInPoint.reset();
            resolvedOutPoint.reset();
            return;
        }
        resolvedEnd = *extended;
    }
    resolvedInPoint = resolvedStart;
    resolvedOutPoint = resolvedEnd;
}

std::vector<TimeRange> TrimSelection::timeRanges() const { return rangesWith(*this, false); }

std::vector<TimeRange> TrimSelection::resolvedTimeRanges() const { return rangesWith(*this, true); }

std::vector<TimeRange> TrimSelection::joinedResolvedTimeRanges() const {
    std::vector<WidenedRange> ranges;
    for (const TrimSegment& s : segments) {
        ranges.push_back({TimeRange::fromStartEnd(s.inPoint, s.outPoint),
                          TimeRange::fromStartEnd(s.resolvedInPoint.value_or(s.inPoint),
                                                  s.resolvedOutPoint.value_or(s.outPoint))});
    }
    if (auto pending = pendingRange(*this)) ranges.push_back({*pending, *pending});
    return joinWidenedRanges(std::move(ranges));
}

// Joins neighbours only when both their widened and their marked ranges touch or overlap. With
// keyframes 0, 4 and 8, marks 1 to 5 and 5 to 7 widen to 0 to 8 and 4 to 8 and become one range.
// Marks 1 to 3 and 5 to 6 widen to 0 to 4 and 4 to 8, but stay two because the user left a gap
// between them.
std::vector<TimeRange> joinWidenedRanges(std::vector<WidenedRange> ranges) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const WidenedRange& a, const WidenedRange& b) { return before(a.marked.start, b.marked.start); });
    std::vector<TimeRange> joined;
    MediaTime markedEnd = MediaTime::zero();  // of the range being built
    for (const WidenedRange& r : ranges) {
        const bool joins = !joined.empty() && !before(joined.back().end(), r.widened.start) &&
                           !before(r.marked.start, markedEnd);
        if (joins) {
            // The later end is kept for a range lying inside the current one: 0 to 10 followed by
            // 2 to 4 stays 0 to 10.
            joined.back() = TimeRange::fromStartEnd(minTime(joined.back().start, r.widened.start),
                                                    maxTime(joined.back().end(), r.widened.end()));
            markedEnd = maxTime(markedEnd, r.marked.end());
        } else {
            joined.push_back(r.widened);
            markedEnd = r.marked.end();
        }
    }
    return joined;
}

double totalSeconds(const std::vector<TimeRange>& ranges) {
    double total = 0;
    for (const TimeRange& r : ranges) total += r.duration.seconds();
    return total;
}

// Overlaps count twice: 0 to 4 and 2 to 6 give 8 s. The pending range is included.
std::optional<MediaTime> TrimSelection::totalDuration() const {
    std::vector<TimeRange> ranges = timeRanges();
    if (ranges.empty()) return std::nullopt;
    MediaTime total = MediaTime::zero();
    for (const TimeRange& r : ranges) total += r.duration;
    return total;
}

void TrimSelection::sortTimeRangesByStart(std::vector<TimeRange>& ranges) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const TimeRange& a, const TimeRange& b) { return before(a.start, b.start); });
}

void sortSegmentsByInPoint(std::vector<TrimSegment>& segments) {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const TrimSegment& a, const TrimSegment& b) { return before(a.inPoint, b.inPoint); });
}

void sortTimesAscending(std::vector<MediaTime>& times) { std::stable_sort(times.begin(), times.end(), before); }

void sortPositionsDescending(std::vector<int>& positions) {
    std::stable_sort(positions.begin(), positions.end(), std::greater<int>());
}

// Written out rather than std::upper_bound so that a NaN time takes the
// documented path: it never passes `t >= keyframe`, so nothing is found.
std::optional<double> lastKeyframeAtOrBefore(std::span<const double> keyframes, double t) {
    // Keyframes below lo are at or before t, and those from hi on are not. For t = 3 in 0, 2, 4
    // the loop ends with lo = 2, so the answer is the entry before it, 2.
    size_t lo = 0, hi = keyframes.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (t >= keyframes[mid]) lo = mid + 1;
        else hi = mid;
    }
    if (lo > 0) return keyframes[lo - 1];
    return std::nullopt;
}

// A NaN time never passes `t > keyframe`, so it finds the first keyframe.
std::optional<double> firstKeyframeAtOrAfter(std::span<const double> keyframes, double t) {
    // Here lo ends on the first keyframe not before t. An exact hit counts: t = 2 in 0, 2, 4 gives
    // 2.
    size_t lo = 0, hi = keyframes.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (t > keyframes[mid]) lo = mid + 1;
        else hi = mid;
    }
    if (lo < keyframes.size()) return keyframes[lo];
    return std::nullopt;
}

void removeSegmentsWithIDs(std::vector<TrimSegment>& segments, const QSet<QUuid>& ids) {
    if (ids.isEmpty()) return;
    std::erase_if(segments, [&](const TrimSegment& s) { return ids.contains(s.id); });
}

// Works on the marked ranges, not the resolved ones. For a duration of 10, ranges 2 to 4, 3 to 5
// and 8 to 12 are clipped and merged into 2 to 5 and 8 to 10, which leaves the gaps 0 to 2 and 5
// to 8. An empty selection gives one segment over the whole duration.
std::vector<TrimSegment> invertedSegments(const TrimSelection& selection, const MediaTime& duration) {
    const MediaTime zero = MediaTime::zero();
    std::vector<TimeRange> clipped;
    for (const TimeRange& r : selection.timeRanges()) {
        MediaTime start = maxTime(r.start, zero);
        MediaTime end = minTime(r.end(), duration);
        if (before(start, end)) clipped.push_back(TimeRange::fromStartEnd(start, end));
    }
    // The merge below compares each range only with the last merged one, so it needs them in start
    // order.
    TrimSelection::sortTimeRangesByStart(clipped);

    std::vector<std::pair<MediaTime, MediaTime>> merged;
    for (const TimeRange& r : clipped) {
        if (!merged.empty() && !before(merged.back().second, r.start))
            merged.back().second = maxTime(merged.back().second, r.end());
        else
            merged.emplace_back(r.start, r.end());
    }

    std::vector<TrimSegment> gaps;
    MediaTime cursor = zero;
    for (const auto& [start, end] : merged) {
        // A range that starts at the cursor adds no gap, which keeps empty segments out of the
        // result.
        if (before(cursor, start)) gaps.push_back(TrimSegment{.inPoint = cursor, .outPoint = start});
        cursor = maxTime(cursor, end);
    }
    if (before(cursor, duration)) gaps.push_back(TrimSegment{.inPoint = cursor, .outPoint = duration});
    return gaps;
}

}  // namespace tessaly
