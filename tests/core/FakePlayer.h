#pragma once

#include "platform/media/PlayerControl.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace tessaly::testing {

// Records what the view model asks of its player.
class FakePlayer : public PlayerControl {
public:
    QStringList calls;
    TimeControlStatus status = TimeControlStatus::paused;

    void play() override { calls << "play"; status = TimeControlStatus::playing; }
    void pause() override { calls << "pause"; status = TimeControlStatus::paused; }
    TimeControlStatus timeControlStatus() const override { return status; }
    void setDefaultRate(float rate) override { calls << QString("defaultRate %1").arg(rate); }
    void setRate(float rate) override { calls << QString("rate %1").arg(rate); }
    void cancelPendingSeeks() override {
        calls << "cancelSeeks";
        while (!pendingCompletions.empty()) completeNextSeek(false);
    }
    void seek(const MediaTime& time, const MediaTime& before, const MediaTime& after,
              SeekCompletion completion = {}) override {
        calls << QString("seek %1 tol %2/%3").arg(time.seconds()).arg(before.seconds()).arg(after.seconds());
        now = time;
        if (completion && autoCompleteSeeks) return completion(true);
        if (completion) pendingCompletions.push_back(std::move(completion));
    }
    void openLoad(std::shared_ptr<FileLoad> item) override {
        calls << "load " + item->path();
        openedLoad = item;
    }
    // The load the player was handed last, while anyone keeps it.
    std::weak_ptr<FileLoad> openedLoad;
    // Recorded as "composition" followed by " file#trackID" per audio track.
    void loadComposition(const Composition& composition) override {
        QString call = "composition";
        for (const auto& track : composition.tracks()) {
            if (track.kind != CompositionTrack::Kind::audio || track.segments.empty()) continue;
            const auto& segment = track.segments.front();
            call += QString(" %1#%2").arg(QString::fromStdString(segment.path).section('/', -1)).arg(segment.trackID);
        }
        calls << call;
    }
    void setVolume(float gain) override { calls << QString("volume %1").arg(gain); gain_ = gain; }
    float volume() const override { return gain_; }
    MediaTime currentTime() const override { return now; }
    MediaTime lastFrameTime() const override { return lastFrame; }

    // Completes the oldest seek still waiting, as the real player does when
    // the frame is shown.
    void completeNextSeek(bool finished = true) {
        if (pendingCompletions.empty()) return;
        auto done = std::move(pendingCompletions.front());
        pendingCompletions.erase(pendingCompletions.begin());
        done(finished);
    }
    void setStatus(TimeControlStatus s) { status = s; Q_EMIT timeControlStatusChanged(); }

    MediaTime now = MediaTime::zero();
    MediaTime lastFrame = MediaTime::invalid();
    std::vector<SeekCompletion> pendingCompletions;
    // Completes every seek at once, for tests that do not drive seeks.
    bool autoCompleteSeeks = false;
    float gain_ = 1.0f;
};

}  // namespace tessaly::testing
