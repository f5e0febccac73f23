#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace tessaly::ebml
