#pragma once

#include "platform/media/Composition.h"
#include "platform/media/MediaTime.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <utility>

namespace tessaly {

// What an editing window asks of its player. The libmpv player implements
// it; tests use fakes. Signals arrive on the owner's (main) thread.
class PlayerControl : public QObject {
    Q_OBJECT
public:
    enum class TimeControlStatus { paused, waitingToPlay, playing };
    // Called once per seek: true when the frame at the target is shown,
    // false when a newer seek or a new item superseded it.
    using SeekCompletion = std::function<void(bool finished)>;

    using QObject::QObject;
    ~PlayerControl() override = default;

    // Replaces the current item with a file.
    virtual void load(const QString& path) = 0;
    // Replaces the current item with a composition laid from time zero: the
    // picture of its video track with exactly its audio tracks, summed.
    virtual void loadComposition(const Composition& composition) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual TimeControlStatus timeControlStatus() const = 0;
    // The rate the next play() uses; setRate changes a playing player at once.
    virtual void setDefaultRate(float rate) = 0;
    virtual void setRate(float rate) = 0;
    // Linear gain 0...1.
    virtual void setVolume(float gain) = 0;
    virtual float volume() const = 0;
    // Drops the seeks of the current item that have not completed yet.
    virtual void cancelPendingSeeks() = 0;
    // Zero tolerances ask for the exact frame.
    virtual void seek(const MediaTime& time, const MediaTime& toleranceBefore, const MediaTime& toleranceAfter,
                      SeekCompletion completion = {}) = 0;
    // The player's own time (the target of a seek in flight).
    virtual MediaTime currentTime() const = 0;

    // The picture side. A view asks for the size, in device pixels, at which
    // it shows the picture; the player renders each new frame stretched to
    // that size (a player may render smaller, never larger than its source)
    // and announces it with frameReady. Every view of the player paints the
    // same latest frame.
    virtual void setFrameSize(const QSize& size) { frameSize_ = size; }
    QSize frameSize() const { return frameSize_; }
    const QImage& latestFrame() const { return latestFrame_; }

Q_SIGNALS:
    void timeControlStatusChanged();
    // Every 1/30 s while an item is loaded, only when the time changed.
    void periodicTime(const MediaTime& time);
    void playedToEnd();
    void frameReady();

protected:
    void showFrame(QImage frame) {
        latestFrame_ = std::move(frame);
        Q_EMIT frameReady();
    }

private:
    QSize frameSize_;
    QImage latestFrame_;
};

}  // namespace tessaly
