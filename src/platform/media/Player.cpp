#include "platform/media/Player.h"

#include "platform/media/FFmpeg.h"
#include "platform/media/FileLoad.h"
#include "platform/media/FrameGrabber.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MpvFrameRenderer.h"
#include "platform/system/Job.h"
#include "platform/system/SystemLog.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <limits>

namespace tessaly {

namespace {

enum PropertyId : uint64_t { kPause = 1, kPausedForCache, kEofReached, kSeeking, kTimePos, kDWidth, kDHeight, kCurrentAo };

// mpv's own order tries SDL before giving up on sound. SDL's audio state is
// process-wide, and two players that start and stop it on their own threads
// can deadlock at teardown; on a machine with no sound server a player
// would also spend most of a second probing. Without any output the player
// plays silently.
const QString kAudioOutputs = QStringLiteral("pipewire,pulse,alsa,jack,null");

// Marks the replies of seek commands; the low bits carry the seek's number.
constexpr uint64_t kSeekReplyTag = uint64_t(1) << 62;

void wakeup(void* ctx) {
    // Called on an mpv thread: only post work to the owner's thread.
    QMetaObject::invokeMethod(static_cast<Player*>(ctx), "drainEvents", Qt::QueuedConnection);
}

// mpv's volume curve is cubic: gain = (volume / 100)^3.
double mpvVolumeForGain(float gain) {
    return 100.0 * std::cbrt(std::clamp(static_cast<double>(gain), 0.0, 1.0));
}

// Past the keyframe at or before the target, a seek in an unindexed file
// reaches back by this much more: the keyframe's packet is stamped with its
// decode time, ahead of its presentation by the frames held for reordering
// (B-frames).
constexpr double kKeyframeDecodeLead = 1.0;
// A group of pictures no camera or broadcaster writes: a seek never reaches
// back further, so a list missing keyframes cannot make each seek decode
// from far back.
constexpr double kLongestSeekLead = 12.0;

}  // namespace

bool Player::soundByDefault() { return qEnvironmentVariable("TESSALY_PLAYER_SOUND") != QLatin1String("off"); }

Player::Player(const Options& options, QObject* parent) : PlayerControl(parent), sound_(options.sound) {
    // mpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    mpv_ = mpv_create();
    if (!mpv_) return;
    mpv_set_option_string(mpv_, "vo", "libmpv");
    mpv_set_option_string(mpv_, "keep-open", "yes");
    mpv_set_option_string(mpv_, "idle", "yes");
    mpv_set_option_string(mpv_, "pause", "yes");
    mpv_set_option_string(mpv_, "hr-seek", "yes");
    mpv_set_option_string(mpv_, "hr-seek-framedrop", "no");
    // mpv counts MP4 times from the container's zero but rebases Matroska
    // and MPEG-TS ones; unrebased, every container gives the stream times,
    // from which the item's start offset is subtracted here.
    mpv_set_option_string(mpv_, "rebase-start-time", "no");
    // mpv has FFmpeg read MP4 edit lists the old way, which honours only
    // where the first edit starts: an exported file whose edits hide frames
    // in mid-track (or past its end) would show them all. FFmpeg's own way
    // shows what every edit shows.
    mpv_set_option_string(mpv_, "demuxer-lavf-o", "advanced_editlist=1");
    // The software renderer aborts when it turns the picture itself; the
    // frame renderer turns it instead.
    mpv_set_option_string(mpv_, "video-rotate", "no");
    mpv_set_option_string(mpv_, "input-default-bindings", "no");
    mpv_set_option_string(mpv_, "osc", "no");
    mpv_set_option_string(mpv_, "terminal", "no");
    mpv_set_option_string(mpv_, "config", "no");
    mpv_set_option_string(mpv_, "load-scripts", "no");
    mpv_set_option_string(mpv_, "ytdl", "no");
    // mpv's own statistics overlay, console and automatic profiles each
    // start a script interpreter the editor never uses; the file's opening
    // waits for them.
    mpv_set_option_string(mpv_, "load-stats-overlay", "no");
    mpv_set_option_string(mpv_, "load-osd-console", "no");
    mpv_set_option_string(mpv_, "load-auto-profiles", "no");
    // A render never waits for the frame's display time (by default it
    // blocks until then, about 32 ms a frame at 30 fps). The view decides the
    // picture's shape, so mpv stretches the whole picture to the size asked
    // for.
    mpv_set_option_string(mpv_, "video-timing-offset", "0");
    mpv_set_option_string(mpv_, "keepaspect", "no");
    mpv_set_option_string(mpv_, "ao", (options.audioOutput.isEmpty() ? kAudioOutputs : options.audioOutput).toUtf8().constData());
    if (!options.audioOutputFile.isEmpty()) {
        mpv_set_option_string(mpv_, "ao-pcm-file", options.audioOutputFile.toUtf8().constData());
        mpv_set_option_string(mpv_, "audio-format", "s16");
        mpv_set_option_string(mpv_, "audio-channels", "stereo");
    }
    if (mpv_initialize(mpv_) < 0) {
        mpv_terminate_destroy(mpv_);
        mpv_ = nullptr;
        return;
    }
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_create(&render_, mpv_, params) >= 0) {
        // Frames are rendered off the main thread and shown here.
        renderer_ = std::make_unique<MpvFrameRenderer>(render_, [this](QImage frame, uint64_t generation) {
            QMetaObject::invokeMethod(
                this,
                [this, frame = std::move(frame), generation]() mutable { showRenderedFrame(std::move(frame), generation); },
                Qt::QueuedConnection);
        });
        mpv_render_context_set_update_callback(render_, MpvFrameRenderer::onUpdate, renderer_.get());
    } else {
        render_ = nullptr;
    }
    mpv_observe_property(mpv_, kPause, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, kPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, kSeeking, "seeking", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, kDWidth, "dwidth", MPV_FORMAT_INT64);
    mpv_observe_property(mpv_, kDHeight, "dheight", MPV_FORMAT_INT64);
    mpv_observe_property(mpv_, kCurrentAo, "current-ao", MPV_FORMAT_STRING);
    if (!qEnvironmentVariableIsEmpty("TESSALY_MPV_LOG")) {
        mpv_request_log_messages(mpv_, qgetenv("TESSALY_MPV_LOG").constData());
    }
    mpv_set_wakeup_callback(mpv_, wakeup, this);
    setDouble("volume", mpvVolumeForGain(volume_));

