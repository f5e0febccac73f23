#pragma once

#include "detection/ShotBoundaryConfiguration.h"

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <optional>
#include <span>

class QPainter;

// What the timeline bar draws over its track: the brackets at each
// segment's edges and the shot detector's difference curve with its
// threshold line. Shapes build their path inside the rectangle they are
// given, with y growing downwards.
namespace tessaly {

// The left square bracket of an in edge: its stroke lies on the rectangle's
// left edge and its ends curve inwards by the corner radius.
struct BracketInShape {
    double cornerRadius = 0;
    QPainterPath path(const QRectF& rect) const;
};

// The mirror image, for an out edge, on the rectangle's right edge.
struct BracketOutShape {
    double cornerRadius = 0;
    QPainterPath path(const QRectF& rect) const;
};

// The difference curve: samples placed by their time in the file, so it
// covers only the part of the bar the detection looked at.
struct DiffCurveShape {
    std::span<const ShotBoundaryDetector::DiffSample> samples;
    double maxV = 1;
    double totalSeconds = 1;
    QPainterPath path(const QRectF& rect) const;
};

struct ThresholdLineShape {
    double maxV = 1;
    double threshold = 0;
    QPainterPath path(const QRectF& rect) const;
};

// The curve layer of the timeline: the curve in cyan under the dashed yellow
// threshold line, scaled so that the larger of the curve's peak and the
// threshold sits at 1 / 1.05 of the height.
struct DetectionCurveOverlay {
    const ShotBoundaryDetector::DetectionTrace& trace;
    double totalSeconds = 1;
    double barWidth = 0;
    double height = 0;
    bool allowsThresholdDrag = false;

    double maxV() const;
    double thresholdY() const;
    // Draws the layer into a transparent device of its own, which is then
    // composited over the bar as one.
    void paint(QPainter& painter) const;
    // The sensitivity change of a threshold drag that ended `translation`
    // away from its start: dragging up by the full height gives +0.32. None
    // when the drag is not allowed or moved less than 2 pixels.
    std::optional<double> adjustment(const QPointF& translation) const;
};

// The colours of the timeline's marks.
namespace timeline {
QColor inColor();
QColor outColor();
QColor keyframeColor();
QColor curveColor();
QColor thresholdColor();
}  // namespace timeline

}  // namespace tessaly
