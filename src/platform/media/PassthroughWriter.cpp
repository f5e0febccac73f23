#include "platform/media/PassthroughWriter.h"

#include "platform/media/FFmpeg.h"
#include "platform/media/Mp4EditLists.h"
#include "platform/system/Cancellation.h"
#include "platform/system/FileReplacement.h"
#include "platform/system/SystemLog.h"

extern "C" {
#include <libavutil/timecode.h>
}

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace tessaly::PassthroughWriter {

namespace {

namespace fs = std::filesystem;
using Kind = CompositionTrack::Kind;

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

int64_t ticks(const MediaTime& t, AVRational tb) {
    return av_rescale_q_rnd(t.value, AVRational{1, t.timescale}, tb,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

MediaTime timeOf(int64_t ts, AVRational tb) {
    if (tb.num == 1) return MediaTime::make(ts, tb.den);
    return MediaTime::fromSeconds(ts * av_q2d(tb), 90000);
}

// The failure for a picture or sound track whose codec no reader knows:
// leaving it out would hand the user a movie without its picture or sound.
Failure unknownCodec(const AVCodecParameters* par, const std::string& file) {
    std::string what = par->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
    std::string code;
    if (par->codec_tag != 0) {
        char text[AV_FOURCC_MAX_STRING_SIZE] = {};
        code = std::string(" (") + av_fourcc_make_string(text, par->codec_tag) + ")";
    }
    return Failure("Could not read the " + what + " of " + file + ": its codec" + code + " is unknown.");
}

// The program's time zero is the file's start: FFmpeg's timestamps are offset
// by the container's start time.
int64_t startOffset(const AVFormatContext* fmt, const AVStream* st) {
    if (fmt->start_time == AV_NOPTS_VALUE) return 0;
    return av_rescale_q(fmt->start_time, kMicroseconds, st->time_base);
}

// Half a frame of the stream in its own ticks: range bounds that come from a
// coarser clock still meet the frame they were meant for.
int64_t halfFrame(AVFormatContext* fmt, AVStream* st) {
    AVRational rate = av_guess_frame_rate(fmt, st, nullptr);
    if (rate.num <= 0 || rate.den <= 0) rate = {1200, 1};
    return std::max<int64_t>(0, av_rescale_q(1, av_inv_q(rate), st->time_base) / 2);
}

// Whether a keyframe lies in a lead-in the file hides (its edit list starts
// after it).
bool inHiddenLeadIn(const AVFormatContext* fmt, const AVStream* st, int64_t key) {
    return key < startOffset(fmt, st);
}

// Opened inputs by path. Two windows of one file may be read at once (the
// tail of one range while the next begins), so each reader borrows its own.
class InputPool {
public:
    explicit InputPool(std::stop_token stop) : stop_(std::move(stop)) {}

    ff::InputPtr acquire(const std::string& path) {
        auto& idle = idle_[path];
        if (!idle.empty()) {
            ff::InputPtr input = std::move(idle.back());
            idle.pop_back();
            return input;
        }
        std::string error;
        ff::InputPtr input = ff::openInput(path, stop_, &error);
        throwIfCancelled(stop_);
        if (!input) throw Failure("Could not open " + fs::path(path).filename().string() + ": " + error);
        ff::readMissingPresentationTimes(input.get());
        return input;
    }
    void release(const std::string& path, ff::InputPtr input) { idle_[path].push_back(std::move(input)); }

private:
    std::stop_token stop_;
    std::map<std::string, std::vector<ff::InputPtr>> idle_;
};

int streamIndexOf(AVFormatContext* fmt, const CompositionSegment& s) {
    int index = ff::streamIndexForTrackID(fmt, s.trackID);
    if (index < 0) {
        throw Failure("The track " + std::to_string(s.trackID) + " of " + fs::path(s.path).filename().string() +
                      " could not be found.");
    }
    return index;
}

// The presentation time of the keyframe at or before `ts` (stream ticks).
int64_t keyframeAtOrBefore(AVFormatContext* fmt, int index, int64_t ts, const std::string& name,
                           const std::stop_token& stop) {
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        fmt->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    AVStream* st = fmt->streams[index];
    int64_t oneSecond = av_rescale_q(1, AVRational{1, 1}, st->time_base);
    int64_t target = ts;
    std::optional<int64_t> earliest;
    ff::PacketPtr pkt = ff::makePacket();
    for (int attempt = 0; attempt < 8; ++attempt) {
        av_seek_frame(fmt, index, target, AVSEEK_FLAG_BACKWARD);
        // The seek may land on an earlier keyframe than the last one at or
        // before `ts` (a file that starts with an edit list does that), so
        // read on until the decode times pass it.
        std::optional<int64_t> best;
        while (true) {
            throwIfCancelled(stop);
            int rc = av_read_frame(fmt, pkt.get());
            if (rc < 0) break;
            bool ours = pkt->stream_index == index;
            bool key = ours && (pkt->flags & AV_PKT_FLAG_KEY);
            int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            int64_t dts = pkt->dts;
            av_packet_unref(pkt.get());
            if (ours && dts != AV_NOPTS_VALUE && dts > ts) break;
            if (!key || pts == AV_NOPTS_VALUE) continue;
            if (pts <= ts) {
                best = best ? std::max(*best, pts) : pts;
                continue;
            }
            if (!earliest || pts < *earliest) earliest = pts;
            break;
        }
        if (best) return *best;
        if (target <= startOffset(fmt, st) - oneSecond) break;
        target -= oneSecond * (1 << attempt);
    }
    throwIfCancelled(stop);
    if (!earliest) throw Failure("Could not read the video of " + name + ": no keyframe was found.");
    return *earliest;
}

// The keyframe a video segment from `start` (stream ticks, the file's
// start included) is decoded from. A start within half a frame of a
// keyframe is that keyframe: the one rule by which segments are widened
// here and joins are planned by the exporter (startKeyframes).
struct KeyframeAt {
    int64_t key = 0;
    bool onKey = false;   // the segment starts on the keyframe
    bool hidden = false;  // the keyframe lies in a lead-in the file hides
};
KeyframeAt startKeyframe(AVFormatContext* fmt, int index, int64_t start, const std::string& name,
                         const std::stop_token& stop) {
    AVStream* st = fmt->streams[index];
    const int64_t tolerance = halfFrame(fmt, st);
    const int64_t key = keyframeAtOrBefore(fmt, index, start + tolerance, name, stop);
    return {key, start - key <= tolerance, inHiddenLeadIn(fmt, st, key)};
}

// Sound is laid in samples where the rate is known: a millisecond clock
// (Matroska) rounds each AAC frame, and laid end to end the errors add up.
AVRational soundClock(const AVStream* st) {
    return st->codecpar->sample_rate > 0 ? AVRational{1, st->codecpar->sample_rate} : st->time_base;
}

// A sound packet's length on its sound clock: its codec's frame where its
// own length agrees with it to a tick or is far from it (packets stamped a
// tick apart, or the last of them stretched over the time they should have
// taken); else its own.
int64_t soundLength(const AVStream* st, const AVPacket* pkt) {
    AVCodecParameters* par = st->codecpar;
    const AVRational clock = soundClock(st);
    int samples = av_get_audio_frame_duration2(par, pkt->size);
    if (samples <= 0) samples = par->frame_size;
    if (samples > 0 && par->sample_rate > 0) {
        const int64_t frame = av_rescale_q(samples, clock, st->time_base);
        if (std::llabs(pkt->duration - frame) <= 1 || pkt->duration <= frame / 4 || pkt->duration >= 4 * frame)
            return samples;
    }
    return std::max<int64_t>(av_rescale_q(pkt->duration, st->time_base, clock), 1);
}

// Sound whose first packets share one stamp (a recorder that stamped them
// all at its start): the stream's first packet, and where the stamps
// become right again.
struct SoundPile {
    int64_t firstPos = -1;
    int64_t end = 0;  // stream ticks
};

// Reads the stream's first packets; the pile they make, if any. Files
// without one cost two sound packets.
std::optional<SoundPile> findSoundPile(AVFormatContext* fmt, int index, const std::stop_token& stop) {
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        fmt->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const int64_t start = fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time;
    if (av_seek_frame(fmt, -1, start - AV_TIME_BASE, AVSEEK_FLAG_BACKWARD) < 0) av_seek_frame(fmt, -1, start, AVSEEK_FLAG_BACKWARD);
    const AVStream* st = fmt->streams[index];
    ff::PacketPtr pkt = ff::makePacket();
    SoundPile pile;
    std::optional<int64_t> laidTo;  // sound clock
    bool piled = false;
    for (int read = 0; read < 100000 && av_read_frame(fmt, pkt.get()) >= 0; av_packet_unref(pkt.get())) {
        throwIfCancelled(stop);
        const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (pkt->stream_index != index || pts == AV_NOPTS_VALUE) continue;
        ++read;
        const int64_t length = soundLength(st, pkt.get());
        const int64_t at = av_rescale_q(pts, st->time_base, soundClock(st));
        if (!laidTo) pile.firstPos = pkt->pos;
        if (laidTo && at + length / 2 >= *laidTo) break;  // stamped where the one before ends
        piled = piled || laidTo.has_value();
        laidTo = laidTo && piled ? *laidTo + length : at + length;
    }
    av_packet_unref(pkt.get());
    if (!piled) return std::nullopt;
    pile.end = av_rescale_q(*laidTo, soundClock(st), st->time_base);
    return pile;
}

// A packet waiting for the output, with its length on the output (audio).
struct Queued {
    ff::PacketPtr packet;
    int64_t outLength = 0;
};

// One segment of one output track as the writer reads it. Packets are taken
// in source time and placed on the output only when their track reaches them,
// so a segment never disturbs the one before it on its track.
struct Tap {
    int track = 0;
    int stream = 0;
    Kind kind = Kind::other;
    size_t reader = 0;
    const AVStream* source = nullptr;
    int64_t srcStart = 0, srcEnd = 0;  // the requested window, stream ticks
    int64_t offset = 0;                // the file's start, stream ticks
    int64_t key = 0;                   // video: the keyframe it is decoded from
    int64_t tolerance = 0;             // video: half a frame
    int64_t frameTicks = 1;
    int64_t reorderDelay = 0;
    int64_t outStart = 0, outEnd = 0;  // where the window shows on the output, output ticks
    // Video: where the window's first frame shows, and how far its packets
    // lie past that on the track's media (hidden frames before it).
    int64_t shownStart = 0, shift = 0;
    int64_t delay = 0;  // video: added to every decode time (a new edit's, below)
    int squeezed = 0;   // video: hidden lead-in packets still to place one tick apart (placeVideo)

    // Reading.
    bool started = false;
    bool complete = false;  // nothing more will be queued
    std::optional<int64_t> lastDts;
    std::optional<int64_t> readUpTo;         // the end of the last packet read, stream ticks
    int64_t longestPacket = 1;
    // Audio: where the packets read so far end (sound clock), each laid after the one
    // before where its stamp lags (packets that share one stamp), and
    // whether that place can be trusted (takeAudio).
    std::optional<int64_t> laidTo;
    bool stampsTrusted = false;
    int64_t pileFirstPos = -1;  // audio: the stream's first packet, where its first packets share one stamp
    std::vector<ff::PacketPtr> pending;      // video: packets since the last keyframe, decode order
    int pastEnd = 0;                         // video: packets in a row shown at or after the end
    std::optional<int64_t> hiddenFrom;       // video: the first frame kept only to decode others
    std::deque<Queued> queue;

    // Writing.
    bool placed = false;
};

struct OutTrack {
    Kind kind = Kind::other;
    AVStream* out = nullptr;
    std::vector<size_t> taps;  // in output order
    size_t next = 0;
    std::optional<int64_t> cursor;  // audio: where the next packet goes
    std::optional<int64_t> lastDts;
    std::optional<int64_t> firstDts;
    int64_t shift = 0;              // video: the media hidden so far in mid-track
    // Video: how long before the first frame shown its edit's first frame in
    // decode order is decoded (below).
    int64_t editDelay = 0;
    std::optional<std::pair<std::string, int64_t>> lastKey;  // video: file and time of the last keyframe
    ff::PacketPtr priming;          // audio: the packet before the first one, hidden by the edit list
    // Video and audio: the last packet, held back in case a join follows or
    // the track ends with it.
    ff::PacketPtr last;
    int64_t shownEnd = INT64_MIN;  // where the frames pushed so far stop showing
    std::deque<ff::PacketPtr> ready;
};

// A segment with the keyframe its video is decoded from, found before the
// output's header fixes the time bases.
struct PlannedSegment {
    int track = 0;
    CompositionSegment segment;
    std::optional<int64_t> keyPts;
};

// One window of one input: every segment of that file with the same offset
// and touching windows, read in one pass.
struct Reader {
    std::string path;
    std::vector<size_t> taps;
    int64_t seekUs = INT64_MAX;
    ff::InputPtr input;
    bool opened = false;
    bool finished = false;
};

// The output file behind a large buffer: the muxer's default 32 KiB buffer
// costs one write call per video packet or so. 1 MiB keeps the write calls
// few (one per 1 MiB of media) while the buffer stays small.
//
// The file is synced before it replaces the destination. Left to the end,
// that sync waits for the disk to take the whole file (a fifth of a 2 GB
// export); so every 64 MiB written is handed to the disk at once, and the
// disk writes while the export reads on.
class FileSink {
public:
    static constexpr int kBufferSize = 1 << 20;
    static constexpr off_t kWritebackStep = 64 << 20;

    explicit FileSink(const fs::path& file) {
        fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) throw Failure("Could not create " + file.filename().string() + ": " + std::strerror(errno));
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        io_ = buffer ? avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &FileSink::write, &FileSink::seek)
                     : nullptr;
        if (!io_) {
            av_free(buffer);
            ::close(fd_);
            throw Failure("Out of memory.");
        }
    }
    ~FileSink() {
        if (io_) av_freep(&io_->buffer);
        avio_context_free(&io_);
        if (fd_ >= 0) ::close(fd_);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    AVIOContext* io() const { return io_; }
    // Flushes and closes; an error text when anything failed to reach the file.
    std::string close() {
        avio_flush(io_);
        std::string error = io_->error < 0 ? ff::errorText(io_->error) : std::string();
        if (::close(fd_) != 0 && error.empty()) error = std::strerror(errno);
        fd_ = -1;
        return error;
    }

private:
    static int write(void* opaque, uint8_t* data, int size) {
        auto* self = static_cast<FileSink*>(opaque);
        int left = size;
        while (left > 0) {
            ssize_t n = ::write(self->fd_, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
            data += n;
            left -= static_cast<int>(n);
            self->position_ += n;
        }
        self->startWriteback();
        return size;
    }
    // Best effort: the sync at the end reports what failed to reach the disk.
    void startWriteback() {
        if (position_ - handedToDisk_ < kWritebackStep) return;
        ::sync_file_range(fd_, handedToDisk_, position_ - handedToDisk_, SYNC_FILE_RANGE_WRITE);
        handedToDisk_ = position_;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<FileSink*>(opaque);
        if (whence == AVSEEK_SIZE) {
            struct stat st {};
            return ::fstat(self->fd_, &st) == 0 ? st.st_size : AVERROR(errno);
        }
        off_t pos = ::lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
        if (pos < 0) return AVERROR(errno);
        self->position_ = pos;
        return pos;
    }

    int fd_ = -1;
    off_t position_ = 0;
    off_t handedToDisk_ = 0;  // the file before this is on its way to the disk
    AVIOContext* io_ = nullptr;
};

class Writer {
public:
    Writer(const Composition& composition, OutputContainer container, std::stop_token stop,
           const std::function<void()>& afterEachPacket)
        : composition_(composition), container_(container), stop_(stop), pool_(stop),
          afterEachPacket_(afterEachPacket) {}
    ~Writer() {
        // The sink owns the I/O context, not the output context.
        if (output_) output_->pb = nullptr;
    }

    void run(const fs::path& file) {
        output_ = createOutput(file);
        plan();
        if (outTracks_.empty()) throw Failure("None of the kept segments holds anything to export.");
        writeHeader(file);
        buildReaders();
        copyPackets();
        int rc = av_write_trailer(output_.get());
        if (rc < 0) throw Failure("Could not finish the file: " + ff::errorText(rc));
        std::string error = sink_->close();
        if (!error.empty()) throw Failure("Could not write the file: " + error);
        writeEditLists(file);
    }

    int leftOutSubtitles() const { return leftOutSubtitles_; }
    MediaTime writtenLength() const { return writtenLength_; }

private:
    ff::OutputPtr createOutput(const fs::path& file) {
        const char* name = container_ == OutputContainer::quickTime ? "mov" : "mp4";
        AVFormatContext* raw = nullptr;
        int rc = avformat_alloc_output_context2(&raw, nullptr, name, file.c_str());
        if (rc < 0 || !raw) throw Failure("Could not create the output: " + ff::errorText(rc));
        return ff::OutputPtr(raw);
    }

    // Adds the output streams and widens the video segments to keyframes.
    // A frame decoded from a later segment's keyframe but shown before its
    // start could only be hidden by an edit of its own, which mpv ignores,
    // so a later segment that starts off a keyframe shows from that keyframe
    // and the rest of the timeline moves along with it. The first segment
    // starts exactly: its leading frames are hidden by the muxer's edit list.
    void plan() {
        const auto& tracks = composition_.tracks();
        std::map<MediaTime, MediaTime> boundaries;  // output start -> widening
        std::vector<PlannedSegment> planned;
        for (size_t t = 0; t < tracks.size(); ++t) {
            if (tracks[t].segments.empty()) continue;
            int outIndex = addStream(tracks[t]);
            if (outIndex < 0) continue;
            std::set<std::string> soundChecked;
            for (const auto& seg : tracks[t].segments) {
                PlannedSegment p{outIndex, seg, std::nullopt};
                if (outTracks_[outIndex].kind == Kind::audio && soundChecked.insert(seg.path).second)
                    requireSoundTimes(seg);
                if (outTracks_[outIndex].kind == Kind::video) {
                    ff::InputPtr in = pool_.acquire(seg.path);
                    int si = streamIndexOf(in.get(), seg);
                    AVStream* st = in->streams[si];
                    int64_t start = ticks(seg.source.start, st->time_base) + startOffset(in.get(), st);
                    const KeyframeAt found = startKeyframe(in.get(), si, start, fs::path(seg.path).filename().string(), stop_);
                    p.keyPts = found.key;
                    MediaTime widen = seg.source.start - timeOf(found.key - startOffset(in.get(), st), st->time_base);
                    pool_.release(seg.path, std::move(in));
                    // A keyframe in a lead-in the file hides stays hidden:
                    // the edit list skips the frames before the start.
                    if (seg.outputStart > MediaTime::zero() && !found.onKey && !found.hidden) {
                        auto [it, added] = boundaries.emplace(seg.outputStart, widen);
                        if (!added) it->second = maxTime(it->second, widen);
                    }
                }
                planned.push_back(std::move(p));
            }
        }
        // Shift everything after a widened boundary; segments that begin there
        // reach back as far as the video does.
        for (auto& p : planned) {
            MediaTime before = MediaTime::zero(), at = MediaTime::zero();
            for (const auto& [t, w] : boundaries) {
                if (t < p.segment.outputStart) before += w;
                if (t == p.segment.outputStart) at = maxTime(at, w);
            }
            MediaTime reach = p.keyPts ? MediaTime::zero() : minTime(at, p.segment.source.start);
            if (p.keyPts && at > MediaTime::zero()) reach = at;
            p.segment.source.start -= reach;
            p.segment.source.duration += reach;
            p.segment.outputStart += before + (at - reach);
        }
        planned_ = std::move(planned);
        for (const auto& p : planned_) writtenLength_ = maxTime(writtenLength_, p.segment.outputRange().end());
    }

    // Sound whose samples all have one time would be dropped or piled up
    // at one instant: the movie would come out silent, never a success.
    // Sound whose first packets share one stamp is noted (takeAudio).
    void requireSoundTimes(const CompositionSegment& seg) {
        ff::InputPtr in = pool_.acquire(seg.path);
        const int index = streamIndexOf(in.get(), seg);
        const bool timeless = ff::allSamplesAtOneTime(in->streams[index]);
        if (!timeless) {
            if (auto pile = findSoundPile(in.get(), index, stop_)) soundPiles_[{seg.path, index}] = *pile;
        }
        pool_.release(seg.path, std::move(in));
        if (timeless) {
            throw Failure("The sound of " + fs::path(seg.path).filename().string() +
                          " has no usable times (all its samples are stamped at one time): the file is damaged.");
        }
    }

    // Creates the output stream of a composition track; -1 when the track
    // has no stream of its own (a timecode track or cover art) or is a kind
    // the container cannot hold that the movie can go without.
    int addStream(const CompositionTrack& track) {
        const CompositionSegment& first = track.segments.front();
        ff::InputPtr in = pool_.acquire(first.path);
        int si = streamIndexOf(in.get(), first);
        AVStream* src = in->streams[si];
        const AVCodecParameters* par = src->codecpar;
        int result = -1;
        QString file = QString::fromStdString(fs::path(first.path).filename().string());
        bool picture = par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO;
        if (src->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            // cover art is not a track of the movie
        } else if (par->codec_id == AV_CODEC_ID_NONE && par->codec_tag == MKTAG('t', 'm', 'c', 'd')) {
            timecodeSource_ = {first, src->avg_frame_rate};
        } else if (picture && par->codec_id == AV_CODEC_ID_NONE) {
            throw unknownCodec(par, file.toStdString());
        } else if (!picture && !canHold(src)) {
            // Subtitles in formats MP4 has no place for, attached fonts and
            // private data: the movie goes without them.
            if (par->codec_type == AVMEDIA_TYPE_SUBTITLE || par->codec_type == AVMEDIA_TYPE_ATTACHMENT)
                ++leftOutSubtitles_;
            SystemLog::info("Export", QStringLiteral("Leaving out the %1 track %2 (%3) of %4, which the container "
                                                     "cannot hold")
                                          .arg(QString::fromUtf8(av_get_media_type_string(par->codec_type)
                                                                     ? av_get_media_type_string(par->codec_type)
                                                                     : "data"))
                                          .arg(first.trackID)
                                          .arg(QString::fromUtf8(avcodec_get_name(par->codec_id)))
                                          .arg(file));
        } else {
            result = copyStream(src, src->codecpar);
        }
        pool_.release(first.path, std::move(in));
        return result;
    }

    enum class Fit { no, yes, experimental };

    bool canHold(const AVStream* src) const { return fitOf(src) != Fit::no; }

    // The codec table alone says yes to streams the muxer then refuses as it
    // starts (VP9, AV1, Opus or FLAC in QuickTime; VP8 anywhere), and the
    // muxer calls some published mappings experimental (FLAC and TrueHD in
    // MPEG-4, which players read). So the muxer itself is asked, on a scratch
    // file holding just this stream.
    Fit fitOf(const AVStream* src) const {
        const AVCodecParameters* par = src->codecpar;
        if (par->codec_id == AV_CODEC_ID_NONE ||
            avformat_query_codec(output_->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
            return Fit::no;
        }
        if (startsWith(src, FF_COMPLIANCE_NORMAL)) return Fit::yes;
        return startsWith(src, FF_COMPLIANCE_EXPERIMENTAL) ? Fit::experimental : Fit::no;
    }

    bool startsWith(const AVStream* src, int strictness) const {
        AVFormatContext* raw = nullptr;
        if (avformat_alloc_output_context2(&raw, output_->oformat, nullptr, nullptr) < 0 || !raw) return false;
        ff::OutputPtr scratch(raw);
        AVStream* st = avformat_new_stream(raw, nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, src->codecpar) < 0) return false;
        st->codecpar->codec_tag = tagFor(src->codecpar);
        st->time_base = src->time_base;
        raw->strict_std_compliance = strictness;
        if (avio_open_dyn_buf(&raw->pb) < 0) return false;
        const int rc = avformat_init_output(raw, nullptr);
        uint8_t* bytes = nullptr;
        avio_close_dyn_buf(raw->pb, &bytes);
        av_free(bytes);
        raw->pb = nullptr;
        return rc >= 0;
    }

    // The source's codec tag (hvc1 or hev1, ...) where the container accepts it.
    unsigned int tagFor(const AVCodecParameters* par) const {
        const AVOutputFormat* ofmt = output_->oformat;
        unsigned int tag = 0;
        if (!ofmt->codec_tag || av_codec_get_id(ofmt->codec_tag, par->codec_tag) == par->codec_id ||
            !av_codec_get_tag2(ofmt->codec_tag, par->codec_id, &tag)) {
            return par->codec_tag;
        }
        return 0;
    }

    int copyStream(AVStream* src, const AVCodecParameters* par) {
        const Fit fit = fitOf(src);
        if (fit == Fit::no) {
            throw UnsupportedStream(std::string("The container cannot hold a ") + avcodec_get_name(par->codec_id) +
                                    " stream.");
        }
        if (fit == Fit::experimental) output_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        AVStream* out = avformat_new_stream(output_.get(), nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, par) < 0) throw Failure("Could not add a track.");
        out->codecpar->codec_tag = tagFor(par);
        out->time_base = src->time_base;
        out->disposition = src->disposition;
        out->avg_frame_rate = src->avg_frame_rate;
        out->r_frame_rate = src->r_frame_rate;
        out->sample_aspect_ratio = src->sample_aspect_ratio;
        av_dict_copy(&out->metadata, src->metadata, 0);
        for (int i = 0; i < src->nb_side_data; ++i) {
            const AVPacketSideData& sd = src->side_data[i];
            uint8_t* data = av_stream_new_side_data(out, sd.type, sd.size);
            if (!data) throw Failure("Could not copy track properties.");
            std::copy(sd.data, sd.data + sd.size, data);
        }
        OutTrack track;
        track.kind = par->codec_type == AVMEDIA_TYPE_VIDEO   ? Kind::video
                     : par->codec_type == AVMEDIA_TYPE_AUDIO ? Kind::audio
                                                             : Kind::other;
        track.out = out;
        outTracks_.push_back(std::move(track));
        return static_cast<int>(outTracks_.size()) - 1;
    }

    void writeHeader(const fs::path& file) {
        applyTimecode();
        AVDictionary* options = nullptr;
        if (container_ == OutputContainer::m4v) av_dict_set(&options, "brand", "M4V ", 0);
        if (container_ == OutputContainer::m4a) av_dict_set(&options, "brand", "M4A ", 0);
        if (timecodeSource_ && container_ != OutputContainer::quickTime) av_dict_set(&options, "write_tmcd", "1", 0);
        sink_ = std::make_unique<FileSink>(file);
        output_->pb = sink_->io();
        output_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The muxer otherwise flushes a custom I/O context after every
        // packet, which leaves the buffer unused: one write call per packet.
        output_->flush_packets = 0;
        int rc = avformat_write_header(output_.get(), &options);
        av_dict_free(&options);
        if (rc < 0) throw Failure("Could not start the file: " + ff::errorText(rc));
    }

    // The muxer writes the timecode track from the video track's "timecode"
    // tag; it must name the first frame shown, not the source's first.
    void applyTimecode() {
        AVStream* video = nullptr;
        for (auto& t : outTracks_) {
            if (t.kind == Kind::video) {
                video = t.out;
                break;
            }
        }
        if (!video) return;
        const AVDictionaryEntry* tag = av_dict_get(video->metadata, "timecode", nullptr, 0);
        if (!timecodeSource_) {
            if (tag) av_dict_set(&video->metadata, "timecode", nullptr, 0);
            return;
        }
        std::string source = tag ? tag->value : "";
        if (source.empty()) return;
        AVTimecode tc;
        AVRational rate = timecodeSource_->rate;
        if (rate.num <= 0 || rate.den <= 0) rate = video->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0 || av_timecode_init_from_string(&tc, rate, source.c_str(), nullptr) < 0) return;
        MediaTime start = timecodeSource_->segment.source.start;
        for (const auto& p : planned_) {
            if (outTracks_[p.track].out == video) {
                start = p.segment.source.start;
                break;
            }
        }
        int frames = static_cast<int>(std::llround(start.seconds() * av_q2d(rate)));
        char buf[AV_TIMECODE_STR_SIZE];
        av_dict_set(&video->metadata, "timecode", av_timecode_make_string(&tc, buf, frames), 0);
    }

    void buildReaders() {
        struct Item {
            PlannedSegment* p;
            MediaTime offset;
        };
        std::vector<Item> items;
        for (auto& p : planned_) items.push_back({&p, p.segment.outputStart - p.segment.source.start});
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            if (a.p->segment.path != b.p->segment.path) return a.p->segment.path < b.p->segment.path;
            if (a.offset != b.offset) return a.offset < b.offset;
            return a.p->segment.source.start < b.p->segment.source.start;
        });
        std::optional<size_t> current;
        MediaTime currentEnd, currentOffset;
        for (const auto& item : items) {
            const CompositionSegment& s = item.p->segment;
            if (!current || readers_[*current].path != s.path || item.offset != currentOffset ||
                s.source.start > currentEnd) {
                readers_.emplace_back();
                current = readers_.size() - 1;
                readers_.back().path = s.path;
                currentOffset = item.offset;
                currentEnd = s.source.end();
            }
            currentEnd = maxTime(currentEnd, s.source.end());
            addTap(*current, *item.p);
        }
        // Every track takes its segments in output order.
        for (auto& track : outTracks_) {
            std::stable_sort(track.taps.begin(), track.taps.end(),
                             [this](size_t a, size_t b) { return taps_[a].outStart < taps_[b].outStart; });
        }
    }

    void addTap(size_t readerIndex, const PlannedSegment& p) {
        Reader& reader = readers_[readerIndex];
        ff::InputPtr in = pool_.acquire(p.segment.path);
        int si = streamIndexOf(in.get(), p.segment);
        AVStream* st = in->streams[si];
        OutTrack& track = outTracks_[p.track];
        Tap tap;
        tap.track = p.track;
        tap.stream = si;
        tap.kind = track.kind;
        tap.reader = readerIndex;
        tap.source = st;
        int64_t offset = startOffset(in.get(), st);
        tap.offset = offset;
        tap.srcStart = ticks(p.segment.source.start, st->time_base) + offset;
        tap.srcEnd = ticks(p.segment.source.end(), st->time_base) + offset;
        AVRational otb = track.out->time_base;
        tap.outStart = ticks(p.segment.outputStart, otb);
        tap.outEnd = ticks(p.segment.outputRange().end(), otb);
        int64_t from = tap.srcStart;
        if (track.kind == Kind::video && p.keyPts) {
            tap.key = *p.keyPts;
            tap.tolerance = halfFrame(in.get(), st);
            tap.frameTicks = std::max<int64_t>(1, 2 * tap.tolerance);
            tap.reorderDelay = st->codecpar->video_delay;
            // A start within half a frame of the keyframe is the keyframe
            // (startKeyframe; a widened segment's start is its keyframe).
            if (std::llabs(tap.srcStart - tap.key) <= tap.tolerance) tap.srcStart = tap.key;
            from = std::min(from, tap.key);
        }
        int64_t seekFrom = av_rescale_q(from - offset, st->time_base, kMicroseconds) +
                           (in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time);
        // A second early: the audio packet before the start is needed too.
        reader.seekUs = std::min(reader.seekUs, seekFrom - AV_TIME_BASE);
        // Piled sound is placed by counting from its first packet on.
        if (auto pile = soundPiles_.find({p.segment.path, si}); track.kind == Kind::audio && pile != soundPiles_.end()) {
            tap.pileFirstPos = pile->second.firstPos;
            if (tap.srcStart - av_rescale_q(2 * AV_TIME_BASE, kMicroseconds, st->time_base) < pile->second.end)
                reader.seekUs = std::min(reader.seekUs, (in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time) - AV_TIME_BASE);
        }
        reader.taps.push_back(taps_.size());
        track.taps.push_back(taps_.size());
        taps_.push_back(std::move(tap));
        pool_.release(p.segment.path, std::move(in));
    }

    void open(Reader& r) {
        r.input = pool_.acquire(r.path);
        AVFormatContext* fmt = r.input.get();
        for (unsigned i = 0; i < fmt->nb_streams; ++i) fmt->streams[i]->discard = AVDISCARD_ALL;
        for (size_t t : r.taps) {
            fmt->streams[taps_[t].stream]->discard = AVDISCARD_DEFAULT;
            // Another borrowed input of the same file has the same streams.
            taps_[t].source = fmt->streams[taps_[t].stream];
        }
        int64_t start = fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time;
        // A target before the start still lands on the first packet, priming included.
        if (av_seek_frame(fmt, -1, r.seekUs, AVSEEK_FLAG_BACKWARD) < 0) {
            av_seek_frame(fmt, -1, start, AVSEEK_FLAG_BACKWARD);
        }
        r.opened = true;
    }

    std::string nameOf(const Reader& r) const { return fs::path(r.path).filename().string(); }

    // Reads the tap's input until the tap has a packet or is complete.
    void fill(Tap& target) {
        Reader& r = readers_[target.reader];
        if (!r.opened) {
            for (Reader& other : readers_) {
                if (&other != &r && other.path == r.path) drain(other);
            }
            open(r);
        }
        ff::PacketPtr pkt = ff::makePacket();
        while (target.queue.empty() && !target.complete && readOne(r, pkt.get())) {
        }
        releaseIfDone(r);
    }

    // Reads on to the end of the windows of a reader whose file another
    // window is about to read, so that window reuses its input: each open
    // parses the file's whole index again (tens of megabytes and a few
    // hundred milliseconds for a long movie). Its tracks lag only a little
    // behind the track that moved on, so little is queued; where more would
    // be (a track that ended early in the source), the input stays open and
    // the next window opens its own.
    void drain(Reader& r) {
        if (!r.opened || r.finished) return;
        constexpr int64_t kDrainBytes = 16 << 20;
        int64_t read = 0;
        ff::PacketPtr pkt = ff::makePacket();
        while (!done(r) && read < kDrainBytes && readOne(r, pkt.get(), &read)) {
        }
        releaseIfDone(r);
    }

    bool done(const Reader& r) const {
        return std::all_of(r.taps.begin(), r.taps.end(), [this](size_t t) { return taps_[t].complete; });
    }

    // Hands the input back once every window of the reader is complete.
    void releaseIfDone(Reader& r) {
        if (!r.opened || r.finished || !done(r)) return;
        r.finished = true;
        pool_.release(r.path, std::move(r.input));
    }

    // Reads one packet and hands it to the reader's windows; false at the
    // end of the file.
    bool readOne(Reader& r, AVPacket* pkt, int64_t* bytes = nullptr) {
        throwIfCancelled(stop_);
        int rc = av_read_frame(r.input.get(), pkt);
        throwIfCancelled(stop_);
        if (rc == AVERROR_EOF) {
            for (size_t t : r.taps) reachedEndOfFile(r, taps_[t]);
            return false;
        }
        if (rc < 0 || (pkt->flags & AV_PKT_FLAG_CORRUPT)) {
            throw Failure("Could not read " + nameOf(r) + ": the file is damaged or incomplete (" +
                          (rc < 0 ? ff::errorText(rc) : std::string("a packet is cut short")) + ").");
        }
        if (bytes) *bytes += pkt->size;
        for (size_t t : r.taps) {
            Tap& tap = taps_[t];
            if (!tap.complete && tap.stream == pkt->stream_index) take(tap, pkt);
        }
        av_packet_unref(pkt);
        return true;
    }

    // A window that the file ends before: a truncated file, never a shorter export.
    void reachedEndOfFile(const Reader& r, Tap& tap) {
        if (tap.complete) return;
        if (tap.kind == Kind::video) closeVideo(tap);
        tap.complete = true;
        if (tap.kind == Kind::other) return;
        int64_t slack = 2 * (tap.kind == Kind::video ? tap.frameTicks : tap.longestPacket);
        if (!tap.readUpTo || *tap.readUpTo + slack < tap.srcEnd) {
            throw Failure(nameOf(r) + " ends before the kept segment " + secondsText(tap) +
                          " does: the file is damaged or incomplete.");
        }
    }

    std::string secondsText(const Tap& tap) const {
        double tb = av_q2d(tap.source->time_base);
        char buf[96];
        std::snprintf(buf, sizeof buf, "from %.2f s to %.2f s", (tap.srcStart - tap.offset) * tb,
                      (tap.srcEnd - tap.offset) * tb);
        return buf;
    }

    void take(Tap& tap, AVPacket* pkt) {
        int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (pts == AV_NOPTS_VALUE) return;
        int64_t end = pts + std::max<int64_t>(pkt->duration, 0);
        tap.readUpTo = tap.readUpTo ? std::max(*tap.readUpTo, end) : end;
        tap.longestPacket = std::max(tap.longestPacket, pkt->duration);
        if (tap.kind == Kind::video) takeVideo(tap, pkt, pts);
        else if (tap.kind == Kind::audio) takeAudio(tap, pkt, pts);
        else takeOther(tap, pkt, pts);
    }

    static ff::PacketPtr copyOf(const AVPacket* pkt) {
        ff::PacketPtr copy = ff::makePacket();
        if (!copy || av_packet_ref(copy.get(), pkt) < 0) throw Failure("Out of memory.");
        return copy;
    }

    // From the keyframe on, in decode order, the longest run of packets
    // that decodes on its own and shows only frames before the end: every
    // frame it refers to comes earlier in decode order, so cutting anywhere
    // else would keep frames whose references are gone (B-frames at the end)
    // or show frames after the end. Leading pictures of an open GOP, shown
    // before its keyframe, refer to the GOP before it and are left out.
    void takeVideo(Tap& tap, AVPacket* pkt, int64_t pts) {
        bool knownDts = pkt->dts != AV_NOPTS_VALUE;
        int64_t dts = knownDts ? pkt->dts : missingDts(tap, pkt, pts);
        tap.lastDts = dts;
        bool key = pkt->flags & AV_PKT_FLAG_KEY;
        if (!tap.started) {
            if (!key || pts < tap.key) return;
            tap.started = true;
        }
        // Later packets decode later, so none of them fits before the end.
        if (knownDts && dts >= tap.srcEnd - tap.tolerance) {
            closeVideo(tap);
            return;
        }
        if (pts < tap.key) return;
        // Everything before a keyframe shown before the end stays.
        if (key && fitsBeforeEnd(tap, pkt)) {
            for (auto& p : tap.pending) tap.queue.push_back({std::move(p), 0});
            tap.pending.clear();
        }
        tap.pending.push_back(copyOf(pkt));
        tap.pending.back()->dts = dts;
        tap.pastEnd = fitsBeforeEnd(tap, pkt) ? 0 : tap.pastEnd + 1;
        // No decoder holds back more frames than this.
        if (tap.pastEnd > 16) closeVideo(tap);
    }

    // Keeps the packets since the last keyframe up to the last frame, in
    // decode order, shown before the end: the edit list hides the frames
    // among them shown after the end (the reference of the last B-frames,
    // an open-GOP keyframe its leading pictures need).
    void closeVideo(Tap& tap) {
        size_t keep = 0;
        for (size_t i = 0; i < tap.pending.size(); ++i)
            if (fitsBeforeEnd(tap, tap.pending[i].get())) keep = i + 1;
        for (size_t i = 0; i < keep; ++i) {
            int64_t pts = ptsOf(tap.pending[i].get());
            if (!fitsBeforeEnd(tap, tap.pending[i].get())) tap.hiddenFrom = std::min(tap.hiddenFrom.value_or(pts), pts);
        }
        for (size_t i = 0; i < keep; ++i) tap.queue.push_back({std::move(tap.pending[i]), 0});
        tap.pending.clear();
        tap.complete = true;
    }

    // Whether the whole frame shows before the segment's end. A frame cut
    // short would show for a moment only, and players that count frames on
    // a fixed clock take two frames that close for one.
    static bool fitsBeforeEnd(const Tap& tap, const AVPacket* pkt) {
        int64_t length = pkt->duration > 0 ? pkt->duration : tap.frameTicks;
        return ptsOf(pkt) + length <= tap.srcEnd + tap.tolerance / 4;
    }

    static int64_t ptsOf(const AVPacket* pkt) { return pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts; }

    // Some demuxers (Matroska after a seek) leave the first decode times
    // unknown. Taking the presentation time would break their order when
    // frames are reordered, so count back by the reorder delay instead.
    static int64_t missingDts(const Tap& tap, const AVPacket* pkt, int64_t pts) {
        if (tap.lastDts) return *tap.lastDts + (pkt->duration > 0 ? pkt->duration : tap.frameTicks);
        return pts - tap.reorderDelay * tap.frameTicks;
    }

    // Packets stamped earlier than where the one before ends (several
    // sharing one stamp) play one after the other: each is laid where the
    // one before ends. That place is known only from a packet whose own
    // place is: the stream's first, or one stamped where the one before it
    // ended. Otherwise the sound cannot be placed, never a hole or a pile.
    void takeAudio(Tap& tap, AVPacket* pkt, int64_t pts) {
        const AVRational clock = soundClock(tap.source), tb = tap.source->time_base;
        const int64_t length = soundLength(tap.source, pkt);
        int64_t at = av_rescale_q(pts, tb, clock);
        if (tap.laidTo && at + length / 2 < *tap.laidTo) {
            if (!tap.stampsTrusted) {
                throw Failure("Could not place the sound of " + nameOf(readers_[tap.reader]) + " " + secondsText(tap) +
                              ": several of its packets are stamped at one time, so where they play is unknown.");
            }
            at = *tap.laidTo;
            pts = av_rescale_q(at, clock, tb);
        } else {
            tap.stampsTrusted = tap.laidTo.has_value() || (tap.pileFirstPos >= 0 && pkt->pos == tap.pileFirstPos);
        }
        tap.laidTo = at + length;
        if (pts >= tap.srcEnd) {
            tap.complete = true;
            return;
        }
        const int64_t ticks = av_rescale_q(length, clock, tb);
        if (pts + 2 * ticks < tap.srcStart) return;
        ff::PacketPtr copy = copyOf(pkt);
        copy->pts = pts;
        copy->dts = pts;
        copy->duration = ticks;
        const int64_t outLength = audioLength(tap.source, copy.get(), outTracks_[tap.track].out->time_base);
        tap.queue.push_back({std::move(copy), outLength});
    }

    // Subtitles and other timed tracks: what overlaps the window, cut to it.
    void takeOther(Tap& tap, AVPacket* pkt, int64_t pts) {
        if (pts >= tap.srcEnd) {
            tap.complete = true;
            return;
        }
        int64_t end = pts + std::max<int64_t>(pkt->duration, 0);
        if (end <= tap.srcStart && pts < tap.srcStart) return;
        tap.queue.push_back({copyOf(pkt), 0});
    }

    // A packet's length on the output. A millisecond clock (Matroska) rounds
    // an AAC frame of 1024 samples to 23 ms; laid end to end, those errors
    // would add up, so a fixed frame size wins where it agrees with the clock.
    static int64_t audioLength(const AVStream* st, const AVPacket* pkt, AVRational otb) {
        const AVCodecParameters* par = st->codecpar;
        int64_t byClock = av_rescale_q(pkt->duration, st->time_base, otb);
        if (par->frame_size <= 0 || par->sample_rate <= 0 || st->time_base.den >= par->sample_rate) return byClock;
        AVRational sampleTime{1, par->sample_rate};
        int64_t frameInStream = av_rescale_q(par->frame_size, sampleTime, st->time_base);
        if (std::llabs(frameInStream - pkt->duration) > 1) return byClock;
        return av_rescale_q(par->frame_size, sampleTime, otb);
    }

    // Places the track's next packets until one is ready or the track is done.
    bool prepare(OutTrack& track) {
        while (track.ready.empty()) {
            if (track.next >= track.taps.size()) {
                if (!track.last) return false;
                endTrack(track);
                track.ready.push_back(std::move(track.last));
                continue;
            }
            Tap& tap = taps_[track.taps[track.next]];
            if (tap.queue.empty()) {
                if (!tap.complete) {
                    fill(tap);
                    continue;
                }
                finishTap(tap);
                releaseIfDone(readers_[tap.reader]);
                ++track.next;
                continue;
            }
            Queued item = std::move(tap.queue.front());
            tap.queue.pop_front();
            if (tap.kind == Kind::video) placeVideo(track, tap, item.packet.get());
            else if (tap.kind == Kind::audio) placeAudio(track, tap, item);
            else placeOther(track, tap, item.packet.get());
        }
        return true;
    }

    // Every track ends where its last segment does. A long last audio packet
    // reaching past it shows only up to there; a last frame followed by a
    // gap in the source (variable frame rate) shows until then.
    void endTrack(OutTrack& track) {
        const int64_t end = taps_[track.taps.back()].outEnd;
        AVPacket* pkt = track.last.get();
        if (track.kind == Kind::audio && pkt->pts + pkt->duration > end) {
            pkt->duration = std::max<int64_t>(end - pkt->pts, 1);
            track.shownEnd = pkt->pts + pkt->duration;  // laid end to end: it ends last
        }
        // The last frame in decode order shows before the end (closeVideo).
        if (track.kind == Kind::video && pkt->pts + pkt->duration < end) pkt->duration = end - pkt->pts;
    }

    void finishTap(const Tap& tap) {
        // A video segment that gave no frame at all: the track cannot be
        // read, and a movie without its picture is no export.
        if (tap.kind == Kind::video && !tap.placed) {
            throw Failure("Could not read the video of " + nameOf(readers_[tap.reader]) + " " + secondsText(tap) +
                          ": the file is damaged or incomplete.");
        }
    }

    int64_t toOutput(const Tap& tap, int64_t sourceTicks) const {
        return av_rescale_q(sourceTicks, tap.source->time_base, outTracks_[tap.track].out->time_base);
    }

    // Video keeps its own timing, shifted so that its first frame at or
    // after the start shows where the segment starts. Frames before it
    // (decoded from the keyframe before the start) come earlier: on the
    // first segment before zero, where the muxer's edit list hides them.
    // Frames that would show over the segment before (its hidden last
    // frames, this one's hidden lead-in) move the segment further on the
    // track's media, and the edit list (writeEditLists) skips them.
    void placeVideo(OutTrack& track, Tap& tap, AVPacket* pkt) {
        int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pts;
        if (!tap.placed) {
            // The whole group of pictures is queued by now.
            int64_t first = INT64_MAX, earliest = pts;
            auto consider = [&](int64_t t) {
                if (t >= tap.srcStart && t < first) first = t;
                earliest = std::min(earliest, t);
            };
            consider(pts);
            for (const auto& q : tap.queue) consider(ptsOf(q.packet.get()));
            if (first == INT64_MAX) first = tap.srcStart;
            tap.shownStart = tap.outStart;
            tap.outStart -= toOutput(tap, first - tap.key);
            const int64_t lead = tap.outStart + toOutput(tap, earliest - tap.key);
            // Only a track that has frames has an end to overlap.
            const int64_t overlap = track.lastDts ? track.shownEnd - (lead + track.shift) : 0;
            const int64_t delay = toOutput(tap, decodeDelay(tap, pkt, first));
            if (!track.lastDts && track.taps.size() > 1) {
                // The longest delay of the first group of pictures: later
                // edits' first frames, decoded that long before, need not
                // be decoded after they show.
                track.editDelay = std::max(delay, toOutput(tap, longestDelay(tap, pkt)));
                tap.delay = delay - track.editDelay;
            }
            if (track.lastDts && overlap > toOutput(tap, tap.tolerance / 2)) {
                tap.delay = std::min(delay - track.editDelay, minimumDelay(tap, pkt));
                const int64_t keyDts = tap.outStart + toOutput(tap, dts - tap.key) + tap.delay;
                const int64_t frame = toOutput(tap, tap.frameTicks);
                const int copies = hevc(track) ? 2 : 0;
                const int64_t spare = track.shownEnd;  // where the copies go
                int64_t need = std::max(overlap, *track.lastDts + 1 - (keyDts + track.shift));
                need = std::max(need, spare + copies * frame - (keyDts + track.shift));
                track.shift += need;
                // The copies may be of a keyframe the segment before holds
                // (hidden past its end): its sequence must end first. That
                // costs the frame the unit ends, so only then.
                if (track.lastKey == std::pair(readers_[tap.reader].path, tap.key)) endSequence(track);
                for (int i = 0; i < copies; ++i) {
                    push(track, pkt, spare + i * frame, spare + i * frame, frame);
                    endSequence(track);
                }
            } else if (track.last) {
                endSequence(track);
            }
            tap.shift = track.shift;
            // A keyframe in a lead-in the file hides.
            if (track.lastDts && tap.key < tap.offset) tap.squeezed = leadingRun(tap, pkt, first);
        }
        tap.placed = true;
        if (pkt->flags & AV_PKT_FLAG_KEY) track.lastKey = {readers_[tap.reader].path, pts};
        // FFmpeg's reader counts the frames an edit decodes before its first
        // one back from that frame by their lengths on the media. A long
        // hidden lead-in then lands before the frames of the segments
        // before, and every seek into those finds this segment's keyframe
        // first. One tick apart, just before the first frame of the edit in
        // decode order, the lead-in stays after them.
        if (tap.squeezed > 0) {
            const Queued& in = tap.queue[tap.squeezed - 1];
            const int64_t base = tap.outStart + tap.shift;
            const int64_t at = base + toOutput(tap, in.packet->dts - tap.key) + tap.delay - tap.squeezed;
            --tap.squeezed;
            push(track, pkt, at, at, 1);
            return;
        }
        int64_t duration = toOutput(tap, pkt->duration > 0 ? pkt->duration : tap.frameTicks);
        const int64_t base = tap.outStart + tap.shift;
        push(track, pkt, base + toOutput(tap, pts - tap.key), base + toOutput(tap, dts - tap.key) + tap.delay,
             duration);
    }

    // HEVC joins that start a new edit: FFmpeg's reader, at the end of an
    // edit, reads on to the second keyframe past it, then starts the next
    // edit at its keyframe again. Fed that keyframe twice in one sequence,
    // the decoder refuses the second copy ("Duplicate POC"), and the
    // segment's first frame is lost. Two hidden copies of the keyframe, each
    // ending its sequence, are what the reader reads on to instead (after
    // the segment before has ended its own: the copies may be of a keyframe
    // it holds).
    static bool hevc(const OutTrack& track) { return track.out->codecpar->codec_id == AV_CODEC_ID_HEVC; }

    // FFmpeg's reader gives the first frame of an edit in decode order the
    // decode time the track's first edit gives its own, counted back from
    // where the edit starts, and keeps the other frames' spacing from it. A
    // later edit shows its frames at their place only when its first frame
    // in decode order is decoded as long before the edit's first frame
    // shown: its decode times are moved by the difference.
    int64_t decodeDelay(const Tap& tap, const AVPacket* pkt, int64_t first) const {
        const AVPacket* found = pkt;
        for (const auto& q : tap.queue) {
            if (ptsOf(found) >= first) break;
            found = q.packet.get();
        }
        return first - found->dts;
    }

    // How many packets, in decode order from `pkt`, come before the first
    // one shown from `first` on.
    static int leadingRun(const Tap& tap, const AVPacket* pkt, int64_t first) {
        if (ptsOf(pkt) >= first) return 0;
        int n = 1;
        for (const auto& q : tap.queue) {
            if (ptsOf(q.packet.get()) >= first) return n;
            ++n;
        }
        return 0;
    }

    // Decode times moved later stay at or before the presentation times.
    int64_t minimumDelay(const Tap& tap, const AVPacket* pkt) const {
        int64_t least = ptsOf(pkt) - pkt->dts;
        for (const auto& q : tap.queue) least = std::min(least, ptsOf(q.packet.get()) - q.packet->dts);
        return toOutput(tap, std::max<int64_t>(least, 0));
    }

    static int64_t longestDelay(const Tap& tap, const AVPacket* pkt) {
        int64_t most = ptsOf(pkt) - pkt->dts;
        for (const auto& q : tap.queue) most = std::max(most, ptsOf(q.packet.get()) - q.packet->dts);
        return most;
    }

    // Audio is laid end to end: a packet goes where the previous one ended
    // unless its own place is more than half a packet later (a gap). A packet
    // is kept when its middle falls inside the segment, so at every join the
    // audio stays within half a packet of the video. At the track's end a
    // packet starting before it is kept, and cut short there (endTrack).
    void placeAudio(OutTrack& track, Tap& tap, Queued& item) {
        AVPacket* pkt = item.packet.get();
        int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        int64_t place = tap.outStart + toOutput(tap, pts - tap.srcStart);
        int64_t length = item.outLength;
        if (!tap.placed) {
            int64_t from = track.cursor ? std::max(*track.cursor, tap.outStart) : tap.outStart;
            if (2 * place + length < 2 * from) {
                if (!track.cursor && tap.outStart == 0) track.priming = std::move(item.packet);
                return;
            }
            tap.placed = true;
        }
        int64_t q = track.cursor && place - *track.cursor <= length / 2 ? *track.cursor : place;
        const bool trackEnds = &tap == &taps_[track.taps.back()];
        if (trackEnds ? q >= tap.outEnd : 2 * q + length > 2 * tap.outEnd) {
            tap.queue.clear();
            tap.complete = true;
            return;
        }
        if (track.priming) {
            int64_t primingLength = toOutput(tap, track.priming->duration);
            if (q - primingLength < 0) push(track, track.priming.get(), q - primingLength, q - primingLength, primingLength);
            track.priming.reset();
        }
        push(track, pkt, q, q, length);
        track.cursor = q + length;
    }

    void placeOther(OutTrack& track, Tap& tap, AVPacket* pkt) {
        int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        int64_t start = std::max(pts, tap.srcStart);
        int64_t duration = pkt->duration;
        if (duration > 0) duration = std::min(pts + duration, tap.srcEnd) - start;
        int64_t out = tap.outStart + toOutput(tap, start - tap.srcStart);
        tap.placed = true;
        push(track, pkt, out, out, toOutput(tap, duration));
    }

    void push(OutTrack& track, AVPacket* src, int64_t pts, int64_t dts, int64_t duration) {
        ff::PacketPtr out = copyOf(src);
        out->pts = pts;
        out->dts = dts;
        out->duration = duration;
        out->stream_index = track.out->index;
        out->pos = -1;
        // Decode times must rise strictly on every track.
        if (track.lastDts && out->dts <= *track.lastDts) out->dts = *track.lastDts + 1;
        if (out->pts < out->dts) out->pts = out->dts;
        if (!track.firstDts) track.firstDts = out->dts;
        track.lastDts = out->dts;
        track.shownEnd = std::max(track.shownEnd, out->pts + out->duration);
        if (track.kind == Kind::video || track.kind == Kind::audio) std::swap(out, track.last);
        if (out) track.ready.push_back(std::move(out));
    }

    // An HEVC segment starting at a CRA keyframe after another segment: the
    // decoder must take it as the start of a new sequence, or its picture
    // order counts clash with the segment before. An end-of-sequence NAL unit
    // at the end of the segment before (the last packet held back) says so.
    void endSequence(OutTrack& track) {
        const AVCodecParameters* par = track.out->codecpar;
        if (!hevc(track)) return;
        // hvcC extradata gives the size of the NAL length fields; else start codes.
        int lengthSize = par->extradata_size > 22 && par->extradata[0] == 1 ? (par->extradata[21] & 3) + 1 : 0;
        std::vector<uint8_t> nal;
        if (lengthSize == 0) nal = {0, 0, 1};
        for (int i = lengthSize - 1; i >= 0; --i) nal.push_back(i == 0 ? 2 : 0);
        nal.push_back(36 << 1);  // EOS_NUT
        nal.push_back(1);
        AVPacket* pkt = track.last.get();
        int size = pkt->size;
        if (av_packet_make_writable(pkt) < 0 || av_grow_packet(pkt, static_cast<int>(nal.size())) < 0) {
            throw Failure("Out of memory.");
        }
        std::copy(nal.begin(), nal.end(), pkt->data + size);
    }

    // Tracks are merged by decode time, so the muxer receives them
    // interleaved and nothing piles up in memory.
    void copyPackets() {
        while (true) {
            throwIfCancelled(stop_);
            OutTrack* next = nullptr;
            for (auto& track : outTracks_) {
                if (!prepare(track)) continue;
                if (!next || earlier(*track.ready.front(), *next->ready.front())) next = &track;
            }
            if (!next) break;
            ff::PacketPtr pkt = std::move(next->ready.front());
            next->ready.pop_front();
            int rc = av_interleaved_write_frame(output_.get(), pkt.get());
            if (rc < 0) throw Failure("Could not write a packet: " + ff::errorText(rc));
            if (afterEachPacket_) afterEachPacket_();
        }
    }

    // The muxer's edit list shows a track's whole media from its first frame
    // on. Where frames kept for decoding show past the track's end, it is cut
    // back to the end; a video track whose segments lie apart on its media
    // (hidden frames in mid-track) gets an edit per segment.
    void writeEditLists(const fs::path& file) {
        std::vector<std::optional<int64_t>> ends;  // where a track must end, output ticks
        bool midTrack = false;
        for (const OutTrack& track : outTracks_) {
            ends.push_back(trackEnd(track));
            midTrack = midTrack || track.shift != 0;
        }
        if (!midTrack && std::none_of(ends.begin(), ends.end(), [](const auto& e) { return e.has_value(); })) return;
        auto movie = Mp4EditLists::read(file);
        if (!movie || movie->tracks.size() < outTracks_.size()) throw Failure("Could not read back the file's tracks.");
        for (size_t i = 0; i < outTracks_.size(); ++i) {
            Mp4EditLists::Track& t = movie->tracks[i];
            if (outTracks_[i].shift != 0) {
                t.edits = segmentEdits(outTracks_[i], movie->timescale, t.timescale);
                continue;
            }
            if (!ends[i]) continue;
            const int64_t end = av_rescale_q(*ends[i], outTracks_[i].out->time_base, {1, int(movie->timescale)});
            if (!t.hasEditList || t.edits.empty())
                t.edits = {{av_rescale(t.mediaDuration, movie->timescale, t.timescale), 0}};
            int64_t before = 0;
            for (size_t e = 0; e + 1 < t.edits.size(); ++e) before += t.edits[e].duration;
            if (end > before) t.edits.back().duration = std::min(t.edits.back().duration, end - before);
        }
        if (!Mp4EditLists::write(file, *movie)) throw Failure("Could not write the file's edit lists.");
    }

    // Where a track must end when frames past its end were written.
    std::optional<int64_t> trackEnd(const OutTrack& track) const {
        const Tap& last = taps_[track.taps.back()];
        const int64_t end = shownUpTo(last);
        return track.shownEnd > end + last.shift ? std::optional(end) : std::nullopt;
    }

    // Where a segment stops showing: at its end, or a moment earlier where a
    // frame kept only to decode others would show for that moment only.
    int64_t shownUpTo(const Tap& tap) const {
        int64_t end = tap.outEnd;
        if (tap.hiddenFrom) {
            int64_t at = tap.outStart + toOutput(tap, *tap.hiddenFrom - tap.key);
            if (end - at < toOutput(tap, tap.tolerance / 2)) end = std::min(end, at);
        }
        return end;
    }

    // One edit per segment: its place on the output, its frames on the media.
    // Segments that follow each other on the media share one edit.
    std::vector<Mp4EditLists::Edit> segmentEdits(const OutTrack& track, uint32_t movieScale, uint32_t mediaScale) const {
        const AVRational otb = track.out->time_base;
        auto toMovie = [&](int64_t t) { return av_rescale_q(t, otb, {1, int(movieScale)}); };
        auto toMedia = [&](int64_t t) { return av_rescale_q(t - track.firstDts.value_or(0), otb, {1, int(mediaScale)}); };
        std::vector<Mp4EditLists::Edit> edits;
        int64_t at = 0, mediaEnd = -1;
        for (size_t tapIndex : track.taps) {
            const Tap& tap = taps_[tapIndex];
            const int64_t length = shownUpTo(tap) - tap.shownStart;
            if (!tap.placed || length <= 0) continue;
            // A segment starts where the one before stopped showing, unless
            // a gap of its own lies between them.
            if (tap.shownStart - at > toOutput(tap, tap.tolerance)) {
                edits.push_back({toMovie(tap.shownStart) - toMovie(at), -1});
                at = tap.shownStart;
            }
            const int64_t media = toMedia(tap.shownStart + tap.shift);
            const int64_t duration = toMovie(at + length) - toMovie(at);
            if (!edits.empty() && edits.back().mediaTime >= 0 && media == mediaEnd) {
                edits.back().duration += duration;
            } else {
                edits.push_back({duration, media});
            }
            mediaEnd = toMedia(tap.shownStart + length + tap.shift);
            at += length;
        }
        return edits;
    }

    bool earlier(const AVPacket& a, const AVPacket& b) const {
        return av_compare_ts(a.dts, output_->streams[a.stream_index]->time_base, b.dts,
                             output_->streams[b.stream_index]->time_base) < 0;
    }

    struct TimecodeSource {
        CompositionSegment segment;
        AVRational rate;
    };

    const Composition& composition_;
    OutputContainer container_;
    std::stop_token stop_;
    InputPool pool_;
    const std::function<void()>& afterEachPacket_;
    std::unique_ptr<FileSink> sink_;
    ff::OutputPtr output_;
    std::vector<OutTrack> outTracks_;
    std::vector<PlannedSegment> planned_;
    std::deque<Tap> taps_;
    std::deque<Reader> readers_;
    std::optional<TimecodeSource> timecodeSource_;
    // Sound whose first packets share one stamp, by file and stream.
    std::map<std::pair<std::string, int>, SoundPile> soundPiles_;
    int leftOutSubtitles_ = 0;
    MediaTime writtenLength_ = MediaTime::zero();
};

