#pragma once

#include "platform/media/FileLoad.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PlayerControl.h"
#include "platform/system/Job.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

struct mpv_handle;
struct mpv_event;
struct mpv_render_context;

namespace tessaly {

class MpvFrameRenderer;

// The media player of one editing window, over libmpv.
//
// All calls and signals happen on the thread that owns the object (the main
// thread). libmpv's wakeup callback only posts a queued call back here, which
// then drains mpv's event queue.
//
// Seeks report completion when the frame at the target is shown: mpv has
// restarted playback there and its time is that of the frame shown (with
// its video ended, mpv's time is the sound's, so near the end a seek goes by
// the times of the last frames, which the item's load reads). A seek
// superseded by a newer one completes with false.
//
// Times count from the item's start, as everywhere in the program (the
// container's start time subtracted, see MediaAsset); frames are shown
// upright. What the player knows of its file (start, turn, last frames,
// keyframes) it takes from the item's FileLoad, which the view model shares;
// it reads no more of the file than mpv and the first frame's stand-in do.
class Player : public PlayerControl {
    Q_OBJECT
public:

    // One audio track of a composed preview: a file and the index of the
    // track among that file's audio streams (0-based).
    struct AudioSource {
        QString path;
        int audioIndex = 0;
        bool operator==(const AudioSource&) const = default;
    };

    struct Options {
        QString audioOutput;      // mpv "ao"; empty: the usual outputs, ending in none
        QString audioOutputFile;  // with audioOutput "pcm": the WAV file to write
        // false: items play without their sound. TESSALY_PLAYER_SOUND=off
        // makes that the default.
        bool sound = soundByDefault();
    };

    static bool soundByDefault();

    explicit Player(QObject* parent = nullptr) : Player(Options{}, parent) {}
    Player(const Options& options, QObject* parent = nullptr);
    ~Player() override;

    // False when libmpv could not be started; every operation is then a no-op.
    bool isUsable() const { return mpv_ != nullptr; }

    // load(): replaces the current item with a file. Emits itemReady or failed.
    // Plays the picture of a video file with exactly the listed audio tracks
    // summed (not normalised); an empty list plays no sound. With a valid
    // `end` playback stops there, as a composition cut at that time does.
    void loadComposition(const QString& videoPath, const std::vector<AudioSource>& audio,
                         const MediaTime& end = MediaTime::invalid());
    // Plays an export composition of a whole file (its ranges from time
    // zero): its video track's file with exactly its audio tracks, up to
    // its end. Reads each audio file's header to find the tracks.
    void loadComposition(const Composition& composition) override;
    bool hasItem() const { return hasItem_; }
    bool isItemReady() const { return itemReady_; }

    void play() override;
    void pause() override;
    TimeControlStatus timeControlStatus() const override { return status_; }

    // The rate used by the next play(); rate() changes a playing player at once.
    void setDefaultRate(float rate) override;
    float defaultRate() const { return defaultRate_; }
    void setRate(float rate) override;

    // Linear gain 0...1, converted to mpv's cubic volume scale.
    void setVolume(float gain) override;
    float volume() const override { return volume_; }

    // Zero tolerances seek to the exact frame. Otherwise the keyframe inside
    // [time - before, time + after] nearest the target is shown, when the
    // item's keyframes are known and one lies on the target's side of the
    // current time (so that a scrub never moves against its direction), and
    // the exact frame when none does.
    void seek(const MediaTime& time, const MediaTime& toleranceBefore, const MediaTime& toleranceAfter,
              SeekCompletion completion = {}) override;
    void seekExact(const MediaTime& time, SeekCompletion completion = {}) {
        seek(time, MediaTime::zero(), MediaTime::zero(), std::move(completion));
    }
    void cancelPendingSeeks() override;

    // The player's own current time (the target of a seek in flight): the
    // start of the frame shown, and past the last frame's start, where the
    // picture holds the last frame while the sound plays on, the time
    // itself; at the end of the item, its end.
    MediaTime currentTime() const override;
    MediaTime lastFrameTime() const override;
    // The keyframe times of the item's video file, as its load reads them
    // in the background; empty until then.
    const std::vector<double>& keyframeTimes() const { return keyframes_; }

    // Renders the current frame into an image of the given size (software
    // renderer; works without a display). Null image when nothing is shown.
    QImage renderFrame(const QSize& size);
    // Every new frame is rendered at this size, capped on each axis at the
    // picture's own size, and published as latestFrame(). A new size renders
    // the current frame again at once.
    void setFrameSize(const QSize& size) override;
    // The size frames are rendered at now.
    QSize renderSize() const;
    // How long the latest frame took to render (on the render thread), in ms.
    double lastRenderMs() const;

    // The audio outputs mpv tries, in order ("pipewire,pulse,...").
    QString audioOutputOrder() const;
    // The output mpv opened for the item; empty until it has one.
    QString audioOutput() const { return audioOutput_; }

