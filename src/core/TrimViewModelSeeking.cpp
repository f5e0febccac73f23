// Moving the playhead on request (timeline drags, jumps, segment starts,
// scroll scrubbing) and the preview's zoom, aspect and face-flash state.

#include "core/TrimViewModel.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

const MediaTime kDragTolerance = MediaTime::make(30, 600);     // 0.05 s
const MediaTime kScrollTolerance = MediaTime::make(72, 600);   // 0.12 s
// Seconds moved per unit of scroll delta: a precise delta of 4 moves 0.2 s, a line delta of 2
// moves 0.5 s.
constexpr double kPreciseScrollStep = 0.05;
constexpr double kLineScrollStep = 0.25;

// NaN needs its own case because std::clamp would pass it through; it counts as the end of the
// file.
double clampFraction(double f) {
    if (std::isnan(f)) return 1.0;
    return std::clamp(f, 0.0, 1.0);
}

bool usableDuration(const MediaTime& d) { return d.isValid() && !d.isIndefinite(); }

}  // namespace

// While dragging, only the newest fraction is kept and one seek runs at a time. If twenty moves
// arrive during a seek, the next step makes a single seek to the last of them. The final position
// is sought exactly instead.
void TrimViewModel::scrubTimeline(double fraction, bool isFinal) {
    if (isFinal) {
        // The chain has to end first, or a leftover drag position could be sought after the exact
        // one.
        cancelTimelineScrub();
        seekToTimelineFraction(fraction);
        return;
    }
    playback.pendingTimelineScrubFraction.set(clampFraction(fraction));
    if (timelineScrubTask.isActive()) return;
    const quint64 generation = timelineScrubTask.start().generation();
    // The task runs as a chain of main-thread steps: each seeks to the newest
    // pending position and continues when the player reports the seek done.
    QMetaObject::invokeMethod(this, [self = QPointer<TrimViewModel>(this), generation] {
        if (self) self->runTimelineScrubStep(generation);
    }, Qt::QueuedConnection);
}

// Runs once per seek and again from that seek's completion. A callback that belongs to an older
// chain fails the generation check and stops here.
void TrimViewModel::runTimelineScrubStep(quint64 generation) {
    if (!timelineScrubTask.isCurrent(generation)) return;
    const auto& p = playback.player();
    const auto fraction = playback.pendingTimelineScrubFraction();
    // With nothing new to seek to, the chain finishes, so the next scrubTimeline() call can start
    // another.
    if (!fraction || !p || !usableDuration(source.duration())) {
        timelineScrubTask.finish(generation);
        return;
    }
    // Cleared before the seek starts, so that a fraction found here afterwards is a new one.
    // Clearing it after the seek would lose moves made in the meantime.
    playback.pendingTimelineScrubFraction.set(std::nullopt);
    // For a file of 120 s, a fraction of 0.25 gives 30 s, on a timescale of 600.
    const MediaTime target = MediaTime::fromSeconds(source.duration().seconds() * clampFraction(*fraction), 600);
    p->seek(target, kDragTolerance, kDragTolerance, [self = QPointer<TrimViewModel>(this), generation](bool) {
        if (self) self->runTimelineScrubStep(generation);
    });
}

void TrimViewModel::cancelTimelineScrub() {
    playback.pendingTimelineScrubFraction.set(std::nullopt);
    timelineScrubTask.drop();
}

void TrimViewModel::seekToTimelineFraction(double fraction) {
    const auto& p = playback.player();
    if (!p || !usableDuration(source.duration())) return;
    const MediaTime target = MediaTime::fromSeconds(source.duration().seconds() * clampFraction(fraction), 600);
    p->cancelPendingSeeks();
    p->seek(target, MediaTime::zero(), MediaTime::zero());
}

// The target stays inside the file: in one of 60 s, +5 from 58 s lands on 60 s, and -10 from 3 s
// lands on 0.
void TrimViewModel::jumpPlayhead(double seconds) {
    cancelTimelineScrub();
    const auto& p = playback.player();
    if (!p) return;
    const double now = p->currentTime().seconds();
    const double end = source.duration().seconds();
    if (!std::isfinite(now) || !std::isfinite(end)) return;
    const double target = std::min(std::max(now + seconds, 0.0), end);
    p->seek(MediaTime::fromSeconds(target, 600), MediaTime::zero(), MediaTime::zero());
}

// An unknown id still ends a running scrub but moves nothing.
void TrimViewModel::seekToSegment(const QUuid& id) {
    cancelTimelineScrub();
    const auto& segments = editing.selection().segments;
    auto it = std::find_if(segments.begin(), segments.end(), [&](const TrimSegment& s) { return segmentIDMatches(s, id); });
    if (it == segments.end()) return;
    if (const auto& p = playback.player()) p->seek(it->inPoint, MediaTime::zero(), MediaTime::zero());
}

