/*
 * Draws the trim timeline and turns pointer input into callbacks for seeking, moving segment
 * edges, changing the detection threshold, deleting a segment and scrolling sideways. Setters
 * store outside values, and scene() gathers them with the hover and fade state into one snapshot
 * that TimelineLayers paints. A press picks one kind of drag; scrub and edge drags report each
 * move with false and the release with true, while a threshold drag reports on release alone.
 * Three animations drive the progress fade and the hover line, and a frame timer serves pulses,
 * scan progress and segment fades.
 */
#include "editor/TimelineBar.h"

#include "editor/OpacityFade.h"
#include "editor/PreviewGeometry.h"
#include "editor/TimelineGeometry.h"
#include "editor/TimelineOverlays.h"
#include "platform/system/SystemIcons.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <chrono>
#include <cmath>

namespace tessaly {

namespace {

using namespace timeline;

// A monotonic clock, so setting the system time does not make the pulse jump.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Runs `fade` from `from` to `to`; a reversed fade takes the share of
// `fullMs` its distance needs.
void startFade(QVariantAnimation& fade, double from, double to, int fullMs) {
    fade.stop();
    fade.setStartValue(from);
    fade.setEndValue(to);
    // With 200 ms for a full fade, one turned round at 0.4 and heading for 1 covers 0.6 and takes
    // 120 ms. Even with no distance left it lasts 1 ms.
    fade.setDuration(std::max(1, int(std::lround(fullMs * std::abs(to - from)))));
    fade.start();
}

bool isRunning(const QVariantAnimation* animation) {
    return animation->state() == QAbstractAnimation::Running;
}

}  // namespace

TimelineBar::TimelineBar(QWidget* parent)
    : QWidget(parent),
      progressFade_(new QVariantAnimation(this)),
      hoverFade_(new QVariantAnimation(this)),
      hoverGlide_(new QVariantAnimation(this)),
      layers_(std::make_unique<TimelineLayers>()) {
    setFixedHeight(int(trackHeight));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Started when the pointer leaves; a return before it fires stops it, and the hovered segment
    // is then never cleared.
    hideTimer_.setSingleShot(true);
    hideTimer_.setTimerType(Qt::PreciseTimer);
    hideTimer_.setInterval(int(hideDelay * 1000));
    connect(&hideTimer_, &QTimer::timeout, this, [this] { setHoveredSegment(std::nullopt); });
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, &TimelineBar::onFrame);
    // The fades repaint only the layer they change; the cached images stay.
    progressFade_->setEasingCurve(OpacityFade::defaultEasing);
    connect(progressFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progressLayerOpacity_ = value.toDouble();
        update(progressRect());
    });
    connect(progressFade_, &QVariantAnimation::finished, this, [this] {
        // The animation no longer counts as running here, so after a fade out shownProgress() is
        // empty and this repaint removes the layer.
        progressLayerOpacity_ = 1;
        update(progressRect());
    });
    hoverFade_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(hoverFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        hoverLineOpacity_ = value.toDouble();
        update(hoverLineRect());
    });
    hoverGlide_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(hoverGlide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The strip is taken before the offset changes, so that the union covers the line's old
        // place and its new one.
        const QRect before = hoverLineRect();
        hoverGlideOffset_ = value.toDouble();
        update(before.united(hoverLineRect()));
    });
}

TimelineBar::~TimelineBar() = default;

QSize TimelineBar::sizeHint() const { return QSize(400, int(trackHeight)); }

double TimelineBar::D() const { return layoutSeconds(duration_); }

bool TimelineBar::showsCurve() const { return showsDetectionCurve_ && detectionTrace_.has_value(); }

bool TimelineBar::nearThresholdLine(double y) const {
    // Also protects the dereference below, since a shown curve implies a trace.
    if (!showsCurve() || !allowsThresholdDrag_) return false;
    const DetectionCurveOverlay overlay{*detectionTrace_, D(), W(), trackHeight, true};
    return std::abs(y - overlay.thresholdY()) <= thresholdGrabDistance;
}

