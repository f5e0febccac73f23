#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessaly::StartKeyframeRule {

// Which keyframe the video of a range from `start` is decoded from: the one
// rule the timeline's in bracket, the resolved in points and the passthrough
// writer all follow. It is the last keyframe at or before the frame shown at
// `start`, and the range starts on it (no frame before it is written) when
// the start is that keyframe's own moment.
//
// A start and a keyframe time reach this test rounded: marks and resolved
// points to a clock of 600 ticks, stream times to the container's tick, and
// either on the way through seconds in a double (a keyframe read as
// 1.2000000000000002 s against a mark of 1.2 s). That rounding, never more,
// is the tolerance: a mark half a frame before a keyframe shows the frame
// before it, and that frame's keyframe is where the range starts.
constexpr double markRounding = 1.0 / 1200;  // seconds

// The tolerance in seconds: the marks' rounding, and never half a frame or
// more (`frameSeconds` 0 when the rate is unknown).
inline double tolerance(double frameSeconds) {
    return frameSeconds > 0 ? std::min(markRounding, frameSeconds / 2) : markRounding;
}

// The same in a stream's ticks of `tickSeconds`: a time converted to them is
// rounded to the nearest tick on top. A clock as coarse as the frames (one
// tick a frame) needs none.
inline int64_t toleranceTicks(double tickSeconds, int64_t halfFrameTicks) {
    if (!(tickSeconds > 0)) return 0;
    const auto rounding = static_cast<int64_t>(std::ceil(markRounding / tickSeconds + 0.5));
    return std::min(std::max<int64_t>(halfFrameTicks, 0), rounding);
}

// Times in any one unit: seconds or stream ticks.
template <typename Time>
Time reach(Time start, Time tolerance) {
    return start + tolerance;
}

// The start is the keyframe's moment.
template <typename Time>
bool isAt(Time start, Time key, Time tolerance) {
    return (start > key ? start - key : key - start) <= tolerance;
}

// The range starts on `key`: at it, or before a file's first keyframe.
template <typename Time>
bool startsOn(Time start, Time key, Time tolerance) {
    return key > start || isAt(start, key, tolerance);
}

}  // namespace tessaly::StartKeyframeRule
