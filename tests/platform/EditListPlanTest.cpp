#include "platform/media/passthrough/EditListPlan.h"

#include <gtest/gtest.h>

namespace tessaly::Mp4EditLists {
void PrintTo(const Edit& e, std::ostream* out) { *out << "{" << e.duration << ", " << e.mediaTime << "}"; }
}  // namespace tessaly::Mp4EditLists

namespace tessaly::passthrough {
namespace {

using Edits = std::vector<Mp4EditLists::Edit>;
using Segment = EditListPlan::Segment;

// Segments placed in milliseconds.
Segment shown(int64_t start, int64_t upTo, int64_t shift = 0, bool placed = true) {
    return {placed, start, upTo, shift};
}

EditListPlan::Track track(std::vector<Segment> segments, int64_t shownEnd, int64_t firstDts = 0) {
    int64_t shift = 0;
    for (const Segment& s : segments) shift = std::max(shift, s.shift);
    return {{1, 1000}, firstDts, shift, shownEnd, std::move(segments)};
}

// Segments placed on a 1/24000 clock, with a frame past the last one's end.
EditListPlan::Track atTwentyFourFps(std::vector<Segment> segments) {
    int64_t shift = 0;
    for (const Segment& s : segments) shift = std::max(shift, s.shift);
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
        {"a gap is an empty edit", track({shown(0, 1000), shown(1500, 2000, 300)}, 2300),
         1000, 1000, {{1000, 0}, {500, -1}, {500, 1800}}},
        // A segment cut short where a frame would show for a moment: the
        // next one still starts at its place.
        {"a gap shorter than a frame is an empty edit too", track({shown(0, 995), shown(1000, 2000, 300)}, 2300),
         1000, 1000, {{995, 0}, {5, -1}, {1000, 1300}}},
        {"unplaced and empty segments are skipped",
         track({shown(0, 1000), shown(1000, 1000, 200), shown(1000, 1500, 400, false), shown(1000, 2000, 500)}, 2500),
         1000, 1000, {{1000, 0}, {1000, 1500}}},
        {"hidden leading frames move the media; scales are converted",
         track({shown(0, 1000), shown(1000, 2000, 500)}, 2500, -80), 600, 90000, {{600, 7200}, {600, 142200}}},
        // At 24000/1001 fps: each end is taken down to the millisecond before it.
        {"ends between two ticks of the movie's clock", atTwentyFourFps({shown(0, 48040), shown(48040, 96088, 12012)}),
         1000, 24000, {{2001, 0}, {2002, 60052}}},
        {"a gap within a tick of the movie's clock is no edit",
         atTwentyFourFps({shown(0, 48040), shown(48045, 96088, 12012)}), 1000, 24000, {{2001, 0}, {2002, 60057}}},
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

// A track cut into segments with edits of their own takes the movie to its
// own clock, where each edit shows exactly its segment: at 24000/1001 fps
// the second edit, starting at 667.33 ms, would on a millisecond clock
// start at 667 ms and show 0.33 ms of the frame after its segment. The
// muxer's edits of the other tracks are carried over to that clock; a
// movie without such a track keeps the muxer's.
TEST(EditListPlan, SegmentEditsTakeTheMovieToTheirTracksClock) {
    struct Case {
        const char* name;
        EditListPlan::Track video;
        uint32_t movieScale;
        Edits videoEdits, soundEdits;
    };
    const Case cases[] = {
        {"segments apart on the media", atTwentyFourFps({shown(0, 16016), shown(16016, 32032, 12012)}), 24000,
         {{16016, 0}, {16016, 28028}}, {{32040, 1024}}},
        {"one segment cut at its end", atTwentyFourFps({shown(0, 16016)}), 1000, {{667, 0}}, {{1335, 1024}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditListPlan::Track sound{{1, 48000}, 0, 0, 64080, {{true, 0, 64080, 0}}};
        Mp4EditLists::Movie movie{1000, {{24000, 40040, {}, false}, {48000, 65104, {{1335, 1024}}, true}}};
        EditListPlan::apply(movie, {c.video, sound});
        EXPECT_EQ(movie.timescale, c.movieScale);
        EXPECT_EQ(movie.tracks[0].edits, c.videoEdits);
        EXPECT_EQ(movie.tracks[1].edits, c.soundEdits);
    }
}

}  // namespace
}  // namespace tessaly::passthrough
