#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>

class QWheelEvent;

// The geometry of the zoomable preview, as pure functions. Rectangles are in
// the widget's top-down coordinates. Zoom centres and face boxes are unit
// points of the picture with y measured from its bottom edge.
namespace tessaly::preview {

// Where the picture is shown in a view of the given size: fitted to the
// display aspect ratio (an absent or non-positive ratio fills the view),
// enlarged by the zoom scale (below 1 counts as 1) around the zoom centre,
// which is clamped so that an enlarged picture never shows a margin.
// A zero-size view with a ratio gives the view's bounds.
QRectF pictureRect(const QSizeF& view, std::optional<double> ratio, double scale, const QPointF& center);

// The outline of a face box over the picture, in the view. A zero-size view
// gives an empty rectangle.
QRectF faceFlashRect(const QSizeF& view, std::optional<double> ratio, double scale, const QPointF& center,
                     const QRectF& box);

// The zoom navigator: 160 points wide at the display ratio (16:9 without one).
constexpr double kNavigatorWidth = 160;
QSizeF navigatorSize(std::optional<double> ratio);
// The part of the picture the main view shows, in a navigator of that size.
QRectF navigatorViewport(const QSizeF& navigator, double scale, const QPointF& center);
// The zoom centre asked for by a press or drag at `location` in the
// navigator, clamped so that the viewport stays inside it.
QPointF navigatorDragCenter(const QPointF& location, std::optional<double> ratio, double scale);

// A scroll-wheel or trackpad movement: positive dx moves forward in time
// (fingers swiped to the right, or a wheel tilted right); negative dy zooms
// in (a wheel rolled away from the user, or fingers swiped up). Precise
// movements are in pixels, the others in wheel notches.
struct WheelDelta {
    double dx = 0;
    double dy = 0;
    bool precise = false;
};
WheelDelta wheelDelta(const QWheelEvent& event);

// A movement mostly to the side: |dx| > 0.5 and more than twice |dy|. Both
// the picture and the timeline scrub with it and pass every other on.
bool isHorizontalSwipe(const WheelDelta& delta);

// What a wheel movement over the picture asks for: a mostly horizontal one
// scrubs by dx, a mostly vertical one zooms to `scale`; small or diagonal
// movements pass on.
struct WheelStep {
    enum class Kind { passOn, scrub, zoom };
    Kind kind = Kind::passOn;
    double scale = 0;  // for zoom: the absolute scale asked for
};
WheelStep wheelStep(const WheelDelta& delta, double currentScale);

}  // namespace tessaly::preview
