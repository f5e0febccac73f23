/*
 * Finds the shot around a playhead by searching for a boundary on each side of it. The asset is
 * probed first, then its sample interval, video summary and sampling plan are loaded, and the
 * configuration is adapted to the picture size before everything goes to the two-sided search in
 * one payload. A side without a boundary falls back to the window's edge; no boundary on either
 * side means no result. After a successful search, a separate sequential pass can deliver the
 * difference curve to the trace handler.
 */
#include "detection/ShotBoundaryDetector.h"

#include "detection/FrameSamplingSources.h"
#include "detection/SamplingPlan.h"
#include "detection/ShotBoundaryDetectorSearch.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/Cancellation.h"
#include "platform/system/Elapsed.h"

#include <QFileInfo>
#include <algorithm>
#include <chrono>

namespace tessaly::ShotBoundaryDetector {

namespace {

using Clock = std::chrono::steady_clock;

// Analyses the whole window again, independently of the search, so the curve's threshold is the
// one computed here. The caller checks that traceHandler is set, since calling an empty
// std::function throws.
void runTracePass(const QString& path, const Configuration& c, double sampleInterval, const SamplingPlan& plan,
                  double lower, double upper, std::stop_token stop) {
    if (!(lower < upper)) return;
    // The step is never finer than two sample intervals: with 0.04 s and a coarse interval of 0.05
    // s it is 0.08 s.
    const double step = 2 * sampleInterval > c.coarseInterval ? 2 * sampleInterval : c.coarseInterval;
    std::optional<BandAnalysis> window;
    try {
        window = analyzeBand(movieFrameAccess(path), c, SamplingMode::sequential, plan.keyframeTimes, lower, upper,
                             step, step * c.coarseToleranceMultiplier, true, stop);
    } catch (const std::exception&) {
        return;  // the curve is an extra: a window that cannot be read has none
    }
    if (!window || !window->rawDiffs || !window->adaptiveThreshold) return;
    c.traceHandler(makeTrace(*window->rawDiffs, *window->adaptiveThreshold, c.prominenceRadius, lower, upper));
}

}  // namespace

// Either dimension is enough, so an upright 2160x3840 picture qualifies too. For such sources a
// downsample size of 64 drops to 40, and a coarse interval of 0.3 s becomes 0.345 and is then
// raised to 0.35. The size is recorded for every source, 0 included.
Configuration adaptToSource(Configuration c, int width, int height) {
    if (width > 0 && height > 0 && (width >= 3840 || height >= 2160)) {
        c.downsampleSize = std::min(c.downsampleSize, 40);
        c.absoluteCutThreshold *= 0.92;
        c.coarseInterval = std::max(c.coarseInterval * 1.15, 0.35);
    }
    c.sourceVideoWidth = width;
    c.sourceVideoHeight = height;
    return c;
}

DetectionTrace makeTrace(const std::vector<ScoredPair>& raw, double threshold, int prominenceRadius,
                         double windowStart, double windowEnd) {
    DetectionTrace trace{{}, threshold, windowStart, windowEnd};
    const std::size_t n = raw.size();
    // Integer division thins long curves without capping them at 2000: 3999 pairs keep stride 1
    // and all their points, 5000 get stride 2 and 2500 points.
    const std::size_t stride = n < 2000 ? 1 : n / 2000;
    const std::size_t radius = std::size_t(std::max(0, prominenceRadius));
    for (std::size_t i = 0; i < n; i += stride) {
        // Neighbours come from the full raw list, not the thinned one, so the stride does not
        // change a point's prominence. Near the ends the range is cut short; n - 1 cannot wrap, as
        // the loop only runs when n is above 0.
        const std::size_t from = i > radius ? i - radius : 0;
        const std::size_t to = std::min(i + radius, n - 1);
        double sum = 0;
        int count = 0;
        for (std::size_t j = from; j <= to; ++j)
            if (j != i) {
                sum += raw[j].score;
                ++count;
            }
        // The floor keeps a run of zero scores from dividing by zero. A point without neighbours,
        // as with radius 0, gets 1.0.
        const double prominence = count > 0 ? raw[i].score / std::max(sum / count, 1e-9) : 1.0;
        trace.samples.push_back({raw[i].time, raw[i].score, prominence});
    }
    return trace;
}

std::optional<TimeRange> detectShot(const QString& path, const Configuration& configuration, double playhead,
                                    double duration, std::stop_token stop) {
    throwIfCancelled(stop);
    const Clock::time_point start = Clock::now();
    const MediaAsset asset = MediaAsset::probe(path, stop);
    const double sampleInterval = loadSampleInterval(asset, configuration.frameStep);
    throwIfCancelled(stop);
    const VideoMetadataSummary summary = loadVideoMetadata(asset);
    const SamplingPlan plan = loadSamplingPlan(asset, sampleInterval);
    throwIfCancelled(stop);

    const Configuration c = adaptToSource(configuration, summary.width, summary.height);
    const double prepMs = millisecondsSince(start);
    double lower = 0, upper = duration;
    if (!c.scanEntireFile) {
        // For a playhead of 2 s, a search window of 5 s and a duration of 60 s this gives 0 to 7
        // s. A NaN playhead fails both comparisons and selects the whole file.
        lower = playhead - c.searchWindow >= 0 ? playhead - c.searchWindow : 0;
        upper = playhead + c.searchWindow < duration ? playhead + c.searchWindow : duration;
    }
    const QString file = QFileInfo(path).fileName();
    log(QStringLiteral("detect start file=") + file + QStringLiteral(" video=") + summary.logText() +
        QStringLiteral(" playhead=") + logNumber(playhead, 3) + QStringLiteral("s window=") + logNumber(c.searchWindow, 1) +
        QStringLiteral("s frameStep=") + QString::number(c.frameStep) + QStringLiteral(" sampleInterval=") +
        logNumber(sampleInterval, 4) + QStringLiteral("s downsample=") + QString::number(c.downsampleSize) +
        QLatin1Char('x') + QString::number(c.downsampleSize) + QStringLiteral(" downsampler=") +
        QLatin1String(kLumaThumbnailPath) + QLatin1Char(' ') + plan.logText() +
        QStringLiteral(" prepMs=") + logNumber(prepMs, 1));

    const ParallelBoundarySearchPayload payload{path, playhead, lower, upper, c.minimumShotDuration * 0.5,
                                                c, sampleInterval, plan};
    auto [left, right] = searchBothSides(payload, stop);
    // A side stopped early answers none, and a window bound would stand in
    // for it: a cancelled search has no trustworthy range.
    throwIfCancelled(stop);

    if (!left && !right) {
        log(QStringLiteral("detect complete file=") + file + QStringLiteral(" result=none elapsedMs=") +
            logNumber(millisecondsSince(start), 1));
        return std::nullopt;
    }
    const double L = left.value_or(lower);
    const double R = right.value_or(upper);
    // Written as a negation so that a NaN bound is rejected as well as an empty or reversed range.
    if (!(R > L)) {
        log(QStringLiteral("detect invalid-range file=") + file + QStringLiteral(" left=") + logNumber(L, 3) +
                QStringLiteral(" right=") + logNumber(R, 3) + QStringLiteral(" elapsedMs=") +
                logNumber(millisecondsSince(start), 1),
            LogLevel::error);
        return std::nullopt;
    }
    log(QStringLiteral("detect complete file=") + file + QStringLiteral(" left=") + logNumber(L, 3) +
        QStringLiteral("s right=") + logNumber(R, 3) + QStringLiteral("s rangeDuration=") + logNumber(R - L, 3) +
        QStringLiteral("s elapsedMs=") + logNumber(millisecondsSince(start), 1));
    // Runs only once a valid range exists, and its outcome does not alter L or R. It covers the
    // whole search window, not just the shot found.
    if (c.traceHandler) runTracePass(path, c, sampleInterval, plan, lower, upper, stop);
    return TimeRange::fromStartEnd(MediaTime::fromSeconds(L, 600), MediaTime::fromSeconds(R, 600));
}

}  // namespace tessaly::ShotBoundaryDetector
