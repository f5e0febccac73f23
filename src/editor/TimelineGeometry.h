#pragma once

#include "core/TrimModel.h"
#include "core/TrimViewModelState.h"

#include <QRectF>
#include <QUuid>
#include <optional>
#include <span>

// The timeline bar's geometry as pure functions. x grows to the right from
// the bar's left edge, y downwards from its top; W is the bar's width and D
// the length the bar lays the file out on.
namespace tessaly::timeline {

using SegmentEdge = TrimViewModelState::SegmentEdge;

// Fixed geometry of the bar, in logical pixels and seconds.
constexpr double edgeHitRadius = 7;
constexpr double bracketArmLength = 6;
constexpr double bracketLineWidth = 2;
constexpr double trackHeight = 28;
constexpr double hideDelay = 0.45;
// A change of the hovered segment animates over this long.
constexpr double hoverAnimationSeconds = 0.15;
constexpr double edgeActiveHeight = 14;
// A segment never shrinks below this on screen.
constexpr double minimumSegmentWidth = 2;
// How close to the threshold line a press starts a threshold drag.
constexpr double thresholdGrabDistance = 3;

// The duration in seconds when it is finite and positive, else 1, so that an
// unknown length lays everything out as if the file lasted one second.
double layoutSeconds(double durationSeconds);
double layoutSeconds(const MediaTime& duration);

double xForSeconds(double seconds, double D, double W);
// A pointer position as a fraction of the bar, clamped to 0...1.
double fractionAt(double x, double W);

// The segment bar from the in point, at least minimumSegmentWidth wide.
QRectF segmentRect(double inSeconds, double outSeconds, double D, double W);
// How far the export widens the segment to keyframes, or none when the
// segment has no keyframe-aligned bound.
std::optional<QRectF> keyframeRangeRect(const TrimSegment& segment, double D, double W);

// The progress bar's width for a fraction that may lie outside 0...1.
double progressWidth(double fraction, double W);

struct EdgeHit {
    QUuid segmentID;
    SegmentEdge edge = SegmentEdge::inPoint;
    friend bool operator==(const EdgeHit&, const EdgeHit&) = default;
};

// The edge a press at (x, y) grabs: only in the top band, the nearest within
// edgeHitRadius; ties keep the earlier segment, and its in edge.
std::optional<EdgeHit> edgeHit(std::span<const TrimSegment> segments, double D, double x, double y, double W);

// The first segment in list order containing the fraction (both ends
// inclusive).
std::optional<QUuid> segmentAt(std::span<const TrimSegment> segments, double D, double fraction);

// The left edge of the pulse band `seconds` into its sweep: it enters at the
// left and leaves at the right once every 1.4 s.
constexpr double pulsePeriod = 1.4;
double pulseBandWidth(double W);
double pulseBandX(double seconds, double W);

// The progress layer's opacity `seconds` after it appeared: from 1 down to
// 0.5 and back, easing in and out over 0.9 s each way.
constexpr double breathingHalfPeriod = 0.9;
double breathingOpacity(double seconds);

}  // namespace tessaly::timeline
