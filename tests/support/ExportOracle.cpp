/*
 * Judges an exported file by decoding it and its source and comparing what a viewer would see and
 * hear. `decode` turns a file into timed picture hashes, audio frames and error messages;
 * checkExport runs the picture, audio and length checks on them. The two sound checks instead lay
 * one channel out on a sample clock and search for the shift at which output and source match.
 * Ranges are laid end to end on the output, and each finding becomes a line in a Report. FFmpeg's
 * log is caught through one process-wide sink.
 */
#include "support/ExportOracle.h"

#include "platform/media/StartKeyframeRule.h"

#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <tuple>

namespace tessaly::oracle {

namespace {

namespace fs = std::filesystem;

// FFmpeg's own error messages while decoding, which the decoder does not
// always return as error codes ("could not find ref", "missing picture").
std::mutex gLogLock;
// The list now being filled, or null to drop messages. FFmpeg has a single log callback for the
// process, so there is a single sink, read and written under `gLogLock`.
std::vector<std::string>* gLogSink = nullptr;

// May be called from FFmpeg's own threads, so the line is formatted in a local buffer and the lock
// is held only to append it. Larger levels are less severe: warnings and below are left out.
void captureLog(void* avcl, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line(avcl, level, fmt, args, line, sizeof line, &prefix);
    std::scoped_lock hold(gLogLock);
    if (gLogSink) gLogSink->push_back(line);
}

// Collects FFmpeg's errors into `sink` for as long as it lives; the list must outlive it. Scopes
// do not nest, since the end of an inner one would also clear the outer one's sink.
struct LogScope {
    explicit LogScope(std::vector<std::string>* sink) {
        std::scoped_lock hold(gLogLock);
        gLogSink = sink;
        av_log_set_callback(captureLog);
    }
    // The callback is replaced first and the sink cleared after it; a call already under way then
    // finds either the live list or null, under the lock.
    ~LogScope() {
        av_log_set_callback(av_log_default_callback);
        std::scoped_lock hold(gLogLock);
        gLogSink = nullptr;
    }
};

// A shown frame: its time in seconds and a hash that stands for its content.
struct Picture {
    double time = 0;
    uint64_t hash = 0;
};

// One decoded audio frame, with start and length in seconds.
struct Sound {
    double start = 0;
    double length = 0;
    bool silent = false;
};

// What a file yields when decoded. `decode` returns the pictures sorted by time, and `errors`
// holds both FFmpeg's log lines and its own findings.
struct Decoded {
    std::vector<Picture> pictures;
    std::vector<std::vector<Sound>> audio;  // per audio stream
    double duration = 0;
    // Seconds a frame lasts; this value stays when no frame rate can be guessed.
    double frameLength = 1.0 / 30;
    double tick = 0;  // the picture's clock
    std::vector<std::string> errors;
};

}  // namespace

bool storesNoPresentationTimes(const AVFormatContext* in) { return std::string_view(in->iformat->name) == "avi"; }

// Tick at which the n-th picture in output order is shown, for files that store only decode times.
// Past the last known tick it counts on by one: with ticks 0, 1, 2, picture 4 gets 2 + (4 - 3 + 1)
// = 4. With no ticks the index itself serves.
int64_t shownTick(const std::vector<int64_t>& decodeTicks, size_t n) {
    if (decodeTicks.empty()) return int64_t(n);
    if (n < decodeTicks.size()) return decodeTicks[n];
    return decodeTicks.back() + int64_t(n - decodeTicks.size() + 1);
}

// Hashes pixel bytes in order, mixing in one at a time by xor and multiplication; the unsigned
// product wraps, which is well defined. Equal hashes are taken as equal pictures throughout the
// checks.
uint64_t pictureHash(const AVFrame* f) {
    uint64_t h = 1469598103934665603ull;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    for (int p = 0; p < 4 && f->data[p]; ++p) {
        // Chroma sizes are rounded up: with chroma halved, a picture 5 wide has chroma rows of 3,
        // so the last column is not lost.
        int w = p == 0 || !d ? f->width : AV_CEIL_RSHIFT(f->width, d->log2_chroma_w);
        int rows = p == 0 || !d ? f->height : AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
        // The step is the bytes from one sample to the next: a planar 10-bit format has 2, so a
        // row 1920 wide is 3840 bytes.
        int bytes = w * (d ? (d->comp[0].step > 0 ? d->comp[0].step : 1) : 1);
        for (int y = 0; y < rows; ++y) {
            // Rows are found by `linesize`, which may include padding. Only the picture's own
            // bytes are hashed, as padding can differ between equal pictures.
            const uint8_t* line = f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p];
            for (int x = 0; x < bytes; ++x) h = (h ^ line[x]) * 1099511628211ull;
        }
    }
    return h;
}

