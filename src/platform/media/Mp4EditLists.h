#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// The edit lists of an MP4 or QuickTime file, read and written back after
// the muxer has finished it. The muxer's edit shows a track's media to its
// last frame; the passthrough writer ends a track earlier, where frames kept
// only because others are decoded from them would show.
namespace tessaly::Mp4EditLists {

struct Edit {
    std::int64_t duration = 0;    // the movie's timescale
    std::int64_t mediaTime = -1;  // the track's timescale; -1 for an empty edit

    bool operator==(const Edit&) const = default;
};

struct Track {
    std::uint32_t timescale = 0;
    std::int64_t mediaDuration = 0;  // the track's timescale
    // As written; a track without an edit list shows its media from zero.
    std::vector<Edit> edits;
    bool hasEditList = false;
};

struct Movie {
    std::uint32_t timescale = 0;
    std::vector<Track> tracks;  // in file order
};

// Absent when the file is no movie these functions can rewrite: it must
// hold one movie box, and its tracks must not be fragmented.
std::optional<Movie> read(const std::filesystem::path& file);

// Replaces the edit lists of the file's tracks and the movie's timescale by
// those of `movie` (same tracks, same order); the track and movie durations
// follow them, in the headers' 64-bit form where they need it. A movie box
// at the file's end is written over; one in front of the media moves the
// media, and its chunk offsets follow. False when the file cannot be
// rewritten; the file is then unchanged or damaged only if writing failed
// (the caller discards it then).
bool write(const std::filesystem::path& file, const Movie& movie);

}  // namespace tessaly::Mp4EditLists
