#pragma once

// Access units of H.264 and HEVC in Annex B form (start codes), as MPEG-TS
// carries them: which of them are keyframes, read from the NAL unit headers.
// Also the NAL units of an access unit in either form (start codes, or
// each unit prefixed by its length, as MP4 stores them).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaly::AnnexB {

// Finds the next start code (00 00 01) at or after `from`; `size` if none.
inline size_t nextStartCode(const uint8_t* data, size_t size, size_t from) {
    for (size_t k = from; k + 3 <= size; ++k)
        if (data[k + 2] <= 1 && data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
    return size;
}

// The NAL units of an Annex B access unit, in order, without start codes.
// `visit(nal, end)` gets the unit's first byte and a function that finds its
// length, so that a picture's slice data is never scanned.
template <typename Visit>
void forEachNalUnit(const uint8_t* data, size_t size, Visit&& visit) {
    size_t i = nextStartCode(data, size, 0);
    while (i + 3 < size) {
        const size_t begin = i + 3;
        size_t next = size;
        auto length = [&] {
            next = nextStartCode(data, size, begin);
            size_t end = next;
            while (end > begin && data[end - 1] == 0) --end;  // zeros before a start code are not payload
            return end - begin;
        };
        if (!visit(data + begin, length)) return;
        if (next == size) next = nextStartCode(data, size, begin);
        i = next;
    }
}

// Where the first header byte of each NAL unit of an access unit lies: units
// prefixed by their length in `lengthSize` bytes, or by start codes where 0.
inline std::vector<size_t> nalUnitHeaders(const uint8_t* data, size_t size, int lengthSize) {
    std::vector<size_t> headers;
    if (lengthSize == 0) {
        forEachNalUnit(data, size, [&](const uint8_t* nal, auto&&) {
            headers.push_back(size_t(nal - data));
            return true;
        });
        return headers;
    }
    for (size_t at = 0; at + size_t(lengthSize) < size;) {
        size_t length = 0;
        for (int i = 0; i < lengthSize; ++i) length = (length << 8) | data[at + size_t(i)];
        if (length > 0) headers.push_back(at + size_t(lengthSize));
        if (length > size) break;
        at += size_t(lengthSize) + length;
    }
    return headers;
}

// Whether an H.264 SEI NAL unit holds a recovery point.
inline bool hasRecoveryPoint(const uint8_t* nal, size_t size) {
    // Drop the emulation-prevention bytes: payload sizes count the rest.
    std::vector<uint8_t> rbsp;
    rbsp.reserve(size);
    int zeros = 0;
    for (size_t k = 1; k < size; ++k) {
        if (nal[k] == 3 && zeros >= 2) {
            zeros = 0;
            continue;
        }
        rbsp.push_back(nal[k]);
        zeros = nal[k] == 0 ? zeros + 1 : 0;
    }
    size_t p = 0;
    while (p < rbsp.size() && rbsp[p] != 0x80) {
        uint32_t type = 0, length = 0;
        while (p < rbsp.size() && rbsp[p] == 0xFF) type += rbsp[p++];
        if (p >= rbsp.size()) return false;
        type += rbsp[p++];
        while (p < rbsp.size() && rbsp[p] == 0xFF) length += rbsp[p++];
        if (p >= rbsp.size()) return false;
        length += rbsp[p++];
        if (type == 6) return true;
        p += length;
    }
    return false;
}

// Whether an H.264 or HEVC access unit is a keyframe as FFmpeg's parsers
// judge it: an IDR (HEVC: IRAP) picture, or an H.264 slice that follows a
// recovery-point SEI. Absent when the unit holds no picture.
inline std::optional<bool> keyFrame(const uint8_t* data, size_t size, bool hevc) {
    std::optional<bool> key;
    bool recovery = false;
    forEachNalUnit(data, size, [&](const uint8_t* nal, auto&& length) {
        if (hevc) {
            int type = (nal[0] >> 1) & 0x3F;
            if (type > 31) return true;
            key = type >= 16 && type <= 23;
            return false;
        }
        int type = nal[0] & 0x1F;
        if (type == 6 && hasRecoveryPoint(nal, length())) recovery = true;
        if (type < 1 || type > 5) return true;
        key = type == 5 || recovery;
        return false;
    });
    return key;
}

}  // namespace tessaly::AnnexB
