/*
 * Reads the timescales, durations and edit lists of a movie's tracks and rewrites the movie box in
 * place from such a description. Both directions start in readMovieBox, which loads the single
 * 'moov' whole; positions inside it then count from 0, while the position in the file is kept
 * beside it. Writing builds the complete new box in memory, copying the boxes it has no change
 * for, and touches the file only after that has succeeded. Tracks are matched by position, so the
 * description must list as many as the file holds, in the same order.
 */
#include "platform/media/Mp4EditLists.h"

#include "platform/media/Mp4Boxes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace tessaly::Mp4EditLists {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Mp4Boxes::Box;
using Mp4Boxes::ByteView;

// Bounds the memory taken, since the whole movie box is loaded at once.
constexpr std::int64_t kMaxMovieBox = 256 << 20;
// Bytes moved at a time when the media behind a movie box in front moves.
constexpr std::int64_t kMoveChunk = 4 << 20;

// Owns one file descriptor and closes it at the end of its life; copying is ruled out because two
// owners would close the same one. A failed open is reported through isOpen. Reads and writes name
// their position, so they share no file cursor.
class MovieFile {
public:
    MovieFile(const fs::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}
    ~MovieFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    MovieFile(const MovieFile&) = delete;
    MovieFile& operator=(const MovieFile&) = delete;
    bool isOpen() const { return fd_ >= 0; }
    // Gives -1 for anything but a regular file, such as a pipe or a directory, and when the status
    // cannot be read.
    std::int64_t size() const {
        struct stat status {};
        return ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode) ? std::int64_t(status.st_size) : -1;
    }
    // The count read: fewer than asked only at the end or on an error.
    std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> out) const {
        std::size_t done = 0;
        // The system may deliver less than asked, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(offset) + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        return done;
    }
    bool writeAt(std::int64_t offset, ByteView data) const {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, off_t(offset) + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            // Unlike a read, a write that makes no progress is a failure.
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    }
    bool truncate(std::int64_t length) const { return ::ftruncate(fd_, off_t(length)) == 0; }

private:
    int fd_;
};

struct Located {
    // Holds positions in the file, while bytes starts at the box itself: bytes[0] is the byte at
    // moov.start.
    Box moov;
    Bytes bytes;  // the whole movie box
    std::int64_t fileSize = 0;
};

// The file's one movie box, wherever it lies.
std::optional<Located> readMovieBox(const MovieFile& file) {
    const std::int64_t size = file.isOpen() ? file.size() : -1;
    if (size < 0) return std::nullopt;
    const Mp4Boxes::ByteReader read = [&](std::int64_t offset, std::span<std::uint8_t> out) {
        return file.readAt(offset, out);
    };
    // Lists the whole file instead of stopping at the first 'moov', so that a second one is
    // noticed.
    const auto boxes = Mp4Boxes::topLevel(read, size);
    if (!boxes) return std::nullopt;
    const auto movies = std::count_if(boxes->begin(), boxes->end(), [](const Box& b) { return b.is("moov"); });
    const std::optional<Box> moov = Mp4Boxes::first(*boxes, "moov");
    // The count is tested first: only when it is 1 is moov known to hold a box to look into.
    if (movies != 1 || moov->size > kMaxMovieBox) return std::nullopt;
    Located located{*moov, Bytes(std::size_t(moov->size)), size};
    if (file.readAt(moov->start, located.bytes) != located.bytes.size()) return std::nullopt;
    return located;
}

