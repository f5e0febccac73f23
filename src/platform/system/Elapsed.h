#pragma once

#include <chrono>

namespace tessaly {

// Wall time since `start` in milliseconds, as the scans' timing lines report it.
inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tessaly
