#pragma once

// The segment plan: where each segment's video is decoded from, how later
// segments widen back to their keyframes, and which segments of a file are
// read in one pass.

#include "platform/media/passthrough/Tracks.h"

#include <map>
#include <memory>
#include <stop_token>

namespace tessaly::passthrough {

// Opened inputs by path. Two windows of one file may be read at once (the
// tail of one range while the next begins), so each reader borrows its own.
class InputPool {
public:
    explicit InputPool(std::stop_token stop) : stop_(std::move(stop)) {}

    ff::InputPtr acquire(const std::string& path);
    // A newly opened input: it reads from the file's first packet on, which
    // no seek reaches where a Matroska file stores packets ahead of its
    // first cue point.
    ff::InputPtr openAnew(const std::string& path);
    void release(const std::string& path, ff::InputPtr input) { idle_[path].push_back(std::move(input)); }

private:
    std::stop_token stop_;
    std::map<std::string, std::vector<ff::InputPtr>> idle_;
};

int streamIndexOf(AVFormatContext* fmt, const CompositionSegment& s);

// The failure for video stored without presentation times whose order
// cannot be read (`why`) from its pictures: never a file with its frames
// shown out of order.
Failure unknownOrder(const std::string& name, const std::string& why);
// What gives the packets of `st` their presentation times where its
// container stores none (AVI with B-frames); null where it stores them.
// Throws unknownOrder where they cannot be had.
std::unique_ptr<PresentationStamps> stampsFor(const AVFormatContext* fmt, const AVStream* st, const std::string& name);

// Half a frame of the stream in its own ticks: range bounds that come from a
// coarser clock still meet the frame they were meant for.
int64_t halfFrame(AVFormatContext* fmt, AVStream* st);

// The stream ticks a frame may start at and still be at a start given in
// file time (StartKeyframeRule): the one rule by which segments are widened
// here, taps start (tapOf), a video segment's first frame is chosen
// (TrackPlacer) and joins are planned by the exporter
// (PassthroughWriter::startKeyframes). The start is compared exactly, not
// first rounded to the stream's ticks: a file's start need not fall on one
// (8 ms on a 1/11988 s clock), and rounding both would stretch the marks'
// rounding by up to a tick and a half, so that which frame opens a range
// depended on the clock its file was written with.
struct StartReach {
    int64_t from = 0;   // the earliest tick at the start, within its rounding
    int64_t to = 0;     // the latest one
    bool covers(int64_t ts) const { return ts >= from && ts <= to; }
};
StartReach startReach(AVFormatContext* fmt, AVStream* st, const MediaTime& start);

// The keyframe a video segment from `reach` is decoded from.
struct KeyframeAt {
    int64_t key = 0;
    bool onKey = false;   // the segment starts on the keyframe
    bool at = false;      // the start is the keyframe's moment
    bool hidden = false;  // the keyframe lies in a lead-in the file hides
    std::optional<int64_t> decodedAhead;  // how long before it shows the keyframe is decoded, when known
};
KeyframeAt startKeyframe(AVFormatContext* fmt, int index, const StartReach& reach, const std::string& name,
                         const std::stop_token& stop);

// The keyframe a video segment is decoded from (stream ticks), and how far
// its start reaches back to it when a later segment must widen: not when it
// starts on it, nor when the keyframe lies in a lead-in the file hides (the
// edit list skips the frames before the start).
struct SegmentKeyframe {
    int64_t key = 0;
    std::optional<int64_t> decodedAhead;
    std::optional<MediaTime> widening;
};
SegmentKeyframe keyframeOf(InputPool& pool, const CompositionSegment& segment, const std::stop_token& stop);

// Moves every segment after a widened boundary (output start -> how far its
// video reaches back to a keyframe) along; segments that begin there reach
// back as far as the video does.
void widen(std::vector<PlannedSegment>& planned, const std::map<MediaTime, MediaTime>& boundaries);

// The segments of one file read in one pass: same offset, touching windows.
struct Window {
    std::string path;
    std::vector<PlannedSegment*> segments;
};
std::vector<Window> windowsOf(std::vector<PlannedSegment>& planned);

// The tap reading `p` from stream `stream` of `in`, for an output track of
// `kind` whose time base is `outTimeBase`; `seekUs` is lowered to where its
// reader must start.
Tap tapOf(const PlannedSegment& p, AVFormatContext* in, int stream, Kind kind, AVRational outTimeBase,
          int64_t& seekUs);

}  // namespace tessaly::passthrough
