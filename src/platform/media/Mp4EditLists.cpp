#include "platform/media/Mp4EditLists.h"

#include "platform/media/Mp4Boxes.h"

#include <algorithm>
#include <fstream>
#include <limits>

namespace tessaly::Mp4EditLists {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Mp4Boxes::Box;
using Mp4Boxes::ByteView;

constexpr std::int64_t kMaxMovieBox = 256 << 20;

struct Located {
    Box moov;
    Bytes bytes;  // the whole movie box
};

std::optional<Located> readMovieBox(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    const auto size = std::int64_t(fs::file_size(file, ec));
    if (!in || ec) return std::nullopt;
    const Mp4Boxes::ByteReader read = [&](std::int64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        in.clear();
        in.seekg(offset);
        in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
        return std::size_t(std::max<std::streamsize>(in.gcount(), 0));
    };
    const auto boxes = Mp4Boxes::topLevel(read, size);
    if (!boxes || boxes->empty() || !boxes->back().is("moov")) return std::nullopt;
    const Box& moov = boxes->back();
    if (moov.size > kMaxMovieBox) return std::nullopt;
    Located located{moov, Bytes(std::size_t(moov.size))};
    if (read(moov.start, located.bytes) != located.bytes.size()) return std::nullopt;
    return located;
}

// Absent when a damaged header ends the walk: a rewrite would drop the
// boxes after it.
std::optional<std::vector<Box>> children(ByteView bytes, const Box& parent) {
    std::vector<Box> boxes;
    const bool whole = Mp4Boxes::walk(bytes, parent.payload(), parent.end(), [&](const Box& b) {
        boxes.push_back(b);
        return true;
    });
    if (!whole) return std::nullopt;
    return boxes;
}

std::optional<Box> child(ByteView bytes, const Box& parent, const char* type) {
    return Mp4Boxes::find(bytes, parent.payload(), parent.end(), type);
}

bool fits(const Box& b, std::int64_t bytes) { return b.payloadSize() >= bytes; }

// Timescale and duration of an mvhd or mdhd box (the same layout up to there).
std::optional<std::pair<std::uint32_t, std::int64_t>> timing(ByteView bytes, const Box& b) {
    if (!fits(b, 4)) return std::nullopt;
    const bool wide = bytes[std::size_t(b.payload())] == 1;
    if (!fits(b, wide ? 32 : 20)) return std::nullopt;
    const std::int64_t at = b.payload() + (wide ? 20 : 12);
    const std::uint32_t scale = Mp4Boxes::readUInt32(bytes, at);
    const std::int64_t duration = wide ? std::int64_t(Mp4Boxes::readUInt64(bytes, at + 4))
                                       : std::int64_t(Mp4Boxes::readUInt32(bytes, at + 4));
    return std::pair{scale, duration};
}

std::optional<std::vector<Edit>> readEdits(ByteView bytes, const Box& elst) {
    if (!fits(elst, 8)) return std::nullopt;
    const bool wide = bytes[std::size_t(elst.payload())] == 1;
    const std::uint32_t count = Mp4Boxes::readUInt32(bytes, elst.payload() + 4);
    const int entrySize = wide ? 20 : 12;
    if (std::int64_t(count) * entrySize > elst.payloadSize() - 8) return std::nullopt;
    std::vector<Edit> edits;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t at = elst.payload() + 8 + std::int64_t(i) * entrySize;
        Edit e;
        e.duration = wide ? std::int64_t(Mp4Boxes::readUInt64(bytes, at)) : Mp4Boxes::readUInt32(bytes, at);
        e.mediaTime = wide ? std::int64_t(Mp4Boxes::readUInt64(bytes, at + 8))
                           : std::int64_t(std::int32_t(Mp4Boxes::readUInt32(bytes, at + 4)));
        edits.push_back(e);
    }
    return edits;
}

std::optional<Track> readTrack(ByteView bytes, const Box& trak) {
    auto mdia = child(bytes, trak, "mdia");
    auto mdhd = mdia ? child(bytes, *mdia, "mdhd") : std::nullopt;
    auto t = mdhd ? timing(bytes, *mdhd) : std::nullopt;
    if (!t || t->first == 0) return std::nullopt;
    Track track{t->first, t->second, {}, false};
    if (auto edts = child(bytes, trak, "edts")) {
        if (auto elst = child(bytes, *edts, "elst")) {
            auto edits = readEdits(bytes, *elst);
            if (!edits) return std::nullopt;
            track.edits = std::move(*edits);
            track.hasEditList = true;
        }
    }
    return track;
}

void put32(Bytes& out, std::uint64_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}
void put64(Bytes& out, std::uint64_t v) {
    put32(out, v >> 32);
    put32(out, v & 0xffffffffu);
}
void set32(Bytes& out, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (24 - 8 * i));
}
void set64(Bytes& out, std::size_t at, std::uint64_t v) {
    set32(out, at, v >> 32);
    set32(out, at + 4, v & 0xffffffffu);
}

// Appends a box's bytes as they are; returns where they start.
std::size_t copyBox(Bytes& out, ByteView bytes, const Box& b) {
    const std::size_t at = out.size();
    out.insert(out.end(), bytes.begin() + b.start, bytes.begin() + b.end());
    return at;
}

// Starts a box with a 32-bit size to be filled in by closeBox.
std::size_t openBox(Bytes& out, const char* type) {
    const std::size_t at = out.size();
    put32(out, 0);
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(type[i]));
    return at;
}
bool closeBox(Bytes& out, std::size_t at) {
    const std::uint64_t size = out.size() - at;
    if (size > std::numeric_limits<std::uint32_t>::max()) return false;
    set32(out, at, size);
    return true;
}

