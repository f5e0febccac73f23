#include "platform/media/AviIndex.h"

#include "platform/system/RegularFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

namespace {

uint32_t littleEndian32(const char* bytes) {
    return uint32_t(uint8_t(bytes[0])) | uint32_t(uint8_t(bytes[1])) << 8 | uint32_t(uint8_t(bytes[2])) << 16 |
           uint32_t(uint8_t(bytes[3])) << 24;
}

bool is(const char* bytes, const char* id) { return std::memcmp(bytes, id, 4) == 0; }

// Whether the chunks from `at` to `end` hold an index, looking into the
// header list and its streams' lists.
bool holdsIndex(int fd, int64_t at, int64_t end, int depth) {
    char head[12];
    for (int chunks = 0; at + 8 <= end && chunks < 4096; ++chunks) {
        if (::pread(fd, head, sizeof head, at) < 8) return false;
        const int64_t size = littleEndian32(head + 4);
        // An index cut off with its file lists only the chunks before the cut.
        if (is(head, "idx1") || is(head, "indx")) return size > 0 && at + 8 + size <= end;
        if (is(head, "LIST") && size >= 4 && depth < 2 && (is(head + 8, "hdrl") || is(head + 8, "strl")) &&
            holdsIndex(fd, at + 12, std::min(end, at + 8 + size), depth + 1))
            return true;
        at += 8 + size + (size & 1);
    }
    return false;
}

}  // namespace

bool hasAviIndex(const QString& path) {
    const int fd = openRegularFile(path);
    if (fd < 0) return false;
    char head[12];
    struct stat info {};
    const bool avi = ::fstat(fd, &info) == 0 && ::pread(fd, head, sizeof head, 0) == 12 && is(head, "RIFF") &&
                     is(head + 8, "AVI ");
    const bool indexed =
        avi && holdsIndex(fd, 12, std::min<int64_t>(info.st_size, 8 + int64_t(littleEndian32(head + 4))), 0);
    ::close(fd);
    return indexed;
}

}  // namespace tessaly
