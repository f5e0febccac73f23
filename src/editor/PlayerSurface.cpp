/*
 * Paints a player's latest frame on black and turns pinches and wheel movements into requests.
 * Each setter that affects where the picture lies ends in layoutChanged, which schedules a repaint
 * and, on a surface that sizes frames, tells the player the pixel size wanted. Gestures do not
 * alter the stored zoom: they ask for a scale through a callback, and the picture follows when
 * setPreviewZoomScale is called.
 */
#include "editor/PlayerSurface.h"

#include "editor/PreviewGeometry.h"

#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

namespace tessaly {

PlayerSurface::PlayerSurface(bool isInteractive, bool sizesFrames, QWidget* parent)
    : QWidget(parent), isInteractive_(isInteractive), sizesFrames_(sizesFrames) {
    // Holds because paintEvent fills the whole widget with black before it draws the frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (!isInteractive_) setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PlayerSurface::setPlayer(PlayerControl* player) {
    if (player_ == player) return;
    // Otherwise frames of the old player would go on repainting this surface. Disconnecting an
    // empty or already ended connection does nothing.
    disconnect(frameConnection_);
    player_ = player;
    if (player_) frameConnection_ = connect(player_, &PlayerControl::frameReady, this, qOverload<>(&QWidget::update));
    layoutChanged();
}

void PlayerSurface::setDisplayAspectRatio(std::optional<double> ratio) {
    if (ratio == displayAspectRatio_) return;
    displayAspectRatio_ = ratio;
    layoutChanged();
}

void PlayerSurface::setPreviewZoomScale(double scale) {
    if (scale == previewZoomScale_) return;
    previewZoomScale_ = scale;
    layoutChanged();
}

void PlayerSurface::setPreviewZoomCenter(const QPointF& center) {
    // Compared by coordinate because QPointF's own == is fuzzy and would drop very small moves.
    if (center.x() == previewZoomCenter_.x() && center.y() == previewZoomCenter_.y()) return;
    previewZoomCenter_ = center;
    layoutChanged();
}

QRectF PlayerSurface::pictureRect() const {
    return preview::pictureRect(QSizeF(size()), displayAspectRatio_, previewZoomScale_, previewZoomCenter_);
}

// The frame is rendered at the picture's size in device pixels, so that an
// unzoomed picture is painted without resampling.
void PlayerSurface::layoutChanged() {
    if (sizesFrames_ && player_) {
        // A picture of 640 x 360 points at a device pixel ratio of 2 asks for frames of 1280 x
        // 720. An empty size, as in a collapsed widget, is not passed on.
        const QSizeF shown = pictureRect().size() * devicePixelRatioF();
        const QSize pixels(static_cast<int>(std::lround(shown.width())), static_cast<int>(std::lround(shown.height())));
        if (!pixels.isEmpty()) player_->setFrameSize(pixels);
    }
    update();
}

void PlayerSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChanged();
}

void PlayerSurface::paintFrame(QPainter& painter, const QImage& frame, const QRectF& target) {
    if (frame.isNull() || target.isEmpty()) return;
    const QSizeF device = target.size() * painter.device()->devicePixelRatioF();
    // layoutChanged rounds to whole pixels, so a difference below one pixel counts as a match: a
    // frame 853 wide for a target of 853.3 is drawn without smoothing.
    const bool resampled = std::abs(device.width() - frame.width()) >= 1 || std::abs(device.height() - frame.height()) >= 1;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, resampled);
    painter.drawImage(target, frame);
}

void PlayerSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (player_) paintFrame(painter, player_->latestFrame(), pictureRect());
}

bool PlayerSurface::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture && isInteractive_) {
        // The gesture is reported as handled even when handlePinch leaves its type alone.
        handlePinch(static_cast<QNativeGestureEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

// Asking does not set the flag, so each new pinch or zooming wheel step asks again until
// setZoomModeEnabled(true) is called.
void PlayerSurface::askToEnableZoomMode() {
    if (!isZoomModeEnabled_ && onAutoEnableZoomMode) onAutoEnableZoomMode();
}

// The magnification of a pinch is the sum of its zoom steps since it began;
// the scale asked for grows from the scale the pinch started at.
void PlayerSurface::handlePinch(QNativeGestureEvent* event) {
    switch (event->gestureType()) {
    case Qt::BeginNativeGesture:
        askToEnableZoomMode();
        // The start scale is frozen here because previewZoomScale_ may change during the pinch,
        // and steps on top of it would compound. From a start at 2, steps of 0.1 and 0.15 ask for
        // (0.25 + 1) * 2 = 2.5; the begin event itself asks for 2.
        pinchStartScale_ = previewZoomScale_;
        pinchMagnification_ = 0;
        break;
    case Qt::ZoomNativeGesture:
        pinchMagnification_ += event->value();
        break;
    default:
        return;
    }
    if (onPreviewZoomChange) onPreviewZoomChange((pinchMagnification_ + 1) * pinchStartScale_);
    event->accept();
}

void PlayerSurface::wheelEvent(QWheelEvent* event) {
    if (isInteractive_) handleWheel(event);
    else event->ignore();
}

void PlayerSurface::handleWheel(QWheelEvent* event) {
    const preview::WheelDelta delta = preview::wheelDelta(*event);
    const preview::WheelStep step = preview::wheelStep(delta, previewZoomScale_);
    switch (step.kind) {
    case preview::WheelStep::Kind::scrub:
        if (onPreviewHorizontalScrub) onPreviewHorizontalScrub(delta.dx, delta.precise);
        event->accept();
        break;
    case preview::WheelStep::Kind::zoom:
        askToEnableZoomMode();
        if (onPreviewZoomChange) onPreviewZoomChange(step.scale);
        event->accept();
        break;
    case preview::WheelStep::Kind::passOn:
        // A wheel event starts out accepted, so it must be ignored explicitly for a parent widget,
        // or a caller that checks isAccepted, to see that it was not taken.
        event->ignore();
        break;
    }
}

}  // namespace tessaly
