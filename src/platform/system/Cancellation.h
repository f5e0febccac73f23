#pragma once

#include <stdexcept>
#include <stop_token>

namespace tessaly {

// Thrown when work stops because its stop token was triggered. A cancelled
// operation ends with this, never with a partial result.
struct CancelledError : std::runtime_error {
    CancelledError() : std::runtime_error("cancelled") {}
};

inline void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancelledError();
}

}  // namespace tessaly
