#include "platform/media/passthrough/PacketReader.h"

#include "platform/media/AviIndex.h"
#include "platform/system/Cancellation.h"

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace tessaly::passthrough {

namespace {

// Whether the whole frame shows before the segment's end. A frame cut
// short would show for a moment only, and players that count frames on
// a fixed clock take two frames that close for one.
bool fitsBeforeEnd(const Tap& tap, const AVPacket* pkt) {
    int64_t length = pkt->duration > 0 ? pkt->duration : tap.frameTicks;
    return ptsOf(pkt) + length <= tap.srcEnd + tap.tolerance / 4;
}

// Some demuxers (Matroska after a seek) leave the first decode times
// unknown. Taking the presentation time would break their order when
// frames are reordered, so count back by the reorder delay instead.
int64_t missingDts(const Tap& tap, const AVPacket* pkt, int64_t pts) {
    if (tap.lastDts) return *tap.lastDts + (pkt->duration > 0 ? pkt->duration : tap.frameTicks);
    return pts - tap.reorderDelay * tap.frameTicks;
}

// A packet's length on the output. A millisecond clock (Matroska) rounds
// an AAC frame of 1024 samples to 23 ms; laid end to end, those errors
// would add up, so a fixed frame size wins where it agrees with the clock.
int64_t audioLength(const AVStream* st, const AVPacket* pkt, AVRational otb) {
    const AVCodecParameters* par = st->codecpar;
    int64_t byClock = av_rescale_q(pkt->duration, st->time_base, otb);
    if (par->frame_size <= 0 || par->sample_rate <= 0 || st->time_base.den >= par->sample_rate) return byClock;
    AVRational sampleTime{1, par->sample_rate};
    int64_t frameInStream = av_rescale_q(par->frame_size, sampleTime, st->time_base);
    if (std::llabs(frameInStream - pkt->duration) > 1) return byClock;
    return av_rescale_q(par->frame_size, sampleTime, otb);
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

}  // namespace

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
    for (int read = 0; read < 100000 && ff::readFrame(fmt, pkt.get()) >= 0; av_packet_unref(pkt.get())) {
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

namespace {

// Whether a stream read from `pts` on is read from early enough for a
// window that needs it from `from` (stream ticks): its first packet, or one
// that ends by then.
bool readsFromBefore(const AVStream* st, int64_t pts, int64_t length, int64_t from) {
    const bool first = st->start_time != AV_NOPTS_VALUE && pts <= st->start_time;
    return first || pts + length <= from;
}

// A target before the start still lands on the first packet, priming included.
void seekTo(AVFormatContext* fmt, int64_t us) {
    if (av_seek_frame(fmt, -1, us, AVSEEK_FLAG_BACKWARD) < 0) {
        av_seek_frame(fmt, -1, fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time, AVSEEK_FLAG_BACKWARD);
    }
}

}  // namespace

// A seek lands on a keyframe of the picture (in Matroska, on its cue
// point), and a muxer may store the sound of the next moments before it
// (an audio preload of a second or more). The read starts earlier, a
// second and then twice as far each time, until every track's first
// packet is one its windows need; what lies ahead of the file's first cue
// point no seek reaches, and a new input reads it from the first packet.
void PacketReader::open(Reader& r) {
    r.input = pool_.acquire(r.path);
    select(r);
    const int64_t start = r.input->start_time == AV_NOPTS_VALUE ? 0 : r.input->start_time;
    int64_t target = r.seekUs;
    for (int64_t back = AV_TIME_BASE;; back *= 2) {
        seekTo(r.input.get(), target);
        if (startsEarlyEnough(r)) {
            seekTo(r.input.get(), target);
            break;
        }
        if (target < start) {
            pool_.release(r.path, std::move(r.input));
            r.input = pool_.openAnew(r.path);
            select(r);
            break;
        }
        target -= back;
    }
    stampVideo(r);
    r.opened = true;
}

// Video whose file stores no presentation times gets them from the order
// of its pictures, read from where the reader starts.
void PacketReader::stampVideo(Reader& r) {
    r.stamps.reset();
    for (size_t t : r.taps) {
        const Tap& tap = taps_[t];
        if (tap.kind != Kind::video) continue;
        std::unique_ptr<PresentationStamps> stamps = stampsFor(r.input.get(), tap.source, fileName(r.path));
        if (!stamps || (r.stamps && r.stamps->streamIndex() == stamps->streamIndex())) continue;
        if (r.stamps) throw unknownOrder(fileName(r.path), "it holds two such video tracks");
        r.stamps = std::move(stamps);
    }
}

int PacketReader::read(Reader& r, AVPacket* pkt) {
    const int rc = readWithStamps(r.input.get(), r.stamps.get(), pkt);
    if (r.stamps && r.stamps->failed()) throw unknownOrder(fileName(r.path), r.stamps->problem());
    return rc;
}

// Reads only the streams of the reader's windows.
void PacketReader::select(Reader& r) {
    AVFormatContext* fmt = r.input.get();
    for (unsigned i = 0; i < fmt->nb_streams; ++i) fmt->streams[i]->discard = AVDISCARD_ALL;
    for (size_t t : r.taps) {
        fmt->streams[taps_[t].stream]->discard = AVDISCARD_DEFAULT;
        // Another borrowed input of the same file has the same streams.
        taps_[t].source = fmt->streams[taps_[t].stream];
    }
}

// Whether the packets read from here on start, on every picture and sound
// track of the reader, early enough for its windows: each track's first
// packet is the stream's first, or a keyframe at or before the earliest
// one a window is decoded from, or sound that ends by the earliest start.
// Reads until each track has shown a packet or the windows are passed. A
// track that shows nothing by then may hold its packets for the windows
// before here (stored ahead of the picture, or before a stretch the track
// leaves empty): it starts early enough only once the read reaches a
// packet of it before the windows.
bool PacketReader::startsEarlyEnough(const Reader& r) {
    AVFormatContext* fmt = r.input.get();
    std::map<int, int64_t> need;  // stream -> stream ticks
    int64_t endUs = INT64_MIN;
    for (size_t t : r.taps) {
        const Tap& tap = taps_[t];
        endUs = std::max(endUs, av_rescale_q(tap.srcEnd, tap.source->time_base, kMicroseconds));
        if (tap.kind == Kind::other) continue;
        const int64_t from = tap.kind == Kind::video ? std::min(tap.key, tap.srcStart) : tap.srcStart;
        auto [it, added] = need.emplace(tap.stream, from);
        if (!added) it->second = std::min(it->second, from);
    }
    ff::PacketPtr pkt = ff::makePacket();
    while (!need.empty() && ff::readFrame(fmt, pkt.get()) >= 0) {
        throwIfCancelled(stop_);
        const AVStream* st = fmt->streams[pkt->stream_index];
        const int64_t pts = ptsOf(pkt.get());
        const int64_t length = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? std::max<int64_t>(pkt->duration, 0) : 0;
        const auto it = need.find(pkt->stream_index);
        av_packet_unref(pkt.get());
        if (pts == AV_NOPTS_VALUE) continue;
        if (it != need.end()) {
            if (!readsFromBefore(st, pts, length, it->second)) return false;
            need.erase(it);
        }
        if (av_rescale_q(pts, st->time_base, kMicroseconds) > endUs) break;
    }
    return need.empty();
}

void PacketReader::fill(Tap& target) {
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
void PacketReader::drain(Reader& r) {
    if (!r.opened || r.finished) return;
    constexpr int64_t kDrainBytes = 16 << 20;
    int64_t read = 0;
    ff::PacketPtr pkt = ff::makePacket();
    while (!done(r) && read < kDrainBytes && readOne(r, pkt.get(), &read)) {
    }
    releaseIfDone(r);
}

bool PacketReader::done(const Reader& r) const {
    return std::all_of(r.taps.begin(), r.taps.end(), [this](size_t t) { return taps_[t].complete; });
}

void PacketReader::releaseIfDone(Reader& r) {
    if (!r.opened || r.finished || !done(r)) return;
    r.finished = true;
    pool_.release(r.path, std::move(r.input));
}

// Reads one packet and hands it to the reader's windows; false at the
// end of the file.
bool PacketReader::readOne(Reader& r, AVPacket* pkt, int64_t* bytes) {
    throwIfCancelled(stop_);
    int rc = read(r, pkt);
    throwIfCancelled(stop_);
    if (rc == AVERROR_EOF) {
        reachedEndOfFile(r);
        return false;
    }
    if (rc < 0) throw Failure("Could not read " + fileName(r.path) + ": the file is damaged or incomplete (" + ff::errorText(rc) + ").");
    if (pkt->flags & AV_PKT_FLAG_CORRUPT) {
        readCutTail(r, pkt, bytes);
        return false;
    }
    hand(r, pkt, bytes);
    return true;
}

// From a packet cut short to the end of the file, where a recording
// stopped while it was written: the file ends there, and the end of the
// file's check below refuses a window it leaves short. Matroska's and
// MPEG-4's demuxers hand over the packet cut short as the last; a
// transport stream's hands over each frame of a packet cut short, all
// flagged so, and then the last packet of each stream. Such a frame with
// a later packet of its track after it is whole: the demuxer split it off
// where it ended. More after them is damage inside the file.
void PacketReader::readCutTail(Reader& r, AVPacket* first, int64_t* bytes) {
    constexpr size_t kLongestCutTail = 256;
    const bool transport = std::string_view(r.input->iformat->name) == "mpegts";
    std::vector<ff::PacketPtr> tail;
    tail.push_back(copyOf(first));
    av_packet_unref(first);
    unsigned unflagged = 0;
    for (;;) {
        ff::PacketPtr next = ff::makePacket();
        const int rc = read(r, next.get());
        throwIfCancelled(stop_);
        if (rc == AVERROR_EOF) break;
        const bool cut = rc >= 0 && (next->flags & AV_PKT_FLAG_CORRUPT);
        if (!transport || rc < 0 || tail.size() >= kLongestCutTail || (!cut && ++unflagged > r.input->nb_streams)) {
            throw Failure("Could not read " + fileName(r.path) + ": the file is damaged or incomplete (" +
                          (rc < 0 ? ff::errorText(rc) : std::string("a packet is cut short")) + ").");
        }
        tail.push_back(std::move(next));
    }
    for (auto p = tail.begin(); p != tail.end(); ++p) {
        if ((*p)->flags & AV_PKT_FLAG_CORRUPT) {
            const int stream = (*p)->stream_index;
            if (std::none_of(p + 1, tail.end(), [&](const ff::PacketPtr& q) { return q->stream_index == stream; }))
                continue;
            (*p)->flags &= ~AV_PKT_FLAG_CORRUPT;
        }
        hand(r, p->get(), bytes);
    }
    reachedEndOfFile(r);
}

// Hands a packet to the reader's windows on its track.
void PacketReader::hand(Reader& r, AVPacket* pkt, int64_t* bytes) {
    if (bytes) *bytes += pkt->size;
    for (size_t t : r.taps) {
        Tap& tap = taps_[t];
        if (!tap.complete && tap.stream == pkt->stream_index) take(tap, pkt);
    }
    av_packet_unref(pkt);
}

// An AVI file's index lists every chunk of a track: a track read past its
// last entry has ended where its packets do, whatever length the file's
// header states (an MP3 track's may count frames its file does not hold).
bool PacketReader::readToIndexedEnd(const Reader& r, const Tap& tap) const {
    AVStream* st = r.input->streams[tap.stream];
    const int entries = avformat_index_get_entries_count(st);
    return entries > 0 && tap.readUpTo && *tap.readUpTo > avformat_index_get_entry(st, entries - 1)->timestamp;
}

// A window that the file ends before: a truncated file, or one damaged
// where the demuxer cannot read on. Never a shorter export, nor one whose
// sound stands in for its picture: the message names the track that ends
// early, the picture first.
void PacketReader::reachedEndOfFile(const Reader& r) {
    const Tap* shortest = nullptr;
    std::optional<bool> indexed;
    for (size_t t : r.taps) {
        Tap& tap = taps_[t];
        if (tap.complete) continue;
        if (tap.kind == Kind::video) closeVideo(tap);
        tap.complete = true;
        if (tap.kind == Kind::other) continue;
        const int64_t slack = 2 * (tap.kind == Kind::video ? tap.frameTicks : tap.longestPacket);
        if (tap.readUpTo && *tap.readUpTo + slack >= tap.srcEnd) continue;
        if (!indexed) indexed = hasAviIndex(QFile::decodeName(r.path.c_str()));
        if (*indexed && readToIndexedEnd(r, tap)) {
            tap.endsEarly = true;
            continue;
        }
        if (!shortest || (shortest->kind != Kind::video && tap.kind == Kind::video)) shortest = &tap;
    }
    if (!shortest) return;
    const Tap& tap = *shortest;
    const std::string track = std::string(tap.kind == Kind::video ? "The video" : "The sound") + " (track " +
                              std::to_string(tap.trackID) + ") of " + fileName(r.path);
    std::string where = " ends before the kept segment " + secondsText(tap) + " begins";
    if (tap.readUpTo && *tap.readUpTo > tap.srcStart) {
        char at[32];
        std::snprintf(at, sizeof at, "%.2f s", (*tap.readUpTo - tap.offset) * av_q2d(tap.source->time_base));
        where = " ends at " + std::string(at) + ", within the kept segment " + secondsText(tap);
    }
    throw Failure(track + where + ": the file is damaged or incomplete.");
}

std::string secondsText(const Tap& tap) {
    double tb = av_q2d(tap.source->time_base);
    char buf[96];
    std::snprintf(buf, sizeof buf, "from %.2f s to %.2f s", (tap.srcStart - tap.offset) * tb,
                  (tap.srcEnd - tap.offset) * tb);
    return buf;
}

void PacketReader::take(Tap& tap, AVPacket* pkt) {
    int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (pts == AV_NOPTS_VALUE) return;
    int64_t end = pts + std::max<int64_t>(pkt->duration, 0);
    if (readsFromBefore(tap.source, pts, end - pts, tap.srcStart)) tap.readFromBefore = true;
    tap.readUpTo = tap.readUpTo ? std::max(*tap.readUpTo, end) : end;
    tap.longestPacket = std::max(tap.longestPacket, pkt->duration);
    if (tap.kind == Kind::video) takeVideo(tap, pkt, pts);
    else if (tap.kind == Kind::audio) takeAudio(tap, pkt, pts);
    else takeOther(tap, pkt, pts);
}

// From the keyframe on, in decode order, the longest run of packets
// that decodes on its own and shows only frames before the end: every
// frame it refers to comes earlier in decode order, so cutting anywhere
// else would keep frames whose references are gone (B-frames at the end)
// or show frames after the end. Leading pictures of an open GOP, shown
// before its keyframe, refer to the GOP before it and are left out.
void PacketReader::takeVideo(Tap& tap, AVPacket* pkt, int64_t pts) {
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
void PacketReader::closeVideo(Tap& tap) {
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

// Packets stamped earlier than where the one before ends (several
// sharing one stamp) play one after the other: each is laid where the
// one before ends. That place is known only from a packet whose own
// place is: the stream's first, or one stamped where the one before it
// ended. Otherwise the sound cannot be placed, never a hole or a pile.
void PacketReader::takeAudio(Tap& tap, AVPacket* pkt, int64_t pts) {
    const AVRational clock = soundClock(tap.source), tb = tap.source->time_base;
    const int64_t length = soundLength(tap.source, pkt);
    int64_t at = av_rescale_q(pts, tb, clock);
    if (tap.laidTo && at + length / 2 < *tap.laidTo) {
        if (!tap.stampsTrusted) {
            throw Failure("Could not place the sound of " + fileName(readers_[tap.reader].path) + " " + secondsText(tap) +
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
    const int64_t outLength = audioLength(tap.source, copy.get(), tap.outTimeBase);
    tap.queue.push_back({std::move(copy), outLength});
}

// Subtitles and other timed tracks: what overlaps the window, cut to it.
void PacketReader::takeOther(Tap& tap, AVPacket* pkt, int64_t pts) {
    if (pts >= tap.srcEnd) {
        tap.complete = true;
        return;
    }
    int64_t end = pts + std::max<int64_t>(pkt->duration, 0);
    if (end <= tap.srcStart && pts < tap.srcStart) return;
    tap.queue.push_back({copyOf(pkt), 0});
}

}  // namespace tessaly::passthrough
