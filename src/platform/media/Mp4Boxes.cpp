/*
 * Turns box headers into checked positions and steps from one box to the next. The size rules sit
 * in parse, which both forms of readBox feed; the walk over a ByteReader holds the one loop that
 * the searches, listings and chunk-offset code run on, and bytes in memory join it through reader.
 * Positions in a Box count from the start of the bytes walked, so its payload and end can serve
 * directly as the range of a nested walk. A rejected header ends a walk, because the next box can
 * only be found through its size.
 */
#include "platform/media/Mp4Boxes.h"

#include <array>
#include <algorithm>
#include <cstring>
#include <limits>

namespace tessaly::Mp4Boxes {

namespace {

constexpr std::int64_t kHeader = 8;
constexpr std::int64_t kLargeHeader = 16;

// `header` holds the bytes read at `offset`, up to 16.
std::optional<Box> parse(ByteView header, std::int64_t offset, std::int64_t end) {
    // Room is tested as end - offset, not by adding a size to the offset, so a huge size cannot
    // overflow the sum.
    if (std::int64_t(header.size()) < kHeader || end - offset < kHeader) return std::nullopt;
    Box box{offset, readUInt32(header, 0), kHeader, readUInt32(header, 4)};
    if (box.size == 0) {
        box.size = end - offset;
    } else if (box.size == 1) {
        if (std::int64_t(header.size()) < kLargeHeader || end - offset < kLargeHeader) return std::nullopt;
        const std::uint64_t large = readUInt64(header, 8);
        // Box keeps signed sizes, and a larger value would turn negative in the cast.
        if (large > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        box.size = std::int64_t(large);
        box.headerSize = kLargeHeader;
    }
    // A size of at least the header's own is also what makes walk advance on each step.
    if (box.size < box.headerSize || box.size > end - offset) return std::nullopt;
    return box;
}

// The returned function holds a view, not a copy, so the bytes must outlive it. It reads short at
// the end and gives 0 outside.
ByteReader reader(ByteView bytes) {
    return [bytes](std::int64_t offset, std::span<std::uint8_t> out) {
        if (offset < 0 || offset >= std::int64_t(bytes.size())) return std::size_t(0);
        const std::size_t n = std::min(out.size(), bytes.size() - std::size_t(offset));
        std::memcpy(out.data(), bytes.data() + offset, n);
        return n;
    };
}

// The boxes on the way from a movie box to its chunk-offset tables.
bool leadsToChunkOffsets(const Box& box) {
    return box.is("trak") || box.is("mdia") || box.is("minf") || box.is("stbl");
}

// Visits every chunk-offset table under [start, end): its first entry, the
// entry count and the size of one entry.
void visitChunkOffsets(ByteView bytes, std::int64_t start, std::int64_t end,
                       const std::function<void(std::int64_t, std::uint32_t, int)>& visit) {
    walk(bytes, start, end, [&](const Box& box) {
        // Only these containers are entered; a chunk-offset table elsewhere in the tree is not
        // visited.
        if (leadsToChunkOffsets(box)) visitChunkOffsets(bytes, box.payload(), box.end(), visit);
        const int entrySize = box.is("stco") ? 4 : box.is("co64") ? 8 : 0;
        if (entrySize == 0 || box.payloadSize() < 8) return true;
        // The stated count is cut to the entries the box has room for: an 'stco' payload of 28
        // bytes yields at most (28 - 8) / 4 = 5, whatever its count field says.
        const std::int64_t room = (box.payloadSize() - 8) / entrySize;
        visit(box.payload() + 8, std::uint32_t(std::min<std::int64_t>(readUInt32(bytes, box.payload() + 4), room)),
              entrySize);
        return true;
    });
}

void putChunkOffset(std::span<std::uint8_t> bytes, std::int64_t offset, std::uint64_t value, int size) {
    // Most significant byte first: with size 4 the shifts are 24, 16, 8 and 0.
    for (int i = 0; i < size; ++i) bytes[std::size_t(offset + i)] = std::uint8_t(value >> (8 * (size - 1 - i)));
}

}  // namespace

std::uint16_t readUInt16(ByteView bytes, std::int64_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

std::uint32_t readUInt32(ByteView bytes, std::int64_t offset) {
    // Each byte is widened before the shift; as a promoted int, a high byte shifted by 24 would
    // run into the sign bit.
    return std::uint32_t(bytes[offset]) << 24 | std::uint32_t(bytes[offset + 1]) << 16 |
           std::uint32_t(bytes[offset + 2]) << 8 | std::uint32_t(bytes[offset + 3]);
}

std::uint64_t readUInt64(ByteView bytes, std::int64_t offset) {
    return std::uint64_t(readUInt32(bytes, offset)) << 32 | readUInt32(bytes, offset + 4);
}

std::optional<Box> readBox(ByteView bytes, std::int64_t offset, std::int64_t end) {
    // Clamped so that the subspan stays inside the bytes; a box reaching past them is then
    // refused, even if the caller's end lies further out.
    end = std::min<std::int64_t>(end, std::int64_t(bytes.size()));
    if (offset < 0 || offset >= end) return std::nullopt;
    return parse(bytes.subspan(offset, std::size_t(std::min<std::int64_t>(end - offset, kLargeHeader))), offset, end);
}

std::optional<Box> readBox(const ByteReader& read, std::int64_t offset, std::int64_t end) {
    if (offset < 0 || end - offset < kHeader) return std::nullopt;
    std::array<std::uint8_t, kLargeHeader> header{};
    const std::size_t got = read(offset, header);
    // A short read passes fewer bytes on, and parse refuses the header if it needed more.
    return parse(ByteView(header.data(), std::min(got, header.size())), offset, end);
}

bool walk(ByteView bytes, std::int64_t start, std::int64_t end, const std::function<bool(const Box&)>& visit) {
    return walk(reader(bytes), start, std::min<std::int64_t>(end, std::int64_t(bytes.size())), visit);
}

bool walk(const ByteReader& read, std::int64_t start, std::int64_t end, const std::function<bool(const Box&)>& visit) {
    for (std::int64_t offset = start; offset + kHeader <= end;) {
        const std::optional<Box> box = readBox(read, offset, end);
        if (!box) return false;
        // A stop asked for by the visitor counts as success; only a bad header gives false.
        if (!visit(*box)) return true;
        offset = box->end();
    }
    return true;
}

// A damaged header ahead of the box gives the same empty result as a box that is not there.
std::optional<Box> find(ByteView bytes, std::int64_t start, std::int64_t end, std::string_view type) {
    std::optional<Box> found;
    walk(bytes, start, end, [&](const Box& box) {
        if (box.is(type)) found = box;
        return !found;
    });
    return found;
}

std::optional<std::vector<Box>> topLevel(const ByteReader& read, std::int64_t length, std::string_view upTo,
                                         std::size_t maxBoxes) {
    std::vector<Box> boxes;
    bool tooMany = false;
    const bool whole = walk(read, 0, length, [&](const Box& box) {
        // Tested before the box is added, so a file with exactly maxBoxes boxes still passes. The
        // flag is needed because walk also returns true when the visitor stops it.
        if (boxes.size() >= maxBoxes) {
            tooMany = true;
            return false;
        }
        boxes.push_back(box);
        return upTo.empty() || !box.is(upTo);
    });
    if (!whole || tooMany) return std::nullopt;
    return boxes;
}

std::optional<std::vector<Box>> topLevel(ByteView bytes, std::string_view upTo) {
    return topLevel(reader(bytes), std::int64_t(bytes.size()), upTo);
}

std::optional<Box> first(const std::vector<Box>& boxes, std::string_view type) {
    const auto found = std::find_if(boxes.begin(), boxes.end(), [&](const Box& box) { return box.is(type); });
    if (found == boxes.end()) return std::nullopt;
    return *found;
}

std::optional<std::vector<std::uint8_t>> moviePayload(const ByteReader& read, std::int64_t length,
                                                      std::int64_t maxSize) {
    const auto boxes = topLevel(read, length, "moov", 10000);
    const std::optional<Box> movie = boxes ? first(*boxes, "moov") : std::nullopt;
    // The size is checked before the buffer is allocated, so a header cannot ask for more memory
    // than maxSize.
    if (!movie || movie->payloadSize() > maxSize) return std::nullopt;
    std::vector<std::uint8_t> payload(std::size_t(movie->payloadSize()));
    if (read(movie->payload(), payload) != payload.size()) return std::nullopt;
    return payload;
}

std::vector<std::uint32_t> trackHandlers(ByteView moviePayload) {
    // A handler box: size, 'hdlr', version and flags, the component type
    // (QuickTime's 'mhlr' for the media, 'dhlr' for its data reference),
    // then the handler type. Metadata ('mdir') says nothing of the media.
    constexpr std::int64_t kHandlerAt = 12, kHandlerEnd = 16;
    std::vector<std::uint32_t> handlers;
    walk(moviePayload, 0, std::int64_t(moviePayload.size()), [&](const Box& box) {
        if (!box.is("trak")) return true;
        std::uint32_t handler = 0;
        // Searches byte by byte instead of box by box. It starts 4 bytes in because a size field
        // precedes the type, and stops where the 16 bytes from 'hdlr' to the end of the handler
        // type no longer fit.
        for (std::int64_t at = box.payload() + 4; at + kHandlerEnd <= box.end() && handler == 0; ++at) {
            if (readUInt32(moviePayload, at) != fourCC("hdlr")) continue;
            const std::uint32_t type = readUInt32(moviePayload, at + kHandlerAt);
            // A data reference handler or a metadata one leaves handler at 0, so the search goes
            // on to the next match.
            if (readUInt32(moviePayload, at + 8) != fourCC("dhlr") && type != fourCC("mdir")) handler = type;
        }
        // Pushed even when 0, so that the index in the result remains the track's index.
        handlers.push_back(handler);
        return true;
    });
    return handlers;
}

// Works in two passes over the same entries: the first only checks that each new offset fits its
// field, the second writes. That is how a refusal leaves the box unchanged.
bool moveChunkOffsets(std::span<std::uint8_t> movieBox, std::int64_t from, std::int64_t delta) {
    const ByteView bytes(movieBox.data(), movieBox.size());
    const std::optional<Box> movie = readBox(bytes, 0, std::int64_t(bytes.size()));
    if (!movie) return false;
    auto each = [&](const std::function<void(std::int64_t at, std::uint64_t value, int size)>& use) {
        visitChunkOffsets(bytes, movie->payload(), movie->end(), [&](std::int64_t first, std::uint32_t count, int size) {
            for (std::int64_t i = 0, at = first; i < count; ++i, at += size) {
                const std::uint64_t value = size == 4 ? readUInt32(bytes, at) : readUInt64(bytes, at);
                // Offsets below from point at data that stays in place. A negative from counts as
                // 0 and so selects all entries.
                if (value >= std::uint64_t(std::max<std::int64_t>(from, 0))) use(at, value, size);
            }
        });
    };
    bool fits = true;
    each([&](std::int64_t, std::uint64_t value, int size) {
        const std::uint64_t limit = size == 4 ? std::numeric_limits<std::uint32_t>::max()
                                              : std::uint64_t(std::numeric_limits<std::int64_t>::max());
        // Compares without forming the sum: a 32-bit offset of 4294967290 moved by 10 is refused,
        // as it exceeds 4294967295 - 10.
        fits = fits && (delta >= 0 ? value <= limit - std::uint64_t(delta) : value >= std::uint64_t(-delta));
    });
    if (!fits) return false;
    // A negative delta works through unsigned wraparound: 100 plus the converted -12 gives 88.
    each([&](std::int64_t at, std::uint64_t value, int size) { putChunkOffset(movieBox, at, value + std::uint64_t(delta), size); });
    return true;
}

}  // namespace tessaly::Mp4Boxes
