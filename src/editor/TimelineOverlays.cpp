#include "editor/TimelineOverlays.h"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

// The arm length and corner radius of a bracket in `rect`.
std::pair<double, double> bracketMetrics(const QRectF& rect, double cornerRadius) {
    const double a = rect.width() * 0.5;
    return {a, std::min(std::min(a, cornerRadius), 0.5 * rect.height())};
}

// A horizontal line 1 pixel wide across `width`, dashed 4 on and 3 off with
// round caps. Stroked dash by dash it takes about 9 ms at 2x; one period is
// drawn into a tile and the line filled with it instead.
void paintDashedLine(QPainter& painter, double y, double width, const QColor& color) {
    const double s = painter.deviceTransform().m11();
    if (!std::isfinite(y) || !(s > 0)) return;
    const int period = int(std::lround(7 * s));
    const int top = int(std::floor((y - 0.5) * s)) - 1;
    const int rows = int(std::ceil((y + 0.5) * s)) + 1 - top;
    if (period <= 0 || rows <= 0) return;
    QImage tile(period, rows, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    {
        QPainter p(&tile);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, s, Qt::SolidLine, Qt::RoundCap));
        const double row = y * s - top;
        // This period's dash, and the left cap of the next one.
        for (const double x : {0.0, double(period)}) p.drawLine(QPointF(x, row), QPointF(x + 4 * s, row));
    }
    painter.save();
    painter.setWorldTransform(QTransform::fromScale(1 / s, 1 / s), true);
    QBrush brush(tile);
    brush.setTransform(QTransform::fromTranslate(0, top));
    painter.fillRect(QRect(0, top, int(std::lround(width * s)), rows), brush);
    painter.restore();
}

// Traces `curve` with the painter's one-device-pixel pen at `offset`, then
// again `step` whole device pixels further, within `rect`. The second trace
// is the first one moved, so the curve is rasterised once into a strip and
// laid down twice: the same coverage blended source-over twice, at half the
// stroking cost.
void traceTwice(QPainter& painter, const QPainterPath& curve, const QRectF& rect, const QPointF& offset,
                const QPoint& step) {
    const QTransform device = painter.deviceTransform();
    const QPainterPath traced = curve.translated(offset);
    const QRectF bounds = device.mapRect(traced.boundingRect());
    const QRect target = device.mapRect(rect).toAlignedRect().adjusted(-step.x() - 2, -step.y() - 2, 2, 2);
    if (!std::isfinite(bounds.left() + bounds.right() + bounds.top() + bounds.bottom())) return;
    const QRect area = bounds.toAlignedRect().adjusted(-2, -2, 2, 2).intersected(target);
    if (area.isEmpty()) return;
    QImage strip(area.size(), QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    {
        QPainter p(&strip);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(device * QTransform::fromTranslate(-area.x(), -area.y()));
        p.setPen(painter.pen());
        p.drawPath(traced);
    }
    const double s = device.m11();
    painter.save();
    painter.setWorldTransform(QTransform::fromScale(1 / s, 1 / s), true);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const QPoint at : {area.topLeft(), area.topLeft() + step}) painter.drawImage(at, strip);
    painter.restore();
}

}  // namespace

QPainterPath BracketInShape::path(const QRectF& rect) const {
    const auto [a, r] = bracketMetrics(rect, cornerRadius);
    const double h = rect.height();
    QPainterPath p;
    p.moveTo(a, 0);
    p.lineTo(r, 0);
    p.quadTo(0, 0, 0, r);
    p.lineTo(0, h - r);
    p.quadTo(0, h, r, h);
    p.lineTo(a, h);
    return p.translated(rect.topLeft());
}

QPainterPath BracketOutShape::path(const QRectF& rect) const {
    const auto [a, r] = bracketMetrics(rect, cornerRadius);
    const double w = rect.width(), h = rect.height();
    QPainterPath p;
    p.moveTo(w - a, 0);
    p.lineTo(w - r, 0);
    p.quadTo(w, 0, w, r);
    p.lineTo(w, h - r);
    p.quadTo(w, h, w - r, h);
    p.lineTo(w - a, h);
    return p.translated(rect.topLeft());
}

