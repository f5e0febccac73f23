#pragma once

#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <optional>

class QPainter;

namespace tessaly {

// Outlines a face over the preview's picture: a cyan rounded rectangle with
// a faint fill and glow, placed where the picture shows that part of the
// frame at the current zoom. It never takes pointer input.
class FaceFlashOverlayView : public QWidget {
    Q_OBJECT
public:
    explicit FaceFlashOverlayView(QWidget* parent = nullptr);

    // The face box in unit coordinates of the picture, origin at its
    // bottom-left corner.
    void setBoundingBox(const QRectF& box);
    void setDisplayAspectRatio(std::optional<double> ratio);
    void setPreviewZoomScale(double scale);
    void setPreviewZoomCenter(const QPointF& center);
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }

    // The outline's rectangle in this widget.
    QRectF faceRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF boundingBox_;
    std::optional<double> displayAspectRatio_;
    double previewZoomScale_ = 1;
    QPointF previewZoomCenter_{0.5, 0.5};
    double opacity_ = 0;
};

// A soft shadow of a rounded rectangle, drawn as rings that fade over
// `radius` around it.
void paintSoftShadow(QPainter& painter, const QRectF& rect, double cornerRadius, const QColor& color, double radius,
                     const QPointF& offset = {});

}  // namespace tessaly
