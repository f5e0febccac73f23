#pragma once

#include <algorithm>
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

// The same in nanoseconds, for a start compared exactly with a frame's time
// in its stream's ticks of `tickNs`: the marks' rounding and the frame's own
// (half a tick), never half a frame or more (`halfFrameNs` 0 when the rate
// is unknown): on a clock of one tick a frame, the nearest frame.
constexpr int64_t markRoundingNs = 833333;
inline int64_t toleranceNs(int64_t tickNs, int64_t halfFrameNs) {
    const int64_t rounding = markRoundingNs + std::max<int64_t>(tickNs, 0) / 2;
    return halfFrameNs > 0 ? std::min(rounding, halfFrameNs - 1) : rounding;
}

// Where a keyframe may lie and still be the one of a start.
template <typename Time>
Time reach(Time start, Time tolerance) {
    return start + tolerance;
}

}  // namespace tessaly::StartKeyframeRule
