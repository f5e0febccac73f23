/*
 * Works out where a zoomed picture, a face outline and the navigator's viewport fall, and sorts
 * wheel movements into scrub, zoom or neither. faceFlashRect builds on pictureRect, so the outline
 * stays on the picture, while the navigator functions clamp by the scale alone. Unit points count
 * y upward and rectangles count it downward, hence the 1 - y wherever one becomes the other.
 */
#include "editor/PreviewGeometry.h"

#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace tessaly::preview {

namespace {

std::optional<double> positive(std::optional<double> ratio) {
    if (ratio && *ratio > 0) return ratio;
    return std::nullopt;
}

// The centre coordinate used on one axis: an enlarged picture keeps its
// edges outside the view, a smaller one stays centred.
double clampedCenter(double center, double viewExtent, double pictureExtent) {
    // u is half the visible fraction. A view of 400 on a picture of 800 gives 0.25, so the centre
    // stays within 0.25 to 0.75; a picture no larger than the view gives 0.5, which leaves only
    // the middle. The floor of 1 prevents a division by zero.
    const double u = std::min(viewExtent / (2 * std::max(pictureExtent, 1.0)), 0.5);
    return std::min(std::max(center, u), 1 - u);
}

// Half the visible fraction of the picture at this scale.
double halfVisible(double scale) { return (scale >= 1 ? 1 / scale : 1.0) * 0.5; }

}  // namespace

QRectF pictureRect(const QSizeF& view, std::optional<double> ratio, double scale, const QPointF& center) {
    const double w = view.width(), h = view.height();
    QSizeF fitted(w, h);
    if (const auto r = positive(ratio)) {
        if (w <= 0 || h <= 0) return QRectF(QPointF(0, 0), view);
        // The tighter side decides: at a ratio of 1.5 a view of 800 x 400 gives 600 x 400, and one
        // of 400 x 400 gives 400 x 266.7.
        fitted = w / h > *r ? QSizeF(*r * h, h) : QSizeF(w, w / *r);
    }
    const QSizeF shown = fitted * std::max(scale, 1.0);
    const double cx = clampedCenter(center.x(), w, shown.width());
    const double cy = clampedCenter(center.y(), h, shown.height());
    // Puts the zoom centre in the middle of the view. With a view 400 wide, a picture 800 wide and
    // cx 0.75, the left edge is at 200 - 600 = -400, so the right edges meet.
    return QRectF(QPointF(w * 0.5 - cx * shown.width(), h * 0.5 - (1 - cy) * shown.height()), shown);
}

QRectF faceFlashRect(const QSizeF& view, std::optional<double> ratio, double scale, const QPointF& center,
                     const QRectF& box) {
    if (view.width() <= 0 || view.height() <= 0) return QRectF();
    const QRectF p = pictureRect(view, ratio, scale, center);
    // The top of a box is y + height from the bottom: y 0.6 and height 0.2 start at 0.2 of the
    // picture's height from above.
    return QRectF(p.x() + p.width() * box.x(), p.y() + p.height() * (1 - box.y() - box.height()),
                  p.width() * box.width(), p.height() * box.height());
}

QSizeF navigatorSize(std::optional<double> ratio) {
    const double r = positive(ratio).value_or(16.0 / 9.0);
    return QSizeF(kNavigatorWidth, kNavigatorWidth / r);
}

QRectF navigatorViewport(const QSizeF& navigator, double scale, const QPointF& center) {
    const double u = halfVisible(scale);
    // At scale 2, u is 0.25 and a 160 x 90 navigator has an 80 x 45 viewport. A centre x of 0.9
    // becomes 0.75, which puts the viewport at 80 to 160, flush with the right edge.
    const double cx = std::min(std::max(u, center.x()), 1 - u);
    const double cy = std::min(std::max(u, center.y()), 1 - u);
    const QSizeF size = navigator * (2 * u);
    QRectF rect(QPointF(0, 0), size);
    rect.moveCenter(QPointF(navigator.width() * cx, navigator.height() * (1 - cy)));
    return rect;
}

QPointF navigatorDragCenter(const QPointF& location, std::optional<double> ratio, double scale) {
    const double width = kNavigatorWidth;
    const double height = navigatorSize(ratio).height();
    const double e = halfVisible(scale) * width;
    const double d = halfVisible(scale) * height;
    // Clamped in points, then turned into a fraction: at scale 2, e is 40, so a press at x = 10
    // gives 40 / 160 = 0.25.
    return QPointF(std::min(std::max(location.x(), e), width - e) / width,
                   1 - std::min(std::max(location.y(), d), height - d) / height);
}

WheelDelta wheelDelta(const QWheelEvent& event) {
    // Only devices that report pixels fill pixelDelta; otherwise 120 angle units make one notch of
    // a common wheel.
    const bool precise = !event.pixelDelta().isNull();
    QPointF raw = precise ? QPointF(event.pixelDelta()) : QPointF(event.angleDelta()) / 120.0;
    // Qt's deltas are positive for a wheel rolled away or tilted left; a
    // platform's natural scrolling flips them and says so.
    if (event.inverted()) raw = -raw;
    return WheelDelta{-raw.x(), -raw.y(), precise};
}

bool isHorizontalSwipe(const WheelDelta& delta) {
    const double ax = std::abs(delta.dx);
    return ax > 0.5 && ax > 2 * std::abs(delta.dy);
}

WheelStep wheelStep(const WheelDelta& delta, double currentScale) {
    const double ax = std::abs(delta.dx), ay = std::abs(delta.dy);
    if (isHorizontalSwipe(delta)) return {WheelStep::Kind::scrub, 0};
    if (ay > 0.5 && ay > 2 * ax) {
        // One notch away from the user (dy = -1) at scale 1 asks for 1.06, and 20 precise pixels
        // ask for 1.2. Nothing is clamped here, so rolling back can ask for less than 1.
        const double k = delta.precise ? 0.01 : 0.06;
        return {WheelStep::Kind::zoom, currentScale - delta.dy * k};
    }
    return {};
}

}  // namespace tessaly::preview