// One hash for each compressed packet in the order the demuxer returns them, without decoding, so
// two files can be compared for copied data. A file that cannot be opened gives an empty list.
std::vector<uint64_t> packetHashes(const fs::path& file) {
    std::vector<uint64_t> hashes;
    ff::InputPtr in = ff::openInput(file.string());
    if (!in) return hashes;
    ff::PacketPtr pkt = ff::makePacket();
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        uint64_t h = 1469598103934665603ull;
        for (int i = 0; i < pkt->size; ++i) h = (h ^ pkt->data[i]) * 1099511628211ull;
        hashes.push_back(h);
        av_packet_unref(pkt.get());
    }
    return hashes;
}

namespace {

// Silent means that no sample of any channel reaches 1e-4 of full scale. In 16 bits a peak of 3 (3
// / 32768 = 0.00009) is still silent and a peak of 4 (0.00012) is not.
bool isSilent(const AVFrame* f) {
    auto fmt = static_cast<AVSampleFormat>(f->format);
    int channels = f->ch_layout.nb_channels;
    bool planar = av_sample_fmt_is_planar(fmt);
    // Planar sound has a plane for each channel, interleaved sound a single longer one: 1024
    // stereo samples are two planes of 1024 values or one of 2048.
    int planes = planar ? channels : 1;
    int count = f->nb_samples * (planar ? 1 : channels);
    double peak = 0;
    for (int p = 0; p < planes; ++p) {
        for (int i = 0; i < count; ++i) {
            double v = 0;
            // Asking for the packed form lets one case serve both layouts of a sample type.
            switch (av_get_packed_sample_fmt(fmt)) {
            case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(f->extended_data[p])[i]; break;
            case AV_SAMPLE_FMT_DBL: v = reinterpret_cast<const double*>(f->extended_data[p])[i]; break;
            case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(f->extended_data[p])[i] / 32768.0; break;
            case AV_SAMPLE_FMT_S32: v = reinterpret_cast<const int32_t*>(f->extended_data[p])[i] / 2147483648.0; break;
            // A sample type not handled here counts as audible, so it cannot raise a report of
            // silence.
            default: return false;
            }
            peak = std::max(peak, std::abs(v));
        }
    }
    return peak < 1e-4;
}

std::string describe(double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", t);
    return buf;
}

// With `only`, the streams of that type alone are read, the others
// discarded, so that the demuxer hands over their packets in file order.
Decoded decode(const fs::path& file, bool fromFileStart, AVMediaType only = AVMEDIA_TYPE_UNKNOWN) {
    // The scope fills `result.errors`, so it follows the result and precedes the opening of the
    // file, whose log messages are wanted as well.
    Decoded result;
    LogScope scope(&result.errors);
    std::string error;
    ff::InputPtr in = ff::openInput(file.string(), {}, &error);
    if (!in) {
        result.errors.push_back("cannot open " + file.string() + ": " + error);
        return result;
    }
    // Subtracted from the stamps when times should count from the file's start: with a start time
    // of 1.4 s, a frame stamped 1.5 s is at 0.1 s. Otherwise stamps are used as they are.
    double offset = in->start_time == AV_NOPTS_VALUE || !fromFileStart ? 0 : in->start_time / double(AV_TIME_BASE);
    result.duration = in->duration == AV_NOPTS_VALUE ? 0 : in->duration / double(AV_TIME_BASE);
    std::vector<ff::CodecContextPtr> decoders(in->nb_streams);
    // Maps a stream to its place among the audio streams; -1 marks one that is not audio.
    std::vector<int> audioSlot(in->nb_streams, -1);
    int videoStream = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* st = in->streams[i];
        auto type = st->codecpar->codec_type;
        // Cover art is stored as a video stream with a single picture, and must not be taken for
        // the film.
        bool video = type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
        if (only != AVMEDIA_TYPE_UNKNOWN && type != only) {
            st->discard = AVDISCARD_ALL;
            // The stream's decoder stays null, which is how the loops below know to skip it.
            continue;
        } else if (video && videoStream < 0) {
            videoStream = static_cast<int>(i);
            AVRational rate = av_guess_frame_rate(in.get(), st, nullptr);
            if (rate.num > 0 && rate.den > 0) result.frameLength = av_q2d(av_inv_q(rate));
            result.tick = av_q2d(st->time_base);
        } else if (type == AVMEDIA_TYPE_AUDIO) {
            audioSlot[i] = static_cast<int>(result.audio.size());
            result.audio.emplace_back();
        } else {
            st->discard = AVDISCARD_ALL;
            continue;
        }
        decoders[i] = ff::openDecoder(st, 1);
        // Recorded as an error, but the other streams are still decoded, so one run reports as
        // much as it can.
        if (!decoders[i]) result.errors.push_back("no decoder for stream " + std::to_string(i));
    }
    ff::PacketPtr pkt = ff::makePacket();
    ff::FramePtr frame = ff::makeFrame();
    // Decode times of the picture's packets in file order, used at the end for files without
    // presentation times.
    std::vector<int64_t> videoDts;
    // Takes out the frames the decoder has ready. It returns when the decoder wants more input,
    // has ended or fails, and only a failure is recorded.
    auto drain = [&](unsigned index) {
        AVCodecContext* ctx = decoders[index].get();
        AVStream* st = in->streams[index];
        while (true) {
            int rc = avcodec_receive_frame(ctx, frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) {
                result.errors.push_back("decoding failed: " + ff::errorText(rc));
                return;
            }
            // A damaged frame is reported but still kept, so that later comparisons see what a
            // player would show.
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
                result.errors.push_back("a damaged frame at " + describe(frame->best_effort_timestamp * av_q2d(st->time_base)));
            }
            double t = frame->best_effort_timestamp * av_q2d(st->time_base) - offset;
            if (static_cast<int>(index) == videoStream) {
                result.pictures.push_back({t, pictureHash(frame.get())});
            } else {
                double length = frame->nb_samples / double(frame->sample_rate);
                result.audio[audioSlot[index]].push_back({t, length, isSilent(frame.get())});
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        unsigned index = pkt->stream_index;
        if (static_cast<int>(index) == videoStream) videoDts.push_back(pkt->dts);
        if (index < decoders.size() && decoders[index]) {
            int rc = avcodec_send_packet(decoders[index].get(), pkt.get());
            // A full decoder answers EAGAIN, which is no fault of the packet and is not reported;
            // draining after each packet keeps room for the next.
            if (rc < 0 && rc != AVERROR(EAGAIN)) result.errors.push_back("a packet was refused: " + ff::errorText(rc));
            drain(index);
        }
        av_packet_unref(pkt.get());
    }
    for (unsigned i = 0; i < decoders.size(); ++i) {
        if (!decoders[i]) continue;
        // An empty packet tells the decoder that the input has ended. Without it, frames held back
        // for reordering would be missing at the end.
        avcodec_send_packet(decoders[i].get(), nullptr);
        drain(i);
    }
    // Must run before the sort: `shownTick` goes by the order in which the decoder returned the
    // pictures, which is display order, and matches the n-th picture with the n-th decode time.
    if (videoStream >= 0 && storesNoPresentationTimes(in.get())) {
        const double tb = av_q2d(in->streams[videoStream]->time_base);
        for (size_t n = 0; n < result.pictures.size(); ++n)
            result.pictures[n].time = shownTick(videoDts, n) * tb - offset;
    }
    // The checks below search for the first picture at or after a time and so need them in order
    // of time.
    std::sort(result.pictures.begin(), result.pictures.end(),
              [](const Picture& a, const Picture& b) { return a.time < b.time; });
    return result;
}

// A source as decoded from its start, once for each state of its file: the
// tables of tests compare many outputs with one fixture.
const Decoded& decodedSource(const fs::path& file) {
    static std::mutex lock;
    static std::map<std::tuple<std::string, std::uintmax_t, fs::file_time_type>, Decoded> decoded;
    std::error_code ec;
    // Size and modification time are part of the key, so a fixture written anew under the same
    // path is decoded again. Errors go to `ec`, so a missing file does not throw here.
    auto key = std::make_tuple(file.string(), fs::file_size(file, ec), fs::last_write_time(file, ec));
    // Held while decoding, so a second caller for the same file waits for the result instead of
    // decoding it again. Entries are not removed and a map does not move them, so the returned
    // reference stays valid.
    std::scoped_lock hold(lock);
    auto found = decoded.find(key);
    // The picture and the sound each read alone: a recording cut inside an
    // MPEG-4 fragment holds whole frames of one track after the first lost
    // sample of the other, which a demuxer reading both by time stops at.
    if (found == decoded.end()) {
        Decoded both = decode(file, true, AVMEDIA_TYPE_VIDEO);
        Decoded sound = decode(file, true, AVMEDIA_TYPE_AUDIO);
        both.audio = std::move(sound.audio);
        both.errors.insert(both.errors.end(), sound.errors.begin(), sound.errors.end());
        found = decoded.emplace(key, std::move(both)).first;
    }
    return found->second;
}

// Compares each output frame with the source frame its place stands for, then counts the frames of
// each range. `maxFramesCut` is how many may be missing from a range; unless `repeatsAllowed`,
// shown source times must also keep rising.
void checkPictures(const Decoded& source, const Decoded& output, const std::vector<Range>& ranges, int maxFramesCut,
                   bool repeatsAllowed, Report& report) {
    if (source.pictures.empty()) return;
    // Seconds by which two stamps of the same moment may differ through rounding in different
    // clocks.
    const double near = 0.003;
    // A range before the source's picture starts, or after it ends, has none.
    const auto inRanges = [&](const Picture& p) {
        // A frame belongs to a range if any of the time it is on screen falls inside, even if it
        // began before the range did.
        return std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) { return p.time < r.end - near && p.time + source.frameLength > r.start; });
    };
    if (output.pictures.empty()) {
        if (std::any_of(source.pictures.begin(), source.pictures.end(), inRanges))
            report.problems.push_back("the output shows no picture");
        return;
    }
    // Where each range begins on the output: ranges 2 to 5 and 10 to 12 begin at 0 and 3, with a
    // total of 5.
    std::vector<double> starts;
    double total = 0;
    for (const auto& r : ranges) {
        starts.push_back(total);
        total += r.end - r.start;
    }
    // A range shows from its first frame: a start between two frames shows
    // the later one from the range's first instant. A frame a start's
    // rounding before it is at it: the marks' clock of 600 ticks and the
    // frame's own clock, as the writer counts it (StartKeyframeRule), to the
    // microsecond, never half a frame. A range from before the source's first
    // frame shows nothing until that frame's moment in it (a picture that
    // starts late).
    const double rounding =
        std::min(StartKeyframeRule::markRounding + source.tick / 2, source.frameLength / 2 - 1e-6) + 1e-6;
    // The source time shown at each range's start. At 30 frames a second a start at 1.020 gives
    // the frame at 1.033, since `rounding` is at most half a frame and 1.000 is further off. If no
    // frame follows, or the picture begins late, it is the start itself.
    std::vector<double> firstShown;
    for (const auto& r : ranges) {
        auto first = std::find_if(source.pictures.begin(), source.pictures.end(),
                                  [&](const Picture& p) { return p.time >= r.start - rounding; });
        const bool beforePicture = first == source.pictures.begin() && first->time > r.start + rounding;
        firstShown.push_back(first == source.pictures.end() || beforePicture ? r.start : first->time);
    }
    std::vector<int> shown(ranges.size(), 0);
    // It is carried across ranges, so ranges that overlap or step back in the source need
    // `repeatsAllowed`.
    std::optional<double> previousSource;  // the source time the previous frame showed
    for (const auto& p : output.pictures) {
        // A frame outside the output's length belongs to no range, so it is reported and left out
        // of the counts.
        if (p.time < -near || p.time >= total - near) {
            report.problems.push_back("a frame shows at " + describe(p.time) + ", outside the output's length");
            continue;
        }
        size_t r = 0;
        while (r + 1 < ranges.size() && p.time >= starts[r + 1] - near) ++r;
        // With ranges 2 to 5 and 10 to 12, a frame at 3.5 is in the second, 0.5 after its start,
        // and stands for 10.5 if that range's first frame is at 10.
        double wanted = firstShown[r] + (p.time - starts[r]);
        auto match = std::min_element(source.pictures.begin(), source.pictures.end(), [&](const Picture& a, const Picture& b) {
            return std::abs(a.time - wanted) < std::abs(b.time - wanted);
        });
        ++shown[r];
        ++report.framesChecked;
        if (!repeatsAllowed) {
            // The frame's own source time, by its picture, nearest the one
            // its place stands for.
            const Picture* own = nullptr;
            // A still scene has many frames with the same hash; taking the nearest keeps them from
            // looking like jumps in time.
            for (const auto& q : source.pictures)
                if (q.hash == p.hash && (!own || std::abs(q.time - wanted) < std::abs(own->time - wanted))) own = &q;
            if (own && previousSource && own->time <= *previousSource + near) {
                report.problems.push_back("the frame at " + describe(p.time) + " shows source time " +
                                          describe(own->time) + " again or earlier, after " + describe(*previousSource));
            }
            // A picture found nowhere in the source leaves the last known time standing, so the
            // next known frame is still compared with it.
            if (own) previousSource = own->time;
        }
        // No source frame near the wanted time is a fault of timing, a frame there with another
        // hash one of content; the two are reported differently.
        if (std::abs(match->time - wanted) > near) {
            report.problems.push_back("the frame at " + describe(p.time) + " stands for source time " + describe(wanted) +
                                      ", where the source has no frame");
        } else if (match->hash != p.hash) {
            // Only for the message: naming the source frame that was shown instead tells a shifted
            // picture from a damaged one.
            auto same = std::find_if(source.pictures.begin(), source.pictures.end(),
                                     [&](const Picture& q) { return q.hash == p.hash; });
            report.problems.push_back("the frame at " + describe(p.time) + " differs from the source frame at " +
                                      describe(match->time) +
                                      (same == source.pictures.end() ? std::string(" and from every other one")
                                                                     : ": it is the one at " + describe(same->time)));
        }
    }
    for (size_t r = 0; r < ranges.size(); ++r) {
        int expected = 0;
        // Each comparison adds 0 or 1. The start uses the same `rounding` as `firstShown`, so both
        // agree on a range's first frame.
        for (const auto& p : source.pictures) expected += p.time >= ranges[r].start - rounding && p.time < ranges[r].end - near;
        // An end off a keyframe is cut at the last frame that decodes on its
        // own: at most one group of B-frames short.
        if (shown[r] > expected + 1 || shown[r] < expected - maxFramesCut) {
            report.problems.push_back("range " + std::to_string(r) + " shows " + std::to_string(shown[r]) +
                                      " frames; the source has " + std::to_string(expected));
        }
    }
}

