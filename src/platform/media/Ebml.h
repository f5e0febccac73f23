#pragma once

#include "platform/system/RegularFile.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessaly::ebml {

// A variable-length number of Matroska's EBML: its value (with the length
// marker kept for element ids, removed for sizes), how many bytes it took,
// and whether all its value bits were ones (the reserved "unknown size" a
// writer leaves when it cannot go back).
struct Number {
    uint64_t value = 0;
    int length = 0;
    bool allOnes = false;
};

// Reads the number at `pos`; `byteAt(p)` gives the byte at p, or a negative
// value past the end or on a read error. Absent when it does not fit.
template <typename ByteAt>
std::optional<Number> read(ByteAt&& byteAt, uint64_t pos, bool keepMarker) {
    const int first = byteAt(pos);
    if (first <= 0) return std::nullopt;
    Number n;
    n.length = 1;
    while (!(first & (0x80 >> (n.length - 1)))) ++n.length;
    const uint64_t bits = uint64_t(first & (0xFF >> n.length));
    n.value = keepMarker ? uint64_t(first) : bits;
    n.allOnes = bits == uint64_t(0xFF >> n.length);
    for (int i = 1; i < n.length; ++i) {
        const int b = byteAt(pos + uint64_t(i));
        if (b < 0) return std::nullopt;
        n.allOnes = n.allOnes && b == 0xFF;
        n.value = (n.value << 8) | uint64_t(b);
    }
    return n;
}

constexpr uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kCues = 0x1C53BB6B;
constexpr uint32_t kAttachments = 0x1941A469;
constexpr uint32_t kChapters = 0x1043A770;
constexpr uint32_t kTags = 0x1254C367;
constexpr uint64_t kUnknownSize = std::numeric_limits<uint64_t>::max();

// Positional reads through a window: skipping a large block's payload costs
// no reading, and the headers of small blocks come many to a read. A walk
// through small blocks widens each read up to 1 MiB (one read call per
// block header would cost more than the bytes); a jump far ahead (a cue's
// target, a cluster or a large payload skipped) reads a few header bytes.
// Once `stop` is requested nothing more is read: every byte not yet read
// reads as missing, and the caller checks the stop.
class File {
public:
    // Reads up to `count` bytes at `offset` into `to`: how many were read,
    // 0 past the end, negative on a read error.
    using ReadAt = std::function<int64_t(uint64_t offset, uint8_t* to, size_t count)>;

    explicit File(const QString& path, std::stop_token stop = {}) : fd_(openRegularFile(path)), stop_(std::move(stop)) {
        if (fd_ < 0) return;
        size_ = uint64_t(std::max<off_t>(::lseek(fd_, 0, SEEK_END), 0));
        readAt_ = [fd = fd_](uint64_t offset, uint8_t* to, size_t count) {
            return int64_t(::pread(fd, to, count, off_t(offset)));
        };
    }
    // A file another reader has open, read through it.
    File(ReadAt readAt, uint64_t size, std::stop_token stop = {})
        : stop_(std::move(stop)), size_(size), readAt_(std::move(readAt)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool isOpen() const { return bool(readAt_); }
    uint64_t size() const { return size_; }

    // The byte at `pos`, or -1 past the end or on a read error.
    int byte(uint64_t pos) {
        if (pos < start_ || pos >= start_ + length_) {
            const bool walking = pos >= start_ && pos - start_ < length_ + kWalkGap;
            want_ = walking ? std::min(std::max(want_ * 2, kWalkGap), window_.size()) : kJumpRead;
            if (stop_.stop_requested()) return -1;
            const int64_t n = readAt_(pos, window_.data(), want_);
            if (n <= 0) return -1;
            start_ = pos;
            length_ = uint64_t(n);
        }
        return window_[pos - start_];
    }

private:
    static constexpr size_t kWalkGap = 16 << 10;
    static constexpr size_t kJumpRead = 512;
    int fd_ = -1;
    std::stop_token stop_;
    uint64_t size_ = 0;
    ReadAt readAt_;
    std::vector<uint8_t> window_ = std::vector<uint8_t>(1 << 20);
    size_t want_ = kJumpRead;
    uint64_t start_ = 0;
    uint64_t length_ = 0;
};

struct Element {
    uint32_t id = 0;
    uint64_t dataStart = 0;
    uint64_t size = 0;  // kUnknownSize when the writer did not know it
    uint64_t end() const { return dataStart + size; }
};

// Reads a file's elements and their values.
class Reader {
public:
    explicit Reader(File& file) : file_(file) {}

    // A variable-length integer at `pos`; with `keepMarker` for element ids.
    std::optional<uint64_t> vint(uint64_t& pos, bool keepMarker, int* lengthOut = nullptr) {
        const auto number = read([this](uint64_t p) { return file_.byte(p); }, pos, keepMarker);
        if (!number) return std::nullopt;
        pos += uint64_t(number->length);
        if (lengthOut) *lengthOut = number->length;
        if (!keepMarker && number->allOnes) return kUnknownSize;
        return number->value;
    }

    // The element at `pos`; absent when its header cannot be read or it
    // runs past the end of the file.
    std::optional<Element> element(uint64_t pos) {
        int idLength = 0;
        auto id = vint(pos, true, &idLength);
        if (!id || idLength > 4) return std::nullopt;
        auto size = vint(pos, false);
        if (!size) return std::nullopt;
        Element e{uint32_t(*id), pos, *size};
        if (e.size != kUnknownSize && (e.size > file_.size() || e.dataStart > file_.size() - e.size)) return std::nullopt;
        return e;
    }

    std::optional<uint64_t> unsignedValue(const Element& e) {
        if (e.size == 0 || e.size > 8) return e.size == 0 ? std::optional<uint64_t>(0) : std::nullopt;
        uint64_t value = 0;
        for (uint64_t i = 0; i < e.size; ++i) {
            int b = file_.byte(e.dataStart + i);
            if (b < 0) return std::nullopt;
            value = (value << 8) | uint64_t(b);
        }
        return value;
    }

    std::optional<double> floatValue(const Element& e) {
        auto bits = unsignedValue(e);
        if (!bits) return std::nullopt;
        if (e.size == 4) {
            float f;
            uint32_t b = uint32_t(*bits);
            std::memcpy(&f, &b, 4);
            return double(f);
        }
        if (e.size == 8) {
            double d;
            std::memcpy(&d, &*bits, 8);
            return d;
        }
        return std::nullopt;
    }

    // Calls `visit` for every child of a sized element; false on any
    // malformed or unsized child.
    template <typename Visit>
    bool children(const Element& parent, Visit&& visit) {
        uint64_t pos = parent.dataStart;
        while (pos < parent.end()) {
            auto child = element(pos);
            if (!child || child->size == kUnknownSize || child->end() > parent.end()) return false;
            if (!visit(*child)) return false;
            pos = child->end();
        }
        return true;
    }

private:
    File& file_;
};

}  // namespace tessaly::ebml
