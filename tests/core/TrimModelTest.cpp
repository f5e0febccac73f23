/*
 * Checks the trim model: marked segments, their widening to keyframes, and the time ranges a
 * selection yields. A segment keeps the user's in and out points, and snapToKeyframes adds
 * resolved points beside them without changing them. A selection turns its segments, plus a
 * pending in point, into sorted ranges, using a resolved point where there is one and the user's
 * point otherwise. Times compare equal when they name the same instant, whatever their timescale;
 * where the exact representation matters the tests use identical.
 */
#include "core/TrimModel.h"
#include "support/MediaTimes.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace tessaly;

namespace {

using tessaly::testing::sec;
using tessaly::testing::secRange;

// Leaves the resolved points unset. Each segment made here gets an id of its own, which the tests
// on equality and removal rely on.
TrimSegment trimSegment(double in, double out) { return TrimSegment{.inPoint = sec(in), .outPoint = sec(out)}; }

// Reduces segments to plain seconds, because comparing whole segments would include their ids, and
// those of generated gaps cannot be known beforehand.
std::vector<std::pair<double, double>> segmentBounds(const std::vector<TrimSegment>& segments) {
    std::vector<std::pair<double, double>> out;
    for (const TrimSegment& s : segments) out.emplace_back(s.inPoint.seconds(), s.outPoint.seconds());
    return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// The start moves back to the last keyframe at or before the in point, and the end forward to the
// first at or after the out point. For 0.2 to 0.5 with keyframes 1, 3 and 5 nothing precedes the
// start, so it takes 1; the end would also be 1, so it moves on to 3 to keep the range from being
// empty.
TEST(TrimSegment, SnapToKeyframesTable) {
    struct Case {
        std::vector<double> keyframes;
        double in, out;
        std::optional<double> fallback;
        double wantIn, wantOut;
    };
    const Case cases[] = {
        {{0, 2, 4}, 2.5, 3.5, 10, 2, 4},
        {{0, 2, 4}, 2, 4, 10, 2, 4},          // a keyframe on a point resolves to itself
        {{0, 2, 4}, 4.5, 9, 10, 4, 10},        // past the last keyframe: the media end
        {{0, 2, 4}, 4.5, 9, std::nullopt, 4, 9},  // no finite duration: the out point
        {{1, 3, 5}, 0.2, 0.5, 10, 1, 3},      // before the first keyframe: never empty
        {{1}, 0.2, 0.5, 10, 1, 10},            // no later keyframe: the media end
        {{0, 2, 4}, 2, 2, 10, 2, 4},           // a zero-length mark still keeps a GOP
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in << "-" << c.out);
        TrimSegment s = trimSegment(c.in, c.out);
        TrimSegment before = s;
        s.snapToKeyframes(c.keyframes, c.fallback);
        ASSERT_TRUE(s.resolvedInPoint && s.resolvedOutPoint);
        EXPECT_EQ(*s.resolvedInPoint, sec(c.wantIn));
        EXPECT_EQ(*s.resolvedOutPoint, sec(c.wantOut));
        // Compares value and timescale, not just the instant, so the user's marks may not even be
        // rewritten in other units.
        EXPECT_TRUE(s.inPoint.identical(before.inPoint));
        EXPECT_TRUE(s.outPoint.identical(before.outPoint));
        EXPECT_EQ(s.id, before.id);
    }
}

// The start is the keyframe of the frame shown at the in point: a mark
// just before a keyframe shows the frame before it, and only the rounding
// of the times (not half a frame) makes a mark a keyframe's own moment.
TEST(TrimSegment, SnapStartsOnTheKeyframeOfTheFrameShown) {
    std::vector<double> everyFrame;  // all-intra at 25 fps
    for (int i = 0; i < 250; ++i) everyFrame.push_back(i * 0.04);
    // At 600 ticks per second 2.002 s is 1201.2 ticks. Stored as 1201 it lies about 0.3 ms before
    // the keyframe, so a strict comparison would go all the way back to 0.
    const double ntscKey = 60060 / 30000.0;  // 2.002 s, no whole tick of 1/600
    struct Case {
        const char* name;
        std::vector<double> keyframes;
        MediaTime in;
        MediaTime want;
    };
    const Case cases[] = {
        {"just before a keyframe", {0, 2, 4}, sec(1.985), sec(0)},
        {"on a keyframe", {0, 2, 4}, sec(2), sec(2)},
        {"just after a keyframe", {0, 2, 4}, sec(2.015), sec(2)},
        {"15 ms after a camera's keyframe", {0, 2.8, 5.6}, sec(2.815), sec(2.8)},
        {"10 ms before a camera's keyframe", {0, 2.8, 5.6}, sec(2.79), sec(0)},
        {"half-way between two frames", everyFrame, sec(7.70), sec(7.68)},
        {"a keyframe read with a double's rounding", {0, 12 * 0.1, 2.4}, sec(1.2), sec(1.2)},
        {"a keyframe the 600-tick clock cannot hold", {0, ntscKey, 2 * ntscKey}, MediaTime::fromSeconds(ntscKey, 600),
         MediaTime::fromSeconds(ntscKey, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrimSegment s{.inPoint = c.in, .outPoint = c.in + sec(1)};
        // The value passed is one frame at 25 fps, but it is not used in full as the margin: 1.985
        // lies only 0.015 s before the keyframe at 2 and still has to start at 0.
        s.snapToKeyframes(c.keyframes, 10.0, StartKeyframeRule::tolerance(0.04));
        ASSERT_TRUE(s.resolvedInPoint);
        EXPECT_EQ(*s.resolvedInPoint, c.want) << s.resolvedInPoint->seconds();
    }
}

TEST(TrimSegment, SnapNeverResolvesEmptyWhenNothingFollowsTheStart) {
    TrimSegment s = trimSegment(0.2, 0.5);
    s.snapToKeyframes(std::vector<double>{1.0}, std::nullopt);
    EXPECT_FALSE(s.resolvedInPoint);
    EXPECT_FALSE(s.resolvedOutPoint);
    TrimSelection selection{.segments = {s}};
    EXPECT_EQ(selection.resolvedTimeRanges(), std::vector<TimeRange>{secRange(0.2, 0.5)});
}

// Both resolved points use the in point's timescale even if the out point has another: in the
// first row 4.96 s becomes 4960 ticks of 1/1000, though the out point counts in 1/600. A coarse
// timescale limits the precision, so 4.96 s becomes 5 in whole seconds.
TEST(TrimSegment, SnapUsesTheInPointTimescale) {
    std::vector<double> keyframes{0, 2, 4.96, 8};
    struct Case {
        MediaTime in, out;
        int32_t wantTimescale;
        int64_t wantInValue, wantOutValue;
    };
    const Case cases[] = {
        {MediaTime::make(2500, 1000), MediaTime::make(2100, 600), 1000, 2000, 4960},
        {MediaTime{0, 0, 0, 0}, MediaTime::make(600, 600), 600, 0, 1200},  // no in timescale
        {MediaTime::make(5, 1), MediaTime::make(7, 1), 1, 5, 8},  // 4.96 s in whole seconds
    };
    for (const Case& c : cases) {
        TrimSegment s{.inPoint = c.in, .outPoint = c.out};
        s.snapToKeyframes(keyframes, 10.0);
        ASSERT_TRUE(s.resolvedInPoint && s.resolvedOutPoint);
        EXPECT_EQ(s.resolvedInPoint->timescale, c.wantTimescale);
        EXPECT_EQ(s.resolvedOutPoint->timescale, c.wantTimescale);
        EXPECT_EQ(s.resolvedInPoint->value, c.wantInValue);
        EXPECT_EQ(s.resolvedOutPoint->value, c.wantOutValue);
    }
}

// An empty keyframe list says nothing about alignment, so a result from an earlier call is kept
// and not cleared.
TEST(TrimSegment, SnapWithNoKeyframesKeepsPreviousAlignment) {
    TrimSegment s = trimSegment(1, 3);
    s.resolvedInPoint = sec(0);
    s.resolvedOutPoint = sec(4);
    TrimSegment before = s;
    s.snapToKeyframes({}, 10.0);
    EXPECT_EQ(s, before);
}

TEST(TrimSegment, EqualityComparesInstantsAndAllFields) {
    TrimSegment a{.inPoint = MediaTime::make(600, 600), .outPoint = MediaTime::make(1200, 600)};
    TrimSegment b = a;
    b.inPoint = MediaTime::make(1000, 1000);
    EXPECT_EQ(a, b);
    b.resolvedOutPoint = sec(2);
    EXPECT_NE(a, b);
    TrimSegment c = a;
    c.id = QUuid::createUuid();
    EXPECT_NE(a, c);
}

// A time exactly on a keyframe is found in both directions. Before the first or after the last,
// the side without a keyframe gives nullopt. NaN compares false with any number, so its result is
// fixed here: nothing before it, and the first keyframe after it.
TEST(KeyframeSearch, Table) {
    const std::vector<double> kf{0, 2, 4};
    struct Case {
        double t;
        std::optional<double> atOrBefore, atOrAfter;
    };
    const Case cases[] = {
        {-1, std::nullopt, 0}, {0, 0, 0},       {1, 0, 2},
        {2, 2, 2},             {3.9, 2, 4},     {4, 4, 4},
        {5, 4, std::nullopt},  {kNaN, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(lastKeyframeAtOrBefore(kf, c.t), c.atOrBefore);
        EXPECT_EQ(firstKeyframeAtOrAfter(kf, c.t), c.atOrAfter);
    }
    EXPECT_EQ(lastKeyframeAtOrBefore({}, 1), std::nullopt);
    EXPECT_EQ(firstKeyframeAtOrAfter({}, 1), std::nullopt);
    // A NaN time before, after or on a one-entry list.
    const std::vector<double> single{1};
    EXPECT_EQ(lastKeyframeAtOrBefore(single, kNaN), std::nullopt);
    EXPECT_EQ(firstKeyframeAtOrAfter(single, kNaN), 1.0);
}

TEST(TrimSelection, EmptySelectionHasNoRanges) {
    TrimSelection empty;
    EXPECT_TRUE(empty.timeRanges().empty());
    EXPECT_TRUE(empty.resolvedTimeRanges().empty());
    // Without ranges the total is absent, not zero.
    EXPECT_FALSE(empty.totalDuration());
    EXPECT_EQ(empty.videoDuration, MediaTime::zero());
}

// An in point alone runs to the end of the video; an out point alone gives nothing. The range is
// also dropped unless its end lies after its start, so an in point at 12 in a video of 10 s, or an
// unknown duration of 0, yields no range.
TEST(TrimSelection, PendingRangeTable) {
    struct Case {
        std::optional<double> in, out;
        double duration;
        std::vector<TimeRange> want;
    };
    const Case cases[] = {
        {5, std::nullopt, 0, {}},
        {5, std::nullopt, -1, {}},
        {5, std::nullopt, 10, {secRange(5, 10)}},
        {5, 7, 10, {secRange(5, 7)}},
        {5, 5, 10, {}},   // at its end
        {6, 5, 10, {}},   // after its end
        {12, std::nullopt, 10, {}},
        {std::nullopt, 7, 10, {}},  // an out point alone
    };
    for (const Case& c : cases) {
        TrimSelection s;
        if (c.in) s.inPoint = sec(*c.in);
        if (c.out) s.outPoint = sec(*c.out);
        s.videoDuration = sec(c.duration);
        EXPECT_EQ(s.timeRanges(), c.want);
        EXPECT_EQ(s.resolvedTimeRanges(), c.want);  // never aligned
    }
}

// Each end falls back on its own: the segment with only a resolved out point gives 1 to 4, its
// marked start with its widened end. The results are sorted by start, and 1 to 4 and 2 to 4 stay
// separate although they overlap.
TEST(TrimSelection, ResolvedRangesFallBackPerPoint) {
    TrimSegment unaligned = trimSegment(6, 8);
    TrimSegment outOnly = trimSegment(1, 3);
    outOnly.resolvedOutPoint = sec(4);
    TrimSegment aligned = trimSegment(2.5, 3.5);
    aligned.snapToKeyframes(std::vector<double>{0, 2, 4}, 10.0);
    TrimSelection s{.videoDuration = sec(10), .segments = {unaligned, outOnly, aligned}};

    EXPECT_EQ(s.timeRanges(), (std::vector<TimeRange>{secRange(1, 3), secRange(2.5, 3.5), secRange(6, 8)}));
    EXPECT_EQ(s.resolvedTimeRanges(), (std::vector<TimeRange>{secRange(1, 4), secRange(2, 4), secRange(6, 8)}));
}

// Three ranges start at 2. The two segments keep their list order, even though the longer one
// comes first, and the pending range follows them.
TEST(TrimSelection, SortIsStableAndPendingComesAfterEqualStart) {
    TrimSegment longer = trimSegment(2, 6);
    TrimSegment shorter = trimSegment(2, 3);
    TrimSelection s{.inPoint = sec(2), .outPoint = sec(9), .videoDuration = sec(10),
                    .segments = {trimSegment(5, 7), longer, shorter}};
    EXPECT_EQ(s.timeRanges(), (std::vector<TimeRange>{secRange(2, 6), secRange(2, 3), secRange(2, 9), secRange(5, 7)}));
}

// Each range contributes its full 4 s, giving 8, although together they cover only 1 to 7.
TEST(TrimSelection, TotalDurationCountsOverlapsTwice) {
    TrimSelection s{.videoDuration = sec(10), .segments = {trimSegment(1, 5), trimSegment(3, 7)}};
    ASSERT_TRUE(s.totalDuration());
    EXPECT_EQ(*s.totalDuration(), sec(8));
    // Ranges at different timescales add exactly.
    TrimSelection mixed{.segments = {TrimSegment{.inPoint = MediaTime::make(0, 1000), .outPoint = MediaTime::make(1, 1000)},
                                     TrimSegment{.inPoint = MediaTime::make(0, 600), .outPoint = MediaTime::make(1, 600)}}};
    // 1/1000 + 1/600 is 3/3000 + 5/3000. Rounding to either original timescale would lose part of
    // the sum.
    EXPECT_EQ(*mixed.totalDuration(), MediaTime::make(8, 3000));
}

TEST(TrimSelection, EqualityAcrossTimescales) {
    TrimSegment seg = trimSegment(1, 2);
    TrimSelection a{.inPoint = MediaTime::make(600, 600), .videoDuration = sec(10), .segments = {seg}};
    TrimSelection b = a;
    b.inPoint = MediaTime::make(1000, 1000);
    b.videoDuration = MediaTime::make(10, 1);
    EXPECT_EQ(a, b);
    b.outPoint = sec(3);
    EXPECT_NE(a, b);
    TrimSelection c = a;
    c.segments.push_back(trimSegment(3, 4));
    EXPECT_NE(a, c);
    TrimSelection d = a;
    d.segments[0].outPoint = sec(2.5);
    EXPECT_NE(a, d);
}

TEST(TrimOrders, StableSorts) {
    TrimSegment a = trimSegment(3, 4), b = trimSegment(1, 2), c = trimSegment(3, 5);
    std::vector<TrimSegment> segments{a, b, c};
    sortSegmentsByInPoint(segments);
    EXPECT_EQ(segments, (std::vector<TrimSegment>{b, a, c}));

    std::vector<MediaTime> times{sec(2), MediaTime::make(1, 1), sec(1), sec(0)};
    sortTimesAscending(times);
    // The two entries for 1 s are equal as instants, so only their representation can show that
    // they kept their order.
    EXPECT_TRUE(times[1].identical(MediaTime::make(1, 1)));
    EXPECT_TRUE(times[2].identical(sec(1)));
    EXPECT_EQ(times[0], sec(0));

    std::vector<int> positions{1, 4, 2};
    sortPositionsDescending(positions);
    EXPECT_EQ(positions, (std::vector<int>{4, 2, 1}));
}

// An id that matches no segment is ignored, and an empty id list removes nothing.
TEST(removeSegmentsWithIDs, KeepsTheOthersInOrder) {
    std::vector<TrimSegment> four{trimSegment(0, 1), trimSegment(1, 2), trimSegment(2, 3), trimSegment(3, 4)};
    std::vector<TrimSegment> list = four;
    removeSegmentsWithIDs(list, {four[0].id, four[2].id, QUuid::createUuid()});
    EXPECT_EQ(list, (std::vector<TrimSegment>{four[1], four[3]}));
    removeSegmentsWithIDs(list, {});
    EXPECT_EQ(list.size(), 2u);
}

// The gaps are what remains of 0 to the duration once the kept ranges are taken out, whatever
// order those are listed in. Touching ranges leave no empty gap between them. A range inside
// another must not move the position back: after 1 to 9, the segment 2 to 3 still leaves the next
// gap starting at 9, not 3. The pending range counts as kept as well.
TEST(invertedSegments, GapsTable) {
    using Bounds = std::vector<std::pair<double, double>>;
    struct Case {
        const char* name;
        TrimSelection selection;
        double duration;
        Bounds want;
    };
    const Case cases[] = {
        {"nothing marked", {}, 10, {{0, 10}}},
        {"everything kept", {.segments = {trimSegment(0, 10)}}, 10, {}},
        {"zero duration", {.segments = {trimSegment(2, 4)}}, 0, {}},
        {"touching", {.segments = {trimSegment(4, 6), trimSegment(2, 4)}}, 10, {{0, 2}, {6, 10}}},
        {"overlapping", {.segments = {trimSegment(1, 5), trimSegment(3, 7)}}, 10, {{0, 1}, {7, 10}}},
        {"past the end", {.segments = {trimSegment(8, 12)}}, 10, {{0, 8}}},
        {"wholly outside", {.segments = {trimSegment(11, 12), trimSegment(-3, -1)}}, 10, {{0, 10}}},
        {"inverted segment", {.segments = {trimSegment(6, 3)}}, 10, {{0, 10}}},
        {"contained", {.segments = {trimSegment(1, 9), trimSegment(2, 3)}}, 10, {{0, 1}, {9, 10}}},
        {"pending to the duration", {.inPoint = sec(5), .videoDuration = sec(10)}, 10, {{0, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TrimSegment> gaps = invertedSegments(c.selection, sec(c.duration));
        EXPECT_EQ(segmentBounds(gaps), c.want);
        for (const TrimSegment& g : gaps) {
            // Gaps are new segments: they carry no keyframe alignment from their neighbours and
            // must not share an id with them.
            EXPECT_FALSE(g.resolvedInPoint || g.resolvedOutPoint);
            for (const TrimSegment& s : c.selection.segments) EXPECT_NE(g.id, s.id);
        }
    }
}

// What one output writes: widened ranges that overlap or touch only through
// their widening are joined; ranges the user made overlap stay apart.
TEST(TrimSelection, JoinedResolvedRangesTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> segments;  // keyframes 0, 2, 4, 6, media end 8
        std::vector<std::pair<double, double>> want;
    };
    // The contiguous shots widen to 0 to 2, 0 to 4 and 2 to 6, which join into 0 to 6. Marks of
    // 0.5 to 1.5 and 1 to 1.8 overlap before widening, so both keep their own 0 to 2. In the last
    // row the third mark overlaps neither of the others, so it joins a range already there instead
    // of adding a third.
    const Case cases[] = {
        {"apart", {{0.5, 1}, {4.5, 5}}, {{0, 2}, {4, 6}}},
        {"two in one group of pictures", {{0.5, 0.8}, {1.2, 1.5}}, {{0, 2}}},
        {"contiguous shots", {{0.5, 1.5}, {1.5, 2.5}, {2.5, 5}}, {{0, 6}}},
        {"touching once widened", {{1, 1.5}, {2.5, 3}}, {{0, 4}}},
        {"listed out of order", {{4.5, 5}, {0.5, 0.8}, {1.2, 1.5}}, {{0, 2}, {4, 6}}},
        {"overlap the user made", {{0.5, 1.5}, {1, 1.8}}, {{0, 2}, {0, 2}}},
        {"a later one overlaps the first", {{0.5, 1.5}, {0.8, 1}, {1.6, 1.8}}, {{0, 2}, {0, 2}}},
    };
    const std::vector<double> keyframes{0, 2, 4, 6};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrimSelection selection;
        for (auto [in, out] : c.segments) {
            selection.segments.push_back(trimSegment(in, out));
            selection.segments.back().snapToKeyframes(keyframes, 8.0);
        }
        std::vector<std::pair<double, double>> got;
        for (const TimeRange& r : selection.joinedResolvedTimeRanges()) got.emplace_back(r.start.seconds(), r.end().seconds());
        EXPECT_EQ(got, c.want);
    }
}
