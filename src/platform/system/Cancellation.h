/*
 * Turns a requested stop into a CancelledError; without one it does nothing.
 */
#pragma once

#include "platform/system/Error.h"

#include <stop_token>

namespace tessaly {

inline void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancelledError();
}

}  // namespace tessaly
