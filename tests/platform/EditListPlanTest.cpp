#include "platform/media/passthrough/EditListPlan.h"

#include <gtest/gtest.h>

namespace tessaly::Mp4EditLists {
void PrintTo(const Edit& e, std::ostream* out) { *out << "{" << e.duration << ", " << e.mediaTime << "}"; }
}  // namespace tessaly::Mp4EditLists

namespace tessaly::passthrough {
namespace {

using Edits = std::vector<Mp4EditLists::Edit>;
using Segment = EditListPlan::Segment;

// Segments placed in milliseconds; a frame is 40 ms.
Segment shown(int64_t start, int64_t upTo, int64_t shift = 0, bool placed = true) {
    return {placed, start, upTo, shift, 40};
}

EditListPlan::Track track(std::vector<Segment> segments, int64_t shownEnd, int64_t firstDts = 0) {
    int64_t shift = 0;
    for (const Segment& s : segments) shift = std::max(shift, s.shift);
    return {{1, 1000}, firstDts, shift, shownEnd, std::move(segments)};
}

// Segments placed on a 1/24000 clock, with a frame past the last one's end.
EditListPlan::Track atTwentyFourFps(std::vector<Segment> segments) {
    int64_t shift = 0;
    for (Segment& s : segments) {
        s.frame = 1001;
        shift = std::max(shift, s.shift);
    }
    return {{1, 24000}, 0, shift, segments.back().shownUpTo + segments.back().shift + 1001, std::move(segments)};
}

TEST(EditListPlan, SegmentEdits) {
    struct Case {
        const char* name;
        EditListPlan::Track track;
        uint32_t movieScale, mediaScale;
        Edits edits;
    };
    const Case cases[] = {
        {"segments apart on the media get an edit each", track({shown(0, 1000), shown(1000, 2000, 500)}, 2500),
         1000, 1000, {{1000, 0}, {1000, 1500}}},
        {"segments that follow on the media share one",
         track({shown(0, 1000), shown(1000, 2000), shown(2000, 3000, 500)}, 3500), 1000, 1000,
         {{2000, 0}, {1000, 2500}}},
        {"a gap longer than a frame is an empty edit", track({shown(0, 1000), shown(1500, 2000, 300)}, 2300),
         1000, 1000, {{1000, 0}, {500, -1}, {500, 1800}}},
        {"a gap of a frame or less is closed", track({shown(0, 1000), shown(1040, 2000, 300)}, 2300), 1000, 1000,
         {{1000, 0}, {960, 1340}}},
        {"unplaced and empty segments are skipped",
         track({shown(0, 1000), shown(1000, 1000, 200), shown(1000, 1500, 400, false), shown(1000, 2000, 500)}, 2500),
         1000, 1000, {{1000, 0}, {1000, 1500}}},
        {"hidden leading frames move the media; scales are converted",
         track({shown(0, 1000), shown(1000, 2000, 500)}, 2500, -80), 600, 90000, {{600, 7200}, {600, 142200}}},
        // At 24000/1001 fps: each end is taken down to the millisecond before it.
        {"ends between two ticks of the movie's clock", atTwentyFourFps({shown(0, 48040), shown(48040, 96088, 12012)}),
         1000, 24000, {{2001, 0}, {2002, 60052}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EditListPlan::segmentEdits(c.track, c.movieScale, c.mediaScale), c.edits);
    }
}

TEST(EditListPlan, ShownUpToDropsAFrameThatWouldBlink) {
    EXPECT_EQ(EditListPlan::shownUpTo(2000, std::nullopt, 20), 2000);
    EXPECT_EQ(EditListPlan::shownUpTo(2000, 1990, 20), 1990);
    EXPECT_EQ(EditListPlan::shownUpTo(2000, 1980, 20), 2000);
    EXPECT_EQ(EditListPlan::shownUpTo(2000, 2010, 20), 2000);
}

// The muxer's edits are kept unless frames show past the track's end
// (cut back to it) or the segments lie apart on the media (one per segment).
TEST(EditListPlan, Apply) {
    struct Case {
        const char* name;
        EditListPlan::Track track;
        Mp4EditLists::Track written;
        bool needed;
        Edits edits;
    };
    const Case cases[] = {
        {"a track that ends with its last segment", track({shown(0, 2000)}, 2000), {1000, 2000, {}, false}, false,
         {}},
        {"frames past the end without an edit list", track({shown(0, 2000)}, 2100), {1000, 2100, {}, false}, true,
         {{2000, 0}}},
        {"frames past the end after the muxer's edits", track({shown(0, 2000)}, 2100),
         {1000, 2100, {{100, -1}, {2100, 0}}, true}, true, {{100, -1}, {1900, 0}}},
        {"an end before the muxer's last edit leaves it", track({shown(0, 50)}, 2100),
         {1000, 2100, {{100, -1}, {2100, 0}}, true}, true, {{100, -1}, {2100, 0}}},
        {"mid-track edits replace the muxer's", track({shown(0, 1000), shown(1000, 2000, 500)}, 2500),
         {1000, 2500, {{2500, 0}}, true}, true, {{1000, 0}, {1000, 1500}}},
        // A frame kept only to decode others starts at 4003.67 ms: the track
        // ends at 4003 ms, never showing it.
        {"an end between two ticks of the movie's clock", atTwentyFourFps({shown(0, 96088)}),
         {24000, 97089, {}, false}, true, {{4003, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EditListPlan::needed({c.track}), c.needed);
        Mp4EditLists::Movie movie{1000, {c.written}};
        EditListPlan::apply(movie, {c.track});
        EXPECT_EQ(movie.tracks[0].edits, c.needed ? c.edits : c.written.edits);
    }
}

}  // namespace
}  // namespace tessaly::passthrough
