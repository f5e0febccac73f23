#pragma once

#include "platform/system/Error.h"

#include <string>

namespace tessaly::passthrough {

// A write that cannot be done; the text describes it. The writer's callers
// know it as PassthroughWriter::Failure.
struct Failure : Error {
    explicit Failure(const std::string& text) : Error(ErrorKind::failed, text) {}
};

}  // namespace tessaly::passthrough
