#include "detection/ShotBoundaryDetectorSearch.h"

#include "detection/FrameSamplingSources.h"
#include "detection/ShotBoundaryDetectorBand.h"

#include <QLocale>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace tessaly::ShotBoundaryDetector {

namespace {

using Clock = std::chrono::steady_clock;

QString elapsedText(Clock::time_point start) {
    return QLocale().toString(std::chrono::duration<double, std::milli>(Clock::now() - start).count(), 'f', 1);
}

void logNotFound(BandSide side, int bands, Clock::time_point start) {
    log(QStringLiteral("boundary ") + sideText(side) + QStringLiteral(" not-found bands=") + QString::number(bands) +
        QStringLiteral(" elapsedMs=") + elapsedText(start));
}

void logFound(BandSide side, double time, int bands, Clock::time_point start) {
    log(QStringLiteral("boundary ") + sideText(side) + QStringLiteral(" found=") + QLocale().toString(time, 'f', 3) +
        QStringLiteral("s bands=") + QString::number(bands) + QStringLiteral(" elapsedMs=") + elapsedText(start));
}

// The side's own decoders over the file.
BandSearch movieBandSearch(const ParallelBoundarySearchPayload& p, std::stop_token stop) {
    auto access = std::make_shared<FrameAccess>(movieFrameAccess(p.sourceURL));
    return [p, stop, access](BandSide side, double lower, double upper) {
        const SamplingPlan& plan = p.samplingPlan;
        try {
            return searchBand(*access, side, p.configuration, plan.keyframeTimes, plan.medianKeyframeInterval,
                              plan.longGOPLike, lower, upper, p.sampleInterval, plan.relaxedRefineTolerance, stop);
        } catch (const std::exception&) {
            return std::optional<double>();  // a band that fails only moves the side on
        }
    };
}

// max/min that fall back to the window edge when the other value is not a number.
double atLeast(double edge, double value) { return std::isnan(value) ? edge : std::max(edge, value); }
double atMost(double edge, double value) { return std::isnan(value) ? edge : std::min(edge, value); }

// How far before the playhead the anchor probe looks: enough coarse samples
// for the cut test's neighbourhood and threshold.
constexpr double kAnchorProbeReach = 2.0;

// The gap left free before the playhead hides a cut at the playhead itself,
// so a playhead on a shot's first frame would give the shot before. This
// probe looks across the playhead and keeps only a boundary on the
// playhead's own frame; anything else is left to the band walk.
std::optional<double> boundaryAtAnchor(const ParallelBoundarySearchPayload& p, const BandSearch& search) {
    const double lower = atLeast(p.lowerBound, p.playheadSeconds - kAnchorProbeReach);
    const double upper = atMost(p.upperBound, p.playheadSeconds + p.halfMinShot);
    if (!(upper > lower)) return std::nullopt;
    const std::optional<double> t = search(BandSide::left, lower, upper);
    const double frame = p.sampleInterval;
    if (t && *t - frame / 2 <= p.playheadSeconds && p.playheadSeconds < *t + frame) return t;
    return std::nullopt;
}

}  // namespace

double bandLength(double searchWindow) {
    const double sixth = searchWindow / 6;
    if (sixth < 30) return sixth < 10 ? 10 : sixth;
    return 30;
}

std::optional<double> searchLeftBoundary(const ParallelBoundarySearchPayload& p, std::stop_token stop,
                                         BandSearch search) {
    if (!search) search = movieBandSearch(p, stop);
    if (stop.stop_requested()) return std::nullopt;
    const Clock::time_point start = Clock::now();
    const double length = bandLength(p.configuration.searchWindow);
    double bandEnd = p.playheadSeconds - p.halfMinShot;
    if (bandEnd > p.lowerBound) {
        if (std::optional<double> t = boundaryAtAnchor(p, search)) {
            logFound(BandSide::left, *t, 1, start);
            return t;
        }
        if (stop.stop_requested()) return std::nullopt;
    }
    int bands = 0;
    while (true) {
        if (!(bandEnd > p.lowerBound)) {
            logNotFound(BandSide::left, bands, start);
            return std::nullopt;
        }
        if (stop.stop_requested()) return std::nullopt;
        ++bands;
        const double bandStart = atLeast(p.lowerBound, bandEnd - length);
        if (std::optional<double> t = search(BandSide::left, bandStart, bandEnd)) {
            logFound(BandSide::left, *t, bands, start);
            return t;
        }
        bandEnd = bandStart;
    }
}

std::optional<double> searchRightBoundary(const ParallelBoundarySearchPayload& p, std::stop_token stop,
                                          BandSearch search) {
    if (!search) search = movieBandSearch(p, stop);
    if (stop.stop_requested()) return std::nullopt;
    const Clock::time_point start = Clock::now();
    const double length = bandLength(p.configuration.searchWindow);
    double bandStart = p.playheadSeconds + p.halfMinShot;
    int bands = 0;
    while (true) {
        if (!(p.upperBound > bandStart)) {
            logNotFound(BandSide::right, bands, start);
            return std::nullopt;
        }
        if (stop.stop_requested()) return std::nullopt;
        ++bands;
        const double bandEnd = atMost(p.upperBound, bandStart + length);
        if (std::optional<double> t = search(BandSide::right, bandStart, bandEnd)) {
            logFound(BandSide::right, *t, bands, start);
            return t;
        }
        bandStart = bandEnd;
    }
}

std::pair<std::optional<double>, std::optional<double>> searchBothSides(const ParallelBoundarySearchPayload& payload,
                                                                        std::stop_token stop, BandSearch search) {
    std::optional<double> left, right;
    {
        std::jthread leftSide([&] { left = searchLeftBoundary(payload, stop, search); });
        right = searchRightBoundary(payload, stop, search);
    }  // joins the left side
    return {left, right};
}

}  // namespace tessaly::ShotBoundaryDetector
