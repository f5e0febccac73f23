#pragma once

#include "platform/system/Error.h"

#include <stdexcept>

namespace tessaly {

// A file could not be opened, has no usable stream, or its frames could not
// be decoded. The text is meant for the log or an error alert.
struct MediaReadError : Error {
    explicit MediaReadError(const std::string& text) : Error(ErrorKind::unreadable, text) {}
};

}  // namespace tessaly
