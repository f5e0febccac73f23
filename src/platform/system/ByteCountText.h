#pragma once

#include <QString>
#include <cstdint>

namespace tessaly {

// A file size as people read it in a file manager: decimal units (1 KB =
// 1000 bytes), whole kilobytes, one decimal for megabytes, two from gigabytes
// on, trailing zeros dropped: "Zero KB", "1 byte", "532 bytes", "12 KB",
// "183.6 MB", "1.23 GB". A value that rounds up to 1000 of a unit moves to
// the next unit ("1 MB", not "1000 KB").
QString byteCountText(int64_t bytes);

}  // namespace tessaly
