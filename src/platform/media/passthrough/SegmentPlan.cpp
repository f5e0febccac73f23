/*
 * Works out, for ranges that are cut without re-encoding, which keyframe each video range must be
 * decoded from and what has to be read for it. A borrowed input is searched backwards from the
 * latest tick that still counts as the start, and the distance from the start back to the keyframe
 * becomes a widening. Widenings move source and output times, so widen has to run before windowsOf
 * groups segments by those times and before tapOf turns them into ticks. Windows point into the
 * planned vector, which must not be resized while they are in use.
 */
#include "platform/media/passthrough/SegmentPlan.h"

#include "platform/media/PresentationStamps.h"
#include "platform/media/StartKeyframeRule.h"
#include "platform/system/Cancellation.h"

#include <algorithm>

namespace tessaly::passthrough {

namespace {

// Whether a keyframe lies in a lead-in the file hides (its edit list starts
// after it).
bool inHiddenLeadIn(const AVFormatContext* fmt, const AVStream* st, int64_t key) {
    return key < startOffset(fmt, st);
}

// decodedAhead is pts minus dts, so a keyframe with pts 3000 and dts 1000 gives 2000. It is empty
// when the packet has no decode time, which is different from a known distance of 0.
struct KeyPacket {
    int64_t pts = 0;
    std::optional<int64_t> decodedAhead;
};

// The keyframe at or before `ts` (stream ticks).
KeyPacket keyframeAtOrBefore(AVFormatContext* fmt, int index, int64_t ts, const std::string& name,
                             const std::stop_token& stop) {
    // These discard settings stay on the input after the search and go back to the pool with it.
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        fmt->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    AVStream* st = fmt->streams[index];
    int64_t oneSecond = av_rescale_q(1, AVRational{1, 1}, st->time_base);
    int64_t target = ts;
    std::optional<KeyPacket> earliest;
    ff::PacketPtr pkt = ff::makePacket();
    std::unique_ptr<PresentationStamps> stamps = stampsFor(fmt, st, name);
    // Each failed attempt steps back twice as far as the one before: the seeks aim at ts, then 1,
    // 3, 7 seconds before it, up to 127 seconds on the eighth.
    for (int attempt = 0; attempt < 8; ++attempt) {
        av_seek_frame(fmt, index, target, AVSEEK_FLAG_BACKWARD);
        if (stamps) stamps->reset();
        // The seek may land on an earlier keyframe than the last one at or
        // before `ts` (a file that starts with an edit list does that), so
        // read on until the decode times pass it.
        std::optional<KeyPacket> best;
        while (true) {
            throwIfCancelled(stop);
            int rc = readWithStamps(fmt, stamps.get(), pkt.get());
            if (stamps && stamps->failed()) throw unknownOrder(name, stamps->problem());
            if (rc < 0) break;
            bool ours = pkt->stream_index == index;
            bool key = ours && (pkt->flags & AV_PKT_FLAG_KEY);
            int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            int64_t dts = pkt->dts;
            av_packet_unref(pkt.get());
            // A frame is not shown before it is decoded, so once a decode time passes ts no later
            // packet can be shown at or before it. Packets without a decode time cannot end the
            // loop this way; a keyframe after ts or the end of the file does.
            if (ours && dts != AV_NOPTS_VALUE && dts > ts) break;
            if (!key || pts == AV_NOPTS_VALUE) continue;
            const KeyPacket found{pts, dts != AV_NOPTS_VALUE ? std::optional(pts - dts) : std::nullopt};
            if (pts <= ts) {
                if (!best || pts > best->pts) best = found;
                continue;
            }
            // A keyframe past ts ends this attempt but is remembered, the lowest over all
            // attempts, in case nothing at or before ts turns up.
            if (!earliest || pts < earliest->pts) earliest = found;
            break;
        }
        if (best) return *best;
        // From a second before the stream's start there is nothing earlier to seek to.
        if (target <= startOffset(fmt, st) - oneSecond) break;
        target -= oneSecond * (1 << attempt);
    }
    // Checked ahead of the failure, so that a cancel during the last read is not reported as a
    // missing keyframe.
    throwIfCancelled(stop);
    if (!earliest) throw Failure("Could not read the video of " + name + ": no keyframe was found.");
    return *earliest;
}

}  // namespace

Failure unknownOrder(const std::string& name, const std::string& why) {
    return Failure("The video of " + name + " is stored without the times its frames are shown at, and their order " +
                   "could not be read from its pictures (" + why + "): it cannot be cut without re-encoding.");
}

std::unique_ptr<PresentationStamps> stampsFor(const AVFormatContext* fmt, const AVStream* st, const std::string& name) {
    if (!lacksPresentationTimes(fmt, st)) return nullptr;
    std::unique_ptr<PresentationStamps> stamps = PresentationStamps::create(fmt, st);
    // Throwing here keeps a null result unambiguous: it means the container stores the times.
    if (!stamps) {
        throw unknownOrder(name, "only H.264 pictures are read, not " + ff::codecText(st->codecpar));
    }
    return stamps;
}

// An idle input comes back at the position its last borrower left it, so the borrower must seek
// before reading. Ownership moves to the caller until release; if an exception comes first, the
// input does not return to the pool.
ff::InputPtr InputPool::acquire(const std::string& path) {
    auto& idle = idle_[path];
    if (!idle.empty()) {
        ff::InputPtr input = std::move(idle.back());
        idle.pop_back();
        return input;
    }
    return openAnew(path);
}

ff::InputPtr InputPool::openAnew(const std::string& path) {
    std::string error;
    ff::InputPtr input = ff::openInput(path, stop_, &error);
    // An open that failed because of a cancel must surface as the cancel, not as an unreadable
    // file.
    throwIfCancelled(stop_);
    if (!input) throw Failure("Could not open " + fileName(path) + ": " + error);
    ff::readMissingPresentationTimes(input.get());
    return input;
}

int streamIndexOf(AVFormatContext* fmt, const CompositionSegment& s) {
    int index = ff::streamIndexForTrackID(fmt, s.trackID);
    if (index < 0) {
        throw Failure("The track " + std::to_string(s.trackID) + " of " + fileName(s.path) + " could not be found.");
    }
    return index;
}

// At 25 frames per second on a 1/12800 clock a frame is 512 ticks and the result 256. Without a
// known rate 1200 per second is assumed, giving 37 on a 1/90000 clock. On a coarse clock the
// result can be 0.
int64_t halfFrame(AVFormatContext* fmt, AVStream* st) {
    AVRational rate = av_guess_frame_rate(fmt, st, nullptr);
    if (rate.num <= 0 || rate.den <= 0) rate = {1200, 1};
    return std::max<int64_t>(0, av_rescale_q(1, av_inv_q(rate), st->time_base) / 2);
}

StartReach startReach(AVFormatContext* fmt, AVStream* st, const MediaTime& start) {
    constexpr int64_t kNs = 1000000000;
    const AVRational rate = av_guess_frame_rate(fmt, st, nullptr);
    // 25 frames per second gives 20,000,000 ns. An unknown rate counts as 0 here, without the
    // fallback halfFrame uses.
    const int64_t halfFrameNs = rate.num > 0 && rate.den > 0 ? av_rescale(rate.den, kNs, 2 * int64_t(rate.num)) : 0;
    const int64_t tolerance = StartKeyframeRule::toleranceNs(av_rescale(st->time_base.num, kNs, st->time_base.den), halfFrameNs);
    // Stream time, the file's start included, in nanoseconds.
    const int64_t fileStart = fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time * (kNs / AV_TIME_BASE);
    const int64_t at = av_rescale(start.value, kNs, start.timescale) + fileStart;
    const AVRational tb = st->time_base;
    const AVRational ns{1, int(kNs)};
    // Both ends round inward, so no tick outside the tolerance is covered. With a tolerance of 50
    // µs, 8 ms on a 1/11988 clock spans ticks 95.30 to 96.50, and only 96 remains.
    return {av_rescale_q_rnd(at - tolerance, ns, tb, AV_ROUND_UP), av_rescale_q_rnd(at + tolerance, ns, tb, AV_ROUND_DOWN)};
}

// Searching up to reach.to lets a keyframe slightly after the start, but within its rounding,
// count as the start. For a reach of 96 to 96, key 96 sets both onKey and at, key 40 neither, and
// a first keyframe at 120 only onKey.
KeyframeAt startKeyframe(AVFormatContext* fmt, int index, const StartReach& reach, const std::string& name,
                         const std::stop_token& stop) {
    AVStream* st = fmt->streams[index];
    const KeyPacket found = keyframeAtOrBefore(fmt, index, reach.to, name, stop);
    const int64_t key = found.pts;
    // A file whose first keyframe comes after the start starts on it.
    return {key, key >= reach.from, reach.covers(key), inHiddenLeadIn(fmt, st, key), found.decodedAhead};
}

SegmentKeyframe keyframeOf(InputPool& pool, const CompositionSegment& segment, const std::stop_token& stop) {
    ff::InputPtr in = pool.acquire(segment.path);
    const int si = streamIndexOf(in.get(), segment);
    AVStream* st = in->streams[si];
    const KeyframeAt found =
        startKeyframe(in.get(), si, startReach(in.get(), st, segment.source.start), fileName(segment.path), stop);
    SegmentKeyframe result{found.key, found.decodedAhead, std::nullopt};
    // A start at 5 s whose keyframe is at 4.2 s gives a widening of 0.8 s.
    if (!found.onKey && !found.hidden) result.widening = segment.source.start - programTimeOf(found.key, in.get(), st);
    pool.release(segment.path, std::move(in));
    return result;
}

// The boundaries are keyed by output starts as they were before any widening, so each segment is
// compared by its own unmoved start and changed only afterwards. With 0.8 s at boundary 10 s, a
// segment starting at 20 s moves to 20.8 s.
void widen(std::vector<PlannedSegment>& planned, const std::map<MediaTime, MediaTime>& boundaries) {
    for (auto& p : planned) {
        MediaTime before = MediaTime::zero(), at = MediaTime::zero();
        for (const auto& [t, w] : boundaries) {
            if (t < p.segment.outputStart) before += w;
            if (t == p.segment.outputStart) at = maxTime(at, w);
        }
        // Segments without a keyframe cannot reach back past the beginning of their source. With
        // 0.8 s wanted and a source start of 0.5 s, the reach is 0.5 s and the remaining 0.3 s
        // delays the output start, which keeps the segment aligned with the video.
        MediaTime reach = p.keyPts ? MediaTime::zero() : minTime(at, p.segment.source.start);
        if (p.keyPts && at > MediaTime::zero()) reach = at;
        p.segment.source.start -= reach;
        p.segment.source.duration += reach;
        p.segment.outputStart += before + (at - reach);
    }
}

std::vector<Window> windowsOf(std::vector<PlannedSegment>& planned) {
    struct Item {
        PlannedSegment* p;
        MediaTime offset;
    };
    std::vector<Item> items;
    // Segments with equal offsets have the same distance between source and output time.
    for (auto& p : planned) items.push_back({&p, p.segment.outputStart - p.segment.source.start});
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.p->segment.path != b.p->segment.path) return a.p->segment.path < b.p->segment.path;
        if (a.offset != b.offset) return a.offset < b.offset;
        return a.p->segment.source.start < b.p->segment.source.start;
    });
    std::vector<Window> windows;
    MediaTime currentEnd, currentOffset;
    for (const auto& item : items) {
        const CompositionSegment& s = item.p->segment;
        // With equal offsets, 0–5 s and 5–8 s share a window, while 9–12 s opens a new one because
        // it starts after 8 s.
        if (windows.empty() || windows.back().path != s.path || item.offset != currentOffset ||
            s.source.start > currentEnd) {
            windows.push_back({s.path, {}});
            currentOffset = item.offset;
            currentEnd = s.source.end();
        }
        // A short segment may lie inside a longer one: after 0–10 s and 2–4 s the end must stay 10
        // s, so that 9–12 s still joins.
        currentEnd = maxTime(currentEnd, s.source.end());
        windows.back().segments.push_back(item.p);
    }
    return windows;
}