void refuseInputs(const Composition& composition, const fs::path& destination) {
    std::error_code ec;
    if (!fs::exists(destination, ec)) return;
    for (const auto& path : composition.inputPaths()) {
        if (fs::equivalent(destination, path, ec)) {
            throw DestinationIsInput("The destination " + destination.filename().string() +
                                     " is one of the files being exported.");
        }
    }
}

}  // namespace

std::vector<std::optional<StartKeyframe>> startKeyframes(const QString& path, int trackID,
                                                         const std::vector<MediaTime>& starts, std::stop_token stop) {
    std::vector<std::optional<StartKeyframe>> found(starts.size());
    const std::string file = QFile::encodeName(path).toStdString();
    ff::InputPtr in = ff::openInput(file, stop);
    throwIfCancelled(stop);
    const int index = in ? ff::streamIndexForTrackID(in.get(), trackID) : -1;
    if (index < 0) return found;
    ff::readMissingPresentationTimes(in.get());
    AVStream* st = in->streams[index];
    const int64_t offset = startOffset(in.get(), st);
    for (size_t i = 0; i < starts.size(); ++i) {
        try {
            const KeyframeAt k = startKeyframe(in.get(), index, ticks(starts[i], st->time_base) + offset,
                                               fs::path(file).filename().string(), stop);
            found[i] = StartKeyframe{timeOf(k.key - offset, st->time_base), k.onKey, k.hidden};
        } catch (const Failure&) {
            // No keyframe: the write itself reports that.
        }
    }
    return found;
}

Written write(const Composition& composition, const QString& destinationPath, OutputContainer container,
              std::stop_token stop, const std::function<void()>& afterEachPacket) {
    const fs::path destination(QFile::encodeName(destinationPath).toStdString());
    refuseInputs(composition, destination);
    // Named here, before the hidden temporary file could be named instead.
    fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        throw Failure("Could not write " + destination.filename().string() + ": the folder " + folder.string() +
                      " does not exist.");
    }
    Written written;
    try {
        FileReplacement::replace(destinationPath, [&](const QString& temporary) {
            Writer writer(composition, container, stop, afterEachPacket);
            writer.run(fs::path(QFile::encodeName(temporary).toStdString()));
            throwIfCancelled(stop);
            written.leftOutSubtitles = writer.leftOutSubtitles();
            written.seconds = writer.writtenLength().seconds();
        });
    } catch (const FileReplacement::Error& e) {
        throw Failure(e.what());
    }
    return written;
}

}  // namespace tessaly::PassthroughWriter