    periodic_.setInterval(33);
    connect(&periodic_, &QTimer::timeout, this, &Player::firePeriodic);
    // Frames are rendered even while no view asks for them, since mpv paces
    // playback on the renders.
    setFrameSize(QSize(320, 180));
}

Player::~Player() {
    firstFrameJob_.drop();
    layoutJob_.drop();
    finishSeeks(false);
    if (render_) {
        mpv_render_context_set_update_callback(render_, nullptr, nullptr);
        renderer_.reset();
        mpv_render_context_free(render_);
    }
    if (mpv_) {
        mpv_set_wakeup_callback(mpv_, nullptr, nullptr);
        mpv_terminate_destroy(mpv_);
    }
}

void Player::command(const QStringList& args, uint64_t replyTag) {
    if (!mpv_) return;
    std::vector<QByteArray> storage;
    std::vector<const char*> argv;
    for (const QString& a : args) storage.push_back(a.toUtf8());
    for (const QByteArray& b : storage) argv.push_back(b.constData());
    argv.push_back(nullptr);
    mpv_command_async(mpv_, replyTag, argv.data());
}

void Player::setProperty(const char* name, const QString& value) {
    if (!mpv_) return;
    QByteArray v = value.toUtf8();
    mpv_set_property_string(mpv_, name, v.constData());
}

void Player::setFlag(const char* name, bool value) {
    if (!mpv_) return;
    int flag = value ? 1 : 0;
    mpv_set_property_async(mpv_, 0, name, MPV_FORMAT_FLAG, &flag);
}

void Player::setDouble(const char* name, double value) {
    if (!mpv_) return;
    mpv_set_property_async(mpv_, 0, name, MPV_FORMAT_DOUBLE, &value);
}

void Player::openLoad(std::shared_ptr<FileLoad> item) { openItem(std::move(item), nullptr, MediaTime::invalid()); }

void Player::loadComposition(const QString& videoPath, const std::vector<AudioSource>& audio, const MediaTime& end) {
    openItem(loadOf(videoPath), [audio](const MediaAsset&) { return audio; }, end);
}

// The current item's load when it is of the same file (a composition of the
// file playing), else a new one.
std::shared_ptr<FileLoad> Player::loadOf(const QString& path) {
    const std::shared_ptr<FileLoad>& current = fileLoad();
    if (current && current->path() == path && (current->description() || !current->isDropped())) return current;
    setFileLoad(FileLoad::start(path));
    return fileLoad();
}

// The files mpv opens beside the item for their sound (a list, so that a
// path is never split at a colon).
void Player::setAudioFileList(const std::vector<QString>& files) {
    std::vector<QByteArray> storage;
    for (const QString& file : files) storage.push_back(file.toUtf8());
    std::vector<mpv_node> items(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        items[i].format = MPV_FORMAT_STRING;
        items[i].u.string = storage[i].data();
    }
    mpv_node_list list{static_cast<int>(items.size()), items.data(), nullptr};
    mpv_node node;
    node.format = MPV_FORMAT_NODE_ARRAY;
    node.u.list = &list;
    mpv_set_property(mpv_, "audio-files", MPV_FORMAT_NODE, &node);
}