Tap tapOf(const PlannedSegment& p, AVFormatContext* in, int stream, Kind kind, AVRational outTimeBase,
          int64_t& seekUs) {
    AVStream* st = in->streams[stream];
    Tap tap;
    tap.track = p.track;
    tap.stream = stream;
    tap.trackID = p.segment.trackID;
    tap.kind = kind;
    tap.path = p.segment.path;
    // The tap keeps a pointer into the input, which therefore has to outlive it.
    tap.source = st;
    tap.outTimeBase = outTimeBase;
    const int64_t offset = startOffset(in, st);
    tap.offset = offset;
    tap.srcStart = ticks(p.segment.source.start, st->time_base) + offset;
    tap.srcEnd = ticks(p.segment.source.end(), st->time_base) + offset;
    tap.outStart = ticks(p.segment.outputStart, outTimeBase);
    tap.outEnd = ticks(p.segment.outputRange().end(), outTimeBase);
    int64_t from = tap.srcStart;
    if (kind == Kind::video && p.keyPts) {
        tap.key = *p.keyPts;
        tap.keyDecodedAhead = p.keyDecodedAhead;
        tap.tolerance = halfFrame(in, st);
        const StartReach reach = startReach(in, st, p.segment.source.start);
        tap.startFrom = reach.from;
        // halfFrame may be 0, and a frame length of 0 would give consecutive frames the same
        // place.
        tap.frameTicks = std::max<int64_t>(1, 2 * tap.tolerance);
        tap.reorderDelay = st->codecpar->video_delay;
        // A widened segment's start is its keyframe.
        if (reach.covers(tap.key)) tap.srcStart = tap.key;
        from = std::min(from, tap.key);
    }
    // Reading begins at the keyframe or the start, whichever is earlier. The stream's offset is
    // taken out and the container's own start added, as the seek is in file time. The caller's
    // seekUs is only ever lowered, so one value passed through several taps ends at the earliest
    // need; it can be negative near the file's start.
    const int64_t seekFrom = av_rescale_q(from - offset, st->time_base, kMicroseconds) +
                             (in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time);
    // A second early: the audio packet before the start is needed too.
    seekUs = std::min(seekUs, seekFrom - AV_TIME_BASE);
    return tap;
}

}  // namespace tessaly::passthrough
