#include "platform/media/passthrough/TrackPlacer.h"

#include "platform/media/AnnexB.h"

#include <algorithm>
#include <vector>

namespace tessaly::passthrough {

namespace {

// HEVC joins that start a new edit: FFmpeg's reader, at the end of an
// edit, reads on to the second keyframe past it, then starts the next
// edit at its keyframe again. Fed that keyframe twice in one sequence,
// the decoder refuses the second copy ("Duplicate POC"), and the
// segment's first frame is lost. Two hidden copies of the keyframe, each
// starting a sequence of its own (startSequence), are what the reader
// reads on to instead (the copies may be of a keyframe the segment
// before holds).
bool hevc(const OutTrack& track) { return track.out->codecpar->codec_id == AV_CODEC_ID_HEVC; }

// FFmpeg's reader gives the first frame of an edit in decode order the
// decode time the track's first edit gives its own, counted back from
// where the edit starts, and keeps the other frames' spacing from it. A
// later edit shows its frames at their place only when its first frame
// in decode order is decoded as long before the edit's first frame
// shown: its decode times are moved by the difference.
int64_t decodeDelay(const Tap& tap, const AVPacket* pkt, int64_t first) {
    const AVPacket* found = pkt;
    for (const auto& q : tap.queue) {
        if (ptsOf(found) >= first) break;
        found = q.packet.get();
    }
    return first - found->dts;
}

// How many packets, in decode order from `pkt`, come before the first
// one shown from `first` on.
int leadingRun(const Tap& tap, const AVPacket* pkt, int64_t first) {
    if (ptsOf(pkt) >= first) return 0;
    int n = 1;
    for (const auto& q : tap.queue) {
        if (ptsOf(q.packet.get()) >= first) return n;
        ++n;
    }
    return 0;
}

// Decode times moved later stay at or before the presentation times.
int64_t minimumDelay(const Tap& tap, const AVPacket* pkt) {
    int64_t least = ptsOf(pkt) - pkt->dts;
    for (const auto& q : tap.queue) least = std::min(least, ptsOf(q.packet.get()) - q.packet->dts);
    return tap.toOutput(std::max<int64_t>(least, 0));
}

int64_t longestDelay(const Tap& tap, const AVPacket* pkt) {
    int64_t most = ptsOf(pkt) - pkt->dts;
    for (const auto& q : tap.queue) most = std::max(most, ptsOf(q.packet.get()) - q.packet->dts);
    return most;
}

}  // namespace

bool TrackPlacer::prepare(OutTrack& track) {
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
                reader_.fill(tap);
                continue;
            }
            finishTap(tap);
            reader_.releaseIfDone(readers_[tap.reader]);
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
void TrackPlacer::endTrack(OutTrack& track) {
    const int64_t end = taps_[track.taps.back()].outEnd;
    AVPacket* pkt = track.last.get();
    if (track.kind == Kind::audio && pkt->pts + pkt->duration > end) {
        pkt->duration = std::max<int64_t>(end - pkt->pts, 1);
        track.shownEnd = pkt->pts + pkt->duration;  // laid end to end: it ends last
    }
    // The last frame in decode order shows before the end (PacketReader::closeVideo).
    if (track.kind == Kind::video && pkt->pts + pkt->duration < end) pkt->duration = end - pkt->pts;
}

// A video segment that gave no frame at all: the track cannot be read,
// and a movie without its picture is no export. A sound segment that gave
// nothing is a stretch the track leaves empty, where its stream was read
// from before it on (the picture then plays alone there, as past the end
// of a shorter sound track); otherwise the sound was lost in the reading,
// and a movie without its sound is no export either.
void TrackPlacer::finishTap(const Tap& tap) {
    const bool lost = tap.kind == Kind::video || (tap.kind == Kind::audio && !tap.readFromBefore);
    if (!lost || tap.placed) return;
    throw Failure("Could not read the " + std::string(tap.kind == Kind::video ? "video" : "sound") + " of " +
                  fileName(tap.path) + " " + secondsText(tap) + ": the file is damaged or incomplete.");
}

// Video keeps its own timing, shifted so that its first frame at or
// after the start (a frame within the start's rounding before it being at
// it, StartKeyframeRule) shows where the segment starts. Frames before it
// (decoded from the keyframe before the start) come earlier: on the
// first segment before zero, where the muxer's edit list hides them.
// Frames that would show over the segment before (its hidden last
// frames, this one's hidden lead-in) move the segment further on the
// track's media, and the edit list (EditListPlan) skips them.
void TrackPlacer::placeVideo(OutTrack& track, Tap& tap, AVPacket* pkt) {
    int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pts;
    if (!tap.placed) {
        // The whole group of pictures is queued by now.
        int64_t first = INT64_MAX, earliest = pts;
        auto consider = [&](int64_t t) {
            if (t >= tap.startFrom && t < first) first = t;
            earliest = std::min(earliest, t);
        };
        consider(pts);
        for (const auto& q : tap.queue) consider(ptsOf(q.packet.get()));
        if (first == INT64_MAX) first = tap.srcStart;
        tap.shownStart = tap.outStart;
        tap.outStart -= tap.toOutput(first - tap.key);
        const int64_t lead = tap.outStart + tap.toOutput(earliest - tap.key);
        // Only a track that has frames has an end to overlap.
        const int64_t overlap = track.lastDts ? track.shownEnd - (lead + track.shift) : 0;
        const int64_t delay = tap.toOutput(decodeDelay(tap, pkt, first));
        if (!track.lastDts && track.taps.size() > 1) {
            // The longest delay of the first group of pictures, and of
            // each later segment's keyframe: later edits' first frames,
            // decoded that long before, need not be decoded after they
            // show. Open groups of pictures differ in how many leading
            // pictures are decoded after their keyframe, so a later
            // keyframe may be decoded longer before it shows than any
            // frame of the first group.
            track.editDelay = std::max({delay, tap.toOutput(longestDelay(tap, pkt)), laterKeysDecodedAhead(track)});
            tap.delay = delay - track.editDelay;
        }
        if (track.lastDts && overlap > tap.toOutput(tap.tolerance / 2)) {
            tap.delay = std::min(delay - track.editDelay, minimumDelay(tap, pkt));
            const int64_t keyDts = tap.outStart + tap.toOutput(dts - tap.key) + tap.delay;
            const int64_t frame = tap.toOutput(tap.frameTicks);
            const int copies = hevc(track) ? 2 : 0;
            const int64_t spare = track.shownEnd;  // where the copies go
            int64_t need = std::max(overlap, *track.lastDts + 1 - (keyDts + track.shift));
            need = std::max(need, spare + copies * frame - (keyDts + track.shift));
            track.shift += need;
            for (int i = 0; i < copies; ++i) {
                push(track, pkt, spare + i * frame, spare + i * frame, frame);
                startSequence(track);
            }
        }
        tap.shift = track.shift;
        // A keyframe in a lead-in the file hides.
        if (track.lastDts && tap.key < tap.offset) tap.squeezed = leadingRun(tap, pkt, first);
    }
    // A later segment's keyframe starts a sequence of its own.
    const bool joins = !tap.placed && track.lastDts;
    tap.placed = true;
    // FFmpeg's reader counts the frames an edit decodes before its first
    // one back from that frame by their lengths on the media. A long
    // hidden lead-in then lands before the frames of the segments
    // before, and every seek into those finds this segment's keyframe
    // first. One tick apart, just before the first frame of the edit in
    // decode order, the lead-in stays after them.
    if (tap.squeezed > 0) {
        const Queued& in = tap.queue[tap.squeezed - 1];
        const int64_t base = tap.outStart + tap.shift;
        const int64_t at = base + tap.toOutput(in.packet->dts - tap.key) + tap.delay - tap.squeezed;
        --tap.squeezed;
        push(track, pkt, at, at, 1);
    } else {
        int64_t duration = tap.toOutput(pkt->duration > 0 ? pkt->duration : tap.frameTicks);
        const int64_t base = tap.outStart + tap.shift;
        push(track, pkt, base + tap.toOutput(pts - tap.key), base + tap.toOutput(dts - tap.key) + tap.delay,
             duration);
    }
    if (joins) startSequence(track);
}

int64_t TrackPlacer::laterKeysDecodedAhead(const OutTrack& track) const {
    int64_t most = 0;
    for (size_t i = 1; i < track.taps.size(); ++i) {
        const Tap& later = taps_[track.taps[i]];
        if (later.keyDecodedAhead) most = std::max(most, later.toOutput(*later.keyDecodedAhead));
    }
    return most;
}

// Audio is laid end to end: a packet goes where the previous one ended
// unless its own place is more than half a packet later (a gap). A packet
// is kept when its middle falls inside the segment, so at every join the
// audio stays within half a packet of the video. At the track's end a
// packet starting before it is kept, and cut short there (endTrack).
void TrackPlacer::placeAudio(OutTrack& track, Tap& tap, Queued& item) {
    AVPacket* pkt = item.packet.get();
    int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    int64_t place = tap.outStart + tap.toOutput(pts - tap.srcStart);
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
        int64_t primingLength = tap.toOutput(track.priming->duration);
        if (q - primingLength < 0) push(track, track.priming.get(), q - primingLength, q - primingLength, primingLength);
        track.priming.reset();
    }
    push(track, pkt, q, q, length);
    track.cursor = q + length;
}

