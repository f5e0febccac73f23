#include "detection/ShotBoundaryDetectorSearch.h"

#include "detection/FrameSamplingSources.h"
#include "detection/ShotBoundaryDetectorBand.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace tessaly::ShotBoundaryDetector {

namespace {

using Clock = std::chrono::steady_clock;

QString elapsedText(Clock::time_point start) {
    return logNumber(std::chrono::duration<double, std::milli>(Clock::now() - start).count(), 1);
}

void logNotFound(BandSide side, int bands, Clock::time_point start) {
    log(QStringLiteral("boundary ") + sideText(side) + QStringLiteral(" not-found bands=") + QString::number(bands) +
        QStringLiteral(" elapsedMs=") + elapsedText(start));
}

void logFound(BandSide side, double time, int bands, Clock::time_point start) {
    log(QStringLiteral("boundary ") + sideText(side) + QStringLiteral(" found=") + logNumber(time, 3) +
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

// How far from the playhead the probes look: enough coarse samples for the
// cut test's neighbourhood and threshold.
constexpr double kProbeReach = 2.0;
// Cuts the right probe may find at or before the playhead's frame before
// one after it: a few frames hold no more.
constexpr int kProbeTries = 4;

// The bands start half a shortest shot away from the playhead, which would
// hide a cut within that gap: with the playhead on one of a shot's first or
// last frames the neighbouring shot would be merged in. So each side first
// probes the playhead's surroundings, and takes the nearest cut on its side
// of the playhead's frame.
//
// The left probe reads a few frames past the playhead, so that a cut on the
// playhead's own frame has a sample after it; its latest cut counts when its
// first frame is the playhead's frame or an earlier one. A later one ends
// the playhead's shot: it goes to the right side (`across`), whose own
// probe may miss a cut that comes just after where it starts. The left side
// then walks its bands: a probe cut short before that cut could take the
// way into a flash for a boundary.
ProbeAnswer probeLeft(const ParallelBoundarySearchPayload& p, const BandSearch& search) {
    const double frame = p.sampleInterval;
    const double lower = atLeast(p.lowerBound, p.playheadSeconds - kProbeReach);
    const double upper = atMost(p.upperBound, p.playheadSeconds + std::max(p.halfMinShot, 3 * frame));
    if (!(upper > lower)) return {};
    const std::optional<double> t = search(BandSide::left, lower, upper);
    if (!t) return {};
    if (*t <= p.playheadSeconds + frame / 2) return {t, std::nullopt};
    // A left boundary is the first frame after the cut; the right end of the
    // playhead's shot lies half a frame before it.
    return {std::nullopt, *t - frame / 2};
}

// The right probe mirrors it: it starts a few frames before the playhead,
// so that a cut just after the playhead has samples before it, and looks
// again past any cut whose new picture comes in at the playhead's frame or
// before (that one starts the playhead's shot: the left side's to find).
ProbeAnswer probeRight(const ParallelBoundarySearchPayload& p, const BandSearch& search) {
    const double frame = p.sampleInterval;
    double lower = atLeast(p.lowerBound, p.playheadSeconds - std::max(p.halfMinShot, 3 * frame));
    const double upper = atMost(p.upperBound, p.playheadSeconds + kProbeReach);
    ProbeAnswer answer;
    for (int tries = 0; tries < kProbeTries && upper > lower; ++tries) {
        const std::optional<double> t = search(BandSide::right, lower, upper);
        if (!t) break;
        if (*t > p.playheadSeconds) {
            answer.own = t;
            break;
        }
        lower = *t + frame / 2;
    }
    return answer;
}

}  // namespace

double bandLength(double searchWindow) {
    const double sixth = searchWindow / 6;
    if (sixth < 30) return sixth < 10 ? 10 : sixth;
    return 30;
}

std::optional<double> searchLeftBoundary(const ParallelBoundarySearchPayload& p, std::stop_token stop,
                                         BandSearch search, ProbeAnswer* probed) {
    if (!search) search = movieBandSearch(p, stop);
    if (stop.stop_requested()) return std::nullopt;
    const Clock::time_point start = Clock::now();
    const double length = bandLength(p.configuration.searchWindow);
    double bandEnd = p.playheadSeconds - p.halfMinShot;
    const ProbeAnswer probe = probeLeft(p, search);
    if (probed) *probed = probe;
    if (probe.own) {
        logFound(BandSide::left, *probe.own, 1, start);
        return probe.own;
    }
    if (stop.stop_requested()) return std::nullopt;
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
                                          BandSearch search, ProbeAnswer* probed) {
    if (!search) search = movieBandSearch(p, stop);
    if (stop.stop_requested()) return std::nullopt;
    const Clock::time_point start = Clock::now();
    const double length = bandLength(p.configuration.searchWindow);
    double bandStart = p.playheadSeconds + p.halfMinShot;
    const ProbeAnswer probe = probeRight(p, search);
    if (probed) *probed = probe;
    if (probe.own) {
        logFound(BandSide::right, *probe.own, 1, start);
        return probe.own;
    }
    if (stop.stop_requested()) return std::nullopt;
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
    ProbeAnswer leftProbe, rightProbe;
    {
        std::jthread leftSide([&] { left = searchLeftBoundary(payload, stop, search, &leftProbe); });
        right = searchRightBoundary(payload, stop, search, &rightProbe);
    }  // joins the left side
    // The end of the playhead's shot that only the left probe saw is nearer
    // than anything the right side's bands found.
    if (!rightProbe.own && leftProbe.across) right = right ? std::min(*right, *leftProbe.across) : leftProbe.across;
    return {left, right};
}

}  // namespace tessaly::ShotBoundaryDetector