// Routes exactly the item's listed audio tracks once mpv has opened it.
void Player::setAudioFiles(const std::vector<AudioSource>& audio, const MediaTime& end) {
    // Every audio file, the movie itself included, is added once as an
    // external file: the graph mixes its inputs sample by sample, so all of
    // them must start where a seek asked. The movie's own demuxer lands on
    // the video keyframe before the target, while audio-only files land on
    // the target; mixing the two would put the other files' audio ahead.
    std::vector<QString> externals;
    for (const auto& a : audio) {
        if (std::find(externals.begin(), externals.end(), a.path) == externals.end()) {
            externals.push_back(a.path);
        }
    }
    setAudioFileList(externals);
    pendingAudio_ = audio;
    pendingExternals_ = externals;
    setProperty("lavfi-complex", "");
    setProperty("aid", audio.empty() || !sound_ ? "no" : "auto");
    setProperty("end", end.isNumeric() ? QString::number(toMpvSeconds(end), 'f', 6) : QStringLiteral("none"));
}

namespace {

// The position of a track among its file's audio streams, which is how mpv
// numbers a file's audio tracks; -1 when the file has no such audio track.
int audioIndexForTrackID(const std::string& path, int trackID) {
    ff::InputPtr input = ff::openInput(path);
    if (!input) return -1;
    const int stream = ff::streamIndexForTrackID(input.get(), trackID);
    if (stream < 0 || input->streams[stream]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return -1;
    int index = 0;
    for (int i = 0; i < stream; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++index;
    }
    return index;
}

// The same from the file's probe.
int audioIndexInAsset(const MediaAsset& asset, int trackID) {
    int index = 0;
    for (const MediaTrack& track : asset.tracks()) {
        if (track.trackID == trackID) return track.isAudio() ? index : -1;
        if (track.isAudio()) ++index;
    }
    return -1;
}

}  // namespace

void Player::loadComposition(const Composition& composition) {
    QString videoPath;
    std::vector<std::pair<std::string, int>> audioTracks;  // (file, track id)
    for (const CompositionTrack& track : composition.tracks()) {
        if (track.segments.empty()) continue;
        const CompositionSegment& segment = track.segments.front();
        if (track.kind == CompositionTrack::Kind::video && videoPath.isEmpty()) {
            videoPath = QFile::decodeName(segment.path.c_str());
        } else if (track.kind == CompositionTrack::Kind::audio) {
            audioTracks.emplace_back(segment.path, segment.trackID);
        }
    }
    if (videoPath.isEmpty() && !composition.inputPaths().empty()) {
        videoPath = QFile::decodeName(composition.inputPaths().front().c_str());
    }
    // The movie's own tracks are known from its load; the headers of other
    // files are read off this thread.
    auto readAudio = [audioTracks](const MediaAsset& movie) {
        std::vector<AudioSource> audio;
        for (const auto& [path, trackID] : audioTracks) {
            const QString file = QFile::decodeName(path.c_str());
            const int index = file == movie.path() ? audioIndexInAsset(movie, trackID) : audioIndexForTrackID(path, trackID);
            if (index >= 0) audio.push_back({file, index});
        }
        return audio;
    };
    openItem(loadOf(videoPath), readAudio, composition.duration());
}

// What the player needs to know of the file comes from its load, read on a
// worker: until the load has read it and mpv has the item, the player
// already counts as holding it (seeks wait for it as for any opening
// item), but nothing mpv still reports of the previous item counts. Other
// files' headers (a composition's sound) are read on a worker too.
void Player::openItem(std::shared_ptr<FileLoad> item,
                      std::function<std::vector<AudioSource>(const MediaAsset&)> readAudio, const MediaTime& end) {
    if (!mpv_) {
        Q_EMIT failed(QStringLiteral("The player could not be started."));
        return;
    }
    const QString videoPath = item->path();
    grabFirstFrame(videoPath);
    takeKeyframes(*item);
    resetForItem();
    opening_ = true;
    layoutJob_.drop();
    item->whenDescribed(this, [this, videoPath, readAudio, end, generation = loadGeneration_](
                                  std::shared_ptr<const FileDescription> described) {
        // A newer item replaced this one.
        if (generation != loadGeneration_) return;
        if (!readAudio) return startItem(*described, videoPath, std::nullopt, end);
        startJob(
            layoutJob_, this, [readAudio, described](const JobControl&) { return readAudio(described->asset); },
            [this, described, videoPath, end](JobOutcome<std::vector<AudioSource>> audio) {
                startItem(*described, videoPath,
                          audio.succeeded() ? std::optional(std::move(audio.value())) : std::nullopt, end);
            });
    });
}

// Hands the described file to mpv, with `audio` (none: the file plays its
// own sound) as its sound.
void Player::startItem(const FileDescription& described, const QString& videoPath,
                       const std::optional<std::vector<AudioSource>>& audio, const MediaTime& end) {
    opening_ = false;
    applyLayout(described.layout);
    composing_ = audio.has_value();
    const MediaTime stop = audio ? end : described.layout.playableEnd;
    itemEnd_ = stop.isNumeric() ? stop.seconds() : std::numeric_limits<double>::infinity();
    if (audio) {
        setAudioFiles(*audio, end);
    } else {
        // A plain file plays its own audio with mpv's normal track choice.
        // Where its sound is read apart, the file is also opened as an
        // external sound file, whose tracks mpv's choice prefers: the
        // movie's own opening, its sound then unread, reads the picture
        // past the samples the cut lost.
        setProperty("lavfi-complex", "");
        setProperty("aid", sound_ ? "auto" : "no");
        setProperty("end", stop.isNumeric() ? QString::number(toMpvSeconds(stop), 'f', 6) : QStringLiteral("none"));
        setAudioFileList(sound_ && described.layout.soundApart ? std::vector{videoPath} : std::vector<QString>{});
    }
    startLoad(videoPath);
}

void Player::resetForItem() {
    finishSeeks(false);
    deferredSeek_.reset();
    ++loadGeneration_;
    hasItem_ = true;
    itemReady_ = false;
    eof_ = false;
    reportedEnd_ = false;
    startOffset_ = 0;
    timePos_ = 0;
    awaitingFirstFrame_ = true;
    renderedSinceLoad_ = false;
    standIn_ = QImage();
    firstFrameTime_ = 0;
    exactTarget_.reset();
    exactTargetIsFrame_ = false;
    holdingTime_ = false;
    holdingFrames_ = false;
    heldFrame_ = QImage();
    lastFrames_.clear();
    mediaEnd_ = 0;
    itemEnd_ = std::numeric_limits<double>::infinity();
    lastPeriodic_ = MediaTime::invalid();
    setFlag("pause", true);
    paused_ = true;
    updateStatus();
}

void Player::startLoad(const QString& path) {
    timePos_ = startOffset_;
    // A file whose edit list starts after a keyframe (any cut made without
    // re-encoding) holds frames before its time zero that only serve to
    // decode the first shown one. mpv reads them with earlier times and
    // would show and play them; an exact seek to zero at every load hides
    // them. (mpv takes a negative start from the end of the file.)
    QString options = QStringLiteral("start=") +
                      (startOffset_ >= 0 ? QString::number(startOffset_, 'f', 6) : QStringLiteral("none"));
    appliedSeekLead_ = demuxerSeekLead_;
    if (demuxerSeekLead_ > 0)
        options += QStringLiteral(",hr-seek-demuxer-offset=") + QString::number(demuxerSeekLead_, 'f', 6);
    command({"loadfile", path, "replace", options});
    periodic_.start();
    updateStatus();
}

// Once the tracks are known, route exactly the chosen audio tracks into one
// summed output.
void Player::applyAudioGraph() {
    composing_ = false;
    if (pendingAudio_.empty()) return;
    mpv_node tracks{};
    if (mpv_get_property(mpv_, "track-list", MPV_FORMAT_NODE, &tracks) < 0) return;
    // Audio track ids of the external files, in order.
    std::vector<std::pair<QString, int64_t>> audioIds;  // (file, mpv id) in order
    int64_t videoId = -1;
    if (tracks.format == MPV_FORMAT_NODE_ARRAY) {
        for (int i = 0; i < tracks.u.list->num; ++i) {
            mpv_node& t = tracks.u.list->values[i];
            if (t.format != MPV_FORMAT_NODE_MAP) continue;
            QString type, file;
            int64_t id = -1;
            bool external = false;
            for (int k = 0; k < t.u.list->num; ++k) {
                QByteArray key(t.u.list->keys[k]);
                mpv_node& v = t.u.list->values[k];
                if (key == "type" && v.format == MPV_FORMAT_STRING) type = QString::fromUtf8(v.u.string);
                if (key == "id" && v.format == MPV_FORMAT_INT64) id = v.u.int64;
                if (key == "external" && v.format == MPV_FORMAT_FLAG) external = v.u.flag;
                if (key == "external-filename" && v.format == MPV_FORMAT_STRING) file = QString::fromUtf8(v.u.string);
            }
            if (type == "audio" && external) audioIds.emplace_back(file, id);
            if (type == "video" && !external && videoId < 0) videoId = id;
        }
    }
    mpv_free_node_contents(&tracks);
    QStringList inputs;
    for (const auto& source : pendingAudio_) {
        int seen = 0;
        for (const auto& [file, id] : audioIds) {
            if (file != source.path) continue;
            if (seen++ == source.audioIndex) {
                inputs << QStringLiteral("[aid%1]").arg(id);
                break;
            }
        }
    }
    if (inputs.isEmpty()) {
        setProperty("aid", "no");
        return;
    }
    // A complex graph takes over every output, so the picture is routed too.
    QString graph = inputs.join(' ') + QStringLiteral(" amix=inputs=%1:normalize=0 [ao]").arg(inputs.size());
    if (videoId >= 0) graph += QStringLiteral("; [vid%1] null [vo]").arg(videoId);
    setProperty("lavfi-complex", graph);
}

void Player::play() {
    if (!mpv_ || !hasItem_) return;
    setDouble("speed", defaultRate_);
    if (eof_) {
        // Playing from the end restarts nothing by itself; mirror a stopped
        // player that stays at its end.
        return;
    }
    paused_ = false;
    holdingTime_ = false;
    setFlag("pause", false);
    updateStatus();
}

void Player::pause() {
    if (!mpv_ || !hasItem_) return;
    paused_ = true;
    setFlag("pause", true);
    updateStatus();
}

void Player::setDefaultRate(float rate) { defaultRate_ = rate; }

void Player::setRate(float rate) {
    if (!mpv_) return;
    setDouble("speed", rate);
}

void Player::setVolume(float gain) {
    volume_ = gain;
    setDouble("volume", mpvVolumeForGain(gain));
}

void Player::seek(const MediaTime& time, const MediaTime& before, const MediaTime& after, SeekCompletion done) {
    if (!mpv_ || !hasItem_ || !time.isNumeric()) {
        if (done) done(false);
        return;
    }
    // A newer seek supersedes the ones still in flight.
    finishSeeks(false);
    if (done) pendingSeeks_.push_back(std::move(done));
    // A keyframe is the cheapest frame to show; seeking to it exactly shows
    // that very frame whatever the container's index counts by.
    const std::optional<double> keyframe = keyframeInside(time, before, after);
    double seconds = keyframe ? *keyframe : time.seconds();
    pendingTarget_ = keyframe ? MediaTime::fromSeconds(seconds, 600) : time;
    exactTarget_.reset();
    exactTargetIsFrame_ = false;
    if (!keyframe && before == MediaTime::zero() && after == MediaTime::zero()) exactTarget_ = seconds;
    // Among the last frames mpv's time may be the sound's, keyframe or not.
    seconds = resolveExactTarget(seconds);
    // Played to its end, mpv pauses only once its sound has drained: a seek
    // before then would play on from its target.
    if (reportedEnd_ && paused_) setFlag("pause", true);
    seeking_ = true;
    holdingTime_ = false;
    eof_ = false;
    reportedEnd_ = false;
    // Observers learn the target at once, so a command that follows the seek
    // (a mark, another jump) acts where the playhead is going.
    firePeriodic();
    // mpv drops seeks while a file is still opening; such a seek waits
    // until the file has started. It also waits for the item's first frame,
    // whose time is read when mpv reports it shown: read after a seek has
    // begun, it would be the seek's time. Its command is made when it is
    // issued, once the item's start offset is known.
    if (!itemReady_ || awaitingFirstFrame_) {
        deferredSeek_ = seconds;
        return;
    }
    deferredSeek_.reset();
    issueExactSeek(seconds);
}

void Player::issueExactSeek(double seconds) {
    // A seek that may step back shows nothing until it has: the frame it
    // lands on first is the next one.
    startFrameGeneration(exactTarget_ && !exactTargetIsFrame_);
    issueSeek({"seek", QString::number(seconds + startOffset_, 'f', 6), "absolute+exact"}, seekLeadFor(seconds));
}

// The demuxer seek that reaches the keyframe at or before `seconds` (file
// time) in an unindexed file, once its keyframes are known.
double Player::seekLeadFor(double seconds) const {
    // A recording may have been cut off inside the keyframe after its last
    // whole frame, which its demuxer still lists: a seek past that frame
    // (where mpv shows it) would land on the lost keyframe and show nothing,
    // so it reaches back to the keyframe before the frame.
    if (cutOff_ && !lastFrames_.empty() && seconds > lastFrames_.back()) {
        const auto after = std::upper_bound(keyframes_.begin(), keyframes_.end(), lastFrames_.back() + 1.0 / 1200);
        if (after != keyframes_.begin())
            return std::max(demuxerSeekLead_, seconds - *std::prev(after) + kKeyframeDecodeLead);
    }
    if (!unindexed_) return demuxerSeekLead_;
    const auto after = std::upper_bound(keyframes_.begin(), keyframes_.end(), seconds + 1.0 / 1200);
    if (after == keyframes_.begin()) return demuxerSeekLead_;
    const double lead = seconds - *std::prev(after) + kKeyframeDecodeLead;
    return std::clamp(lead, demuxerSeekLead_, std::max(demuxerSeekLead_, kLongestSeekLead));
}

std::optional<double> Player::keyframeInside(const MediaTime& time, const MediaTime& before,
                                             const MediaTime& after) const {
    if (keyframes_.empty() || !before.isNumeric() || !after.isNumeric()) return std::nullopt;
    const double t = time.seconds(), low = t - std::max(before.seconds(), 0.0), high = t + std::max(after.seconds(), 0.0);
    const double from = currentTime().seconds();
    std::optional<double> best;
    for (auto it = std::lower_bound(keyframes_.begin(), keyframes_.end(), low); it != keyframes_.end() && *it <= high;
         ++it) {
        const bool sameWay = t > from ? *it > from : t < from ? *it < from : true;
        if (sameWay && (!best || std::abs(*it - t) < std::abs(*best - t))) best = *it;
    }
    return best;
}

void Player::takeKeyframes(FileLoad& item) {
    if (item.path() == keyframePath_) return;
    keyframes_.clear();
    keyframePath_ = item.path();
    item.whenKeyframesRead(this, [this, path = item.path()](std::shared_ptr<const std::vector<double>> times) {
        // Unless a newer item's file took their place.
        if (path == keyframePath_) keyframes_ = *times;
    });
}

// mpv's exact seek shows the first frame starting at or after its target,
// while the frame shown at a time is the last one starting at or before it,
// as everywhere else in the program. When a paused seek lands on a later
// frame (its target lay inside a frame), one frame back is the frame shown
// at the target. (Stepping back pauses, so a playing player keeps the later
// frame; a target before the first frame keeps the first.)
bool Player::landedAfterExactTarget() const {
    if (!exactTarget_ || exactTargetIsFrame_ || !paused_ || *exactTarget_ < firstFrameTime_) return false;
    return timePos_ - startOffset_ > *exactTarget_ + 1.0 / 1200;
}

// Near the end the time an exact seek's target reads is known: mpv seeks
// exactly to it and shows the frame there, with no step back. Returns the
// time to seek to. (Before the item's layout is read nothing is known.)
double Player::resolveExactTarget(double seconds) {
    const auto shown = readoutNearEnd(seconds);
    if (!shown) return seconds;
    exactTarget_ = *shown;
    exactTargetIsFrame_ = true;
    if (*shown != seconds) pendingTarget_ = MediaTime::fromSeconds(*shown, 600);
    return *shown;
}

// What the readout names at `seconds` (file time) among the item's last
// frames: the start of the frame shown there, and past the last frame's
// start the time itself, as the picture holds the last frame while the
// time runs on to the end (mpv shows the last frame for a seek past it,
// and plays the sound on from there). An exact seek before them lands on a
// frame that has others after it, so mpv's time stays the video's and a
// step back from a later frame is sound; among them, the video may end on
// the frame shown, and mpv's time is then the sound's.
std::optional<double> Player::readoutNearEnd(double seconds) const {
    if (lastFrames_.empty() || seconds < lastFrames_.front() - 1.0 / 1200) return std::nullopt;
    if (seconds > lastFrames_.back() + 1.0 / 1200) return seconds;
    const auto after = std::upper_bound(lastFrames_.begin(), lastFrames_.end(), seconds + 1.0 / 1200);
    return *std::prev(after);
}

void Player::issueSeek(const QStringList& seekCommand, std::optional<double> demuxerLead) {
    // mpv reads the offset when it carries out the seek; a newer seek
    // replaces an older one still queued, and its offset with it.
    if (demuxerLead && *demuxerLead != appliedSeekLead_) {
        appliedSeekLead_ = *demuxerLead;
        setProperty("file-local-options/hr-seek-demuxer-offset", QString::number(*demuxerLead, 'f', 6));
    }
    ++issuedSeek_;
    command(seekCommand, kSeekReplyTag | issuedSeek_);
}

void Player::cancelPendingSeeks() {
    deferredSeek_.reset();
    finishSeeks(false);
}

void Player::finishSeeks(bool finished) {
    auto callbacks = std::move(pendingSeeks_);
    pendingSeeks_.clear();
    for (auto& cb : callbacks) cb(finished);
}

void Player::refreshTimePos() {
    double position = 0;
    if (mpv_get_property(mpv_, "time-pos", MPV_FORMAT_DOUBLE, &position) >= 0) timePos_ = position;
}

bool Player::mpvSeeking() const {
    int seeking = 0;
    return mpv_get_property(mpv_, "seeking", MPV_FORMAT_FLAG, &seeking) >= 0 && seeking;
}

MediaTime Player::currentTime() const {
    if (seeking_ && pendingTarget_.isValid()) return pendingTarget_;
    double seconds = timePos_ - startOffset_;
    // Played to its end, an item is at the end of its picture and sound:
    // mpv leaves the time at the last frame's start, where the sound it
    // had sent out stopped, or with a sound shorter than the picture where
    // that ended.
    if (eof_) seconds = std::max(seconds, mediaEnd_);
    return MediaTime::fromSeconds(std::min(seconds, itemEnd_), 600);
}

MediaTime Player::lastFrameTime() const {
    return lastFrames_.empty() ? MediaTime::invalid() : MediaTime::fromSeconds(lastFrames_.back(), 600);
}

double Player::toMpvSeconds(const MediaTime& time) const { return time.seconds() + startOffset_; }

// Read before mpv opens the file, so that the first frame is turned and the
// first times are counted right.
void Player::applyLayout(const PlaybackLayout& layout) {
    startOffset_ = layout.startOffset;
    rotation_ = layout.rotation;
    demuxerSeekLead_ = layout.demuxerSeekLead;
    unindexed_ = layout.unindexed;
    cutOff_ = layout.playableEnd.isNumeric();
    lastFrames_ = layout.lastFrames;
    mediaEnd_ = layout.mediaEnd;
    if (renderer_) renderer_->setRotation(rotation_);
}

// mpv shows an item's first frame only once it has opened the audio output
// and both decoders, which on some systems takes longer than the rest of the
// opening. The grabber's picture of the same frame stands in until mpv's
// comes.
void Player::grabFirstFrame(const QString& path) {
    if (!mpv_) return;
    startJob(
        firstFrameJob_, this,
        [path](const JobControl& job) {
            // One thread: frame threads delay the first frame until each holds one.
            FrameGrabber grabber(path, {.threads = 1}, job.stop());
            return grabber.grab(MediaTime::zero(), job.stop()).image;
        },
        [this, seeks = issuedSeek_](JobOutcome<QImage> grabbed) {
            // Once a seek is asked for, the first frame is no longer the one to show.
            if (!grabbed.succeeded() || renderedSinceLoad_ || issuedSeek_ != seeks || deferredSeek_) return;
            standIn_ = std::move(grabbed.value());
            showStandIn();
        });
}

// Shaped as mpv renders: stretched to the size asked for, never beyond the
// picture's own.
void Player::showStandIn() {
    const QSize size = frameSize().boundedTo(standIn_.size());
    if (size.isEmpty()) return;
    showFrame(size == standIn_.size() ? standIn_ : standIn_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Frames mpv gave before the newest seek (or its step back) are of the
// picture it leaves; while a seek may still step back, the newest frame
// waits for the seek's end.
void Player::startFrameGeneration(bool hold) {
    heldFrame_ = QImage();
    holdingFrames_ = hold;
    if (renderer_) frameGeneration_ = renderer_->startGeneration();
}

void Player::releaseFrames() {
    holdingFrames_ = false;
    if (!heldFrame_.isNull()) showRenderedFrame(std::exchange(heldFrame_, QImage()), frameGeneration_);
}

void Player::showRenderedFrame(QImage frame, uint64_t generation) {
    if (generation < frameGeneration_) return;
    if (holdingFrames_) {
        heldFrame_ = std::move(frame);
        return;
    }
    renderedSinceLoad_ = true;
    standIn_ = QImage();
    showFrame(std::move(frame));
}

void Player::firePeriodic() {
    if (!hasItem_) return;
    MediaTime now = currentTime();
    if (lastPeriodic_.isValid() && now == lastPeriodic_) return;
    lastPeriodic_ = now;
    Q_EMIT periodicTime(now);
}

void Player::drainEvents() {
    while (mpv_) {
        mpv_event* event = mpv_wait_event(mpv_, 0);
        if (event->event_id == MPV_EVENT_NONE) break;
        if (opening_ && reportsOnItem(event)) continue;
        switch (event->event_id) {
        case MPV_EVENT_PROPERTY_CHANGE: {
            auto* prop = static_cast<mpv_event_property*>(event->data);
            handlePropertyChange(prop->name, prop->format, prop->data);
            break;
        }
        case MPV_EVENT_FILE_LOADED:
            if (composing_) applyAudioGraph();
            itemReady_ = true;
            Q_EMIT itemReady();
            break;
        case MPV_EVENT_END_FILE: {
            auto* end = static_cast<mpv_event_end_file*>(event->data);
            if (end->reason == MPV_END_FILE_REASON_ERROR) {
                hasItem_ = false;
                itemReady_ = false;
                periodic_.stop();
                finishSeeks(false);
                Q_EMIT failed(QString::fromUtf8(mpv_error_string(end->error)));
            }
            break;
        }
        case MPV_EVENT_COMMAND_REPLY:
            if (event->reply_userdata & kSeekReplyTag) {
                acknowledgedSeek_ = event->reply_userdata & ~kSeekReplyTag;
                if (event->error < 0 && acknowledgedSeek_ == issuedSeek_) {
                    seeking_ = false;
                    pendingTarget_ = MediaTime::invalid();
                    releaseFrames();
                    finishSeeks(false);
                }
            }
            break;
        case MPV_EVENT_PLAYBACK_RESTART:
            if (std::exchange(awaitingFirstFrame_, false)) {
                refreshTimePos();
                firstFrameTime_ = timePos_ - startOffset_;
            }
            // A seek asked for while the item opened runs once the item has
            // started, with its audio graph in place.
            if (deferredSeek_) {
                const double seconds = *std::exchange(deferredSeek_, std::nullopt);
                issueExactSeek(resolveExactTarget(seconds));
                break;
            }
            // A restart belongs to the newest seek only once mpv has taken
            // that seek; an earlier restart (of the load or an older seek)
            // must not complete it.
            if (acknowledgedSeek_ != issuedSeek_) break;
            // mpv answers a seek when it queues it: an older seek's restart
            // may come after that answer, with the newest seek already under
            // way and its target read as the time. Its own restart follows.
            if (mpvSeeking()) break;
            // The time-pos change of the new position may come in a later
            // event; read it now so that a completed seek reports where it
            // landed, not where the player was before.
            refreshTimePos();
            if (landedAfterExactTarget()) {
                startFrameGeneration(true);
                issueSeek({"frame-back-step"});
                exactTarget_.reset();
                break;
            }
            seeking_ = false;
            pendingTarget_ = MediaTime::invalid();
            // Near the end mpv's time may be the sound's: the readout is
            // the one the target resolved to.
            if (exactTarget_ && exactTargetIsFrame_) timePos_ = *exactTarget_ + startOffset_;
            exactTarget_.reset();
            exactTargetIsFrame_ = false;
            // Paused, mpv may go on to read the next frame and report its
            // time, while the picture stays the one the seek landed on.
            holdingTime_ = paused_;
            releaseFrames();
            finishSeeks(true);
            break;
        case MPV_EVENT_LOG_MESSAGE: {
            auto* msg = static_cast<mpv_event_log_message*>(event->data);
            qInfo("mpv %s: %s", msg->prefix, msg->text);
            break;
        }
        case MPV_EVENT_SHUTDOWN:
            return;
        default:
            break;
        }
    }
    updateStatus();
}

// While the next item's layout is read, mpv still plays the previous one:
// its times, its end and its seeks' restarts say nothing of the next.
bool Player::reportsOnItem(const mpv_event* event) {
    switch (event->event_id) {
    case MPV_EVENT_FILE_LOADED:
    case MPV_EVENT_END_FILE:
    case MPV_EVENT_PLAYBACK_RESTART:
        return true;
    case MPV_EVENT_PROPERTY_CHANGE: {
        const QByteArray name(static_cast<const mpv_event_property*>(event->data)->name);
        return name == "time-pos" || name == "eof-reached";
    }
    default:
        return false;
    }
}

void Player::handlePropertyChange(const char* name, int format, void* data) {
    QByteArray key(name);
    bool hasFlag = format == MPV_FORMAT_FLAG && data;
    bool hasDouble = format == MPV_FORMAT_DOUBLE && data;
    if (key == "pause" && hasFlag) {
        paused_ = *static_cast<int*>(data) != 0;
        if (!paused_) holdingTime_ = false;
    } else if (key == "paused-for-cache" && hasFlag) {
        buffering_ = *static_cast<int*>(data) != 0;
    } else if (key == "eof-reached" && hasFlag) {
        eof_ = *static_cast<int*>(data) != 0;
        if (eof_ && !reportedEnd_ && hasItem_) {
            reportedEnd_ = true;
            // The time of the end may come after the news of it.
            if (!holdingTime_) refreshTimePos();
            paused_ = true;
            updateStatus();
            Q_EMIT playedToEnd();
        }
    } else if (key == "seeking" && hasFlag) {
        // Completion is reported by playback-restart, not by this flag.
    } else if (key == "time-pos" && hasDouble) {
        if (!holdingTime_) timePos_ = *static_cast<double*>(data);
    } else if (key == "current-ao" && format == MPV_FORMAT_STRING && data) {
        const QString output = QString::fromUtf8(*static_cast<char**>(data));
        if (!output.isEmpty() && output != audioOutput_) SystemLog::info(QStringLiteral("Player"), QStringLiteral("Audio output: ") + output);
        audioOutput_ = output;
    } else if (key == "dwidth" || key == "dheight") {
        const int value = format == MPV_FORMAT_INT64 && data ? static_cast<int>(*static_cast<int64_t*>(data)) : 0;
        if (key == "dwidth") pictureSize_.setWidth(value);
        else pictureSize_.setHeight(value);
        if (renderer_) renderer_->setSize(renderSize());
    }
}

void Player::updateStatus() {
    TimeControlStatus next = TimeControlStatus::paused;
    if (hasItem_ && !paused_ && !eof_) {
        next = (buffering_ || !itemReady_) ? TimeControlStatus::waitingToPlay : TimeControlStatus::playing;
    }
    if (next == status_) return;
    status_ = next;
    Q_EMIT timeControlStatusChanged();
}

QSize Player::renderSize() const {
    QSize size = frameSize();
    // mpv gives the size of the picture as stored.
    const QSize picture = rotation_ % 180 ? pictureSize_.transposed() : pictureSize_;
    if (picture.width() > 0) size.setWidth(std::min(size.width(), picture.width()));
    if (picture.height() > 0) size.setHeight(std::min(size.height(), picture.height()));
    return size;
}

void Player::setFrameSize(const QSize& size) {
    PlayerControl::setFrameSize(size);
    if (renderer_) renderer_->setSize(renderSize());
    if (!standIn_.isNull() && size.boundedTo(standIn_.size()) != latestFrame().size()) showStandIn();
}

QString Player::audioOutputOrder() const {
    if (!mpv_) return {};
    char* order = mpv_get_property_string(mpv_, "options/ao");
    const QString text = QString::fromUtf8(order);
    mpv_free(order);
    return text;
}

double Player::lastRenderMs() const { return renderer_ ? renderer_->lastRenderMs() : 0; }

QImage Player::renderFrame(const QSize& size) {
    if (!renderer_ || !itemReady_ || size.isEmpty()) return {};
    return renderer_->renderNow(size);
}

}  // namespace tessaly