void TrackPlacer::placeOther(OutTrack& track, Tap& tap, AVPacket* pkt) {
    int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    int64_t start = std::max(pts, tap.srcStart);
    int64_t duration = pkt->duration;
    if (duration > 0) duration = std::min(pts + duration, tap.srcEnd) - start;
    int64_t out = tap.outStart + tap.toOutput(start - tap.srcStart);
    tap.placed = true;
    push(track, pkt, out, out, tap.toOutput(duration));
}

void TrackPlacer::push(OutTrack& track, AVPacket* src, int64_t pts, int64_t dts, int64_t duration) {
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

// An HEVC segment starting at an open-GOP (CRA) keyframe after another
// segment: the decoder must take it as the start of a new sequence, or its
// picture order counts clash with the segment before. Marked as a splice
// (the CRA's slices retyped BLA, whose leading pictures are skipped as a
// CRA's are at a stream's start), it starts one and the frames of the
// segment before still show. An end-of-sequence unit before it would
// start one too, but makes the CRA drop every frame of the segment
// before that the decoder has not yet shown: the last one or two before
// the join, where frames are reordered.
void TrackPlacer::startSequence(OutTrack& track) {
    const AVCodecParameters* par = track.out->codecpar;
    if (!hevc(track)) return;
    AVPacket* pkt = track.last.get();
    if (av_packet_make_writable(pkt) < 0) throw Failure("Out of memory.");
    // hvcC extradata gives the size of the NAL length fields; else start codes.
    const int lengthSize = par->extradata_size > 22 && par->extradata[0] == 1 ? (par->extradata[21] & 3) + 1 : 0;
    for (size_t at : AnnexB::nalUnitHeaders(pkt->data, size_t(std::max(pkt->size, 0)), lengthSize)) {
        uint8_t* header = pkt->data + at;
        constexpr int kCra = 21, kBlaWithLeadingPictures = 16;
        if (((header[0] >> 1) & 0x3f) == kCra)
            header[0] = static_cast<uint8_t>((header[0] & 0x81) | (kBlaWithLeadingPictures << 1));
    }
}

}  // namespace tessaly::passthrough