void TimelineBar::setCurrentTime(const MediaTime& time) {
    if (time == currentTime_) return;
    // playheadRect() reads currentTime_, so the old strip must be taken before the assignment. The
    // union erases the old playhead and draws the new one without repainting the whole bar.
    const QRect before = playheadRect();
    currentTime_ = time;
    update(before.united(playheadRect()));
}

void TimelineBar::setDuration(const MediaTime& duration) {
    duration_ = duration;
    // The duration scales segments, curve and playhead alike, so a strip would not do.
    update();
}

void TimelineBar::setSegments(const std::vector<TrimSegment>& segments) {
    if (segments == segments_) return;
    const std::vector<TrimSegment> previous = std::exchange(segments_, segments);
    // The layers get both lists and may begin a fade, so the frame timer is checked after them.
    layers_->segmentsChanged(previous, segments_, isVisible());
    updateFrameTimer();
    update();
}

void TimelineBar::setScanProgress(std::optional<double> progress) {
    // True when progress appears or vanishes, not when it moves from 0.3 to 0.4. Only then do the
    // pulse and its clock start over and the layer fade.
    const bool toggled = progress.has_value() != scanProgress_.has_value();
    const QRect before = progressRect();
    if (toggled) {
        scanProgressPulseOpacity_ = 1.0;
        progressClock_.start();
    }
    // Saved before the overwrite, so that when progress vanishes the final value is still there
    // for the fade out.
    if (scanProgress_) lastProgress_ = *scanProgress_;
    scanProgress_ = progress;
    if (toggled) fadeProgressLayer(progress.has_value());
    updateFrameTimer();
    update(before.united(progressRect()));
}

// The layer is inserted and removed with the windows' default fade; a
// removed layer keeps its last progress while it fades out.
void TimelineBar::fadeProgressLayer(bool shown) {
    const double goal = shown ? 1 : 0;
    // Read before stop(), because a fade caught midway goes on from the opacity it had. Otherwise
    // it starts at the opposite end: 0 when appearing, 1 when vanishing.
    const double from = isRunning(progressFade_) ? progressLayerOpacity_ : 1 - goal;
    progressFade_->stop();
    progressLayerOpacity_ = 1;
    // While the bar is hidden the change takes effect at once, with no fade left running.
    if (!isVisible()) return;
    progressLayerOpacity_ = from;
    startFade(*progressFade_, from, goal, OpacityFade::defaultDurationMs);
}

std::optional<double> TimelineBar::shownProgress() const {
    if (scanProgress_) return scanProgress_;
    if (isRunning(progressFade_)) return lastProgress_;
    return std::nullopt;
}

void TimelineBar::setPulseSegmentBars(bool pulse) {
    if (pulse == pulseSegmentBars_) return;
    pulseSegmentBars_ = pulse;
    updateFrameTimer();
    update();
}

void TimelineBar::setDetectionTrace(const std::optional<ShotBoundaryDetector::DetectionTrace>& trace) {
    detectionTrace_ = trace;
    layers_->curveChanged();
    update();
}

void TimelineBar::setShowsDetectionCurve(bool shows) {
    if (shows == showsDetectionCurve_) return;
    showsDetectionCurve_ = shows;
    update();
}

// Needs no repaint: the flag affects hit tests, the cursor and the final adjustment, but not the
// scene.
void TimelineBar::setAllowsSensitivityThresholdDrag(bool allows) { allowsThresholdDrag_ = allows; }

