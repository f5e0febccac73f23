#pragma once

#include <QString>
#include <chrono>
#include <functional>

namespace tessaly {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// A fresh time-ordered (version 7) UUID as 32 lower-case hex digits, or
// grouped 8-4-4-4-12 with dashes: 48 bits of Unix milliseconds, then random
// bits from the system source. Identifiers made in later milliseconds sort
// after earlier ones as text; within one millisecond their order is random.
// A clock before 1970 counts as 0 milliseconds.
QString uuidV7String(bool dashed, const WallClock& now = std::chrono::system_clock::now);

}  // namespace tessaly
