#pragma once

#include <stdexcept>

namespace tessaly {

// A file could not be opened, has no usable stream, or its frames could not
// be decoded. The text is meant for the log or an error alert.
struct MediaReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace tessaly