using Stretches = std::vector<std::pair<double, double>>;

// Where a track is heard: its frames joined wherever less than `slack`
// lies between them.
Stretches heard(const std::vector<Sound>& sounds, double slack) {
    // Sorted in a copy, since joining looks only at the last stretch. With a slack of 0.005,
    // frames at 0 to 0.020, 0.021 to 0.041 and 0.5 to 0.52 give two stretches, 0 to 0.041 and 0.5
    // to 0.52.
    std::vector<Sound> sorted = sounds;
    std::sort(sorted.begin(), sorted.end(), [](const Sound& a, const Sound& b) { return a.start < b.start; });
    Stretches stretches;
    for (const auto& s : sorted) {
        if (!stretches.empty() && s.start - stretches.back().second <= slack)
            stretches.back().second = std::max(stretches.back().second, s.start + s.length);
        else
            stretches.push_back({s.start, s.start + s.length});
    }
    return stretches;
}

// Where the output should be heard: what the source's track is heard of
// each range, at the range's place on the output; the whole output where
// the source has no such track.
Stretches expectedHearing(const std::vector<Sound>* source, const std::vector<Range>& ranges, double slack) {
    // If the source is heard from 1 to 4 and the ranges are 0 to 2 and 3 to 6, the output should
    // be heard from 1 to 2 and, as the second range is placed at 2, from 2 to 3.
    Stretches expected;
    double at = 0;
    const Stretches sourceHeard = source ? heard(*source, slack) : Stretches{};
    for (const auto& r : ranges) {
        // Without a source track the range itself counts as heard, so an added track has to fill
        // the whole output.
        const Stretches own = source ? sourceHeard : Stretches{{r.start, r.end}};
        for (const auto& [from, to] : own) {
            const double lo = std::max(from, r.start), hi = std::min(to, r.end);
            if (hi > lo) expected.push_back({at + lo - r.start, at + hi - r.start});
        }
        at += r.end - r.start;
    }
    return expected;
}

