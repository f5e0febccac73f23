#pragma once

#include "core/PlayerControl.h"

#include <QString>
#include <QStringList>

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
    void cancelPendingSeeks() override { calls << "cancelSeeks"; }
    void seek(const MediaTime& time, const MediaTime& before, const MediaTime& after) override {
        calls << QString("seek %1 tol %2/%3").arg(time.seconds()).arg(before.seconds()).arg(after.seconds());
    }
};

}  // namespace tessaly::testing
