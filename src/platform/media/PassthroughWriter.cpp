#include "platform/media/PassthroughWriter.h"

#include "platform/media/FFmpeg.h"
#include "platform/system/Cancellation.h"
#include "platform/system/SystemLog.h"

extern "C" {
#include <libavutil/timecode.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <random>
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
int64_t keyframeAtOrBefore(AVFormatContext* fmt, int index, int64_t ts, const std::stop_token& stop) {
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
        while (true) {
            throwIfCancelled(stop);
            int rc = av_read_frame(fmt, pkt.get());
            if (rc < 0) break;
            bool key = pkt->stream_index == index && (pkt->flags & AV_PKT_FLAG_KEY);
            int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            av_packet_unref(pkt.get());
            if (!key || pts == AV_NOPTS_VALUE) continue;
            if (pts <= ts) return pts;
            if (!earliest || pts < *earliest) earliest = pts;
            break;
        }
        if (target <= startOffset(fmt, st) - oneSecond) break;
        target -= oneSecond * (1 << attempt);
    }
    throwIfCancelled(stop);
    if (!earliest) throw Failure("No keyframe was found in a video segment.");
    return *earliest;
}

// A segment as the writer reads it: its source window in stream ticks and
// where that window lands on the output (output stream ticks).
struct Tap {
    int track = 0;
    int stream = 0;
    Kind kind = Kind::other;
    int64_t srcStart = 0, srcEnd = 0;
    int64_t tolerance = 0;
    int64_t frameTicks = 0;          // video: one frame in stream ticks
    int64_t reorderDelay = 0;        // video: frames a decode time runs ahead
    std::optional<int64_t> lastDts;  // the last source decode time taken
    int64_t outStart = 0, outEnd = 0;
    bool started = false;
    bool done = false;
    ff::PacketPtr held;  // the audio packet before the first one, kept as priming
};

struct OutTrack {
    Kind kind = Kind::other;
    AVStream* out = nullptr;
    AVRational srcTimeBase{1, 1};
    std::optional<int64_t> cursor;   // audio: where the next packet goes
    std::optional<int64_t> lastDts;
};

// A widened segment before the output's header fixes the time bases.
struct PlannedSegment {
    int track = 0;
    CompositionSegment segment;
    std::optional<int64_t> keyPts;  // video: the keyframe it starts from
};

// One window of one input: every segment of that file read in one pass.
struct Reader {
    std::string path;
    std::vector<Tap> taps;
    int64_t windowStartUs = 0;      // output time at which it starts, for ordering
    int64_t seekUs = 0;              // where to seek in the input
    ff::InputPtr input;
    bool opened = false;
    bool finished = false;
    std::deque<ff::PacketPtr> queue;  // packets ready for the output, output ticks
};

// The output file behind a large buffer: the muxer's default 32 KiB buffer
// costs one write call per video packet or so.
class FileSink {
public:
    static constexpr int kBufferSize = 4 << 20;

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
        }
        return size;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<FileSink*>(opaque);
        if (whence == AVSEEK_SIZE) {
            struct stat st {};
            return ::fstat(self->fd_, &st) == 0 ? st.st_size : AVERROR(errno);
        }
        off_t pos = ::lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
        return pos < 0 ? AVERROR(errno) : pos;
    }

    int fd_ = -1;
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
        writeHeader(file);
        buildReaders();
        copyPackets();
        int rc = av_write_trailer(output_.get());
        if (rc < 0) throw Failure("Could not finish the file: " + ff::errorText(rc));
        std::string error = sink_->close();
        if (!error.empty()) throw Failure("Could not write the file: " + error);
    }