// Pairs tracks by index and looks for late starts, early ends, gaps and silence, each reported
// only where the source has something to hear at that place.
void checkAudio(const Decoded& source, const Decoded& output, const std::vector<Range>& ranges, Report& report) {
    double total = 0;
    for (const auto& r : ranges) total += r.end - r.start;
    for (size_t a = 0; a < output.audio.size(); ++a) {
        const auto& sounds = output.audio[a];
        std::string track = "audio track " + std::to_string(a);
        if (sounds.empty()) {
            report.problems.push_back(track + " is empty");
            continue;
        }
        // The longest frame plus 2 ms is the slack: sound is cut at whole packets, so a hole of up
        // to one packet can be a mere result of the cut.
        double packet = 0;
        for (const auto& s : sounds) packet = std::max(packet, s.length);
        const double slack = packet + 0.002;
        const std::vector<Sound>* own = a < source.audio.size() ? &source.audio[a] : nullptr;
        const Stretches expected = expectedHearing(own, ranges, slack);
        // Silence is a fault only where the source is heard (noise), not
        // where it is silent itself.
        std::vector<Sound> loud;
        if (own) std::copy_if(own->begin(), own->end(), std::back_inserter(loud), [](const Sound& s) { return !s.silent; });
        const Stretches loudPlaces = expectedHearing(own ? &loud : nullptr, ranges, slack);
        // Unheard from `from` to `to` where the source is heard.
        auto missed = [&](double from, double to) {
            // A hole counts only by its overlap with one expected stretch. If sound is expected
            // from 1.0 on and the track starts at 1.01, the overlap is 0.01 s and within a slack
            // of 0.023.
            for (const auto& [lo, hi] : expected)
                if (std::min(hi, to) - std::max(lo, from) > slack) return true;
            return false;
        };
        if (missed(0, sounds.front().start)) report.problems.push_back(track + " starts late, at " + describe(sounds.front().start));
        double end = sounds.back().start + sounds.back().length;
        if (missed(end, total)) report.problems.push_back(track + " ends early, at " + describe(end));
        // `heard` is the end of the sound so far. `silentSince` is the start of the current silent
        // run, or -1 outside one.
        double heard = sounds.front().start, silentSince = -1;
        for (const auto& s : sounds) {
            if (s.start - heard > slack && missed(heard, s.start)) {
                report.problems.push_back(track + " has a gap from " + describe(heard) + " to " + describe(s.start));
            }
            // The maximum keeps a short frame inside an earlier one from moving the end back.
            heard = std::max(heard, s.start + s.length);
            if (s.silent && silentSince < 0) silentSince = s.start;
            if (!s.silent) silentSince = -1;
            // Measures the silent run so far against the places where the source is loud. The
            // result has meaning only during a run, which the condition below checks first.
            const bool loudThere = std::any_of(loudPlaces.begin(), loudPlaces.end(), [&](const auto& place) {
                return std::min(place.second, s.start + s.length) - std::max(place.first, silentSince) > slack;
            });
            if (silentSince >= 0 && s.start + s.length - silentSince > slack && loudThere) {
                report.problems.push_back(track + " is silent from " + describe(silentSince));
                // Far beyond any time in the file, it makes the following lengths negative, so one
                // silence is reported once. The next audible frame sets it back to -1.
                silentSince = 1e9;
            }
        }
    }
}

