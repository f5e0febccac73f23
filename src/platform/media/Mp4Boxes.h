#pragma once

// The one reader of MP4 and QuickTime box headers and walker of box trees,
// shared by the sample-table reader of the sync-sample index, the edit-list
// rewriter and the aspect patcher, and the one mover of a movie's chunk
// offsets. Pure byte work, standard library only, so the patcher's sanitizer
// test builds it alone.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::Mp4Boxes {

using ByteView = std::span<const std::uint8_t>;
// Reads up to `out.size()` bytes at a file offset; returns the count read.
using ByteReader = std::function<std::size_t(std::int64_t offset, std::span<std::uint8_t> out)>;

constexpr std::uint32_t fourCC(std::string_view type) {
    return std::uint32_t(std::uint8_t(type[0])) << 24 | std::uint32_t(std::uint8_t(type[1])) << 16 |
           std::uint32_t(std::uint8_t(type[2])) << 8 | std::uint32_t(std::uint8_t(type[3]));
}

struct Box {
    std::int64_t start = 0;
    std::int64_t size = 0;        // the whole box, header included
    std::int64_t headerSize = 8;  // 16 when the size is a 64-bit one
    std::uint32_t type = 0;

    std::int64_t payload() const { return start + headerSize; }
    std::int64_t payloadSize() const { return size - headerSize; }
    std::int64_t end() const { return start + size; }
    bool is(std::string_view t) const { return type == fourCC(t); }
};

// Big-endian fields; the caller keeps the offset inside the bytes.
std::uint16_t readUInt16(ByteView bytes, std::int64_t offset);
std::uint32_t readUInt32(ByteView bytes, std::int64_t offset);
std::uint64_t readUInt64(ByteView bytes, std::int64_t offset);

// The box whose header starts at `offset`, inside a range ending at `end`
// (the file's end at the top level). A size of 0 runs to `end`; a size of 1
// is followed by the 64-bit size. Absent when the header does not fit, or
// when the size is below the header's own or reaches past `end`.
std::optional<Box> readBox(ByteView bytes, std::int64_t offset, std::int64_t end);
std::optional<Box> readBox(const ByteReader& read, std::int64_t offset, std::int64_t end);

// Visits the boxes of [start, end) in order, one level deep, while `visit`
// returns true. Returns false when a damaged header ended the walk; bytes
// too few for a header at the end of the range are not damage.
bool walk(ByteView bytes, std::int64_t start, std::int64_t end, const std::function<bool(const Box&)>& visit);
bool walk(const ByteReader& read, std::int64_t start, std::int64_t end, const std::function<bool(const Box&)>& visit);

// The first box of `type` among the boxes of [start, end).
std::optional<Box> find(ByteView bytes, std::int64_t start, std::int64_t end, std::string_view type);

// The top-level boxes of a file of `length` bytes, in file order, up to and
// including the first of type `upTo` (to the file's end when empty). Absent
// when a damaged header comes first or more than `maxBoxes` would be
// listed: what follows such a header is unknown, so the file is refused.
std::optional<std::vector<Box>> topLevel(const ByteReader& read, std::int64_t length, std::string_view upTo = {},
                                         std::size_t maxBoxes = SIZE_MAX);
std::optional<std::vector<Box>> topLevel(ByteView bytes, std::string_view upTo = {});

// The first box of `type` in `boxes`.
std::optional<Box> first(const std::vector<Box>& boxes, std::string_view type);

// The payload of the file's movie box ('moov'), when the file's top-level
// boxes reach one of at most `maxSize` bytes.
std::optional<std::vector<std::uint8_t>> moviePayload(const ByteReader& read, std::int64_t length,
                                                      std::int64_t maxSize);

// What each track ('trak') of a movie box's payload states it holds, in
// track order: the handler type of its media ('vide', 'soun', 'text', ...),
// 0 where none is found. The handler is looked for in the track's bytes as
// they are, so a track whose other boxes are damaged (a header whose size
// is off) still tells what it holds.
std::vector<std::uint32_t> trackHandlers(ByteView moviePayload);

// Moves by `delta` bytes every chunk offset ('stco', 'co64') of the movie
// box that fills `movieBox` and points at or past `from`: the media behind a
// movie box that grew or shrank moved with it. False, with nothing changed,
// where an offset would leave the range of its field.
bool moveChunkOffsets(std::span<std::uint8_t> movieBox, std::int64_t from, std::int64_t delta);

}  // namespace tessaly::Mp4Boxes
