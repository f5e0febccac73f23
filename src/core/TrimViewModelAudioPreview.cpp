// The preview of the audio-track list: the player plays the file with the
// listed (or soloed) tracks through the same composition the exports write.

#include "core/TrimViewModel.h"
#include "export/ExportComposition.h"
#include "export/VideoTrimExporter.h"
#include "platform/system/Cancellation.h"
#include "platform/system/WhenFinished.h"

#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

namespace tessaly {

namespace {

// A composition built off the main thread, or why it could not be.
struct CompositionOutcome {
    std::optional<Composition> composition;
    bool cancelled = false;
    QString error;
};

CompositionOutcome buildComposition(const MediaAsset& asset, const TimeRange& range,
                                    const std::vector<EditableAudioTrack>& tracks, std::stop_token stop) {
    CompositionOutcome outcome;
    try {
        outcome.composition = VideoTrimExporter::makeComposition(asset, {range}, tracks, stop);
    } catch (const CancelledError&) {
        outcome.cancelled = true;
    } catch (const VideoTrimExporter::ExportError& error) {
        outcome.cancelled = error.isCancellation();
        outcome.error = error.description();
    } catch (const std::exception& error) {
        outcome.error = QString::fromUtf8(error.what());
    }
    return outcome;
}

}  // namespace

bool TrimViewModel::usesCustomAudioTracks() const {
    if (loadedMediaKind() == LoadedMediaKind::stillImage) {
        if (!audioTracks().empty()) return true;
    } else if (audioTracksDifferFromDefaults()) {
        return true;
    }
    return soloAudioTrackID().has_value();
}

bool TrimViewModel::audioTracksDifferFromDefaults() const {
    const auto& tracks = audioTracks();
    const auto& defaults = sessionDefaultAudioTracks();
    if (tracks.size() != defaults.size()) return true;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!(tracks[i].origin == defaults[i].origin)) return true;
    }
    return false;
}

std::vector<EditableAudioTrack> TrimViewModel::playbackAudioTracks() const {
    if (const auto& solo = soloAudioTrackID()) {
        for (const EditableAudioTrack& track : audioTracks()) {
            if (track.id == *solo) return {track};
        }
    }
    return audioTracks();
}

QFuture<void> TrimViewModel::rebuildAudioPreview() { return rebuildAudioPreview(std::stop_token{}); }

QFuture<void> TrimViewModel::rebuildAudioPreview(std::stop_token stop) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    auto done = [promise] { promise->finish(); };

    const std::shared_ptr<MediaAsset> source = asset();
    const std::shared_ptr<PlayerControl> p = player();
    if (!source || !p) {
        done();
        return future;
    }
    const bool wasPlaying = p->timeControlStatus() == PlayerControl::TimeControlStatus::playing;
    const MediaTime position = p->currentTime();

    if (!usesCustomAudioTracks()) {
        if (stop.stop_requested()) {
            done();
        } else {
            swapPreviewItem(std::nullopt, position, wasPlaying, done);
        }
        return future;
    }

    const TimeRange whole{MediaTime::zero(), duration()};
    QFuture<CompositionOutcome> built = QtConcurrent::run(
        [source, whole, tracks = playbackAudioTracks(), stop] { return buildComposition(*source, whole, tracks, stop); });
    QPointer<TrimViewModel> self(this);
    whenFinished(built, this, [self, stop, position, wasPlaying, done](QFuture<CompositionOutcome> f) {
        const CompositionOutcome outcome = f.result();
        if (!self || outcome.cancelled) return done();
        if (!outcome.composition) {
            self->errorMessage.set(QStringLiteral("Failed to update audio preview: ") + outcome.error);
            self->showError.set(true);
            return done();
        }
        if (stop.stop_requested()) return done();
        self->swapPreviewItem(outcome.composition, position, wasPlaying, done);
    });
    return future;
}

void TrimViewModel::swapPreviewItem(const std::optional<Composition>& composition, const MediaTime& position,
                                    bool wasPlaying, std::function<void()> done) {
    const std::shared_ptr<PlayerControl> p = player();
    if (!p || !asset()) return done();
    if (composition) {
        p->loadComposition(*composition);
    } else {
        p->load(asset()->path());
    }
    applyPlaybackRate(p.get());
    p->setVolume(static_cast<float>(rawValue(playbackVolumeLevel())));
    observeEndOfVideo(p.get());

    QPointer<TrimViewModel> self(this);
    p->seek(position, MediaTime::zero(), MediaTime::zero(), [self, wasPlaying, done](bool) {
        if (self && wasPlaying) {
            if (const std::shared_ptr<PlayerControl> current = self->player()) {
                self->applyPlaybackRate(current.get());
                current->play();
            }
        }
        done();
    });
}

void TrimViewModel::scheduleAudioPreviewRefresh() {
    const TaskHandle::Ticket ticket = audioPreviewTask.start();
    QPointer<TrimViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, ticket] {
            if (!self || ticket.stop.stop_requested()) return;
            whenFinished(self->rebuildAudioPreview(ticket.stop), self.data(), [self, ticket](QFuture<void>) {
                // Only the refresh that is still pending may empty the handle:
                // an older one finishing late must not drop a newer one.
                if (self) self->audioPreviewTask.finish(ticket.generation);
            });
        },
        Qt::QueuedConnection);
}

}  // namespace tessaly
