/*
 * Changes the pixel aspect ratio stored in a movie's moov box so that its video shows at a wanted
 * display aspect. A first pass walks the box tree and only collects patches, holding offsets into
 * the unchanged bytes; a second applies them to a copy, from the highest offset down. Overwriting
 * an existing pasp box changes no sizes, while inserting one grows the enclosing boxes and moves
 * the data behind moov, so chunk offsets are corrected at the end. Layouts that cannot take a
 * change raise an error instead of giving a half-patched result.
 */
#include "export/PaspPatcher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <numeric>

namespace tessaly::MP4DisplayAspectMetadataWriter {

namespace {

constexpr std::int64_t kHeaderSize = 8;
// The 8-byte header and two 32-bit numbers, horizontal and vertical spacing.
constexpr std::int64_t kPaspSize = 16;
// A video sample entry has 78 bytes of fixed fields after its header, and its child boxes follow
// them.
constexpr std::int64_t kEntryChildrenOffset = 86;
constexpr std::int64_t kEntryMinimumForSize = 36;  // width and height end here
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Boxes whose payload is nothing but child boxes. "stsd" is left out because a version and an
// entry count come before its entries; parseSampleDescriptions handles it.
constexpr std::array<std::string_view, 8> kContainerTypes{"moov", "trak", "mdia", "minf",
                                                          "stbl", "dinf", "edts", "udta"};

bool isContainer(std::string_view type) {
    return std::find(kContainerTypes.begin(), kContainerTypes.end(), type) != kContainerTypes.end();
}

// Does no range check: the four bytes at the offset must lie within the view.
std::string typeAt(ByteView bytes, std::int64_t offset) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + offset), 4);
}

// Walks the boxes of [start, end), entering the container types, and calls
// `visit(box, ancestors)` for every box. A damaged header ends the walk of
// that level.
template <typename Visit>
void walkTree(ByteView bytes, std::int64_t start, std::int64_t end, const std::vector<std::int64_t>& ancestors,
              const Visit& visit) {
    Mp4Boxes::walk(bytes, start, end, [&](const Mp4Boxes::Box& box) {
        if (isContainer(typeAt(bytes, box.start + 4))) {
            // Copied per container so that siblings do not see each other in their path. The path
            // runs from the outermost box inwards and does not contain the visited box itself.
            std::vector<std::int64_t> inner = ancestors;
            inner.push_back(box.start);
            walkTree(bytes, box.payload(), box.end(), inner, visit);
        }
        visit(box, ancestors);
        // Keeps the walk going to the next sibling, so all tracks are reached and not just the
        // first.
        return true;
    });
}

// The payload of the box that fills `bytes`, which a damaged header leaves empty.
std::int64_t payloadOfWhole(ByteView bytes) {
    const auto box = Mp4Boxes::readBox(bytes, 0, static_cast<std::int64_t>(bytes.size()));
    // The payload starts after 8 bytes, or after 16 with a 64-bit size. Returning the full length
    // for a damaged header gives an empty range, which patchMoovBox then reports as having no
    // video track.
    return box ? box->payload() : static_cast<std::int64_t>(bytes.size());
}

std::uint64_t gcd64(std::uint64_t a, std::uint64_t b) { return std::gcd(a, b); }

void insertPasp(Bytes& bytes, const PaspPatch& patch) {
    // A size of 0 (to the end of the range) cannot take the insertion; a
    // 64-bit size grows like a 32-bit one.
    for (std::int64_t start : patch.ancestorStarts)
        if (readUInt32(bytes, start) != 1 && readUInt32(bytes, start) < kHeaderSize) throw WriterError::invalidLayout();
    if (readUInt32(bytes, patch.sampleEntryStart) < kHeaderSize) throw WriterError::invalidLayout();

    std::array<std::uint8_t, kPaspSize> box{0, 0, 0, 16, 'p', 'a', 's', 'p'};
    for (int i = 0; i < 4; ++i) {
        // Stored most significant byte first, as box fields are.
        box[8 + i] = static_cast<std::uint8_t>(patch.hSpacing >> (24 - 8 * i));
        box[12 + i] = static_cast<std::uint8_t>(patch.vSpacing >> (24 - 8 * i));
    }
    // Sizes can be grown after the insertion because the sample entry and its ancestors start in
    // front of it, so their offsets still hold.
    bytes.insert(bytes.begin() + patch.paspOrInsertOffset, box.begin(), box.end());
    addToUInt32Field(bytes, patch.sampleEntryStart, kPaspSize);
    for (std::int64_t start : patch.ancestorStarts) growBoxSize(bytes, start, kPaspSize);
}

// The new values take the place of the old ones, so no box size and no chunk offset needs
// correcting.
void overwritePasp(Bytes& bytes, const PaspPatch& patch) {
    writeUInt32(bytes, patch.paspOrInsertOffset + 8, patch.hSpacing);
    writeUInt32(bytes, patch.paspOrInsertOffset + 12, patch.vSpacing);
}

}  // namespace