QPainterPath DiffCurveShape::path(const QRectF& rect) const {
    QPainterPath p;
    if (samples.size() < 2) return p;
    const double w = rect.width(), h = rect.height();
    const auto point = [&](const ShotBoundaryDetector::DiffSample& s) {
        return QPointF(s.time / totalSeconds * w, (1 - s.diff / maxV) * h);
    };
    p.moveTo(point(samples.front()));
    for (size_t i = 1; i < samples.size(); ++i) p.lineTo(point(samples[i]));
    return p.translated(rect.topLeft());
}

QPainterPath ThresholdLineShape::path(const QRectF& rect) const {
    const double y = (1 - threshold / maxV) * rect.height();
    QPainterPath p;
    p.moveTo(0, y);
    p.lineTo(rect.width(), y);
    return p.translated(rect.topLeft());
}

double DetectionCurveOverlay::maxV() const {
    double m = 0;
    for (const auto& s : trace.samples) m = std::max(m, s.diff);
    m = std::max(m, trace.threshold);
    return std::max(m, 0.000001) * 1.05;
}

double DetectionCurveOverlay::thresholdY() const { return (1 - trace.threshold / maxV()) * height; }

void DetectionCurveOverlay::paint(QPainter& painter) const {
    const QRectF rect(0, 0, barWidth, height);
    const double scale = maxV();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const QPainterPath curve = DiffCurveShape{trace.samples, scale, std::max(totalSeconds, 0.000001)}.path(rect);
    // Wider than one device pixel (at 2x) the raster engine fills the outline
    // of a stroke through thousands of points a hundred times slower than it
    // draws a one-pixel line, so the line is traced one device pixel wide at
    // offsets that widen it to its width. The traces are drawn opaque and the
    // layer is then faded to 0.85, so that they do not add up.
    const double devicePixels = painter.deviceTransform().m11();
    if (devicePixels <= 1) {
        QPen pen(timeline::curveColor(), 1, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.drawPath(curve);
    } else {
        painter.setPen(QPen(timeline::curveColor(), 0));  // cosmetic: one device pixel
        const double spread = (devicePixels - 1) / 2 / devicePixels;
        const double whole = std::round(devicePixels - 1);
        if (std::abs(devicePixels - 1 - whole) < 1e-9) {
            // The two traces on each axis lie whole device pixels apart.
            traceTwice(painter, curve, rect, QPointF(-spread, 0), QPoint(int(whole), 0));
            traceTwice(painter, curve, rect, QPointF(0, -spread), QPoint(0, int(whole)));
        } else {
            for (const QPointF offset :
                 {QPointF(-spread, 0), QPointF(spread, 0), QPointF(0, -spread), QPointF(0, spread)})
                painter.drawPath(curve.translated(offset));
        }
    }
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.fillRect(rect, QColor(0, 0, 0, 217));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QColor yellow = timeline::thresholdColor();
    yellow.setAlphaF(0.9);
    paintDashedLine(painter, ThresholdLineShape{scale, trace.threshold}.path(rect).elementAt(0).y, barWidth, yellow);
    painter.restore();
}

std::optional<double> DetectionCurveOverlay::adjustment(const QPointF& translation) const {
    if (!allowsThresholdDrag || std::hypot(translation.x(), translation.y()) < 2) return std::nullopt;
    return translation.y() / std::max(1.0, height) * 0.8 * -0.4;
}

namespace timeline {
QColor inColor() { return QColor(52, 199, 89); }
QColor outColor() { return QColor(255, 59, 48); }
QColor keyframeColor() { return QColor(255, 149, 0); }
QColor curveColor() { return QColor(50, 173, 230); }
QColor thresholdColor() { return QColor(255, 204, 0); }
}  // namespace timeline

}  // namespace tessaly
