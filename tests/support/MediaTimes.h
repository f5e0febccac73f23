#pragma once

#include "platform/media/MediaTime.h"

#include <cstdint>

namespace tessaly::testing {

// A time given in seconds, on the 600 ticks a second most movies here use.
inline MediaTime sec(double seconds, int32_t timescale = 600) { return MediaTime::fromSeconds(seconds, timescale); }

// The range from one such time to another.
inline TimeRange secRange(double start, double end) { return TimeRange::fromStartEnd(sec(start), sec(end)); }

} // namespace tessaly::testing