TimelineLayers::Scene TimelineBar::scene() const {
    TimelineLayers::Scene s;
    s.segments = segments_;
    s.D = D();
    s.W = W();
    s.height = trackHeight;
    // Points into detectionTrace_, so a scene must not be kept beyond a change of the trace.
    // paintEvent() uses it up at once.
    s.curve = showsCurve() ? &*detectionTrace_ : nullptr;
    s.primary = palette().color(QPalette::WindowText);
    s.playheadSeconds = currentTime_.seconds();
    s.progress = shownProgress();
    // The pulse and the fade multiply: 0.8 and 0.5 give 0.4.
    s.progressOpacity = scanProgressPulseOpacity_ * progressLayerOpacity_;
    if (pulseSegmentBars_) s.pulseSeconds = steadySeconds();
    // The hover line is left out during a drag. The divisor is at least 1, so a bar without width
    // causes no division by zero.
    if (isHovering_ && !activeDrag_) s.hoverFraction = hoverLineX() / std::max(W(), 1.0);
    s.hoverOpacity = hoverLineOpacity_;
    return s;
}

void TimelineBar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    layers_->paint(painter, scene(), event->rect());
}

QRect TimelineBar::hoverLineRect() const {
    // One pixel to spare on each side: a line at 120.7 gives the pixels 119 to 121.
    return QRect(int(std::floor(hoverLineX())) - 1, 0, 3, height());
}

QRect TimelineBar::playheadRect() const {
    const double x = xForSeconds(currentTime_.seconds(), D(), W());
    // united() ignores this null rectangle, so a time without a finite position adds nothing to a
    // repaint.
    if (!std::isfinite(x)) return QRect();
    return QRect(int(std::floor(x)) - 4, 0, 8, height());
}

QRect TimelineBar::progressRect() const {
    // Falls back to the last progress so that the strip still covers a layer fading out. A width
    // of 99.3 is rounded up to 100 and given one more pixel, 101.
    return QRect(0, 0, int(std::ceil(progressWidth(scanProgress_.value_or(lastProgress_), W()))) + 1, height());
}

// ---- Hover --------------------------------------------------------------------

void TimelineBar::updateHover(const QPointF& pos) {
    const QRect before = hoverLineRect();
    const bool wasHovering = isHovering_;
    if (!QRectF(0, 0, W(), height()).contains(pos)) {
        // A drag also delivers positions outside the bar. Once hover has ended there, returning
        // keeps the hide timer from being started again on each move.
        if (!isHovering_) return;
        endHover();
    } else {
        cancelHideHoveredSegment();
        isHovering_ = true;
        // Where the line stands now, read before hoverFraction_ changes, as the glide has to start
        // from it.
        const double shownX = hoverLineX();
        hoverFraction_ = fractionAt(pos.x(), W());
        updateCursor(pos);
        const auto hit = edgeHit(segments_, D(), pos.x(), pos.y(), W());
        const auto hovered = hoveredSegmentID_;
        // An edge within reach wins over the segment found by time, so the hovered segment is the
        // one whose edge a press would grab.
        setHoveredSegment(hit ? std::optional<QUuid>(hit->segmentID) : segmentAt(segments_, D(), hoverFraction_));
        // The bar animates a change of the hovered segment. Of what changes
        // with it only the hover line shows: appearing with it, it fades in;
        // already shown, it glides to the pointer. Moves that keep the
        // segment are not animated, but the glide under way goes on.
        const int ms = int(std::lround(hoverAnimationSeconds * 1000));
        if (hoveredSegmentID_ != hovered && isVisible()) {
            if (!wasHovering) {
                hoverLineOpacity_ = 0;
                startFade(*hoverFade_, 0, 1, ms);
            } else {
                hoverGlide_->stop();
                // With the line drawn at 120 and the pointer now at 150, the offset starts at -30
                // and runs to 0.
                hoverGlideOffset_ = shownX - hoverFraction_ * W();
                hoverGlide_->setStartValue(hoverGlideOffset_);
                hoverGlide_->setEndValue(0.0);
                hoverGlide_->setDuration(ms);
                hoverGlide_->start();
            }
        }
    }
    update(wasHovering ? before.united(hoverLineRect()) : hoverLineRect());
}

// stop() leaves the values wherever they were, so both are set to their resting state by hand.
void TimelineBar::stopHoverLineAnimations() {
    hoverFade_->stop();
    hoverLineOpacity_ = 1;
    hoverGlide_->stop();
    hoverGlideOffset_ = 0;
}

