#pragma once

#include "platform/media/MediaAsset.h"
#include "platform/media/MediaTime.h"
#include "platform/system/Job.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessaly {

// What the player needs to know of its file before mpv opens it.
struct PlaybackLayout {
    double startOffset = 0;  // the file's start in stream time, as MediaAsset counts it
    int rotation = 0;  // clockwise turn that shows the picture upright
    // How far before an exact seek's target mpv seeks the demuxer (see
    // seekLead in FileLoad.cpp).
    double demuxerSeekLead = 0;
    bool unindexed = false;  // MPEG-PS or -TS: seeks follow the keyframes once known
    // Where a recording that stopped without finishing its file ends (its
    // longest track's last whole frame, program time); invalid for any
    // other file.
    MediaTime playableEnd = MediaTime::invalid();
    // Such a recording whose demuxer ends every track at the first sample
    // lost at the cut (a fragmented MP4 cut inside its last fragment: the
    // MPEG-4 demuxer takes the tracks' samples by time): mpv reads its
    // sound through an opening of its own, so that the picture and the
    // sound each play to their own last whole frame.
    bool soundApart = false;
    // The presentation times of the video's last frames (program seconds,
    // ascending): with its video ended mpv tells the time of the sound, so
    // a seek or the readout near the end goes by these.
    std::vector<double> lastFrames;
    double mediaEnd = 0;  // where the last frame and the sound end, program seconds
};

// What a load needs to know of a file: the probe the view model shows and
// edits by, and the player's layout.
struct FileDescription {
    MediaAsset asset;
    PlaybackLayout layout;
    // The keyframe times (as SyncSampleIndex gives them) where describing
    // the file read all of it already: absent when the index must be read.
    std::optional<std::vector<double>> keyframes;
};

// Reads a file's description through one opening of the file (blocks: call
// it off the main thread). Never fails but with CancelledError when `stop`
// is requested: an unreadable file gives an unreadable asset, and so does
// a read error (with the system's message), never a shorter file.
FileDescription describeFile(const QString& path, std::stop_token stop = {});

// The keyframe times of the asset's first video track (SyncSampleIndex):
// empty for a file without video or that cannot be read. Blocks; fails only
// with CancelledError.
std::vector<double> loadKeyframeTimes(const MediaAsset& asset, std::stop_token stop = {});

// One load of a file in a window: its description and keyframes, read once
// on a worker and handed to everyone who waits on them (the view model and
// the player), in that order: the description first, the keyframes (which
// may mean reading every video packet) after it. Dropping the load (or its
// last owner letting go of it) stops every read of the file at once and
// calls no waiter any more. Lives on the main thread, where every call and
// callback happens.
class FileLoad : public QObject, public std::enable_shared_from_this<FileLoad> {
    Q_OBJECT
public:
    using Described = std::function<void(std::shared_ptr<const FileDescription>)>;
    using KeyframesRead = std::function<void(std::shared_ptr<const std::vector<double>>)>;

    // Starts reading `path` on the thread pool.
    static std::shared_ptr<FileLoad> start(const QString& path);
    // A load whose file is described already, for tests of its users.
    static std::shared_ptr<FileLoad> ofDescription(const QString& path, FileDescription description,
                                                   std::vector<double> keyframes);
    ~FileLoad() override;

    const QString& path() const { return path_; }
    // Calls `fn` with the description once it is read (soon when it is),
    // while `context` exists; a load dropped before then calls nothing.
    void whenDescribed(QObject* context, Described fn);
    // The same for the keyframe times, which come after the description.
    void whenKeyframesRead(QObject* context, KeyframesRead fn);
    // Null until read.
    std::shared_ptr<const FileDescription> description() const { return description_; }
    std::shared_ptr<const std::vector<double>> keyframes() const { return keyframes_; }
    // Stops reading the file; no waiter is called any more. What was read
    // stays.
    void drop();
    bool isDropped() const { return dropped_; }
    // Ends once the reading has stopped: read whole, dropped or failed.
    QFuture<void> reading() const { return job_.lastRun(); }

    // How many 64 KiB blocks of its file a load keeps (256, 16 MiB), for
    // tests whose small files must outgrow what is kept.
    static void setKeptBlocksForTests(size_t blocks);

private:
    explicit FileLoad(QString path) : path_(std::move(path)) {}
    void describe(std::shared_ptr<const FileDescription> description);
    void readKeyframes(std::shared_ptr<const std::vector<double>> keyframes);

    template <class Fn>
    struct Waiter {
        QPointer<QObject> context;
        Fn fn;
    };
    QString path_;
    JobHandle job_;
    bool dropped_ = false;
    std::shared_ptr<const FileDescription> description_;
    std::shared_ptr<const std::vector<double>> keyframes_;
    std::vector<Waiter<Described>> describedWaiters_;
    std::vector<Waiter<KeyframesRead>> keyframeWaiters_;
};

}  // namespace tessaly
