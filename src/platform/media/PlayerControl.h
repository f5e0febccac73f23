#pragma once

#include "platform/media/Composition.h"
#include "platform/media/FileLoad.h"
#include "platform/media/MediaTime.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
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

    // Replaces the current item with the file of a load, whose description
    // (start, turn, last frames, keyframes...) the player takes instead of
    // reading the file itself; mpv still reads the file to play it.
    void load(std::shared_ptr<FileLoad> item) {
        fileLoad_ = item;
        openLoad(std::move(item));
    }
    // The same with a load of the player's own.
    void load(const QString& path) { load(FileLoad::start(path)); }
    // The load of the current item's video file; null before the first.
    const std::shared_ptr<FileLoad>& fileLoad() const { return fileLoad_; }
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
    // Where the item's last frame starts, once known; invalid otherwise.
    // From there on the picture holds that frame while the time runs on.
    virtual MediaTime lastFrameTime() const { return MediaTime::invalid(); }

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
    virtual void openLoad(std::shared_ptr<FileLoad> item) = 0;
    void setFileLoad(std::shared_ptr<FileLoad> item) { fileLoad_ = std::move(item); }
    void showFrame(QImage frame) {
        latestFrame_ = std::move(frame);
        Q_EMIT frameReady();
    }

private:
    std::shared_ptr<FileLoad> fileLoad_;
    QSize frameSize_;
    QImage latestFrame_;
};

}  // namespace tessaly
