// The window's player: building it for a file, keeping the playhead and the
// playing flag in step, looping inside segments and at the end, rate and
// volume.

#include "core/ShotDetectionSettings.h"
#include "core/TrimViewModel.h"
#include "platform/media/Player.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <QPointer>
#include <cmath>

namespace tessaly {

namespace {

// How far past a segment's out point a tick still counts as having run out
// of that segment.
constexpr double kLoopBackWindowSeconds = 0.15;
// An out point this close to the end of the file counts as ending there.
constexpr double kEndMatchSeconds = 0.05;

}  // namespace

void TrimViewModel::makePlayer(std::shared_ptr<PlayerControl> newPlayer, const QString& filePath) {
    newPlayer->load(filePath);
    adoptPlayer(std::move(newPlayer));
}

std::shared_ptr<PlayerControl> TrimViewModel::openPlayer(std::shared_ptr<FileLoad> item) {
    std::shared_ptr<PlayerControl> newPlayer = playerFactory ? playerFactory() : std::make_shared<Player>();
    newPlayer->load(std::move(item));
    return newPlayer;
}

void TrimViewModel::adoptPlayer(std::shared_ptr<PlayerControl> newPlayer) {
    PlayerControl* p = newPlayer.get();
    p->setVolume(static_cast<float>(rawValue(playback.playbackVolumeLevel())));
    p->setDefaultRate(static_cast<float>(rawValue(playback.playbackRate())));
    playback.player.set(newPlayer);

    QPointer<TrimViewModel> self(this);
    timeObserverToken.set(connect(p, &PlayerControl::periodicTime, this, [self](const MediaTime& t) {
        if (self) self->handlePeriodicTime(t);
    }));
    if (const auto& old = playbackObservation()) disconnect(*old);
    playbackObservation.set(connect(p, &PlayerControl::timeControlStatusChanged, this, [self, p] {
        if (self) self->handleTimeControlStatus(p);
    }));
    handleTimeControlStatus(p);
    observeEndOfVideo(p);
}

void TrimViewModel::handlePeriodicTime(const MediaTime& time) {
    // The player's time may run a moment past the file's end with the last
    // sound packet; the playhead stops at the end.
    const MediaTime d = source.duration();
    playback.currentTime.set(d.isNumeric() && time > d ? d : time);
    if (!playback.isLooping() || !playback.isPlaying()) {
        lastLoopTickSeconds = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    const double t = time.seconds();
    if (!std::isfinite(t)) return;
    for (const TrimSegment& segment : editing.selection().segments) {
        if (!ranOutOf(segment, t)) continue;
        lastLoopTickSeconds = std::numeric_limits<double>::quiet_NaN();
        if (const auto& p = playback.player()) p->seek(segment.inPoint, MediaTime::zero(), MediaTime::zero());
        return;
    }
    lastLoopTickSeconds = t;
    lastLoopTickClock.start();
}

// Whether playback at `t` ran out of the segment: within the loop window
// past its out point, or further past it when the last tick was inside it
// and playing on since then covers the step. A busy main thread delivers
// ticks late (at double rate a tick 80 ms late already steps over the
// window); a user's seek out of the segment jumps further than that.
bool TrimViewModel::ranOutOf(const TrimSegment& segment, double t) const {
    const double in = segment.inPoint.seconds();
    const double out = segment.outPoint.seconds();
    if (!std::isfinite(in) || !std::isfinite(out) || t < out || t < in) return false;
    if (t < out + kLoopBackWindowSeconds) return true;
    const double last = lastLoopTickSeconds;
    if (!(std::isfinite(last) && in <= last && last < out)) return false;
    const double played = lastLoopTickClock.elapsed() / 1000.0 * rawValue(playback.playbackRate());
    return t - last <= played + kLoopBackWindowSeconds;
}

void TrimViewModel::handleTimeControlStatus(PlayerControl* observed) {
    playback.isPlaying.set(observed->timeControlStatus() == PlayerControl::TimeControlStatus::playing);
}

void TrimViewModel::observeEndOfVideo(PlayerControl* item) {
    removeEndOfVideoObserver();
    QPointer<TrimViewModel> self(this);
    endOfVideoObserver.set(connect(item, &PlayerControl::playedToEnd, this, [self] {
        if (self) self->handleEndOfVideo();
    }));
}

void TrimViewModel::handleEndOfVideo() {
    if (!playback.isLooping()) return;
    const auto& p = playback.player();
    if (!p) return;
    p->seek(loopStartTime(), MediaTime::zero(), MediaTime::zero());
    applyPlaybackRate(p.get());
    p->play();
}

MediaTime TrimViewModel::loopStartTime() const {
    const MediaTime d = source.duration();
    if (!d.isValid() || d.isIndefinite() || !(d > MediaTime::zero())) return MediaTime::zero();
    for (const TrimSegment& segment : editing.selection().segments) {
        if (segment.inPoint <= d && d <= segment.outPoint) return segment.inPoint;
    }
    const double seconds = d.seconds();
    if (!std::isfinite(seconds)) return MediaTime::zero();
    const TrimSegment* latest = nullptr;
    for (const TrimSegment& segment : editing.selection().segments) {
        const double out = segment.outPoint.seconds();
        if (!std::isfinite(out) || std::abs(out - seconds) > kEndMatchSeconds) continue;
        if (!latest || segment.inPoint > latest->inPoint) latest = &segment;
    }
    return latest ? latest->inPoint : MediaTime::zero();
}

void TrimViewModel::togglePlayPause() {
    const auto& p = playback.player();
    if (!p) return;
    if (p->timeControlStatus() == PlayerControl::TimeControlStatus::playing) {
        p->pause();
        return;
    }
    applyPlaybackRate(p.get());
    p->play();
}

void TrimViewModel::toggleLoop() {
    const bool value = !playback.isLooping();
    Preferences::shared().setValue(PreferenceKeys::Playback::loopEnabled, value);
    withAnimation(Animation{}, [&] { playback.isLooping.set(value); });
}

void TrimViewModel::selectPlaybackRate(PlaybackRate rate) {
    if (rate == playback.playbackRate()) return;
    playback.playbackRate.set(rate);
    applyPlaybackRate();
}

void TrimViewModel::setPlaybackVolumeLevel(PlaybackVolumeLevel level) {
    if (level == playback.playbackVolumeLevel()) return;
    playback.playbackVolumeLevel.set(level);
    if (level != PlaybackVolumeLevel::mute) playback.lastAudiblePlaybackVolumeLevel.set(level);
    if (const auto& p = playback.player()) p->setVolume(static_cast<float>(rawValue(level)));
}

}  // namespace tessaly
