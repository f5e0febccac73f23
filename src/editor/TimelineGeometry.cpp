/*
 * Converts between time, fractions and pixels for the timeline bar, and finds what lies under the
 * pointer. The functions keep no state between calls; callers pass the width W and a layout length
 * D, which must be positive because times are divided by it, and layoutSeconds() provides such a
 * value. The animation curves are likewise computed from elapsed seconds alone.
 */
#include "editor/TimelineGeometry.h"

#include <QEasingCurve>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaly::timeline {

double layoutSeconds(double durationSeconds) {
    return std::isfinite(durationSeconds) && durationSeconds > 0 ? durationSeconds : 1.0;
}

double layoutSeconds(const MediaTime& duration) {
    return layoutSeconds(duration.seconds());
}

// With D = 120 and W = 800, second 30 lies at x = 200.
double xForSeconds(double seconds, double D, double W) { return seconds / D * W; }

double fractionAt(double x, double W) {
    const double f = W > 0 ? x / W : 0;
    return std::isnan(f) ? 0 : std::clamp(f, 0.0, 1.0);
}

QRectF segmentRect(double inSeconds, double outSeconds, double D, double W) {
    const double x = xForSeconds(inSeconds, D, W);
    // An out point at or before the in point also gets the minimum width, so the rectangle never
    // has a negative one.
    const double width = std::max(xForSeconds(outSeconds, D, W) - x, minimumSegmentWidth);
    return QRectF(x, 0, width, trackHeight);
}

std::optional<QRectF> keyframeRangeRect(const TrimSegment& segment, double D, double W) {
    if (!segment.resolvedInPoint && !segment.resolvedOutPoint) return std::nullopt;
    // A missing bound falls back to the segment's own point, so the range does not widen on that
    // side.
    const MediaTime in = segment.resolvedInPoint.value_or(segment.inPoint);
    const MediaTime out = segment.resolvedOutPoint.value_or(segment.outPoint);
    return segmentRect(in.seconds(), out.seconds(), D, W);
}

double progressWidth(double fraction, double W) { return std::clamp(fraction, 0.0, 1.0) * W; }

std::optional<EdgeHit> edgeHit(std::span<const TrimSegment> segments, double D, double x, double y, double W) {
    if (y < 0 || y > edgeActiveHeight) return std::nullopt;
    std::optional<EdgeHit> hit;
    double best = std::numeric_limits<double>::infinity();
    const auto consider = [&](const TrimSegment& s, SegmentEdge edge, const MediaTime& t) {
        const double distance = std::abs(x - xForSeconds(t.seconds(), D, W));
        // The strict comparison makes the first candidate win a tie: with edges at 100 and 106, a
        // press at 103 is 3 away from both and takes the in edge.
        if (distance <= edgeHitRadius && distance < best) {
            best = distance;
            hit = EdgeHit{s.id, edge};
        }
    };
    for (const TrimSegment& s : segments) {
        consider(s, SegmentEdge::inPoint, s.inPoint);
        consider(s, SegmentEdge::outPoint, s.outPoint);
    }
    return hit;
}

std::optional<QUuid> segmentAt(std::span<const TrimSegment> segments, double D, double fraction) {
    for (const TrimSegment& s : segments)
        if (s.inPoint.seconds() / D <= fraction && fraction <= s.outPoint.seconds() / D) return s.id;
    return std::nullopt;
}

double pulseBandWidth(double W) { return std::max(0.38 * W, 100.0); }

double pulseBandX(double seconds, double W) {
    const double p = std::fmod(seconds, pulsePeriod) / pulsePeriod;
    const double B = pulseBandWidth(W);
    // The band travels W + B per period. For W = 1000, B is 380, and after 0.7 s the left edge is
    // at 0.5 * 1380 - 380 = 310, which centres the band.
    return p * (W + B) - B;
}

double breathingOpacity(double seconds) {
    // The platform's ease-in-out curve.
    static const QEasingCurve easeInOut = [] {
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return curve;
    }();
    const double phase = std::fmod(std::max(seconds, 0.0), 2 * breathingHalfPeriod) / breathingHalfPeriod;
    // The phase runs from 0 to 2 and is folded back after 1. At 1.35 s it is 1.5, so u is 0.5 and
    // the opacity 0.75 on the way back up.
    const double u = phase <= 1 ? phase : 2 - phase;
    return 1.0 - 0.5 * easeInOut.valueForProgress(u);
}

}  // namespace tessaly::timeline
