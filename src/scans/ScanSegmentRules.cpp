/*
 * Holds the arithmetic that turns candidate times and detected shots into segments. For fixed
 * clips, a stored length becomes a half length, which fixedSegmentRange lays around a time. For
 * shots, anchorTimes gives the times to search at, and the ranges found there are reduced to one
 * by spanningRange, which joins them, or bestAnchorRange, which picks one. mergeDetectedRange then
 * fits a range into an existing segment list. A result that would be empty is returned as none, so
 * callers must test for it.
 */
#include "scans/ScanSegmentRules.h"

#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaly::ScanSegmentRules {

double fixedSegmentHalfLength(double storedDuration) {
    if (storedDuration == 0) return 2.5;
    // Negative values end up here too, so they also give the shortest clip, 1 s in all.
    if (storedDuration <= 1) return 0.5;
    // A stored 4 gives 2, and a stored 60 is capped at 30 and gives 15.
    return std::min(storedDuration, 30.0) * 0.5;
}

double fixedSegmentHalfLength() {
    return fixedSegmentHalfLength(Preferences::shared().doubleValue(PreferenceKeys::ShotDetection::fixedSegmentDuration));
}

std::optional<TimeRange> fixedSegmentRange(const MediaTime& time, double halfLength, double durationSeconds) {
    const double t = time.seconds();
    // An infinite duration is let through and simply does not cut the end.
    if (!std::isfinite(t) || std::isnan(durationSeconds)) return std::nullopt;
    // A clip near an edge is cut, not shifted: time 1 with a half length of 2.5 in a 10 s file
    // gives 0 to 3.5, not 0 to 5.
    const double start = std::max(t - halfLength, 0.0);
    const double end = std::min(t + halfLength, durationSeconds);
    // Written as a negation so that a half length that is not a number also gives none. A time of
    // 20 in a 10 s file gives 17.5 to 10 and is dropped here.
    if (!(end > start)) return std::nullopt;
    return TimeRange::fromStartEnd(MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(end, 600));
}

std::vector<MediaTime> anchorTimes(const Candidate& candidate, const MediaTime& duration) {
    const double d = duration.seconds();
    std::vector<MediaTime> accepted;
    auto consider = [&](const MediaTime& time) {
        const double s = time.seconds();
        if (!std::isfinite(s)) return;
        // std::min keeps v when d is not a number.
        const double v = std::min(std::max(s, 0.0), d);
        // Compares after clamping, so several times beyond the end become one anchor at the end.
        // With 5.0 kept, 5.008 is dropped and 5.02 stays.
        for (const auto& kept : accepted)
            if (std::fabs(kept.seconds() - v) <= 0.01) return;
        accepted.push_back(MediaTime::fromSeconds(v, 600));
    };
    // Goes first so that the candidate's own time is the one kept when an anchor lies within 0.01
    // s of it.
    consider(candidate.time);
    for (const auto& time : candidate.shotDetectionAnchorTimes) consider(time);
    // Sorting has to wait until all times are considered, since the order of arrival decides which
    // near-duplicate stays. Afterwards the candidate's time can no longer be told apart by
    // position.
    sortTimesAscending(accepted);
    return accepted;
}

std::optional<TimeRange> spanningRange(std::span<const TimeRange> ranges) {
    if (ranges.empty()) return std::nullopt;
    MediaTime start = ranges.front().start;
    MediaTime end = ranges.front().end();
    // Ranges of 2 to 4 s and 10 to 12 s give 2 to 12 s; the order of the list does not matter.
    for (const auto& range : ranges.subspan(1)) {
        start = minTime(start, range.start);
        end = maxTime(end, range.end());
    }
    if (!(start < end)) return std::nullopt;
    return TimeRange::fromStartEnd(start, end);
}

namespace {

// The measures by which beats ranks one range against another.
struct RangeTraits {
    double length = 0;
    int anchorCount = 0;
    bool holdsCandidate = false;
    double centreDistance = 0;
};

RangeTraits traitsOf(const TimeRange& range, std::span<const MediaTime> anchors, double t) {
    const double s = range.start.seconds();
    const double e = range.end().seconds();
    RangeTraits traits;
    traits.length = std::max(e - s, 0.0);
    traits.anchorCount = static_cast<int>(
        std::count_if(anchors.begin(), anchors.end(), [&](const MediaTime& a) { return range.containsTime(a); }));
    traits.holdsCandidate = std::isfinite(t) && s <= t && t <= e;
    // For a candidate time that is not finite, beats skips this value and holdsCandidate.
    traits.centreDistance = std::isfinite(t) ? std::fabs((s + e) / 2 - t) : std::numeric_limits<double>::max();
    return traits;
}

// Whether `challenger` beats `best` at the first test that tells them apart.
bool beats(const RangeTraits& challenger, const RangeTraits& best, bool candidateTimeFinite) {
    // Each test is reached only when those before it tie. With one anchor each and the candidate
    // at 5 s, 4 to 8 s beats 0 to 10 s by its length.
    if (challenger.anchorCount != best.anchorCount) return challenger.anchorCount > best.anchorCount;
    if (candidateTimeFinite && challenger.holdsCandidate != best.holdsCandidate) return challenger.holdsCandidate;
    if (challenger.length != best.length) return challenger.length < best.length;
    // Strictly nearer, so a full tie keeps the current best, which is the earlier range.
    return candidateTimeFinite && challenger.centreDistance < best.centreDistance;
}

}  // namespace

