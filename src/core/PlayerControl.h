#pragma once

#include "platform/media/MediaTime.h"

namespace tessaly {

// What the view model asks of the player of a window. The libmpv player
// implements it; tests use a fake.
class PlayerControl {
public:
    enum class TimeControlStatus { paused, waitingToPlay, playing };

    virtual ~PlayerControl() = default;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual TimeControlStatus timeControlStatus() const = 0;
    // The rate the next play() uses; setRate changes a playing player at once.
    virtual void setDefaultRate(float rate) = 0;
    virtual void setRate(float rate) = 0;
    // Drops the seeks of the current item that have not completed yet.
    virtual void cancelPendingSeeks() = 0;
    // Zero tolerances ask for the exact frame.
    virtual void seek(const MediaTime& time, const MediaTime& toleranceBefore, const MediaTime& toleranceAfter) = 0;
};

}  // namespace tessaly
