#pragma once

#include "platform/media/MediaTime.h"

#include <QString>
#include <string>
#include <vector>

namespace tessaly {

// A new timeline assembled from stretches of tracks of media files, to be
// written without re-encoding (PassthroughWriter) or played as a list.
//
// Every output track copies the packets of exactly one kind of source track;
// each of its segments names the input file, the track (by ff::trackID), the
// stretch of that track in the input's own time (zero = the file's start) and
// where that stretch begins on the output timeline. A segment's length on the
// output is its source duration: nothing is scaled.
struct CompositionSegment {
    // The file's name encoded for the file system, as FFmpeg opens it.
    std::string path;
    int trackID = 0;
    TimeRange source;
    MediaTime outputStart;

    TimeRange outputRange() const { return {outputStart, source.duration}; }
};

struct CompositionTrack {
    enum class Kind { video, audio, other };
    Kind kind = Kind::other;
    // Segments in output order; they never overlap on the output timeline.
    std::vector<CompositionSegment> segments;
};

class Composition {
public:
    // Adds an empty output track and returns its index.
    int addTrack(CompositionTrack::Kind kind);
    // Inserts `source` of the track `trackID` of `path` at `at`. Empty or
    // invalid ranges insert nothing. Returns false when the stretch would
    // overlap material already on that output track.
    bool insert(int trackIndex, const QString& path, int trackID, const TimeRange& source, const MediaTime& at);

    const std::vector<CompositionTrack>& tracks() const { return tracks_; }
    // The end of the last segment of any track (zero when empty).
    MediaTime duration() const;
    // Every segment of every track as one plan, ordered by track then output start.
    std::vector<CompositionSegment> segments() const;
    // The distinct input files, in order of first use.
    std::vector<std::string> inputPaths() const;

private:
    std::vector<CompositionTrack> tracks_;
};

}  // namespace tessaly
