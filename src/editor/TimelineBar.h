#pragma once

#include "core/TrimModel.h"
#include "core/TrimViewModelState.h"
#include "detection/ShotBoundaryConfiguration.h"
#include "editor/TimelineLayers.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace tessaly {

// The strip under the player: the whole file as one track with the kept
// segments, their keyframe ranges and brackets, the playhead, a hover line,
// the progress of running work, an optional pulse sweep and the shot
// detector's difference curve. Dragging scrubs, or moves the segment edge
// the press grabbed, or (on the curve's threshold line) tunes the detection
// sensitivity; the context menu deletes the hovered segment; a horizontal
// swipe scrubs the preview.
//
// It keeps no editing state: values come in through the setters and every
// edit goes out through a callback. What changes rarely (segments, curve) is
// kept in an image per device pixel ratio; the playhead, hover line,
// progress and pulse are drawn over it on every repaint.
class TimelineBar : public QWidget {
    Q_OBJECT
public:
    using SegmentEdge = TrimViewModelState::SegmentEdge;

    // The kind of drag in progress, fixed when it starts.
    struct ActiveDrag {
        enum class Kind { scrub, edge, threshold };
        Kind kind = Kind::scrub;
        QUuid segmentID;
        SegmentEdge edge = SegmentEdge::inPoint;
        friend bool operator==(const ActiveDrag&, const ActiveDrag&) = default;
    };

    explicit TimelineBar(QWidget* parent = nullptr);
    ~TimelineBar() override;

    void setCurrentTime(const MediaTime& time);
    void setDuration(const MediaTime& duration);
    // Segments added or removed fade in or out together.
    void setSegments(const std::vector<TrimSegment>& segments);
    // Absent hides the progress layer.
    void setScanProgress(std::optional<double> progress);
    void setPulseSegmentBars(bool pulse);
    void setDetectionTrace(const std::optional<ShotBoundaryDetector::DetectionTrace>& trace);
    void setShowsDetectionCurve(bool shows);
    void setAllowsSensitivityThresholdDrag(bool allows);

    std::function<void(double fraction, bool isFinal)> onSeek;
    std::function<void(const QUuid& segmentID)> onDeleteSegment;
    std::function<void(const QUuid& segmentID, SegmentEdge edge, double fraction, bool isFinal)> onMoveEdge;
    std::function<void(double delta, bool precise)> onHorizontalScroll;
    std::function<void(double delta)> onAdjustSensitivityPercent;

    bool isHovering() const { return isHovering_; }
    double hoverFraction() const { return hoverFraction_; }
    std::optional<QUuid> hoveredSegmentID() const { return hoveredSegmentID_; }
    const std::optional<ActiveDrag>& activeDrag() const { return activeDrag_; }
    // Whether the hovered segment is about to be forgotten.
    bool isHideScheduled() const { return hideTimer_.isActive(); }
    double scanProgressPulseOpacity() const { return scanProgressPulseOpacity_; }
    // The strength of the progress layer and of the hover line while they
    // fade in or out; 1 at rest.
    double progressLayerOpacity() const { return progressLayerOpacity_; }
    double hoverLineOpacity() const { return hoverLineOpacity_; }
    // Where the hover line is drawn, in logical pixels: at the pointer, or
    // on its way there after a change of the hovered segment.
    double hoverLineX() const { return hoverFraction_ * W() + hoverGlideOffset_; }
    bool isAnimating() const;
    // The bytes held by the cached images.
    qint64 cacheBytes() const { return layers_->bytes(); }

    QSize sizeHint() const override;

Q_SIGNALS:
    void hoveredSegmentChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double D() const;
    double W() const { return width(); }
    bool showsCurve() const;
    bool nearThresholdLine(double y) const;
    void updateHover(const QPointF& pos);
    void setHoveredSegment(std::optional<QUuid> id);
    // The pointer left the bar.
    void endHover();
    void stopHoverLineAnimations();
    void scheduleHideHoveredSegment();
    void cancelHideHoveredSegment();
    void updateCursor(const QPointF& pos);
    void endDrag(const QPointF& pos);
    void onFrame();
    void updateFrameTimer();
    void fadeProgressLayer(bool shown);
    // The progress drawn now: the current one, or the last one while the
    // layer fades out.
    std::optional<double> shownProgress() const;
    // The rectangles the hover line and playhead cover, for partial repaints.
    QRect hoverLineRect() const;
    QRect playheadRect() const;
    QRect progressRect() const;
    TimelineLayers::Scene scene() const;

    MediaTime currentTime_ = MediaTime::zero();
    MediaTime duration_ = MediaTime::zero();
    std::vector<TrimSegment> segments_;
    std::optional<double> scanProgress_;
    bool pulseSegmentBars_ = false;
    std::optional<ShotBoundaryDetector::DetectionTrace> detectionTrace_;
    bool showsDetectionCurve_ = false;
    bool allowsThresholdDrag_ = false;

    bool isHovering_ = false;
    double hoverFraction_ = 0;
    std::optional<QUuid> hoveredSegmentID_;
    std::optional<ActiveDrag> activeDrag_;
    QPointF dragStart_;
    QTimer hideTimer_;
    double scanProgressPulseOpacity_ = 1.0;

    QTimer frameTimer_;
    QElapsedTimer progressClock_;
    QVariantAnimation* progressFade_;
    double progressLayerOpacity_ = 1;
    double lastProgress_ = 0;
    QVariantAnimation* hoverFade_;
    double hoverLineOpacity_ = 1;
    QVariantAnimation* hoverGlide_;
    // How far the line trails the pointer, shrinking to 0 as it glides.
    double hoverGlideOffset_ = 0;
    std::unique_ptr<TimelineLayers> layers_;
};

}  // namespace tessaly