// Overwrites the duration of an mvhd or tkhd box copied to `at`: it follows
// the version, two times and one 32-bit field (the timescale; in a tkhd the
// track id), and in a tkhd one more reserved field.
bool setDuration(Bytes& out, std::size_t at, const Box& b, std::int64_t duration) {
    const std::size_t payload = at + std::size_t(b.headerSize);
    const bool wide = out[payload] == 1;
    const std::size_t field = payload + (wide ? 24 : 16) + (b.is("tkhd") ? 4 : 0);
    if (field + (wide ? 8 : 4) > at + std::size_t(b.size)) return false;
    if (wide) set64(out, field, std::uint64_t(duration));
    else if (duration > std::numeric_limits<std::uint32_t>::max()) return false;
    else set32(out, field, std::uint64_t(duration));
    return true;
}

// Overwrites the timescale of an mvhd box copied to `at`, which comes
// before its duration.
bool setTimescale(Bytes& out, std::size_t at, const Box& b, std::uint32_t timescale) {
    const std::size_t payload = at + std::size_t(b.headerSize);
    const std::size_t field = payload + (out[payload] == 1 ? 20 : 12);
    if (field + 4 > at + std::size_t(b.size)) return false;
    set32(out, field, timescale);
    return true;
}

void writeEditBox(Bytes& out, const std::vector<Edit>& edits) {
    bool wide = false;
    for (const Edit& e : edits) {
        wide = wide || e.duration > std::numeric_limits<std::uint32_t>::max() ||
               e.mediaTime > std::numeric_limits<std::int32_t>::max();
    }
    const std::size_t edts = openBox(out, "edts");
    const std::size_t elst = openBox(out, "elst");
    put32(out, wide ? 0x01000000u : 0);
    put32(out, edits.size());
    for (const Edit& e : edits) {
        if (wide) {
            put64(out, std::uint64_t(e.duration));
            put64(out, std::uint64_t(e.mediaTime));
        } else {
            put32(out, std::uint64_t(e.duration));
            put32(out, std::uint32_t(std::int32_t(e.mediaTime)));
        }
        put32(out, 0x00010000u);  // rate 1
    }
    closeBox(out, elst);
    closeBox(out, edts);
}

std::int64_t presented(const Track& t) {
    std::int64_t sum = 0;
    for (const Edit& e : t.edits) sum += e.duration;
    return sum;
}

bool writeTrack(Bytes& out, ByteView bytes, const Box& trak, const Track& track, std::int64_t duration) {
    const auto boxes = children(bytes, trak);
    if (!boxes) return false;
    const std::size_t at = openBox(out, "trak");
    for (const Box& b : *boxes) {
        if (b.is("edts")) continue;
        const std::size_t copied = copyBox(out, bytes, b);
        if (!b.is("tkhd")) continue;
        if (!setDuration(out, copied, b, duration)) return false;
        if (!track.edits.empty()) writeEditBox(out, track.edits);
    }
    return closeBox(out, at);
}

}  // namespace

std::optional<Movie> read(const fs::path& file) {
    auto located = readMovieBox(file);
    if (!located) return std::nullopt;
    const ByteView bytes(located->bytes);
    Box moov = located->moov;
    moov.start = 0;
    const auto boxes = children(bytes, moov);
    if (!boxes) return std::nullopt;
    Movie movie;
    for (const Box& b : *boxes) {
        if (b.is("mvex")) return std::nullopt;
        if (b.is("mvhd")) {
            auto t = timing(bytes, b);
            if (!t || t->first == 0) return std::nullopt;
            movie.timescale = t->first;
        }
        if (b.is("trak")) {
            auto track = readTrack(bytes, b);
            if (!track) return std::nullopt;
            movie.tracks.push_back(std::move(*track));
        }
    }
    if (movie.timescale == 0) return std::nullopt;
    return movie;
}

bool write(const fs::path& file, const Movie& movie) {
    auto located = readMovieBox(file);
    if (!located) return false;
    const ByteView bytes(located->bytes);
    Box moov = located->moov;
    moov.start = 0;
    std::vector<std::int64_t> durations;
    for (const Track& t : movie.tracks) {
        durations.push_back(t.edits.empty()
                                ? t.mediaDuration * std::int64_t(movie.timescale) / std::max<std::uint32_t>(t.timescale, 1)
                                : presented(t));
    }
    const std::int64_t longest = durations.empty() ? 0 : *std::max_element(durations.begin(), durations.end());

    const auto boxes = children(bytes, moov);
    if (!boxes) return false;
    Bytes out;
    const std::size_t at = openBox(out, "moov");
    std::size_t index = 0;
    for (const Box& b : *boxes) {
        if (b.is("trak")) {
            if (index >= movie.tracks.size()) return false;
            if (!writeTrack(out, bytes, b, movie.tracks[index], durations[index])) return false;
            ++index;
            continue;
        }
        const std::size_t copied = copyBox(out, bytes, b);
        if (b.is("mvhd") && !(setTimescale(out, copied, b, movie.timescale) && setDuration(out, copied, b, longest)))
            return false;
    }
    if (index != movie.tracks.size() || !closeBox(out, at)) return false;

    std::error_code ec;
    fs::resize_file(file, std::uintmax_t(located->moov.start), ec);
    if (ec) return false;
    std::ofstream append(file, std::ios::binary | std::ios::app);
    append.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    append.close();
    return bool(append);
}

}  // namespace tessaly::Mp4EditLists
