#pragma once

// The edit lists a passthrough export needs beyond the muxer's. The muxer's
// edit list shows a track's whole media from its first frame on. Where
// frames kept for decoding show past the track's end, it is cut back to the
// end; a video track whose segments lie apart on its media (hidden frames in
// mid-track) gets an edit per segment. Pure arithmetic on the tracks as
// placed, so it is tested on its own.

#include "platform/media/Mp4EditLists.h"

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaly::passthrough::EditListPlan {

// One segment of a track as placed, in the output track's ticks.
struct Segment {
    bool placed = false;
    int64_t shownStart = 0;  // where its first frame shows
    int64_t shownUpTo = 0;   // where it stops showing (shownUpTo below)
    int64_t shift = 0;       // how far its frames lie past shownStart on the track's media
};

struct Track {
    AVRational timeBase{1, 1};
    int64_t firstDts = 0;     // where the track's media starts
    int64_t shift = 0;        // the media hidden in mid-track; non-zero: an edit per segment
    int64_t shownEnd = 0;     // where the frames written stop showing
    std::vector<Segment> segments;  // in output order
};

// Where a segment stops showing: at its `end`, or a moment earlier where a
// frame kept only to decode others (from `hiddenAt` on) would show for less
// than `blink`.
int64_t shownUpTo(int64_t end, std::optional<int64_t> hiddenAt, int64_t blink);

// Where a track must end when frames past its end were written.
std::optional<int64_t> trackEnd(const Track& track);

// Whether any track needs edits of its own.
bool needed(const std::vector<Track>& tracks);

// One edit per segment: its place on the output, its frames on the media.
// Segments that follow each other on the media share one edit; an empty
// edit fills the space before a segment where the one before stops short.
std::vector<Mp4EditLists::Edit> segmentEdits(const Track& track, uint32_t movieScale, uint32_t mediaScale);

// Rewrites the edits of `movie` (as the muxer wrote it; its first tracks are
// `tracks`, in order). A movie with edits per segment takes the clock of
// the tracks cut into segments, so that each edit shows exactly its segment.
void apply(Mp4EditLists::Movie& movie, const std::vector<Track>& tracks);

}  // namespace tessaly::passthrough::EditListPlan
