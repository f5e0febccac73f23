#pragma once

#include "platform/media/MediaTime.h"

#include <cstdint>

namespace tessaly::testing {

// A time given in seconds, on the 600 ticks a second most movies here use.
inline MediaTime sec(double seconds, int32_t timescale = 600) { return MediaTime::fromSeconds(seconds, timescale); }

} // namespace tessaly::testing