void TrimViewModel::scrubPreviewHorizontally(double delta, bool precise) {
    const auto& p = playback.player();
    if (!p) return;
    const double now = p->currentTime().seconds();
    if (!std::isfinite(now)) return;
    double target = std::max(now + delta * (precise ? kPreciseScrollStep : kLineScrollStep), 0.0);
    const double end = source.duration().seconds();
    // Unlike a jump, a scroll still works when the end is unknown; it then has no upper limit.
    if (!std::isnan(end)) target = std::min(target, end);
    p->cancelPendingSeeks();
    p->seek(MediaTime::fromSeconds(target, 600), kScrollTolerance, kScrollTolerance);
}

// The scale is held between 1 and 4, and 1 means not zoomed: reaching it recenters the preview and
// leaves zoom mode.
void TrimViewModel::setPreviewZoomScale(double x) {
    const double s = std::min(std::max(x, 1.0), 4.0);
    if (s != playback.previewZoomScale()) {
        playback.previewZoomScale.set(s);
        if (s == 1.0) {
            playback.previewZoomCenter.set(QPointF(0.5, 0.5));
            withAnimation(Animation{}, [&] { playback.isZoomModeEnabled.set(false); });
        }
    } else if (s == 1.0 && playback.isZoomModeEnabled()) {
        // The scale was already 1, so no change of scale would end zoom mode; asking for 1 again
        // does it here.
        withAnimation(Animation{}, [&] {
            playback.isZoomModeEnabled.set(false);
            playback.previewZoomCenter.set(QPointF(0.5, 0.5));
        });
    }
}

// The center is a fraction of width and height. The coordinates are compared exactly, while
// QPointF's own == allows a small tolerance.
void TrimViewModel::setPreviewZoomCenter(double x, double y) {
    const QPointF point(std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0));
    if (point.x() != playback.previewZoomCenter().x() || point.y() != playback.previewZoomCenter().y()) playback.previewZoomCenter.set(point);
}

// Turning the mode on keeps scale and center; turning it off restores both.
void TrimViewModel::setZoomModeEnabled(bool enabled) {
    playback.isZoomModeEnabled.set(enabled);
    if (!enabled) {
        playback.previewZoomScale.set(1.0);
        playback.previewZoomCenter.set(QPointF(0.5, 0.5));
    }
}

// Leaves isZoomModeEnabled as it is, and starts no animation when there is nothing to reset.
void TrimViewModel::resetPreviewZoom() {
    if (playback.previewZoomScale() == 1.0 && playback.previewZoomCenter() == QPointF(0.5, 0.5)) return;
    withAnimation(Animation{}, [&] {
        playback.previewZoomScale.set(1.0);
        playback.previewZoomCenter.set(QPointF(0.5, 0.5));
    });
}

std::optional<double> TrimViewModel::effectiveDisplayAspectRatio() const {
    if (const auto& aspect = source.selectedDisplayAspect()) return ratio(*aspect);
    return source.sourceDisplayAspectRatio();
}

void TrimViewModel::toggleDisplayAspect(DisplayAspect aspect) {
    // Choosing the selected aspect again clears it, which brings back the file's own ratio.
    std::optional<DisplayAspect> next = source.selectedDisplayAspect() == aspect ? std::nullopt : std::optional(aspect);
    // Every toggle notifies, even when the stored value ends up the same.
    source.selectedDisplayAspect.modify([&](auto& value) { value = next; });
}

void TrimViewModel::clearFaceFlash() {
    // Dropped first, so the delayed steps of a running flash do not act on the state cleared
    // below.
    faceFlashDismissTask.drop();
    faces.faceFlashBox.set(std::nullopt);
    faces.faceFlashOpacity.set(0.0);
}

// The first matching activity wins. An active scan returns its phase progress even when that is
// empty, so it hides the exports below it; a contact sheet without a progress value falls through
// to the next check.
std::optional<double> TrimViewModel::activityProgress() const {
    if (scan.isDetectingAllShots()) return scan.scanProgress();
    if (scan.activeScanKind()) return scan.recognitionPhaseProgress();
    if (exporting.isExportingContactSheet() && exporting.contactSheetProgress()) return exporting.contactSheetProgress();
    // Finding all persons reports through the contact sheet's progress value as well.
    if (faces.isFindingAllPersons() && exporting.contactSheetProgress()) return exporting.contactSheetProgress();
    if (playlist.isBatchExportingContactSheet()) return playlist.batchContactSheetProgress();
    return std::nullopt;
}

}  // namespace tessaly