// Moves the bytes from `from` to the file's end by `delta`, the file growing
// or shrinking with them.
bool moveTail(const MovieFile& file, std::int64_t from, std::int64_t size, std::int64_t delta) {
    Bytes buffer;
    // Each piece is read completely before it is written, so source and target may overlap.
    auto move = [&](std::int64_t at, std::int64_t length) {
        buffer.resize(std::size_t(length));
        return file.readAt(at, buffer) == buffer.size() && file.writeAt(at + delta, buffer);
    };
    if (delta > 0) {
        // Moving toward the end works from the back, so a write lands only on bytes already moved
        // or past the old end. A 10 MiB tail goes as its last 4 MiB, the 4 before them, then the
        // first 2.
        for (std::int64_t end = size; end > from;) {
            const std::int64_t length = std::min(kMoveChunk, end - from);
            end -= length;
            if (!move(end, length)) return false;
        }
        return true;
    }
    // Moving toward the front works from the start for the same reason. The file is cut last, as
    // its final bytes are still to be read until then.
    for (std::int64_t at = from; at < size; at += kMoveChunk) {
        if (!move(at, std::min(kMoveChunk, size - at))) return false;
    }
    return file.truncate(size + delta);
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
    // Version 1 needs 4 + 8 + 8 + 4 + 8 = 32 bytes up to the end of the duration, version 0 needs
    // 4 + 4 + 4 + 4 + 4 = 20. The timescale follows the two times, at 20 or 12.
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
    // Checked before any entry is read, so the loop stays inside the box: three entries of version
    // 0 need 36 bytes after the first 8.
    if (std::int64_t(count) * entrySize > elst.payloadSize() - 8) return std::nullopt;
    std::vector<Edit> edits;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t at = elst.payload() + 8 + std::int64_t(i) * entrySize;
        Edit e;
        e.duration = wide ? std::int64_t(Mp4Boxes::readUInt64(bytes, at)) : Mp4Boxes::readUInt32(bytes, at);
        // The 32-bit media time is signed, so it passes through int32_t: 0xffffffff becomes -1,
        // not 4294967295.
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
    // A timescale of 0 cannot turn units into seconds, so the track is refused.
    if (!t || t->first == 0) return std::nullopt;
    Track track{t->first, t->second, {}, false};
    if (auto edts = child(bytes, trak, "edts")) {
        if (auto elst = child(bytes, *edts, "elst")) {
            auto edits = readEdits(bytes, *elst);
            // An edit list that cannot be read refuses the track; passing it over would look like
            // a track without edits.
            if (!edits) return std::nullopt;
            track.edits = std::move(*edits);
            // Tells a track whose list has no entries from one with no list at all.
            track.hasEditList = true;
        }
    }
    return track;
}

// Writes the low 32 bits, most significant byte first. It takes 64 bits so that it has the same
// signature as put64 and writeHeaderBox can pick either.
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

// Appends a box's bytes as they are.
void copyBox(Bytes& out, ByteView bytes, const Box& b) {
    out.insert(out.end(), bytes.begin() + b.start, bytes.begin() + b.end());
}

