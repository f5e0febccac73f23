/*
 * Stacks a picture surface, a face outline and a zoom navigator in one widget and keeps them on
 * the same geometry: display ratio, zoom scale and zoom centre go to all three. Requests from the
 * surface and the navigator are passed out through this widget's callbacks and change nothing
 * here. The face flash has two inputs, its box and its opacity, which meet in showFaceFlashAt; a
 * running fade feeds that method step by step.
 */
#include "editor/PlayerPreviewView.h"

#include "editor/FaceFlashOverlayView.h"
#include "editor/PlayerSurface.h"
#include "editor/ZoomNavigator.h"

#include <QResizeEvent>
#include <QVariantAnimation>
#include <QWheelEvent>

namespace tessaly {

// Sibling widgets stack in creation order, so the flash lies over the picture and the navigator
// over both.
PlayerPreviewView::PlayerPreviewView(QWidget* parent)
    : QWidget(parent),
      surface_(new PlayerSurface(true, true, this)),
      faceFlash_(new FaceFlashOverlayView(this)),
      navigator_(new ZoomNavigator(this)),
      faceFade_(new QVariantAnimation(this)) {
    // The forwarding lambdas look at the outer callback when they are called, so it may be set
    // after construction or left empty.
    surface_->onPreviewZoomChange = [this](double scale) {
        if (onPreviewZoomChange) onPreviewZoomChange(scale);
    };
    surface_->onPreviewHorizontalScrub = [this](double delta, bool precise) {
        if (onPreviewHorizontalScrub) onPreviewHorizontalScrub(delta, precise);
    };
    surface_->onAutoEnableZoomMode = [this] {
        if (onAutoEnableZoomMode) onAutoEnableZoomMode();
    };
    navigator_->onPreviewZoomCenterChange = [this](const QPointF& center) {
        if (onPreviewZoomCenterChange) onPreviewZoomCenterChange(center);
    };
    faceFlash_->hide();
    navigator_->hide();
    navigator_->installEventFilter(this);
    connect(faceFade_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { showFaceFlashAt(value.toDouble()); });
}

void PlayerPreviewView::setPlayer(PlayerControl* player) {
    surface_->setPlayer(player);
    navigator_->setPlayer(player);
}

void PlayerPreviewView::setDisplayAspectRatio(std::optional<double> ratio) {
    surface_->setDisplayAspectRatio(ratio);
    faceFlash_->setDisplayAspectRatio(ratio);
    navigator_->setDisplayAspectRatio(ratio);
    // The position depends on the navigator's width, so this comes after the navigator has taken
    // the new ratio.
    placeNavigator();
}

// A running fade is not stopped, so a box that arrives during one appears at the strength reached
// so far. Without a box the overlay keeps its old outline but is hidden.
void PlayerPreviewView::setFaceFlashBox(std::optional<QRectF> box) {
    faceFlashBox_ = box;
    if (box) faceFlash_->setBoundingBox(*box);
    showFaceFlashAt(faceFlash_->opacity());
}

void PlayerPreviewView::setFaceFlashOpacity(double opacity, int fadeMs, QEasingCurve::Type easing) {
    // Stopped first, or the old fade would overwrite the new value at its next step. The new fade
    // starts from the opacity reached, so there is no jump.
    faceFade_->stop();
    if (fadeMs <= 0) return showFaceFlashAt(opacity);
    faceFade_->setStartValue(faceFlash_->opacity());
    faceFade_->setEndValue(opacity);
    faceFade_->setDuration(fadeMs);
    faceFade_->setEasingCurve(easing);
    faceFade_->start();
}

// The flash exists only while it has a box and shows at some strength.
void PlayerPreviewView::showFaceFlashAt(double opacity) {
    faceFlash_->setOpacity(opacity);
    faceFlash_->setVisible(faceFlashBox_ && opacity > 0);
}

void PlayerPreviewView::setPreviewZoomScale(double scale) {
    surface_->setPreviewZoomScale(scale);
    faceFlash_->setPreviewZoomScale(scale);
    navigator_->setPreviewZoomScale(scale);
    // At a scale of 1 or less the whole picture is in view and there is nothing to navigate.
    navigator_->setVisible(scale > 1);
}

void PlayerPreviewView::setPreviewZoomCenter(const QPointF& center) {
    surface_->setPreviewZoomCenter(center);
    faceFlash_->setPreviewZoomCenter(center);
    navigator_->setPreviewZoomCenter(center);
}

void PlayerPreviewView::setZoomModeEnabled(bool enabled) { surface_->setZoomModeEnabled(enabled); }

void PlayerPreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    surface_->setGeometry(rect());
    faceFlash_->setGeometry(rect());
    placeNavigator();
}

// The navigator sits 12 points in from the top and right edges; its widget
// reaches to those edges with its shadow margin.
void PlayerPreviewView::placeNavigator() {
    navigator_->move(width() - navigator_->width(), 0);
}

// Wheel movements over the navigator act on the picture beneath it.
bool PlayerPreviewView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != navigator_ || event->type() != QEvent::Wheel) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    surface_->handleWheel(wheel);
    // True keeps the event from the navigator; a movement the surface ignored goes on to it as
    // usual.
    return wheel->isAccepted();
}

}  // namespace tessaly
