#pragma once

#include "core/TrimModel.h"
#include "detection/ShotBoundaryConfiguration.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QSet>
#include <QUuid>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QPainter;

namespace tessaly {

class SegmentCanvas;
class SegmentSprites;

// Draws the timeline bar. What changes rarely (the curve, and the segments
// with their keyframe ranges and brackets) is kept in images in device
// pixels, rebuilt whole only when the length, curve, width, ratio or
// colours change; a change of the segments redraws only the strip it
// touches. The track, pulse, progress, hover line and playhead are drawn
// over them on every repaint.
//
// Rectangles are snapped to device pixels and filled without antialiasing:
// the raster engine fills antialiased rectangles at fractional positions
// under a 2x scale about a hundred times slower. Rounded rectangles and
// brackets come from small sprites drawn once per ratio and blended into
// place by a plain loop with the engine's arithmetic.
class TimelineLayers {
public:
    // Everything one repaint shows. Lengths are logical pixels, times
    // seconds; D is the length the bar lays the file out on.
    struct Scene {
        std::span<const TrimSegment> segments;
        double D = 1;
        double W = 0;
        double height = 0;
        // The curve to draw, or none.
        const ShotBoundaryDetector::DetectionTrace* curve = nullptr;
        QColor primary;
        double playheadSeconds = 0;
        std::optional<double> progress;
        double progressOpacity = 1;
        // Seconds into the pulse sweep, while it runs.
        std::optional<double> pulseSeconds;
        // The hover line's fraction, while it is shown.
        std::optional<double> hoverFraction;
        double hoverOpacity = 1;
    };

    TimelineLayers();
    ~TimelineLayers();

    // The segments changed from `previous`; those added or removed fade in
    // or out together when `fade` is set. Only the part of the images the
    // changed segments cover is drawn again.
    void segmentsChanged(std::span<const TrimSegment> previous, std::span<const TrimSegment> current, bool fade);
    void curveChanged();
    bool isFading() const { return fade_.has_value(); }

    // Paints the scene's part inside `clip` (logical pixels) at the scale of
    // the painter, which is the device pixel ratio.
    void paint(QPainter& painter, const Scene& scene, const QRect& clip);

    qint64 bytes() const;

    static constexpr double fadeSeconds = 0.2;

private:
    struct Key {
        quint64 segmentsVersion = 0;
        quint64 curveVersion = 0;
        double D = 0;
        double W = 0;
        double height = 0;
        double dpr = 0;
        QRgb primary = 0;
        bool curve = false;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Fade {
        QSet<QUuid> entering;
        std::vector<TrimSegment> leaving;
        QElapsedTimer clock;
        // The device pixels the fading segments cover, and those segments
        // drawn there; null until drawn.
        QRect area;
        QImage enteringImage;
        QImage leavingImage;
    };

    void rebuild(const Scene& scene, const Key& key);
    // Repaints only the strip the changed segments covered before and after.
    void repaintChanged(const Scene& scene);
    void drawFade(const Scene& scene);
    // Draws the scene's segments, less those fading in, skipping those that
    // lie wholly outside `device`.
    void paintSegments(SegmentCanvas& canvas, const Scene& scene, const QRect& device) const;
    QRect deviceExtent(std::span<const TrimSegment> segments, const Scene& scene) const;
    // The track and pulse under the cached images, and the progress, hover
    // line and playhead over them; `device` is the part being repainted.
    void paintUnder(QPainter& painter, const Scene& scene, const QRect& device, const QRect& track,
                    double dpr) const;
    void paintOver(QPainter& painter, const Scene& scene, const QRect& device, const QRect& track, double dpr);
    const QImage& playheadSprite(double dpr, double height);

    // Room around the playhead for its shadow.
    static constexpr double playheadMargin = 2;

    quint64 segmentsVersion_ = 0;
    quint64 curveVersion_ = 1;
    std::optional<Key> key_;
    QImage curve_;
    QImage base_;
    std::optional<Fade> fade_;
    // Since the last rebuild only these segments changed (each as it was
    // and as it is), and the others kept their order; false after any other
    // change. An edge drag, a deletion and its undo change one segment.
    std::vector<TrimSegment> changed_;
    bool incremental_ = false;
    std::unique_ptr<SegmentSprites> sprites_;
    QImage playhead_;
};

}  // namespace tessaly