// Ends the line at once but leaves the hovered segment to the timer. Callers repaint the line's
// strip, taken before or after, as the position itself stays.
void TimelineBar::endHover() {
    isHovering_ = false;
    stopHoverLineAnimations();
    setCursor(Qt::ArrowCursor);
    scheduleHideHoveredSegment();
}

void TimelineBar::updateCursor(const QPointF& pos) {
    if (activeDrag_ && activeDrag_->kind == ActiveDrag::Kind::edge) return setCursor(Qt::ClosedHandCursor);
    if (activeDrag_ && activeDrag_->kind == ActiveDrag::Kind::threshold) return setCursor(Qt::SizeVerCursor);
    // Same order as in mousePressEvent(), so the cursor tells which drag a press would start.
    if (edgeHit(segments_, D(), pos.x(), pos.y(), W())) return setCursor(Qt::SizeHorCursor);
    setCursor(nearThresholdLine(pos.y()) ? Qt::SizeVerCursor : Qt::ArrowCursor);
}

void TimelineBar::setHoveredSegment(std::optional<QUuid> id) {
    // updateHover() calls this on each move inside the bar; this test limits the signal to real
    // changes.
    if (id == hoveredSegmentID_) return;
    hoveredSegmentID_ = id;
    Q_EMIT hoveredSegmentChanged();
}

// The hovered segment stays known for a moment after the pointer leaves, long
// enough to open its context menu.
void TimelineBar::scheduleHideHoveredSegment() { hideTimer_.start(); }

void TimelineBar::cancelHideHoveredSegment() { hideTimer_.stop(); }

void TimelineBar::leaveEvent(QEvent*) {
    if (!isHovering_) return;
    endHover();
    update(hoverLineRect());
}

// ---- Drags --------------------------------------------------------------------

void TimelineBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || activeDrag_) return event->ignore();
    const QPointF pos = event->position();
    dragStart_ = pos;
    // Where an edge and the threshold line cross, the edge wins; a press that hits neither starts
    // a scrub.
    if (const auto hit = edgeHit(segments_, D(), pos.x(), pos.y(), W()))
        activeDrag_ = ActiveDrag{ActiveDrag::Kind::edge, hit->segmentID, hit->edge};
    else if (nearThresholdLine(pos.y()))
        activeDrag_ = ActiveDrag{ActiveDrag::Kind::threshold};
    else
        activeDrag_ = ActiveDrag{ActiveDrag::Kind::scrub};
    update(hoverLineRect());
    // The press counts as a first move, so a click without motion already seeks. The drag must be
    // set before this call.
    mouseMoveEvent(event);
}

void TimelineBar::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    updateHover(pos);
    if (!activeDrag_) return;
    const double fraction = fractionAt(pos.x(), W());
    switch (activeDrag_->kind) {
    case ActiveDrag::Kind::scrub:
        // updateHover() may have chosen a cursor for what lies under the pointer, so each kind of
        // drag sets its own again afterwards.
        setCursor(Qt::ArrowCursor);
        if (onSeek) onSeek(fraction, false);
        break;
    case ActiveDrag::Kind::edge:
        setCursor(Qt::ClosedHandCursor);
        if (onMoveEdge) onMoveEdge(activeDrag_->segmentID, activeDrag_->edge, fraction, false);
        break;
    case ActiveDrag::Kind::threshold:
        setCursor(Qt::SizeVerCursor);
        break;
    }
}

void TimelineBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !activeDrag_) return event->ignore();
    endDrag(event->position());
}

