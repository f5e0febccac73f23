#pragma once

#include "platform/media/MediaTime.h"
#include "platform/media/StartKeyframeRule.h"

#include <QSet>
#include <QUuid>
#include <optional>
#include <span>
#include <vector>

namespace tessaly {

// One kept segment. The resolved points are the keyframe-aligned bounds that a
// lossless export copies; both are absent until the segment is aligned.
struct TrimSegment {
    QUuid id = QUuid::createUuid();
    MediaTime inPoint;
    MediaTime outPoint;
    std::optional<MediaTime> resolvedInPoint;
    std::optional<MediaTime> resolvedOutPoint;

    // Widens the segment outwards to keyframes (ascending seconds). The end
    // falls back on `endFallback` (the media duration when finite), else on the
    // out point. An empty keyframe list leaves the segment untouched. The
    // start goes by the writer's rule (StartKeyframeRule): the keyframe of
    // the frame shown at the in point, an in point within `startTolerance`
    // (the times' rounding) of a keyframe being that keyframe's moment.
    void snapToKeyframes(std::span<const double> keyframes, std::optional<double> endFallback,
                         double startTolerance = StartKeyframeRule::markRounding);

    // Equal times compare as instants, so 600/600 equals 1000/1000.
    friend bool operator==(const TrimSegment&, const TrimSegment&) = default;
};

// The editing selection of one window: the kept segments plus an optional
// pending range that is not yet a segment.
struct TrimSelection {
    std::optional<MediaTime> inPoint;
    std::optional<MediaTime> outPoint;
    MediaTime videoDuration = MediaTime::zero();
    std::vector<TrimSegment> segments;

    // The segments (and the pending range) as marked, sorted by start.
    std::vector<TimeRange> timeRanges() const;
    // The same with each segment's keyframe-aligned bounds where set.
    std::vector<TimeRange> resolvedTimeRanges() const;
    // Sum of the plain ranges' lengths (overlaps count twice); absent when
    // there is no range.
    std::optional<MediaTime> totalDuration() const;

    // The keyframe-aligned ranges one output writes (joinWidenedRanges).
    std::vector<TimeRange> joinedResolvedTimeRanges() const;

    static void sortTimeRangesByStart(std::vector<TimeRange>& ranges);

    friend bool operator==(const TrimSelection&, const TrimSelection&) = default;
};

// A range as marked and as an export writes it, widened to keyframes.
struct WidenedRange {
    TimeRange marked;
    TimeRange widened;
};
// The widened ranges of one output from one source, in the order of their
// marked starts, with those that overlap or touch only through their
// widening joined into one:
// the output then holds no footage twice. Ranges whose marked parts overlap
// stay apart, since the user asked for that footage twice.
std::vector<TimeRange> joinWidenedRanges(std::vector<WidenedRange> ranges);
// The summed length of `ranges` in seconds (overlaps count twice).
double totalSeconds(const std::vector<TimeRange>& ranges);

// Removes every segment whose id is in `ids`; the rest keep their order.
void removeSegmentsWithIDs(std::vector<TrimSegment>& segments, const QSet<QUuid>& ids);

// The gaps of the selection's plain ranges within 0...duration, as new
// segments (fresh ids, not aligned), ascending, neither overlapping nor touching.
std::vector<TrimSegment> invertedSegments(const TrimSelection& selection, const MediaTime& duration);

// The stable orders the editing core sorts by; equal keys keep their order.
void sortSegmentsByInPoint(std::vector<TrimSegment>& segments);
void sortTimesAscending(std::vector<MediaTime>& times);
// Descending, so that removing by position, last first, keeps the rest valid.
void sortPositionsDescending(std::vector<int>& positions);

// Binary searches over ascending keyframe times in seconds.
// A NaN time finds no keyframe at or before it.
std::optional<double> lastKeyframeAtOrBefore(std::span<const double> keyframes, double t);
// A NaN time finds the first keyframe.
std::optional<double> firstKeyframeAtOrAfter(std::span<const double> keyframes, double t);

}  // namespace tessaly
