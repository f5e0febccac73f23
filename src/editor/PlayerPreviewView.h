#pragma once

#include <QEasingCurve>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

class QVariantAnimation;

namespace tessaly {

class FaceFlashOverlayView;
class PlayerControl;
class PlayerSurface;
class ZoomNavigator;

// The player area of an editing window: the interactive picture, the face
// flash over it and, while the preview is zoomed in, the zoom navigator in
// the top-right corner. It keeps no editing state: values come in through
// the setters and every request goes out through a callback.
class PlayerPreviewView : public QWidget {
    Q_OBJECT
public:
    explicit PlayerPreviewView(QWidget* parent = nullptr);

    void setPlayer(PlayerControl* player);
    void setDisplayAspectRatio(std::optional<double> ratio);
    // The face to outline, in unit coordinates with the origin at the
    // picture's bottom-left corner.
    void setFaceFlashBox(std::optional<QRectF> box);
    // Fades the flash to `opacity` over `fadeMs` (at once when 0); at 0 the
    // flash is gone.
    void setFaceFlashOpacity(double opacity, int fadeMs = 0, QEasingCurve::Type easing = QEasingCurve::OutQuad);
    void setPreviewZoomScale(double scale);
    void setPreviewZoomCenter(const QPointF& center);
    void setZoomModeEnabled(bool enabled);

    std::function<void(double scale)> onPreviewZoomChange;
    std::function<void(double delta, bool precise)> onPreviewHorizontalScrub;
    std::function<void(const QPointF& center)> onPreviewZoomCenterChange;
    std::function<void()> onAutoEnableZoomMode;

    PlayerSurface* surface() const { return surface_; }
    FaceFlashOverlayView* faceFlash() const { return faceFlash_; }
    ZoomNavigator* navigator() const { return navigator_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeNavigator();
    void showFaceFlashAt(double opacity);

    PlayerSurface* surface_;
    FaceFlashOverlayView* faceFlash_;
    ZoomNavigator* navigator_;
    QVariantAnimation* faceFade_;
    std::optional<QRectF> faceFlashBox_;
};

}  // namespace tessaly
