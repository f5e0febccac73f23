#pragma once

// The box patcher of MP4 and QuickTime movies: gives every video sample
// description a pixel-aspect box (`pasp`) that makes the stored picture show
// at a chosen display aspect, and repairs the box sizes and chunk offsets that
// an inserted box moves. Pure byte work on memory buffers, no file access and
// no Qt, so it also builds alone (the sanitizer fuzz test does that).

#include "platform/media/Mp4Boxes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::MP4DisplayAspectMetadataWriter {

// The error of the display-aspect writer; what() is the text the user reads.
class WriterError : public std::runtime_error {
public:
    enum class Kind { readFailed, writeFailed, ffmpegFailed, moovNotFound, noVideoTrack, invalidLayout };

    static WriterError readFailed(const std::string& text) { return {Kind::readFailed, "Could not read file: " + text}; }
    static WriterError writeFailed(const std::string& text) { return {Kind::writeFailed, "Could not write file: " + text}; }
    static WriterError ffmpegFailed(const std::string& text) {
        return {Kind::ffmpegFailed, "ffmpeg could not apply the aspect ratio: " + text};
    }
    static WriterError moovNotFound() { return {Kind::moovNotFound, "No moov atom found \u2014 not a supported MP4."}; }
    static WriterError noVideoTrack() { return {Kind::noVideoTrack, "No video sample description found to patch."}; }
    static WriterError invalidLayout() { return {Kind::invalidLayout, "Could not safely patch this file layout."}; }

    Kind kind() const { return kind_; }

private:
    WriterError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

using Bytes = std::vector<std::uint8_t>;
using Mp4Boxes::ByteReader;
using Mp4Boxes::ByteView;
using Mp4Boxes::readUInt16;
using Mp4Boxes::readUInt32;
using Mp4Boxes::readUInt64;

struct BoxLocation {
    std::int64_t start = 0;
    std::int64_t size = 0;
    std::int64_t end() const { return start + size; }
    bool operator==(const BoxLocation&) const = default;
};

// One planned change to one video sample entry.
struct PaspPatch {
    std::int64_t paspOrInsertOffset = 0;
    std::uint32_t hSpacing = 0;
    std::uint32_t vSpacing = 0;
    bool insertIfMissing = false;
    std::int64_t sampleEntryStart = 0;
    std::vector<std::int64_t> ancestorStarts;  // moov first, stsd last
};

// The sample-entry types treated as video (15 codec codes).
bool isVideoSampleEntryType(std::string_view type);

void writeUInt32(Bytes& bytes, std::int64_t offset, std::uint32_t value);

// Returns the patched movie. Throws WriterError moovNotFound, invalidLayout
// or noVideoTrack; the input is never changed.
Bytes patchMovieData(ByteView bytes, int aspectWidth, int aspectHeight);

// Patches one whole `moov` box held alone in memory, taken from a file where
// it ended at `moovFileEnd`: every chunk offset at or beyond that end moves by
// the inserted byte count, since all bytes behind `moov` move. Splicing the
// result between the file's bytes before and after `moov` gives exactly what
// patchMovieData returns, so a writer can stream everything but `moov`.
Bytes patchMoovBox(ByteView moov, std::int64_t moovFileEnd, int aspectWidth, int aspectHeight);

std::optional<BoxLocation> findTopLevelBox(ByteView bytes, std::string_view type);
std::optional<BoxLocation> findTopLevelBox(const ByteReader& read, std::int64_t length, std::string_view type);

void collectPaspPatches(ByteView bytes, std::int64_t start, std::int64_t end,
                        const std::vector<std::int64_t>& ancestors, std::vector<PaspPatch>& patches,
                        int aspectWidth, int aspectHeight);
void parseSampleDescriptions(ByteView bytes, std::int64_t stsdStart, const std::vector<std::int64_t>& ancestors,
                             std::vector<PaspPatch>& patches, int aspectWidth, int aspectHeight);
std::optional<std::int64_t> findPaspBox(ByteView bytes, std::int64_t entryStart, std::int64_t entryEnd);
void sortPatches(std::vector<PaspPatch>& patches);

// Adds to a big-endian 32-bit field; throws invalidLayout rather than wrap.
void addToUInt32Field(Bytes& bytes, std::int64_t offset, std::int64_t delta);
// Grows the size of the box starting at `start`, a 32-bit or a 64-bit one;
// throws invalidLayout for a box that runs to the end of its range.
void growBoxSize(Bytes& bytes, std::int64_t start, std::int64_t delta);

}  // namespace tessaly::MP4DisplayAspectMetadataWriter
