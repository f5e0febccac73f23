/*
 * Draws a highlight around a face on top of the preview. The setters only store their value and
 * request a repaint; paintEvent then asks faceRect for the rectangle, which is computed afresh
 * from the current widget size, so a resize needs no bookkeeping.
 */
#include "editor/FaceFlashOverlayView.h"

#include "editor/PreviewGeometry.h"

#include <QPainter>
#include <cmath>

namespace tessaly {

FaceFlashOverlayView::FaceFlashOverlayView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Leaves the area around the outline unfilled, so the picture beneath shows through.
    setAttribute(Qt::WA_NoSystemBackground);
}

void FaceFlashOverlayView::setBoundingBox(const QRectF& box) {
    boundingBox_ = box;
    update();
}

void FaceFlashOverlayView::setDisplayAspectRatio(std::optional<double> ratio) {
    displayAspectRatio_ = ratio;
    update();
}

void FaceFlashOverlayView::setPreviewZoomScale(double scale) {
    previewZoomScale_ = scale;
    update();
}

void FaceFlashOverlayView::setPreviewZoomCenter(const QPointF& center) {
    previewZoomCenter_ = center;
    update();
}

void FaceFlashOverlayView::setOpacity(double opacity) {
    // Repeating the same opacity costs no repaint.
    if (opacity == opacity_) return;
    opacity_ = opacity;
    update();
}

QRectF FaceFlashOverlayView::faceRect() const {
    return preview::faceFlashRect(QSizeF(size()), displayAspectRatio_, previewZoomScale_, previewZoomCenter_,
                                  boundingBox_);
}

void paintSoftShadow(QPainter& painter, const QRectF& rect, double cornerRadius, const QColor& color, double radius,
                     const QPointF& offset) {
    painter.save();
    painter.setBrush(Qt::NoBrush);
    // At least one ring is drawn, which also keeps the division below from dividing by zero at
    // radius 0.
    const int rings = std::max(1, static_cast<int>(std::ceil(radius)));
    for (int i = 0; i < rings; ++i) {
        // With radius 10, the innermost ring has a falloff of 0.95 and about 45% of the colour's
        // alpha, the outermost 0.05 and about 0.1%.
        const double falloff = 1 - (i + 0.5) / rings;
        QColor ring = color;
        ring.setAlphaF(color.alphaF() * falloff * falloff * 0.5);
        painter.setPen(QPen(ring, 1));
        // Each ring lies one unit outside the last, matching the pen width, so neighbours meet
        // without overlapping.
        const QRectF r = rect.translated(offset).adjusted(-i - 0.5, -i - 0.5, i + 0.5, i + 0.5);
        painter.drawRoundedRect(r, cornerRadius + i, cornerRadius + i);
    }
    painter.restore();
}

void FaceFlashOverlayView::paintEvent(QPaintEvent*) {
    const QRectF face = faceRect();
    // Opacity starts at 0, so nothing appears until setOpacity raises it.
    if (opacity_ <= 0 || face.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr double kLine = 2.5, kCorner = 6;
    QColor cyan(Qt::cyan);
    cyan.setAlphaF(0.5 * opacity_);
    paintSoftShadow(painter, face, kCorner, cyan, 10);
    cyan.setAlphaF(0.1 * opacity_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(cyan);
    painter.drawRoundedRect(face, kCorner, kCorner);
    // The stroke lies inside the outline.
    cyan.setAlphaF(opacity_);
    painter.setPen(QPen(cyan, kLine));
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path: half of 2.5 is 1.25, and the corner radius shrinks with it from 6
    // to 4.75.
    const double inset = kLine / 2;
    painter.drawRoundedRect(face.adjusted(inset, inset, -inset, -inset), kCorner - inset, kCorner - inset);
}

}  // namespace tessaly