// One channel of a file's first audio track on a sample clock from time 0.
struct SoundTrack {
    int rate = 0;
    int packet = 0;  // the longest decoded frame, samples
    int tick = 0;    // the container's clock tick, samples (rounded up): where its stamps put the sound
    // Index divided by `rate` is the time in seconds; stretches without a frame stay zero.
    std::vector<float> samples;
};

// Reads the first channel alone. In interleaved sound its samples lie `nb_channels` apart, in
// planar sound next to each other. An unhandled sample type reads as silence.
float sampleAt(const AVFrame* f, int i) {
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const int step = av_sample_fmt_is_planar(fmt) ? 1 : f->ch_layout.nb_channels;
    const uint8_t* data = f->extended_data[0];
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(data)[i * step];
    case AV_SAMPLE_FMT_DBL: return float(reinterpret_cast<const double*>(data)[i * step]);
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(data)[i * step] / 32768.0f;
    case AV_SAMPLE_FMT_S32: return float(reinterpret_cast<const int32_t*>(data)[i * step] / 2147483648.0);
    default: return 0;
    }
}

// `endToEnd`: each frame starts where the one before ended unless stamped
// more than half a frame later; otherwise every frame goes where it is stamped.
SoundTrack decodeSound(const fs::path& file, bool fromFileStart, bool endToEnd, std::vector<std::string>& errors) {
    SoundTrack track;
    ff::InputPtr in = ff::openInput(file.string());
    // A file that did not open and one without sound both end as -1 and share the error below.
    const int index = in ? av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
    if (index < 0) {
        errors.push_back("no sound in " + file.filename().string());
        return track;
    }
    AVStream* st = in->streams[index];
    ff::CodecContextPtr decoder = ff::openDecoder(st, 1);
    if (!decoder) {
        errors.push_back("no sound decoder for " + file.filename().string());
        return track;
    }
    // A clock of 1/1000 s at 44100 Hz has ticks of 44.1 samples, so 45. The small subtraction
    // keeps a tick of exactly one sample from becoming 2 through rounding error.
    track.tick = static_cast<int>(std::ceil(st->codecpar->sample_rate * av_q2d(st->time_base) - 1e-9));
    const double offset = in->start_time == AV_NOPTS_VALUE || !fromFileStart ? 0 : in->start_time / double(AV_TIME_BASE);
    // The end of the previous frame in seconds, empty before the first; a frame without a stamp is
    // put there.
    std::optional<double> cursor;
    ff::PacketPtr pkt = ff::makePacket();
    ff::FramePtr frame = ff::makeFrame();
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            track.rate = frame->sample_rate;
            track.packet = std::max(track.packet, frame->nb_samples);
            const double length = frame->nb_samples / double(frame->sample_rate);
            double t = frame->best_effort_timestamp == AV_NOPTS_VALUE
                           ? cursor.value_or(0)
                           : frame->best_effort_timestamp * av_q2d(st->time_base) - offset;
            // A frame of 1024 samples at 48000 Hz lasts 21.3 ms, so a stamp up to 10.7 ms after
            // the previous end, or before it, is moved to that end. This hides the jitter of
            // coarse clocks but keeps real gaps.
            if (endToEnd && cursor && t <= *cursor + length / 2) t = *cursor;
            cursor = t + length;
            const int64_t first = std::llround(t * frame->sample_rate);
            // Growing fills with zeros, so a gap between frames becomes silence of the right
            // length.
            if (first + frame->nb_samples > int64_t(track.samples.size())) track.samples.resize(first + frame->nb_samples);
            for (int i = 0; i < frame->nb_samples; ++i) {
                // Samples stamped before time 0 have no place on the clock and are dropped.
                if (first + i >= 0) track.samples[first + i] = sampleAt(frame.get(), i);
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == index) {
            avcodec_send_packet(decoder.get(), pkt.get());
            drain();
        }
        av_packet_unref(pkt.get());
    }
    // Ends the input, so that the drain after it gets the frames the decoder still holds.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return track;
}

