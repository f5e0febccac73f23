#pragma once

// What the parts of the passthrough writer share: the segments as planned,
// the windows reading them (taps) and the output tracks placing them.

#include "platform/media/Composition.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/PresentationStamps.h"
#include "platform/media/passthrough/Failure.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::passthrough {

using Kind = CompositionTrack::Kind;

inline constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

int64_t ticks(const MediaTime& t, AVRational tb);
MediaTime timeOf(int64_t ts, AVRational tb);
// The program's time zero is the file's start: FFmpeg's timestamps are offset
// by the container's start time.
int64_t startOffset(const AVFormatContext* fmt, const AVStream* st);
// A stream time as program time, counted as MediaAsset counts its tracks:
// to the microsecond, less the container's start. That start need not fall
// on a tick of the stream (8 ms on a 1/11988 s clock), so startOffset's
// ticks would place a keyframe a few microseconds off the track's start.
MediaTime programTimeOf(int64_t ts, const AVFormatContext* fmt, const AVStream* st);
std::string fileName(const std::string& path);

inline int64_t ptsOf(const AVPacket* pkt) { return pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts; }
ff::PacketPtr copyOf(const AVPacket* pkt);

// A segment with the keyframe its video is decoded from, found before the
// output's header fixes the time bases.
struct PlannedSegment {
    int track = 0;
    CompositionSegment segment;
    std::optional<int64_t> keyPts;
    std::optional<int64_t> keyDecodedAhead;  // how long before it shows the keyframe is decoded, when known
};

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
    int trackID = 0;  // the source's, for messages
    Kind kind = Kind::other;
    size_t reader = 0;
    std::string path;
    const AVStream* source = nullptr;
    AVRational outTimeBase{1, 1};      // the output track's, once its header is written
    int64_t srcStart = 0, srcEnd = 0;  // the requested window, stream ticks
    int64_t offset = 0;                // the file's start, stream ticks
    int64_t key = 0;                   // video: the keyframe it is decoded from
    std::optional<int64_t> keyDecodedAhead;  // video: how long before it shows that keyframe is decoded
    int64_t tolerance = 0;             // video: half a frame
    int64_t startFrom = 0;             // video: the earliest frame at the start, within its rounding (StartReach)
    int64_t frameTicks = 1;
    int64_t reorderDelay = 0;
    int64_t outStart = 0, outEnd = 0;  // where the window shows on the output, output ticks
    // Video: where the window's first frame shows, and how far its packets
    // lie past that on the track's media (hidden frames before it).
    int64_t shownStart = 0, shift = 0;
    int64_t delay = 0;  // video: added to every decode time (a new edit's, TrackPlacer)
    int squeezed = 0;   // video: hidden lead-in packets still to place one tick apart (TrackPlacer)

    // Reading.
    bool started = false;
    bool complete = false;  // nothing more will be queued
    std::optional<int64_t> lastDts;
    std::optional<int64_t> readUpTo;         // the end of the last packet read, stream ticks
    // Its stream was read from before the window: a window it then holds
    // nothing of is a stretch the track leaves empty, not one the read missed.
    bool readFromBefore = false;
    // Its track ended within the window, where the file's index says it
    // does, before the length the file states.
    bool endsEarly = false;
    int64_t longestPacket = 1;
    // Audio: where the packets read so far end (sound clock), each laid after the one
    // before where its stamp lags (packets that share one stamp), and
    // whether that place can be trusted (PacketReader::takeAudio).
    std::optional<int64_t> laidTo;
    bool stampsTrusted = false;
    int64_t pileFirstPos = -1;  // audio: the stream's first packet, where its first packets share one stamp
    std::vector<ff::PacketPtr> pending;      // video: packets since the last keyframe, decode order
    int pastEnd = 0;                         // video: packets in a row shown at or after the end
    std::optional<int64_t> hiddenFrom;       // video: the first frame kept only to decode others
    std::deque<Queued> queue;

    // Writing.
    bool placed = false;

    int64_t toOutput(int64_t sourceTicks) const { return av_rescale_q(sourceTicks, source->time_base, outTimeBase); }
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
    // decode order is decoded (TrackPlacer).
    int64_t editDelay = 0;
    ff::PacketPtr priming;          // audio: the packet before the first one, hidden by the edit list
    // Video and audio: the last packet, held back in case a join follows or
    // the track ends with it.
    ff::PacketPtr last;
    int64_t shownEnd = INT64_MIN;  // where the frames pushed so far stop showing
    std::deque<ff::PacketPtr> ready;
};

// One window of one input: every segment of that file with the same offset
// and touching windows, read in one pass.
struct Reader {
    std::string path;
    std::vector<size_t> taps;
    int64_t seekUs = INT64_MAX;
    ff::InputPtr input;
    std::unique_ptr<PresentationStamps> stamps;  // its video's, where the file stores no presentation times
    bool opened = false;
    bool finished = false;
};

}  // namespace tessaly::passthrough