// Tells video entries from the others in an stsd box, such as "mp4a" for sound. An entry of a type
// not listed here gets no patch.
bool isVideoSampleEntryType(std::string_view type) {
    // A function-local static is initialised once, safely against concurrent first use.
    static const std::array<std::string_view, 15> types{"avc1", "hvc1", "hev1", "dvav", "dva1",
                                                        "dav1", "vp09", "av01", "mp4v", "apch",
                                                        "apcn", "apcs", "apco", "ap4h", "ap4x"};
    return std::find(types.begin(), types.end(), type) != types.end();
}

void writeUInt32(Bytes& bytes, std::int64_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

static void writeUInt64(Bytes& bytes, std::int64_t offset, std::uint64_t value) {
    writeUInt32(bytes, offset, static_cast<std::uint32_t>(value >> 32));
    writeUInt32(bytes, offset + 4, static_cast<std::uint32_t>(value));
}

namespace {

// Turns both a failed walk and a missing box into an empty result, so callers cannot tell the two
// apart.
std::optional<BoxLocation> locationOf(const std::optional<std::vector<Mp4Boxes::Box>>& boxes, std::string_view type) {
    const auto box = boxes ? Mp4Boxes::first(*boxes, type) : std::nullopt;
    if (!box) return std::nullopt;
    return BoxLocation{box->start, box->size};
}

}  // namespace

std::optional<BoxLocation> findTopLevelBox(ByteView bytes, std::string_view type) {
    return locationOf(Mp4Boxes::topLevel(bytes, type), type);
}

std::optional<BoxLocation> findTopLevelBox(const ByteReader& read, std::int64_t length, std::string_view type) {
    return locationOf(Mp4Boxes::topLevel(read, length, type), type);
}

// Changes nothing in the bytes. `ancestors` must name the boxes around the range, outermost first,
// since an insertion later grows those listed and no others.
void collectPaspPatches(ByteView bytes, std::int64_t start, std::int64_t end,
                        const std::vector<std::int64_t>& ancestors, std::vector<PaspPatch>& patches,
                        int aspectWidth, int aspectHeight) {
    walkTree(bytes, start, end, ancestors, [&](const Mp4Boxes::Box& box, const std::vector<std::int64_t>& path) {
        if (box.is("stsd")) parseSampleDescriptions(bytes, box.start, path, patches, aspectWidth, aspectHeight);
    });
}

void parseSampleDescriptions(ByteView bytes, std::int64_t stsdStart, const std::vector<std::int64_t>& ancestors,
                             std::vector<PaspPatch>& patches, int aspectWidth, int aspectHeight) {
    const std::int64_t end = stsdStart + readUInt32(bytes, stsdStart);
    // Sizes 0 and 1, which have special meanings in a box header, fail this test too, so only a
    // plain 32-bit size is followed.
    if (end < stsdStart + 16 || end > static_cast<std::int64_t>(bytes.size())) return;
    const std::uint32_t count = readUInt32(bytes, stsdStart + 12);
    std::vector<std::int64_t> path = ancestors;
    // The stsd box encloses its entries, so it has to grow with them.
    path.push_back(stsdStart);

    std::int64_t entry = stsdStart + 16;
    // The count comes from the file and is not relied on alone: the range test ends the loop when
    // fewer entries are present.
    for (std::uint32_t i = 0; i < count && entry + kHeaderSize <= end; ++i) {
        const std::int64_t entrySize = readUInt32(bytes, entry);
        if (entrySize < kHeaderSize) return;
        const std::int64_t entryEnd = entry + entrySize;
        if (entryEnd > end) return;
        // Width and height lie at offsets 32 to 35, so a shorter entry cannot be read for them.
        if (isVideoSampleEntryType(typeAt(bytes, entry + 4)) && entrySize >= kEntryMinimumForSize) {
            const std::uint16_t width = readUInt16(bytes, entry + 32);
            const std::uint16_t height = readUInt16(bytes, entry + 34);
            if (width != 0 && height != 0) {
                // Pixel spacing is the wanted display ratio divided by the stored frame's ratio,
                // or height times aspect width to width times aspect height. For 720 by 480 at
                // 16:9 that is 7680 to 6480; the common divisor 240 reduces it to 32 to 27.
                const std::uint64_t h = std::uint64_t(height) * static_cast<std::uint64_t>(aspectWidth);
                const std::uint64_t v = std::uint64_t(width) * static_cast<std::uint64_t>(aspectHeight);
                std::uint64_t g = gcd64(h, v);
                // The divisor of two zeros is 0, which must not reach the divisions below.
                if (g < 2) g = 1;
                PaspPatch patch{0, static_cast<std::uint32_t>(h / g), static_cast<std::uint32_t>(v / g), false,
                                entry, path};
                if (auto pasp = findPaspBox(bytes, entry, entryEnd)) {
                    // An existing box too short for its two fields cannot be
                    // written without damaging what follows it.
                    if (readUInt32(bytes, *pasp) < kPaspSize || *pasp + kPaspSize > entryEnd)
                        throw WriterError::invalidLayout();
                    patch.paspOrInsertOffset = *pasp;
                    patches.push_back(std::move(patch));
                } else if (entryEnd >= entry + kEntryChildrenOffset) {
                    patch.paspOrInsertOffset = entry + kEntryChildrenOffset;
                    patch.insertIfMissing = true;
                    patches.push_back(std::move(patch));
                }
            }
        }
        entry = entryEnd;
    }
}

std::optional<std::int64_t> findPaspBox(ByteView bytes, std::int64_t entryStart, std::int64_t entryEnd) {
    std::int64_t offset = entryStart + kEntryChildrenOffset;
    while (offset + kHeaderSize <= entryEnd) {
        if (typeAt(bytes, offset + 4) == "pasp") return offset;
        const std::int64_t size = readUInt32(bytes, offset);
        // A child with an impossible size ends the search, since the start of the next one cannot
        // be known. The lower bound also keeps a size of 0 from looping forever.
        if (size < kHeaderSize || size > entryEnd - offset) return std::nullopt;
        offset += size;
    }
    return std::nullopt;
}

// Highest offset first: an insertion moves everything behind it, so those still to come must lie
// in front. With insertions at 500 and 900, doing 900 first leaves 500 valid, while the other
// order would shift the second to 916.
void sortPatches(std::vector<PaspPatch>& patches) {
    std::stable_sort(patches.begin(), patches.end(), [](const PaspPatch& a, const PaspPatch& b) {
        return a.paspOrInsertOffset > b.paspOrInsertOffset;
    });
}

void addToUInt32Field(Bytes& bytes, std::int64_t offset, std::int64_t delta) {
    // Added in 64 bits so that a result beyond 32 bits is seen and refused: 4294967290 plus 16
    // would otherwise wrap round to 10.
    const std::int64_t value = std::int64_t(readUInt32(bytes, offset)) + delta;
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) throw WriterError::invalidLayout();
    writeUInt32(bytes, offset, static_cast<std::uint32_t>(value));
}

