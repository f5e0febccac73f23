#pragma once

#include "platform/media/PlayerControl.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QNativeGestureEvent;
class QPainter;

namespace tessaly {

// Shows a player's picture on black, fitted to the display aspect ratio and
// enlarged by the preview zoom around the zoom centre. It keeps no editing
// state: the values come in through the setters, and an interactive surface
// reports pinches and wheel movements over the picture through the callbacks.
class PlayerSurface : public QWidget {
    Q_OBJECT
public:
    // Interactivity is fixed at creation. A surface that sizes frames tells
    // its player the size at which it shows the picture; other surfaces of
    // the same player paint the frames rendered for it.
    explicit PlayerSurface(bool isInteractive, bool sizesFrames, QWidget* parent = nullptr);

    void setPlayer(PlayerControl* player);
    void setDisplayAspectRatio(std::optional<double> ratio);
    void setPreviewZoomScale(double scale);
    void setPreviewZoomCenter(const QPointF& center);
    void setZoomModeEnabled(bool enabled) { isZoomModeEnabled_ = enabled; }

    bool isInteractive() const { return isInteractive_; }
    // Where the picture is drawn, in this widget's coordinates.
    QRectF pictureRect() const;

    // An absolute scale, not clamped.
    std::function<void(double scale)> onPreviewZoomChange;
    // A horizontal movement: signed delta (positive is forward), precise flag.
    std::function<void(double delta, bool precise)> onPreviewHorizontalScrub;
    // Called only while zoom mode is off.
    std::function<void()> onAutoEnableZoomMode;

    // Handles a wheel movement as this surface would, wherever it was
    // delivered; accepts the event when taken, else ignores it.
    void handleWheel(QWheelEvent* event);

    // Draws a frame into `target` (smoothly when it is resampled).
    static void paintFrame(QPainter& painter, const QImage& frame, const QRectF& target);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void handlePinch(QNativeGestureEvent* event);
    void askToEnableZoomMode();
    void layoutChanged();

    const bool isInteractive_;
    const bool sizesFrames_;
    QPointer<PlayerControl> player_;
    QMetaObject::Connection frameConnection_;
    std::optional<double> displayAspectRatio_;
    double previewZoomScale_ = 1;
    QPointF previewZoomCenter_{0.5, 0.5};
    bool isZoomModeEnabled_ = false;
    double pinchStartScale_ = 1;
    double pinchMagnification_ = 0;
};

}  // namespace tessaly
