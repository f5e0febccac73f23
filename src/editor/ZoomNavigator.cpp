/*
 * Shows a masked miniature with a rectangle for the zoomed part, and turns left-button presses,
 * drags and double-clicks into calls of onPreviewZoomCenterChange. The pointer handlers report a
 * new centre but do not store it; the rectangle moves once setPreviewZoomCenter brings the value
 * back. Painting is layered: the widget itself draws the shadow, the picture child lies above it,
 * and the marks child is on top. A new aspect ratio lays all of them out again, while scale and
 * centre repaint only the marks.
 */
#include "editor/ZoomNavigator.h"

#include "editor/FaceFlashOverlayView.h"
#include "editor/PlayerSurface.h"
#include "editor/PreviewGeometry.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tessaly {

namespace {

constexpr double kCornerRadius = 10;

QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

}  // namespace

// The border and the viewport rectangle, drawn over the miniature.
class ZoomNavigator::Marks : public QWidget {
public:
    explicit Marks(ZoomNavigator* navigator) : QWidget(navigator), navigator_(navigator) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(255, 255, 0), 2));
        // viewportRect() can be drawn unshifted because relayout() puts this widget's origin at
        // the navigator's top left. The inset of 1 keeps the 2-pixel pen inside the rectangle.
        painter.drawRoundedRect(navigator_->viewportRect().adjusted(1, 1, -1, -1), 7, 7);
        painter.setPen(QPen(QColor(255, 255, 255, 89), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5,
                                kCornerRadius - 0.5);
    }

private:
    ZoomNavigator* navigator_;
};

// Marks is created after the surface, so Qt stacks it above. The explicit relayout() gives the
// first size: setDisplayAspectRatio returns early for an empty ratio, which is the initial value.
ZoomNavigator::ZoomNavigator(QWidget* parent)
    : QWidget(parent), picture_(new PlayerSurface(false, false, this)), marks_(new Marks(this)) {
    setAttribute(Qt::WA_NoSystemBackground);
    relayout();
}

void ZoomNavigator::setPlayer(PlayerControl* player) { picture_->setPlayer(player); }

void ZoomNavigator::setDisplayAspectRatio(std::optional<double> ratio) {
    if (ratio == displayAspectRatio_) return;
    displayAspectRatio_ = ratio;
    picture_->setDisplayAspectRatio(ratio);
    relayout();
}

void ZoomNavigator::setPreviewZoomScale(double scale) {
    previewZoomScale_ = scale;
    marks_->update();
}

void ZoomNavigator::setPreviewZoomCenter(const QPointF& center) {
    previewZoomCenter_ = center;
    marks_->update();
}

QRectF ZoomNavigator::navigatorRect() const {
    return QRectF(QPointF(kMargin, kMargin), preview::navigatorSize(displayAspectRatio_));
}

QRectF ZoomNavigator::viewportRect() const {
    return preview::navigatorViewport(navigatorRect().size(), previewZoomScale_, previewZoomCenter_);
}

void ZoomNavigator::relayout() {
    // Rounds outwards to whole pixels: a height of 67.5 from y = 12 ends at 80, giving 68 rows.
    const QRect inner = navigatorRect().toAlignedRect();
    setFixedSize(inner.size() + QSize(2 * kMargin, 2 * kMargin));
    picture_->setGeometry(inner);
    // The border drawn over the miniature smooths the mask's stepped corners.
    const QPolygon corners = roundedPath(QRectF(QPointF(), inner.size()), kCornerRadius).toFillPolygon().toPolygon();
    // A mask is in the picture's own coordinates, hence a path from (0, 0) and not from the
    // margin.
    picture_->setMask(QRegion(corners));
    marks_->setGeometry(inner);
    update();
}

void ZoomNavigator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSoftShadow(painter, navigatorRect(), kCornerRadius, QColor(0, 0, 0, 89), 8, QPointF(0, 3));
}

bool ZoomNavigator::insideNavigator(const QPointF& position) const {
    return roundedPath(navigatorRect(), kCornerRadius).contains(position);
}

void ZoomNavigator::dragTo(const QPointF& position) {
    // The position may lie outside the navigator, as Qt keeps sending moves to the pressed widget
    // during a drag.
    const QPointF local = position - navigatorRect().topLeft();
    if (onPreviewZoomCenterChange)
        onPreviewZoomCenterChange(preview::navigatorDragCenter(local, displayAspectRatio_, previewZoomScale_));
}

// The press itself moves the visible part under the pointer.
void ZoomNavigator::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !insideNavigator(event->position())) return event->ignore();
    dragging_ = true;
    dragTo(event->position());
}

void ZoomNavigator::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return event->ignore();
    dragTo(event->position());
}

void ZoomNavigator::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_) return event->ignore();
    dragging_ = false;
}

void ZoomNavigator::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !insideNavigator(event->position())) return event->ignore();
    // Qt sends a double-click in place of the second press, so with no drag under way small moves
    // before the release cannot replace the recentring.
    dragging_ = false;
    if (onPreviewZoomCenterChange) onPreviewZoomCenterChange(QPointF(0.5, 0.5));
}

}  // namespace tessaly
