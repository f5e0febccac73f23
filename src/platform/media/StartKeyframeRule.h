#pragma once

namespace tessaly::StartKeyframeRule {

// Which keyframe the video of a range from `start` is decoded from, the one
// rule the timeline's in bracket and the passthrough writer both follow: the
// last keyframe at or before `start + halfFrame`, and the range starts on it
// (no frame before `start` is written) when the keyframe lies after `start`
// or within half a frame of it. A mark made on a frame thus starts on that
// frame's keyframe whatever rounding its time went through on the way (a
// clock of 600 ticks, a container's own time base, seconds in a double).
// Times in any one unit: seconds or stream ticks.
template <typename Time>
Time reach(Time start, Time halfFrame) {
    return start + halfFrame;
}

template <typename Time>
bool startsOn(Time start, Time key, Time halfFrame) {
    return key > start || start - key <= halfFrame;
}

}  // namespace tessaly::StartKeyframeRule
