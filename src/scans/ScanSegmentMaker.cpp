#include "scans/ScanSegmentMaker.h"

#include "core/ShotDetectionSettings.h"
#include "scans/ScanSegmentRules.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

ScanSegmentSettings ScanSegmentSettings::fromPreferences(QString path, MediaTime duration,
                                                         ShotBoundaryDetector::Configuration detectorConfiguration) {
    return {std::move(path), duration, std::move(detectorConfiguration), ShotDetectionSettings::usesFixedSegments(),
            ScanSegmentRules::fixedSegmentHalfLength()};
}

namespace {

// The fixed clips around `times`, spanned; none when no clip is left.
std::optional<TimeRange> clipAround(const ScanSegmentSettings& settings, const std::vector<MediaTime>& times) {
    std::vector<TimeRange> clips;
    for (const auto& time : times)
        if (auto clip = ScanSegmentRules::fixedSegmentRange(time, settings.fixedSegmentHalfLength,
                                                            settings.duration.seconds()))
            clips.push_back(*clip);
    return ScanSegmentRules::spanningRange(clips);
}

std::optional<TimeRange> clipAroundCandidate(const ScanSegmentSettings& settings, const Candidate& candidate) {
    return clipAround(settings, candidate.combinesAnchorShotRanges
                                    ? ScanSegmentRules::anchorTimes(candidate, settings.duration)
                                    : std::vector<MediaTime>{candidate.time});
}

// The clip for a match around which no cut was found: the clip's margins
// around what the match itself covers where the match knows that. A phrase's
// anchors may reach into the next sentence, brought in by a longer, weaker
// window; clips around them would take that sentence in.
std::optional<TimeRange> clipWithoutShot(const ScanSegmentSettings& settings, const Candidate& candidate) {
    if (const auto& matched = candidate.matchedRange)
        if (auto clip = clipAround(settings, {matched->start, matched->end()})) return clip;
    return clipAroundCandidate(settings, candidate);
}

// The shot around the candidate; when the search finds no cut on either side
// (a file of one shot, a long take), the fixed clip around the match, so that
// a match is never lost. None only when the duration allows no search.
std::optional<TimeRange> shotAroundCandidate(const ScanSegmentSettings& settings, const ShotDetector& detectShot,
                                             const Candidate& candidate, std::stop_token stop) {
    const double d = settings.duration.seconds();
    if (!settings.duration.isNumeric() || !std::isfinite(d) || d <= 0) return std::nullopt;
    const auto anchors = ScanSegmentRules::anchorTimes(candidate, settings.duration);
    std::vector<TimeRange> found;
    for (const auto& anchor : anchors) {
        const double playhead = std::min(d, std::max(anchor.seconds(), 0.0));
        if (auto shot = detectShot(settings.path, settings.detectorConfiguration, playhead, d, stop))
            found.push_back(*shot);
    }
    const auto shot = candidate.combinesAnchorShotRanges
                          ? ScanSegmentRules::spanningRange(found)
                          : ScanSegmentRules::bestAnchorRange(found, anchors, candidate.time);
    return shot ? shot : clipWithoutShot(settings, candidate);
}

}  // namespace

SegmentMaker makeScanSegmentMaker(ScanSegmentSettings settings, ShotDetector detectShot) {
    return [settings = std::move(settings), detectShot = std::move(detectShot)](
               const Candidate& candidate, std::stop_token stop) -> std::optional<TimeRange> {
        if (settings.usesFixedSegments) return clipAroundCandidate(settings, candidate);
        return shotAroundCandidate(settings, detectShot, candidate, stop);
    };
}

}  // namespace tessaly
