#pragma once

#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>

namespace tessaly {

class PlayerControl;
class PlayerSurface;

// A miniature of the whole picture with a yellow rectangle marking the part
// the zoomed preview shows. A press or drag puts the visible part's centre
// under the pointer; a double-click recentres.
//
// The widget is the navigator plus a margin on every side for its shadow;
// navigatorRect() is the navigator itself.
class ZoomNavigator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMargin = 12;

    explicit ZoomNavigator(QWidget* parent = nullptr);

    void setPlayer(PlayerControl* player);
    void setDisplayAspectRatio(std::optional<double> ratio);
    void setPreviewZoomScale(double scale);
    void setPreviewZoomCenter(const QPointF& center);

    QRectF navigatorRect() const;
    // The yellow rectangle, in navigator coordinates.
    QRectF viewportRect() const;

    // A zoom centre in unit coordinates, y from the picture's bottom.
    std::function<void(const QPointF& center)> onPreviewZoomCenterChange;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class Marks;
    bool insideNavigator(const QPointF& position) const;
    void dragTo(const QPointF& position);
    void relayout();

    PlayerSurface* picture_;
    Marks* marks_;
    std::optional<double> displayAspectRatio_;
    double previewZoomScale_ = 1;
    QPointF previewZoomCenter_{0.5, 0.5};
    bool dragging_ = false;
};

}  // namespace tessaly