// Starts a box with a 32-bit size to be filled in by closeBox.
std::size_t openBox(Bytes& out, const char* type) {
    // The returned position is what closeBox needs. Boxes may nest, but an inner one must be
    // closed before anything is appended behind it, since its size runs to the current end of out.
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

// Writes an mvhd or tkhd box with the duration given (and, for an mvhd, the
// timescale): the version, two times and one 32-bit field (the timescale; in
// a tkhd the track id), in a tkhd one more reserved field, then the
// duration. Version 0 holds the times and the duration in 32 bits; where the
// duration needs more, the box takes version 1, its 64-bit form, 12 bytes
// longer. A box already in version 1 keeps it.
bool writeHeaderBox(Bytes& out, ByteView bytes, const Box& b, std::int64_t duration,
                 std::optional<std::uint32_t> timescale = std::nullopt) {
    // A negative duration is refused, as the unsigned field would turn it into a huge one.
    if (!fits(b, 4) || duration < 0) return false;
    const std::int64_t payload = b.payload();
    const bool wasWide = bytes[std::size_t(payload)] == 1;
    const int timeSize = wasWide ? 8 : 4;
    const std::int64_t fieldsAt = payload + 4 + 2 * timeSize;  // the timescale or track id
    // In a version 0 tkhd the track id lies at payload + 12, the duration at + 20 and the rest
    // from + 24; in an mvhd the duration comes at + 16 and the rest from + 20.
    const std::int64_t durationAt = fieldsAt + (b.is("tkhd") ? 8 : 4);
    const std::int64_t restAt = durationAt + timeSize;
    if (restAt > b.end()) return false;
    auto time = [&](std::int64_t at) {
        return wasWide ? Mp4Boxes::readUInt64(bytes, at) : std::uint64_t(Mp4Boxes::readUInt32(bytes, at));
    };
    const bool wide = wasWide || duration > std::numeric_limits<std::uint32_t>::max();
    const auto put = wide ? put64 : put32;

    const std::size_t at = openBox(out, b.is("tkhd") ? "tkhd" : "mvhd");
    // Only the version byte is set anew; the 24 flag bits beside it are kept.
    put32(out, (wide ? 0x01000000u : 0) | (Mp4Boxes::readUInt32(bytes, payload) & 0xffffffu));
    put(out, time(payload + 4));
    put(out, time(payload + 4 + timeSize));
    put32(out, timescale.value_or(Mp4Boxes::readUInt32(bytes, fieldsAt)));
    if (b.is("tkhd")) put32(out, Mp4Boxes::readUInt32(bytes, fieldsAt + 4));
    put(out, std::uint64_t(duration));
    // What follows the duration has the same layout in both versions, so it is copied as it is.
    out.insert(out.end(), bytes.begin() + restAt, bytes.begin() + b.end());
    return closeBox(out, at);
}

void writeEditBox(Bytes& out, const std::vector<Edit>& edits) {
    // The version holds for the whole list, so one entry too large for 32 bits widens all of them.
    // A media time of -1 fits the narrow form.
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

// Edit durations count in the movie's timescale, so the sum compares directly with the media
// lengths that write converts to it.
std::int64_t presented(const Track& t) {
    std::int64_t sum = 0;
    for (const Edit& e : t.edits) sum += e.duration;
    return sum;
}

// Rebuilds a track with its new duration. The old edit box is dropped and the new one goes right
// behind the tkhd; a track without edits gets none.
bool writeTrack(Bytes& out, ByteView bytes, const Box& trak, const Track& track, std::int64_t duration) {
    const auto boxes = children(bytes, trak);
    if (!boxes) return false;
    const std::size_t at = openBox(out, "trak");
    for (const Box& b : *boxes) {
        if (b.is("edts")) continue;
        if (!b.is("tkhd")) {
            copyBox(out, bytes, b);
            continue;
        }
        if (!writeHeaderBox(out, bytes, b, duration)) return false;
        if (!track.edits.empty()) writeEditBox(out, track.edits);
    }
    return closeBox(out, at);
}

}  // namespace

std::optional<Movie> read(const fs::path& file) {
    auto located = readMovieBox(MovieFile(file, O_RDONLY));
    if (!located) return std::nullopt;
    const ByteView bytes(located->bytes);
    Box moov = located->moov;
    // The buffer holds the movie box alone, so the box is moved to 0 for its positions to index
    // the buffer.
    moov.start = 0;
    const auto boxes = children(bytes, moov);
    if (!boxes) return std::nullopt;
    Movie movie;
    for (const Box& b : *boxes) {
        // An 'mvex' box announces movie fragments, whose samples are described outside the movie
        // box, so the file is refused.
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
    // Still 0 when no mvhd was found.
    if (movie.timescale == 0) return std::nullopt;
    return movie;
}

bool write(const fs::path& file, const Movie& movie) {
    const MovieFile io(file, O_RDWR);
    auto located = readMovieBox(io);
    if (!located) return false;
    const ByteView bytes(located->bytes);
    Box moov = located->moov;
    moov.start = 0;
    std::vector<std::int64_t> durations;
    for (const Track& t : movie.tracks) {
        // Converts media units to movie units: 90000 at 30000 per second is 3 seconds, or 1800 in
        // a movie of 600. The product is formed in 128 bits, and the divisor is at least 1 because
        // the caller fills in the track.
        const auto fromMedia = __int128(t.mediaDuration) * movie.timescale / std::max<std::uint32_t>(t.timescale, 1);
        if (t.edits.empty() && fromMedia > std::numeric_limits<std::int64_t>::max()) return false;
        durations.push_back(t.edits.empty() ? std::int64_t(fromMedia) : presented(t));
    }
    // The movie lasts as long as its longest track.
    const std::int64_t longest = durations.empty() ? 0 : *std::max_element(durations.begin(), durations.end());

    const auto boxes = children(bytes, moov);
    if (!boxes) return false;
    Bytes out;
    const std::size_t at = openBox(out, "moov");
    std::size_t index = 0;
    for (const Box& b : *boxes) {
        if (b.is("trak")) {
            // More tracks in the file than in the description is a mismatch; fewer is caught after
            // the loop. In both cases the file is still untouched.
            if (index >= movie.tracks.size()) return false;
            if (!writeTrack(out, bytes, b, movie.tracks[index], durations[index])) return false;
            ++index;
        } else if (b.is("mvhd")) {
            if (!writeHeaderBox(out, bytes, b, longest, movie.timescale)) return false;
        } else {
            copyBox(out, bytes, b);
        }
    }
    if (index != movie.tracks.size() || !closeBox(out, at)) return false;

    // A movie box at the end is written over; one in front of the media
    // moves the media by what it grew or shrank, and its chunk offsets with it.
    const Box& old = located->moov;
    const std::int64_t delta = std::int64_t(out.size()) - old.size;
    // Nothing lies behind the box, so no offset changes; cutting the file first makes it end with
    // the new box even if that is shorter.
    if (old.end() == located->fileSize) return io.truncate(old.start) && io.writeAt(old.start, out);
    // The offsets are changed in the new box first, so one that does not fit ends the rewrite
    // before the file is touched. If the box grows from 1000 to 1012 bytes, a chunk behind it at
    // 5000 is listed at 5012.
    if (delta != 0 && !(Mp4Boxes::moveChunkOffsets(out, old.end(), delta) &&
                        moveTail(io, old.end(), located->fileSize, delta)))
        return false;
    // Written after the tail has moved, because a box that grew covers the place where the media
    // used to begin.
    return io.writeAt(old.start, out);
}

}  // namespace tessaly::Mp4EditLists
