#pragma once

// The pure rules content scans build their segments from, and the elapsed
// text their status lines end with. Any thread may call them; only
// fixedSegmentHalfLength() reads the preferences.

#include "core/TrimModel.h"
#include "pipeline/Candidate.h"
#include "platform/media/MediaTime.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <span>
#include <vector>

namespace tessaly::ScanSegmentRules {

// Half the length of a fixed clip, from the stored segment duration: 0 gives
// 2.5 (5 s clips), 1 or less 0.5, anything else half of at most 30 s.
double fixedSegmentHalfLength(double storedDuration);
// The same from "shotDetection.fixedSegmentDuration" (absent reads as 0).
double fixedSegmentHalfLength();

// The clip of `halfLength` on either side of `time`, cut to [0, duration];
// none for a time that is not finite, a duration that is not a number, or a
// clip that ends up empty. Bounds at timescale 600.
std::optional<TimeRange> fixedSegmentRange(const MediaTime& time, double halfLength, double durationSeconds);

// The candidate's time, then its anchor times: finite ones only, clamped to
// [0, duration], at timescale 600, none within 0.01 s of one kept before,
// sorted ascending.
std::vector<MediaTime> anchorTimes(const Candidate& candidate, const MediaTime& duration);

// From the earliest start to the latest end, gaps included; none for an
// empty list or when that is empty.
std::optional<TimeRange> spanningRange(std::span<const TimeRange> ranges);

// The range that holds the most anchors; on a tie one that holds the
// candidate's time, then the shorter one, then the one whose middle is
// strictly nearer the candidate's time; the earlier one on a full tie.
std::optional<TimeRange> bestAnchorRange(std::span<const TimeRange> ranges, std::span<const MediaTime> anchors,
                                         const MediaTime& candidateTime);

// "took 12 min 34 sec" for the time from `start` to `now`; empty without a
// start, for 0.05 s or less, and for a clock earlier than the start.
QString elapsedText(const std::optional<QDateTime>& start, const QDateTime& now);

// What happens to a segment that holds the detected range's anchor.
enum class ContainingSegment {
    // Re-detecting the shot under the playhead: the new bounds win.
    replace,
    // A content scan, which leaves no undo step: the result covers both, so
    // the user's bounds are never lost.
    merge,
};

// The segments with `range` merged in: every segment that overlaps or
// touches the growing range (one pass, in list order) is absorbed, the one
// holding `anchor` as `containing` says, and the result is sorted by in
// point (stable). None when the range does not start before it ends. In the
// merge form a range that one segment already covers leaves the segments
// untouched, their identities included.
std::optional<std::vector<TrimSegment>> mergeDetectedRange(std::vector<TrimSegment> segments,
                                                           const TimeRange& range, const MediaTime& anchor,
                                                           ContainingSegment containing);

}  // namespace tessaly::ScanSegmentRules