private:
    ff::OutputPtr createOutput(const fs::path& file) {
        const char* name = container_ == OutputContainer::quickTime ? "mov" : "mp4";
        AVFormatContext* raw = nullptr;
        int rc = avformat_alloc_output_context2(&raw, nullptr, name, file.c_str());
        if (rc < 0 || !raw) throw Failure("Could not create the output: " + ff::errorText(rc));
        return ff::OutputPtr(raw);
    }

    // Adds the output streams and widens the video segments to keyframes.
    void plan() {
        const auto& tracks = composition_.tracks();
        std::map<MediaTime, MediaTime> boundaries;  // output start -> widening
        std::vector<PlannedSegment> planned;
        for (size_t t = 0; t < tracks.size(); ++t) {
            if (tracks[t].segments.empty()) continue;
            int outIndex = addStream(tracks[t]);
            if (outIndex < 0) continue;
            for (const auto& seg : tracks[t].segments) {
                PlannedSegment p{outIndex, seg, std::nullopt};
                if (outTracks_[outIndex].kind == Kind::video) {
                    ff::InputPtr in = pool_.acquire(seg.path);
                    int si = streamIndexOf(in.get(), seg);
                    AVStream* st = in->streams[si];
                    int64_t start = ticks(seg.source.start, st->time_base) + startOffset(in.get(), st);
                    int64_t tolerance = halfFrame(in.get(), st);
                    int64_t key = keyframeAtOrBefore(in.get(), si, start + tolerance, stop_);
                    p.keyPts = key;
                    MediaTime widen = seg.source.start - timeOf(key - startOffset(in.get(), st), st->time_base);
                    pool_.release(seg.path, std::move(in));
                    if (seg.outputStart > MediaTime::zero() && start - key > tolerance) {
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
    }

    // Creates the output stream of a composition track; -1 when the track
    // has no stream of its own (a timecode track or cover art).
    int addStream(const CompositionTrack& track) {
        const CompositionSegment& first = track.segments.front();
        ff::InputPtr in = pool_.acquire(first.path);
        int si = streamIndexOf(in.get(), first);
        AVStream* src = in->streams[si];
        const AVCodecParameters* par = src->codecpar;
        int result = -1;
        if (src->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            // cover art is not a track of the movie
        } else if (par->codec_id == AV_CODEC_ID_NONE && par->codec_tag == MKTAG('t', 'm', 'c', 'd')) {
            timecodeSource_ = {first, src->avg_frame_rate};
        } else if (par->codec_id == AV_CODEC_ID_NONE && par->codec_type == AVMEDIA_TYPE_DATA) {
            // Private data tracks of cameras and the like: FFmpeg can neither
            // name nor write them, so the movie goes without.
            SystemLog::info("Export", QStringLiteral("Leaving out data track %1 of %2, which cannot be copied")
                                          .arg(first.trackID)
                                          .arg(QString::fromStdString(fs::path(first.path).filename().string())));
        } else {
            result = copyStream(src, src->codecpar);
        }
        pool_.release(first.path, std::move(in));
        return result;
    }

    int copyStream(AVStream* src, const AVCodecParameters* par) {
        const AVOutputFormat* ofmt = output_->oformat;
        if (par->codec_id == AV_CODEC_ID_NONE || avformat_query_codec(ofmt, par->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
            throw UnsupportedStream(std::string("The container cannot hold a ") +
                                    (avcodec_get_name(par->codec_id)) + " stream.");
        }
        AVStream* out = avformat_new_stream(output_.get(), nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, par) < 0) throw Failure("Could not add a track.");
        // Keep the source's codec tag (hvc1 or hev1, ...) where the container accepts it.
        unsigned int tag = 0;
        if (!ofmt->codec_tag || av_codec_get_id(ofmt->codec_tag, par->codec_tag) == par->codec_id ||
            !av_codec_get_tag2(ofmt->codec_tag, par->codec_id, &tag)) {
            out->codecpar->codec_tag = par->codec_tag;
        } else {
            out->codecpar->codec_tag = 0;
        }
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
        Kind effective = par->codec_type == AVMEDIA_TYPE_VIDEO   ? Kind::video
                         : par->codec_type == AVMEDIA_TYPE_AUDIO ? Kind::audio
                                                                 : Kind::other;
        outTracks_.push_back({effective, out, src->time_base, std::nullopt, std::nullopt});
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
        int rc = avformat_write_header(output_.get(), &options);
        av_dict_free(&options);
        if (rc < 0) throw Failure("Could not start the file: " + ff::errorText(rc));
    }

    // The muxer writes the timecode track from the video track's "timecode"
    // tag; it must name the first frame written, not the source's first.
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
        // Segments of one file with the same output offset and touching
        // source windows are read in one pass.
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
        Reader* current = nullptr;
        MediaTime currentEnd, currentOffset;
        for (const auto& item : items) {
            const CompositionSegment& s = item.p->segment;
            if (!current || current->path != s.path || item.offset != currentOffset ||
                s.source.start > currentEnd) {
                readers_.emplace_back();
                current = &readers_.back();
                current->path = s.path;
                current->windowStartUs = ticks(s.outputStart, kMicroseconds);
                current->seekUs = INT64_MAX;
                currentOffset = item.offset;
                currentEnd = s.source.end();
            }
            currentEnd = maxTime(currentEnd, s.source.end());
            addTap(*current, *item.p);
        }
        std::sort(readers_.begin(), readers_.end(),
                  [](const Reader& a, const Reader& b) { return a.windowStartUs < b.windowStartUs; });
    }

    void addTap(Reader& reader, const PlannedSegment& p) {
        ff::InputPtr in = pool_.acquire(p.segment.path);
        int si = streamIndexOf(in.get(), p.segment);
        AVStream* st = in->streams[si];
        const OutTrack& track = outTracks_[p.track];
        Tap tap;
        tap.track = p.track;
        tap.stream = si;
        tap.kind = track.kind;
        int64_t offset = startOffset(in.get(), st);
        tap.srcStart = ticks(p.segment.source.start, st->time_base) + offset;
        tap.srcEnd = ticks(p.segment.source.end(), st->time_base) + offset;
        AVRational otb = track.out->time_base;
        tap.outStart = ticks(p.segment.outputStart, otb);
        tap.outEnd = ticks(p.segment.outputRange().end(), otb);
        if (track.kind == Kind::video && p.keyPts) {
            tap.tolerance = halfFrame(in.get(), st);
            tap.frameTicks = std::max<int64_t>(1, 2 * tap.tolerance);
            tap.reorderDelay = st->codecpar->video_delay;
            // Placed so that the requested start lands on the segment's output
            // start: frames from an earlier keyframe come before it.
            int64_t requested = ticks(p.segment.source.start, st->time_base) + offset;
            if (p.keyPts && std::llabs(requested - *p.keyPts) <= tap.tolerance) requested = *p.keyPts;
            tap.outStart -= av_rescale_q(requested - *p.keyPts, st->time_base, otb);
            tap.srcStart = *p.keyPts;
        }
        int64_t seekFrom = av_rescale_q(tap.srcStart - offset, st->time_base, kMicroseconds) +
                           (in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time);
        reader.seekUs = std::min(reader.seekUs, seekFrom - AV_TIME_BASE);
        reader.taps.push_back(std::move(tap));
        pool_.release(p.segment.path, std::move(in));
    }

    void open(Reader& r) {
        r.input = pool_.acquire(r.path);
        AVFormatContext* fmt = r.input.get();
        for (unsigned i = 0; i < fmt->nb_streams; ++i) fmt->streams[i]->discard = AVDISCARD_ALL;
        for (const auto& tap : r.taps) fmt->streams[tap.stream]->discard = AVDISCARD_DEFAULT;
        int64_t start = fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time;
        // A target before the start still lands on the first packet, priming included.
        if (av_seek_frame(fmt, -1, r.seekUs, AVSEEK_FLAG_BACKWARD) < 0) {
            av_seek_frame(fmt, -1, start, AVSEEK_FLAG_BACKWARD);
        }
        r.opened = true;
    }

    void finish(Reader& r) {
        r.finished = true;
        if (r.input) pool_.release(r.path, std::move(r.input));
    }

    // Reads until the reader has a packet ready or is finished.
    void fill(Reader& r) {
        ff::PacketPtr pkt = ff::makePacket();
        while (r.queue.empty() && !r.finished) {
            throwIfCancelled(stop_);
            int rc = av_read_frame(r.input.get(), pkt.get());
            if (rc == AVERROR_EOF) {
                finish(r);
                break;
            }
            throwIfCancelled(stop_);
            if (rc < 0) throw Failure("Could not read " + fs::path(r.path).filename().string() + ": " + ff::errorText(rc));
            bool anyOpen = false;
            for (auto& tap : r.taps) {
                if (!tap.done && tap.stream == pkt->stream_index) take(r, tap, pkt.get());
                anyOpen = anyOpen || !tap.done;
            }
            av_packet_unref(pkt.get());
            if (!anyOpen) finish(r);
        }
    }

    void take(Reader& r, Tap& tap, AVPacket* pkt) {
        if (tap.kind == Kind::audio) takeAudio(r, tap, pkt);
        else takeTimed(r, tap, pkt);
    }

    // Video and other timed tracks keep their own timing, shifted.
    void takeTimed(Reader& r, Tap& tap, AVPacket* pkt) {
        int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (pts == AV_NOPTS_VALUE) return;
        int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : missingDts(tap, pkt, pts);
        tap.lastDts = dts;
        bool key = pkt->flags & AV_PKT_FLAG_KEY;
        int64_t end = tap.srcEnd - tap.tolerance;
        if (!tap.started) {
            if (tap.kind == Kind::video && (!key || pts < tap.srcStart - tap.tolerance)) return;
            if (tap.kind == Kind::video) tap.started = true;
        }
        if (dts >= end || (tap.kind == Kind::video && key && pts >= end)) {
            tap.done = true;
            return;
        }
        // Leading pictures of an open GOP refer to the previous one.
        if (pts < tap.srcStart - tap.tolerance || pts >= end) return;
        tap.started = true;
        AVRational stb = r.input->streams[tap.stream]->time_base;
        AVRational otb = outTracks_[tap.track].out->time_base;
        int64_t outPts = tap.outStart + av_rescale_q(pts - tap.srcStart, stb, otb);
        int64_t outDts = tap.outStart + av_rescale_q(dts - tap.srcStart, stb, otb);
        emit(r, tap.track, pkt, outPts, outDts, av_rescale_q(pkt->duration, stb, otb));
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

    // Some demuxers (Matroska after a seek) leave the first decode times
    // unknown. Taking the presentation time would break their order when
    // frames are reordered, so count back by the reorder delay instead.
    static int64_t missingDts(const Tap& tap, const AVPacket* pkt, int64_t pts) {
        if (tap.lastDts) return *tap.lastDts + (pkt->duration > 0 ? pkt->duration : tap.frameTicks);
        return pts - tap.reorderDelay * tap.frameTicks;
    }

    // Audio is laid end to end: a packet goes where the previous one ended
    // unless its own place is more than half a packet later (a gap). A packet
    // is kept when its middle falls inside the segment.
    void takeAudio(Reader& r, Tap& tap, AVPacket* pkt) {
        OutTrack& track = outTracks_[tap.track];
        AVRational stb = r.input->streams[tap.stream]->time_base;
        AVRational otb = track.out->time_base;
        int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (pts == AV_NOPTS_VALUE) return;
        if (pts >= tap.srcEnd) {
            tap.done = true;
            return;
        }
        int64_t place = tap.outStart + av_rescale_q(pts - tap.srcStart, stb, otb);
        int64_t length = audioLength(r.input->streams[tap.stream], pkt, otb);
        if (!tap.started) {
            int64_t from = track.cursor ? std::max(*track.cursor, tap.outStart) : tap.outStart;
            if (2 * place + length < 2 * from) {
                if (!track.cursor && tap.outStart == 0) {
                    if (!tap.held) tap.held = ff::makePacket();
                    av_packet_unref(tap.held.get());
                    av_packet_ref(tap.held.get(), pkt);
                }
                return;
            }
            tap.started = true;
        }
        int64_t q = track.cursor && place - *track.cursor <= length / 2 ? *track.cursor : place;
        if (2 * q + length > 2 * tap.outEnd) {
            tap.done = true;
            return;
        }
        if (tap.held) {
            int64_t heldLength = av_rescale_q(tap.held->duration, stb, otb);
            if (q - heldLength < 0) emit(r, tap.track, tap.held.get(), q - heldLength, q - heldLength, heldLength);
            tap.held.reset();
        }
        emit(r, tap.track, pkt, q, q, length);
        track.cursor = q + length;
    }

    void emit(Reader& r, int trackIndex, AVPacket* src, int64_t pts, int64_t dts, int64_t duration) {
        OutTrack& track = outTracks_[trackIndex];
        ff::PacketPtr out = ff::makePacket();
        if (av_packet_ref(out.get(), src) < 0) throw Failure("Out of memory.");
        out->pts = pts;
        out->dts = dts;
        out->duration = duration;
        out->stream_index = track.out->index;
        out->pos = -1;
        r.queue.push_back(std::move(out));
    }

    // Decode times must rise strictly on every track, also where two
    // windows meet.
    void keepMonotonic(AVPacket* pkt) {
        OutTrack& track = *std::find_if(outTracks_.begin(), outTracks_.end(),
                                        [&](const OutTrack& t) { return t.out->index == pkt->stream_index; });
        if (track.lastDts && pkt->dts <= *track.lastDts) pkt->dts = *track.lastDts + 1;
        if (pkt->pts < pkt->dts) pkt->pts = pkt->dts;
        track.lastDts = pkt->dts;
    }

    // Merges the readers by output time, so the muxer receives the tracks
    // interleaved and nothing piles up in memory.
    void copyPackets() {
        std::vector<Reader*> live;
        for (auto& r : readers_) live.push_back(&r);
        while (!live.empty()) {
            throwIfCancelled(stop_);
            Reader* next = nullptr;
            for (Reader* r : live) {
                if (!next || before(*r, *next)) next = r;
            }
            if (!next->opened) {
                open(*next);
                fill(*next);
            } else {
                ff::PacketPtr pkt = std::move(next->queue.front());
                next->queue.pop_front();
                keepMonotonic(pkt.get());
                int rc = av_interleaved_write_frame(output_.get(), pkt.get());
                if (rc < 0) throw Failure("Could not write a packet: " + ff::errorText(rc));
                if (afterEachPacket_) afterEachPacket_();
                fill(*next);
            }
            if (next->opened && next->finished && next->queue.empty()) {
                live.erase(std::find(live.begin(), live.end(), next));
            }
        }
    }

    // Unopened readers open a second early, so they are ready when due.
    bool before(const Reader& a, const Reader& b) const {
        auto key = [this](const Reader& r) -> std::pair<int64_t, AVRational> {
            if (!r.opened || r.queue.empty()) return {r.windowStartUs - AV_TIME_BASE, kMicroseconds};
            const AVPacket* p = r.queue.front().get();
            return {p->dts, output_->streams[p->stream_index]->time_base};
        };
        auto [ta, ba] = key(a);
        auto [tb, bb] = key(b);
        return av_compare_ts(ta, ba, tb, bb) < 0;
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
    std::deque<Reader> readers_;
    std::optional<TimecodeSource> timecodeSource_;
};

fs::path temporaryPathBeside(const fs::path& destination) {
    std::random_device device;
    std::mt19937_64 random(device());
    fs::path folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        fs::path candidate = folder / ("." + destination.filename().string() + "." + suffix + ".part");
        std::error_code ec;
        if (!fs::exists(candidate, ec)) return candidate;
    }
    throw Failure("Could not choose a temporary file name.");
}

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

void write(const Composition& composition, const fs::path& destination, OutputContainer container,
           std::stop_token stop, const std::function<void()>& afterEachPacket) {
    refuseInputs(composition, destination);
    fs::path temporary = temporaryPathBeside(destination);
    try {
        {
            Writer writer(composition, container, stop, afterEachPacket);
            writer.run(temporary);
        }
        throwIfCancelled(stop);
        std::error_code ec;
        fs::rename(temporary, destination, ec);
        if (ec) throw Failure("Could not replace " + destination.filename().string() + ": " + ec.message());
    } catch (...) {
        std::error_code ec;
        fs::remove(temporary, ec);
        throw;
    }
}

}  // namespace tessaly::PassthroughWriter