void growBoxSize(Bytes& bytes, std::int64_t start, std::int64_t delta) {
    const std::uint32_t size = readUInt32(bytes, start);
    if (size >= kHeaderSize) return addToUInt32Field(bytes, start, delta);
    // Only 1 announces a 64-bit size, held right after the type. 0 and 2 to 7 give no number that
    // could be grown.
    if (size != 1) throw WriterError::invalidLayout();
    const std::uint64_t large = readUInt64(bytes, start + 8);
    // Compared before adding, so the sum stays within a signed 64-bit offset.
    if (large > static_cast<std::uint64_t>(kInt64Max - delta)) throw WriterError::invalidLayout();
    writeUInt64(bytes, start + 8, large + delta);
}

Bytes patchMoovBox(ByteView moov, std::int64_t moovFileEnd, int aspectWidth, int aspectHeight) {
    const std::int64_t size = static_cast<std::int64_t>(moov.size());
    std::vector<PaspPatch> patches;
    // Offsets here count from the start of moov, so moov itself is the ancestor at 0.
    collectPaspPatches(moov, payloadOfWhole(moov), size, {0}, patches, aspectWidth, aspectHeight);
    if (patches.empty()) throw WriterError::noVideoTrack();
    const auto insertions = std::count_if(patches.begin(), patches.end(), [](auto& p) { return p.insertIfMissing; });

    sortPatches(patches);
    // Works on a copy, so an error partway leaves the caller's bytes as they were.
    Bytes bytes(moov.begin(), moov.end());
    for (const PaspPatch& patch : patches) {
        if (patch.insertIfMissing) insertPasp(bytes, patch);
        else overwritePasp(bytes, patch);
    }
    // Every byte behind the old end of moov moved, whichever box holds it.
    if (insertions > 0 && !Mp4Boxes::moveChunkOffsets(bytes, moovFileEnd, kPaspSize * insertions))
        throw WriterError::invalidLayout();
    return bytes;
}

// Does in memory what writePatched does with files: the bytes before moov, the patched moov, then
// the bytes after it. The whole result is held in memory next to the input, so its cost grows with
// the movie.
Bytes patchMovieData(ByteView bytes, int aspectWidth, int aspectHeight) {
    const auto moov = findTopLevelBox(bytes, "moov");
    if (!moov) throw WriterError::moovNotFound();
    if (!findTopLevelBox(bytes, "mdat")) throw WriterError::invalidLayout();

    Bytes patchedMoov = patchMoovBox(bytes.subspan(moov->start, moov->size), moov->end(), aspectWidth, aspectHeight);
    Bytes out;
    out.reserve(bytes.size() - moov->size + patchedMoov.size());
    out.insert(out.end(), bytes.begin(), bytes.begin() + moov->start);
    out.insert(out.end(), patchedMoov.begin(), patchedMoov.end());
    out.insert(out.end(), bytes.begin() + moov->end(), bytes.end());
    return out;
}

}  // namespace tessaly::MP4DisplayAspectMetadataWriter
