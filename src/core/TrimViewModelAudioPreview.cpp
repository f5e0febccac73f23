// The preview of the audio-track list: the player plays the file with the
// listed (or soloed) tracks through the same composition the exports write.

#include "core/MovieComposition.h"
#include "core/TrimViewModel.h"

#include <QPointer>

namespace tessaly {

bool TrimViewModel::usesCustomAudioTracks() const {
    if (source.loadedMediaKind() == LoadedMediaKind::stillImage) {
        if (!audio.audioTracks().empty()) return true;
    } else if (audioTracksDifferFromDefaults()) {
        return true;
    }
    return audio.soloAudioTrackID().has_value();
}

bool TrimViewModel::audioTracksDifferFromDefaults() const {
    const auto& tracks = audio.audioTracks();
    const auto& defaults = audio.sessionDefaultAudioTracks();
    if (tracks.size() != defaults.size()) return true;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!(tracks[i].origin == defaults[i].origin)) return true;
    }
    return false;
}

std::vector<EditableAudioTrack> TrimViewModel::playbackAudioTracks() const {
    if (const auto& solo = audio.soloAudioTrackID()) {
        for (const EditableAudioTrack& track : audio.audioTracks()) {
            if (track.id == *solo) return {track};
        }
    }
    return audio.audioTracks();
}

QFuture<void> TrimViewModel::rebuildAudioPreview() {
    const JobTicket ticket = audioPreviewTask.start();
    rebuildAudioPreview(audioPreviewTask, ticket, [this, ticket] { audioPreviewTask.finish(ticket); });
    return ticket.future();
}

// A step of `job`'s current run: nothing of it lands once a newer run (a new
// file, a newer refresh, the window's teardown) has taken the handle. `done`
// follows the swap, or a failure, while the run is current.
void TrimViewModel::rebuildAudioPreview(JobHandle& job, const JobTicket& ticket, std::function<void()> done) {
    const std::shared_ptr<MediaAsset> movie = source.asset();
    const std::shared_ptr<PlayerControl> p = playback.player();
    if (!movie || !p) return done();
    const bool wasPlaying = p->timeControlStatus() == PlayerControl::TimeControlStatus::playing;
    const MediaTime position = p->currentTime();

    if (!usesCustomAudioTracks()) {
        if (ticket.stop().stop_requested()) return done();
        return swapPreviewItem(job, ticket, std::nullopt, position, wasPlaying, std::move(done));
    }

    const TimeRange whole{MediaTime::zero(), source.duration()};
    runJob(job, ticket, this,
           [movie, whole, tracks = playbackAudioTracks()](const JobControl& control) {
               return MovieComposition::makeComposition(*movie, {whole}, tracks, control.stop());
           },
           [this, &job, ticket, position, wasPlaying, done = std::move(done)](JobOutcome<Composition> built) {
               if (built.cancelled()) return done();
               if (!built.succeeded()) {
                   presentation.errorMessage.set(QStringLiteral("Failed to update audio preview: ") + built.message());
                   presentation.showError.set(true);
                   return done();
               }
               swapPreviewItem(job, ticket, std::move(built.value()), position, wasPlaying, done);
           });
}

void TrimViewModel::swapPreviewItem(JobHandle& job, const JobTicket& ticket, const std::optional<Composition>& composition,
                                    const MediaTime& position, bool wasPlaying, std::function<void()> done) {
    const std::shared_ptr<PlayerControl> p = playback.player();
    if (!p || !source.asset()) return done();
    if (composition) {
        p->loadComposition(*composition);
    } else if (fileLoad_ && fileLoad_->path() == source.asset()->path()) {
        // The file's own sound again: what the load read of it still holds.
        p->load(fileLoad_);
    } else {
        p->load(source.asset()->path());
    }
    applyPlaybackRate(p.get());
    p->setVolume(static_cast<float>(rawValue(playback.playbackVolumeLevel())));
    observeEndOfVideo(p.get());

    QPointer<TrimViewModel> self(this);
    p->seek(position, MediaTime::zero(), MediaTime::zero(), [self, &job, ticket, wasPlaying, done](bool) {
        // The player may be another file's by now.
        if (!self || !job.isCurrent(ticket)) return;
        if (wasPlaying) {
            if (const std::shared_ptr<PlayerControl> current = self->playback.player()) {
                self->applyPlaybackRate(current.get());
                current->play();
            }
        }
        done();
    });
}

void TrimViewModel::scheduleAudioPreviewRefresh() {
    const JobTicket ticket = audioPreviewTask.start();
    QPointer<TrimViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, ticket] {
            if (!self || !self->audioPreviewTask.isCurrent(ticket)) return;
            // Only the refresh that is still pending may empty the handle: an
            // older one finishing late must not drop a newer one.
            self->rebuildAudioPreview(self->audioPreviewTask, ticket,
                                      [self, ticket] { self->audioPreviewTask.finish(ticket); });
        },
        Qt::QueuedConnection);
}

}  // namespace tessaly