void TimelineBar::endDrag(const QPointF& pos) {
    // Needs an active drag, which mouseReleaseEvent() checks. It is cleared before the callbacks
    // run, so code called from them finds the bar with no drag in progress.
    const ActiveDrag drag = *std::exchange(activeDrag_, std::nullopt);
    const double fraction = fractionAt(pos.x(), W());
    switch (drag.kind) {
    case ActiveDrag::Kind::scrub:
        if (onSeek) onSeek(fraction, true);
        break;
    case ActiveDrag::Kind::edge:
        if (onMoveEdge) onMoveEdge(drag.segmentID, drag.edge, fraction, true);
        break;
    case ActiveDrag::Kind::threshold:
        // The curve may have been hidden or its trace removed since the press; the drag then ends
        // without a report.
        if (!showsCurve()) break;
        // Measured over the whole way from the press, not from the last move.
        const auto delta =
            DetectionCurveOverlay{*detectionTrace_, D(), W(), trackHeight, allowsThresholdDrag_}.adjustment(
                pos - dragStart_);
        if (delta && onAdjustSensitivityPercent) onAdjustSensitivityPercent(*delta);
        break;
    }
    setCursor(Qt::ArrowCursor);
    update(hoverLineRect());
}

// ---- Context menu and scrolling -------------------------------------------------

void TimelineBar::contextMenuEvent(QContextMenuEvent* event) {
    if (activeDrag_ || !hoveredSegmentID_) return;
    // Copied because popup() returns at once and the hide timer may clear the hovered segment
    // while the menu is open.
    const QUuid id = *hoveredSegmentID_;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    QAction* remove = menu->addAction(systemIcon(QStringLiteral("trash")), QStringLiteral("Delete Segment"));
    remove->setToolTip(QStringLiteral("Remove this segment from the selection"));
    connect(remove, &QAction::triggered, this, [this, id] {
        cancelHideHoveredSegment();
        if (onDeleteSegment) onDeleteSegment(id);
    });
    menu->popup(event->globalPos());
}

void TimelineBar::wheelEvent(QWheelEvent* event) {
    const preview::WheelDelta delta = preview::wheelDelta(*event);
    // Scrolling that is not a horizontal swipe is passed on to the parent widget.
    if (!preview::isHorizontalSwipe(delta)) return event->ignore();
    if (onHorizontalScroll) onHorizontalScroll(delta.dx, delta.precise);
    event->accept();
}

// ---- Animation -------------------------------------------------------------------

bool TimelineBar::isAnimating() const {
    return frameTimer_.isActive() || isRunning(progressFade_) || isRunning(hoverFade_) || isRunning(hoverGlide_);
}

void TimelineBar::updateFrameTimer() {
    // The one place that starts or stops the timer, so whatever changes one of these conditions
    // has to call it afterwards.
    const bool animating = isVisible() && (pulseSegmentBars_ || scanProgress_ || layers_->isFading());
    if (!animating) {
        frameTimer_.stop();
        return;
    }
    // Starting a running timer again would put off its next tick.
    if (frameTimer_.isActive()) return;
    const double rate = screen() && screen()->refreshRate() > 0 ? screen()->refreshRate() : 60;
    // One tick per screen refresh, in whole milliseconds: 60 Hz gives 17, 144 Hz gives 7.
    frameTimer_.start(std::max(1, int(std::lround(1000 / rate))));
}

void TimelineBar::onFrame() {
    if (scanProgress_) scanProgressPulseOpacity_ = breathingOpacity(progressClock_.elapsed() / 1000.0);
    // Pulsing or fading segments can lie anywhere on the bar, while progress alone needs just its
    // own strip.
    if (pulseSegmentBars_ || layers_->isFading())
        update();
    else if (scanProgress_)
        update(progressRect());
    // Stops the timer after a fade has ended and nothing else moves.
    updateFrameTimer();
}

void TimelineBar::changeEvent(QEvent* event) {
    // scene() takes its main colour from the palette.
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

// A pulse or progress set while the bar was hidden could not start the timer, so this catches up.
void TimelineBar::showEvent(QShowEvent*) { updateFrameTimer(); }

// A fade nobody sees ends where it was going.
void TimelineBar::hideEvent(QHideEvent*) {
    progressFade_->stop();
    progressLayerOpacity_ = 1;
    stopHoverLineAnimations();
    updateFrameTimer();
}

}  // namespace tessaly