std::optional<TimeRange> bestAnchorRange(std::span<const TimeRange> ranges, std::span<const MediaTime> anchors,
                                         const MediaTime& candidateTime) {
    if (ranges.empty()) return std::nullopt;
    const double t = candidateTime.seconds();
    size_t best = 0;
    RangeTraits bestTraits = traitsOf(ranges[0], anchors, t);
    for (size_t i = 1; i < ranges.size(); ++i) {
        const RangeTraits traits = traitsOf(ranges[i], anchors, t);
        if (beats(traits, bestTraits, std::isfinite(t))) {
            best = i;
            bestTraits = traits;
        }
    }
    return ranges[best];
}

QString elapsedText(const std::optional<QDateTime>& start, const QDateTime& now) {
    if (!start) return {};
    const double e = static_cast<double>(start->msecsTo(now)) / 1000.0;
    if (!std::isfinite(e) || e <= 0) return {};
    const long long n = std::llround(e);
    // Only times below half a second round to 0: 0.3 s reads "took under 1 sec", while 0.5 s
    // rounds up to "took 1 sec".
    if (n == 0) return e > 0.05 ? QStringLiteral("took under 1 sec") : QString();
    QStringList parts;
    if (n >= 3600) {
        const long long hours = n / 3600;
        parts << QStringLiteral("%1 hr%2").arg(hours).arg(hours == 1 ? "" : "s");
    }
    // Parts that are zero are left out: 3605 s reads "took 1 hr 5 sec" and 7320 s "took 2 hrs 2
    // min".
    if (n % 3600 >= 60) parts << QStringLiteral("%1 min").arg((n % 3600) / 60);
    if (n % 60 != 0 || parts.isEmpty()) parts << QStringLiteral("%1 sec").arg(n % 60);
    return QStringLiteral("took ") + parts.join(QLatin1Char(' '));
}

std::optional<std::vector<TrimSegment>> mergeDetectedRange(std::vector<TrimSegment> segments,
                                                           const TimeRange& range, const MediaTime& anchor,
                                                           ContainingSegment containing) {
    MediaTime start = range.start;
    MediaTime end = range.end();
    if (!(start < end)) return std::nullopt;
    // A scan finding again what a segment already holds changes nothing:
    // a second identical scan or batch leaves the segments as they are.
    if (containing == ContainingSegment::merge &&
        std::any_of(segments.begin(), segments.end(),
                    [&](const TrimSegment& s) { return s.inPoint <= start && end <= s.outPoint; }))
        return segments;

    auto holdsAnchor = [&](const TrimSegment& s) { return s.inPoint <= anchor && anchor <= s.outPoint; };
    // The first holder in list order counts; without one, the index equals the list's size and
    // matches no segment in the loop below.
    const auto holder = std::find_if(segments.begin(), segments.end(), holdsAnchor) - segments.begin();
    const bool hasHolder = holder < static_cast<std::ptrdiff_t>(segments.size());
    // Only the merge form takes in the holder's bounds. With a segment of 10 to 20 s, an anchor at
    // 16 and a range of 15 to 25, merge gives 10 to 25 and replace gives 15 to 25.
    if (hasHolder && containing == ContainingSegment::merge) {
        start = minTime(start, segments[holder].inPoint);
        end = maxTime(end, segments[holder].outPoint);
    }

    std::vector<bool> absorbed(segments.size(), false);
    // The holder is dropped from the list in both forms, as the merged segment takes its place.
    if (hasHolder) absorbed[holder] = true;
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(segments.size()); ++i) {
        const auto& s = segments[i];
        // Both comparisons include equality, so a segment of 10 to 12 s that merely touches a
        // range of 5 to 10 is absorbed, giving 5 to 12. The test uses the bounds as grown so far,
        // which makes the list order matter.
        if (i == holder || !(s.inPoint <= end && start <= s.outPoint)) continue;
        start = minTime(start, s.inPoint);
        end = maxTime(end, s.outPoint);
        absorbed[i] = true;
    }

    std::vector<TrimSegment> result;
    // Segments left alone are moved over whole, so they keep everything they carry; `segments`
    // must not be read after this.
    for (size_t i = 0; i < segments.size(); ++i)
        if (!absorbed[i]) result.push_back(std::move(segments[i]));
    // A fresh segment with only its bounds set: nothing else is taken over from the absorbed ones.
    TrimSegment merged;
    merged.inPoint = start;
    merged.outPoint = end;
    result.push_back(merged);
    sortSegmentsByInPoint(result);
    return result;
}

}  // namespace tessaly::ScanSegmentRules