// The shift, in samples within +-`reach`, at which the source best matches
// `length` output samples from `at`, with the match's strength (1 = the same).
std::pair<int64_t, double> bestMatch(const SoundTrack& out, int64_t at, const SoundTrack& src, int64_t expected,
                                     int64_t length, int64_t reach) {
    // The caller must make sure that `at + length` lies within the output's samples, as no check
    // is made here.
    double outEnergy = 0;
    for (int64_t i = 0; i < length; ++i) outEnergy += double(out.samples[at + i]) * out.samples[at + i];
    // Starting at strength 0 means that only a positive match is taken; if there is none, the
    // result is shift 0 with strength 0.
    std::pair<int64_t, double> best{0, 0};
    for (int64_t d = -reach; d <= reach; ++d) {
        const int64_t from = expected + d;
        // Shifts that would read outside the source are passed over, so fewer are tried near its
        // ends.
        if (from < 0 || from + length > int64_t(src.samples.size())) continue;
        double dot = 0, energy = 0;
        for (int64_t i = 0; i < length; ++i) {
            dot += double(out.samples[at + i]) * src.samples[from + i];
            energy += double(src.samples[from + i]) * src.samples[from + i];
        }
        // Dividing by both energies makes the strength independent of volume: the same sound at
        // half the level still gives 1. Silence on either side gives 0 instead of a division by
        // zero.
        const double strength = energy > 0 && outEnergy > 0 ? dot / std::sqrt(energy * outEnergy) : 0;
        if (strength > best.second) best = {d, strength};
    }
    return best;
}

}  // namespace

