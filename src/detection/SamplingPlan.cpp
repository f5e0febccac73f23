/*
 * Turns facts already read from a file into the numbers and log text that shot detection works
 * with. It touches no media itself: keyframe times, durations and rates come in as plain values.
 * The frame step and frame timing give a sample interval, and that interval with the keyframe
 * spacing decides whether the file counts as long-GOP and how wide its relaxed refine tolerance
 * is.
 */
#include "detection/SamplingPlan.h"

#include "detection/FrameFeatures.h"

#include <algorithm>
#include <cmath>

namespace tessaly::ShotBoundaryDetector {

QString VideoMetadataSummary::logText() const {
    QString text = codec;
    if (width > 0 && height > 0) {
        text += QStringLiteral(" %1x%2").arg(width).arg(height);
        if (fps > 0) text += QLatin1Char(' ') + logNumber(fps, 2) + QStringLiteral("fps");
    }
    return text;
}

QString SamplingPlan::logText() const {
    const QString median =
        medianKeyframeInterval ? logNumber(*medianKeyframeInterval, 3) : QStringLiteral("n/a");
    // The count fills %1 first, so the multi-string arg then takes the places left, %2 to %4.
    return QStringLiteral("syncSamples=%1 medianKeyframeInterval=%2s longGOPLike=%3 relaxedRefineTolerance=%4s")
        .arg(keyframeTimes.size())
        .arg(median, longGOPLike ? QStringLiteral("true") : QStringLiteral("false"),
             logNumber(relaxedRefineTolerance, 4));
}

QString codecText(std::uint32_t code) {
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) text += QChar(char16_t((code >> shift) & 0xff));
    int begin = 0, end = int(text.size());
    auto trimmed = [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; };
    while (begin < end && trimmed(text[begin])) ++begin;
    while (end > begin && trimmed(text[end - 1])) --end;
    text = text.mid(begin, end - begin);
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

std::optional<double> medianKeyframeSpacing(const std::vector<double>& keyframeTimes) {
    if (keyframeTimes.size() < 2) return std::nullopt;
    std::vector<double> deltas = timeDeltas(keyframeTimes);
    std::sort(deltas.begin(), deltas.end());
    return deltas[deltas.size() / 2];
}

double sampleIntervalFor(int frameStep, bool hasVideoTrack, std::optional<double> minFrameDurationSeconds,
                         std::optional<double> nominalFrameRate) {
    // A step below 2, zero and negatives included, counts as 1. Step 2 with a minimum duration of
    // 0.04 s gives 0.08 s.
    const double n = frameStep >= 2 ? frameStep : 1;
    if (!hasVideoTrack) return n / 30.0;
    if (minFrameDurationSeconds && std::isfinite(*minFrameDurationSeconds) && *minFrameDurationSeconds > 0)
        return n * *minFrameDurationSeconds;
    if (nominalFrameRate && *nominalFrameRate > 0) return n / *nominalFrameRate;
    return n / 30.0;
}

SamplingPlan makeSamplingPlan(std::vector<double> keyframeTimes, double sampleInterval) {
    SamplingPlan plan;
    // Must come before the move below, which empties the parameter.
    plan.medianKeyframeInterval = medianKeyframeSpacing(keyframeTimes);
    plan.keyframeTimes = std::move(keyframeTimes);
    // With a NaN sample interval std::max(0.5, NaN) yields 0.5, so the second comparison is the
    // one that rejects it.
    if (const auto m = plan.medianKeyframeInterval) {
        // Comparisons with NaN are false, so a NaN interval is never long-GOP.
        plan.longGOPLike = *m > std::max(0.5, 6 * sampleInterval) && *m > 6 * sampleInterval;
        // At an interval of 0.04 s, a median of 1 s gives max(0.08, 0.125) = 0.125 s, while 4 s
        // gives 0.5 and is capped at 0.25 s.
        if (plan.longGOPLike) plan.relaxedRefineTolerance = std::min(0.25, std::max(2 * sampleInterval, 0.125 * *m));
    }
    return plan;
}

}  // namespace tessaly::ShotBoundaryDetector