    // Milliseconds between periodic time observations (default 1/30 s).
    void setPeriodicInterval(int ms) { periodic_.setInterval(ms); }

Q_SIGNALS:
    void itemReady();
    void failed(const QString& message);

protected:
    void openLoad(std::shared_ptr<FileLoad> item) override;

private:
    Q_INVOKABLE void drainEvents();
    static bool reportsOnItem(const mpv_event* event);
    void handlePropertyChange(const char* name, int format, void* data);
    void updateStatus();
    void finishSeeks(bool finished);
    void refreshTimePos();
    void firePeriodic();
    void command(const QStringList& args, uint64_t replyTag = 0);
    void setProperty(const char* name, const QString& value);
    void setFlag(const char* name, bool value);
    void setDouble(const char* name, double value);
    void openItem(std::shared_ptr<FileLoad> item, std::function<std::vector<AudioSource>(const MediaAsset&)> readAudio,
                  const MediaTime& end);
    std::shared_ptr<FileLoad> loadOf(const QString& path);
    void startItem(const FileDescription& described, const QString& videoPath,
                   const std::optional<std::vector<AudioSource>>& audio, const MediaTime& end);
    void resetForItem();
    void applyLayout(const PlaybackLayout& layout);
    void setAudioFiles(const std::vector<AudioSource>& audio, const MediaTime& end);
    void setAudioFileList(const std::vector<QString>& files);
    void startLoad(const QString& path);
    void issueSeek(const QStringList& seekCommand, std::optional<double> demuxerLead = std::nullopt);
    void issueExactSeek(double seconds);
    double seekLeadFor(double seconds) const;
    void takeKeyframes(FileLoad& item);
    void grabFirstFrame(const QString& path);
    void showRenderedFrame(QImage frame, uint64_t generation);
    void startFrameGeneration(bool hold);
    void releaseFrames();
    void showStandIn();
    std::optional<double> keyframeInside(const MediaTime& time, const MediaTime& before, const MediaTime& after) const;
    void applyAudioGraph();
    bool landedAfterExactTarget() const;
    bool mpvSeeking() const;
    std::optional<double> readoutNearEnd(double seconds) const;
    double resolveExactTarget(double seconds);
    double toMpvSeconds(const MediaTime& time) const;

    mpv_handle* mpv_ = nullptr;
    mpv_render_context* render_ = nullptr;
    std::unique_ptr<MpvFrameRenderer> renderer_;
    QTimer periodic_;
    bool hasItem_ = false;
    bool itemReady_ = false;
    bool paused_ = true;
    bool buffering_ = false;
    bool eof_ = false;
    bool reportedEnd_ = false;
    bool seeking_ = false;
    double timePos_ = 0;  // mpv's time: the stream time
    double startOffset_ = 0;  // the item's start in stream time
    int rotation_ = 0;  // clockwise turn that shows the item upright
    double demuxerSeekLead_ = 0;  // mpv's hr-seek-demuxer-offset for the item
    bool unindexed_ = false;  // MPEG-PS or -TS: the offset follows the keyframes
    bool cutOff_ = false;  // a recording stopped without finishing its file
    double appliedSeekLead_ = 0;  // the offset mpv has now
    bool awaitingFirstFrame_ = false;
    bool renderedSinceLoad_ = false;  // mpv has delivered a frame of the item
    QImage standIn_;  // the grabber's first frame, until mpv's comes
    uint64_t frameGeneration_ = 0;  // frames rendered from mpv's frames of older ones are not shown
    bool holdingFrames_ = false;  // a seek may still step back: its frames wait
    QImage heldFrame_;  // the newest frame waiting
    double firstFrameTime_ = 0;  // of the item, in file time
    std::optional<double> exactTarget_;  // of the exact seek in flight, in file time
    bool exactTargetIsFrame_ = false;  // exactTarget_ is the start of the frame to show
    bool holdingTime_ = false;  // paused on a seek's frame: mpv's later times are not of the picture
    std::vector<double> lastFrames_;  // times of the item's last frames, in file time
    double mediaEnd_ = 0;  // where the item's last frame and sound end, in file time
    double itemEnd_ = std::numeric_limits<double>::infinity();  // where mpv stops the item (a composition's end)
    MediaTime pendingTarget_ = MediaTime::invalid();
    MediaTime lastPeriodic_ = MediaTime::invalid();
    float defaultRate_ = 1.0f;
    float volume_ = 1.0f;
    TimeControlStatus status_ = TimeControlStatus::paused;
    std::vector<SeekCompletion> pendingSeeks_;
    std::optional<double> deferredSeek_;  // file time of an exact seek asked for before the item was loaded
    uint64_t loadGeneration_ = 0;
    bool composing_ = false;
    uint64_t issuedSeek_ = 0;
    uint64_t acknowledgedSeek_ = 0;
    QSize pictureSize_;  // mpv's display size of the picture; empty until known
    std::vector<AudioSource> pendingAudio_;
    std::vector<QString> pendingExternals_;
    QString keyframePath_;
    std::vector<double> keyframes_;
    JobHandle firstFrameJob_;
    JobHandle layoutJob_;  // reads a composition's other files' headers
    QString audioOutput_;
    bool sound_ = true;
    bool opening_ = false;  // the item's file is being described; mpv still has the previous one
};

}  // namespace tessaly