// Checks that the output's sound at up to three points of each range is the source's sound from
// the matching time. A negative `maxSamples` allows a shift of one whole source packet.
Report checkSoundPlacement(const fs::path& source, const std::vector<Range>& ranges, const fs::path& output,
                           int maxSamples) {
    Report report;
    std::vector<std::string> errors;
    // The source is joined end to end to smooth its stamps; the output is laid out as stamped,
    // because its stamps are what is being tested.
    const SoundTrack src = decodeSound(source, true, true, errors);
    const SoundTrack out = decodeSound(output, false, false, errors);
    for (const auto& e : errors) report.problems.push_back(e);
    // After a decoding error the rates may be 0 and the samples empty, so nothing below could be
    // compared.
    if (!report.ok()) return report;
    // The search goes half a second either way, so a badly placed sound is still found and its
    // real source time can be reported.
    const int64_t window = 1024, reach = src.rate / 2;
    double outStart = 0;
    for (const auto& r : ranges) {
        const double length = r.end - r.start;
        // Away from the joins, where the first frame decoded after a cut differs.
        for (double into : {0.15, length / 2, length - 0.15}) {
            // A range of 0.22 s is tested only in its middle, at 0.11, as 0.15 and 0.07 are too
            // near an edge. A range shorter than 0.2 s has no point left and is not tested.
            if (into < 0.1 || into > length - 0.1) continue;
            const int64_t at = std::llround((outStart + into) * out.rate);
            const std::string where = "the sound at " + describe(outStart + into) + " of the output";
            if (at + window > int64_t(out.samples.size())) {
                report.problems.push_back(where + " is missing");
                continue;
            }
            const auto [shift, strength] =
                bestMatch(out, at, src, std::llround((r.start + into) * src.rate), window, reach);
            if (strength < 0.6) {
                report.problems.push_back(where + " is not the source's sound near " + describe(r.start + into));
            } else if (std::llabs(shift) > (maxSamples < 0 ? src.packet : std::max(maxSamples, src.tick))) {
                // The accepted shift is not finer than the source clock's tick, since its stamps
                // place the sound no more exactly than that. A positive shift means that the
                // output plays sound from later in the source.
                report.problems.push_back(where + " is the source's at " +
                                          describe(r.start + into + double(shift) / src.rate) + ", not at " +
                                          describe(r.start + into));
            }
        }
        outStart += length;
    }
    return report;
}

// Measures the sound against the picture actually shown rather than against the requested range,
// so a picture and sound that moved together pass here.
Report checkSoundAgainstPicture(const fs::path& source, const std::vector<Range>& ranges, const fs::path& output,
                                int maxSamples) {
    Report report;
    const Decoded& srcPictures = decodedSource(source);
    const Decoded outPictures = decode(output, false);
    std::vector<std::string> errors;
    const SoundTrack src = decodeSound(source, true, true, errors);
    const SoundTrack out = decodeSound(output, false, false, errors);
    for (const auto& e : errors) report.problems.push_back(e);
    if (outPictures.pictures.empty()) report.problems.push_back("the output shows no picture");
    if (!report.ok()) return report;
    // Measured 0.25 s into each range, away from the join. The search covers a twentieth of a
    // second either way, so a larger shift shows as a weak match.
    const double into = 0.25, near = 0.003;
    const int64_t window = 2048, reach = src.rate / 20;
    double outStart = 0;
    for (const auto& r : ranges) {
        const std::string which = "the range from " + describe(r.start) + ": ";
        auto first = std::find_if(outPictures.pictures.begin(), outPictures.pictures.end(),
                                  [&](const Picture& p) { return p.time >= outStart - near; });
        // The source frame with the same picture as the range's first output frame; among equal
        // pictures the one nearest the range's start is taken.
        const Picture* own = nullptr;
        if (first != outPictures.pictures.end()) {
            for (const auto& q : srcPictures.pictures)
                if (q.hash == first->hash && (!own || std::abs(q.time - r.start) < std::abs(own->time - r.start))) own = &q;
        }
        const int64_t at = std::llround((outStart + into) * out.rate);
        if (!own) {
            report.problems.push_back(which + "its first frame is no frame of the source");
        } else if (at + window > int64_t(out.samples.size())) {
            report.problems.push_back(which + "the output's sound is missing at " + describe(outStart + into));
        } else {
            // The source time the picture puts at the range's output start.
            const double origin = own->time - (first->time - outStart);
            // If a range begins at 3.00 on the output and its first picture, at 3.01, is the
            // source's frame at 10.033, the origin is 10.023, and the sound at 3.25 is sought at
            // 10.273.
            const auto [shift, strength] =
                bestMatch(out, at, src, std::llround((origin + into) * src.rate), window, reach);
            if (strength < 0.6) {
                report.problems.push_back(which + "the output's sound at " + describe(outStart + into) +
                                          " is not the source's near " + describe(origin + into));
            } else if (std::llabs(shift) > std::max<int64_t>(outStart > 0 ? src.packet / 2 : maxSamples, src.tick)) {
                // The first range is held to `maxSamples`. Later ones may be off by half a source
                // packet, because sound is joined at whole packets. Neither limit is finer than
                // one clock tick.
                report.problems.push_back(which + "the sound moved " + std::to_string(shift) + " samples (" +
                                          std::to_string(1000.0 * shift / src.rate) + " ms) against the picture");
            }
        }
        outStart += r.end - r.start;
    }
    return report;
}

// One indented line for each problem, ready for a test's failure message; empty when there are
// none.
std::string Report::text() const {
    std::ostringstream out;
    for (const auto& p : problems) out << "  " << p << "\n";
    return out.str();
}

// Decoding errors of either file count as problems, but do not stop the picture, sound and length
// checks that follow.
Report checkExport(const fs::path& source, const std::vector<Range>& ranges, const fs::path& output,
                   int maxFramesCut, bool repeatsAllowed) {
    Report report;
    // Source ranges count from the file's start, as everywhere in the
    // program; the output's edit lists place its frames themselves.
    const Decoded& src = decodedSource(source);
    Decoded out = decode(output, false);
    for (const auto& e : src.errors) report.problems.push_back("decoding the source: " + e);
    for (const auto& e : out.errors) report.problems.push_back("decoding the output: " + e);
    double total = 0;
    for (const auto& r : ranges) total += r.end - r.start;
    checkPictures(src, out, ranges, maxFramesCut, repeatsAllowed, report);
    checkAudio(src, out, ranges, report);
    // Audio is cut at whole packets, by their middle: half a packet over at most.
    double halfPacket = 0;
    for (const auto& track : out.audio) {
        for (const auto& s : track) halfPacket = std::max(halfPacket, s.length / 2);
    }
    report.outputSeconds = out.duration;
    // A frame at 30 per second lasts 33.3 ms and half a packet of 1024 samples at 48000 Hz 10.7
    // ms, so the length may be off by 35.3 ms. Without a picture in the source only the half
    // packet counts.
    double tolerance = std::max(src.pictures.empty() ? 0.0 : src.frameLength, halfPacket) + 0.002;
    if (std::abs(out.duration - total) > tolerance) {
        report.problems.push_back("the output lasts " + describe(out.duration) + "; the ranges add up to " + describe(total));
    }
    return report;
}

}  // namespace tessaly::oracle
