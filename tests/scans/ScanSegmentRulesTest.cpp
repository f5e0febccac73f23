/*
 * Checks the rules scan segments are built from: the fixed clip's length and bounds, the anchors
 * to search at, the choice or joining of the shots found, and the merging of a new range into
 * existing segments. It also checks the wording of elapsed time. Most tests run a table of cases,
 * with small helpers turning plain seconds into segments and back. The order of a list matters in
 * several rules, since it settles ties and decides which segments a merge absorbs.
 */
#include "scans/ScanSegmentRules.h"
#include "support/MediaTimes.h"

#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace tessaly;
using namespace tessaly::ScanSegmentRules;

namespace {

using tessaly::testing::sec;
using tessaly::testing::secRange;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

using Spans = std::vector<std::pair<double, double>>;

// Reduces segments to their bounds, so that cases can be compared without regard to identities.
Spans spansOf(const std::vector<TrimSegment>& segments) {
    Spans result;
    for (const auto& s : segments) result.emplace_back(s.inPoint.seconds(), s.outPoint.seconds());
    return result;
}

// Keeps the order of the spans, which lets a case pass an unsorted list on purpose.
std::vector<TrimSegment> segmentsOf(const Spans& spans) {
    std::vector<TrimSegment> result;
    for (const auto& [from, to] : spans) {
        TrimSegment s;
        s.inPoint = sec(from);
        s.outPoint = sec(to);
        result.push_back(s);
    }
    return result;
}

std::vector<double> secondsOf(const std::vector<MediaTime>& times) {
    std::vector<double> result;
    for (const auto& t : times) result.push_back(t.seconds());
    return result;
}

}  // namespace

TEST(FixedSegmentHalfLength, FollowsTheStoredDuration) {
    Preferences& store = Preferences::shared();
    store.removeAll();
    EXPECT_EQ(fixedSegmentHalfLength(), 2.5) << "absent";
    struct Case {
        double stored, half;
    };
    // The result is half the stored length, held between 0.5 and 15: 1.5 gives 0.75, while 45
    // would give 22.5 and becomes 15. A stored 0 counts as absent and gives the default 2.5, but a
    // negative value is held to the minimum.
    for (const auto& c : {Case{0, 2.5}, Case{0.5, 0.5}, Case{1, 0.5}, Case{1.5, 0.75}, Case{8, 4}, Case{45, 15},
                          Case{-3, 0.5}}) {
        store.setValue(PreferenceKeys::ShotDetection::fixedSegmentDuration, c.stored);
        EXPECT_EQ(fixedSegmentHalfLength(), c.half) << c.stored;
    }
    store.removeAll();
}

TEST(FixedSegmentRange, ClipsAtBothEndsOfTheFile) {
    struct Case {
        double t, half, duration;
        std::optional<std::pair<double, double>> expected;
    };
    // 70 with a margin of 2.5 starts at 67.5, past the end at 60, so nothing is left after
    // clipping. A time or duration that is not a number, or a file of no length, gives no range
    // either.
    for (const auto& c : {Case{10, 2.5, 60, {{7.5, 12.5}}}, Case{1, 2.5, 60, {{0, 3.5}}},
                          Case{59, 2.5, 60, {{56.5, 60}}}, Case{70, 2.5, 60, std::nullopt},
                          Case{notANumber, 2.5, 60, std::nullopt}, Case{10, 2.5, notANumber, std::nullopt},
                          Case{0, 2.5, 0, std::nullopt}}) {
        SCOPED_TRACE(::testing::Message() << c.t << " in " << c.duration);
        const auto range = fixedSegmentRange(MediaTime::fromSeconds(c.t, 600), c.half, c.duration);
        ASSERT_EQ(range.has_value(), c.expected.has_value());
        // Both are known to be empty here, because the assertion above has already compared them.
        if (!range) continue;
        EXPECT_DOUBLE_EQ(range->start.seconds(), c.expected->first);
        EXPECT_DOUBLE_EQ(range->end().seconds(), c.expected->second);
    }
}

TEST(FixedSegmentRange, BoundsAreWholeTicksOf600) {
    // The time arrives in thousandths and must come out in ticks of 600: 12.345 - 0.5 = 11.845 s,
    // times 600 is 7107, and the end is 12.845 * 600 = 7707.
    const auto range = fixedSegmentRange(MediaTime::make(12345, 1000), 0.5, 60);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->start.timescale, 600);
    EXPECT_EQ(range->start.value, 7107);  // 11.845 s
    EXPECT_EQ(range->end().timescale, 600);
    EXPECT_EQ(range->end().value, 7707);
}

TEST(AnchorTimes, ClampsDropsNearDuplicatesAndSorts) {
    struct Case {
        const char* name;
        MediaTime time;
        std::vector<MediaTime> anchors;
        std::vector<double> expected;
    };
    // The candidate's own time is one of the anchors. A time within 0.01 s of one already kept is
    // dropped, so 10.005 goes and 10.02 stays. Finite times outside the file are moved to its
    // nearest end, but infinite ones are dropped, not moved to 60.
    const std::vector<Case> cases = {
        {"near duplicate of the candidate", sec(10), {MediaTime::make(10005, 1000)}, {10}},
        {"past 0.01 s", sec(10), {MediaTime::make(10020, 1000)}, {10, 10.02}},
        {"sorted", sec(25), {sec(30), sec(20)}, {20, 25, 30}},
        {"beyond the end and negative", sec(5), {sec(70), sec(-2)}, {0, 5, 60}},
        {"not finite", sec(5), {MediaTime::invalid(), MediaTime::indefinite(), MediaTime::positiveInfinity()}, {5}},
        {"candidate not finite", MediaTime::invalid(), {sec(3)}, {3}},
        {"duplicates among anchors", sec(1), {sec(4), MediaTime::make(4008, 1000), sec(4)}, {1, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Candidate candidate;
        candidate.time = c.time;
        candidate.shotDetectionAnchorTimes = c.anchors;
        const auto anchors = anchorTimes(candidate, sec(60));
        EXPECT_EQ(secondsOf(anchors), c.expected);
        for (const auto& a : anchors) EXPECT_EQ(a.timescale, 600);
    }
}

TEST(SpanningRange, CoversGapsAndRejectsEmptyResults) {
    const std::vector<TimeRange> apart{secRange(1, 2), secRange(5, 6)};
    EXPECT_EQ(spanningRange(apart), secRange(1, 6));
    // The span takes the earliest start and the latest end, so the order of the list must not
    // matter.
    const std::vector<TimeRange> reversedOrder{secRange(40, 42), secRange(10, 12)};
    EXPECT_EQ(spanningRange(reversedOrder), secRange(10, 42));
    // A span without length counts as no range, the same as an empty list.
    const std::vector<TimeRange> zeroLength{secRange(3, 3)};
    EXPECT_EQ(spanningRange(zeroLength), std::nullopt);
    EXPECT_EQ(spanningRange({}), std::nullopt);
}

TEST(BestAnchorRange, AppliesTheFourTieBreaksInOrder) {
    struct Case {
        const char* name;
        std::vector<TimeRange> ranges;
        std::vector<double> anchors;
        double candidate;
        std::optional<TimeRange> expected;
    };
    // The tests run in this order: more anchors held, holding the candidate, shorter length,
    // nearer centre; after that the earlier range stays. In "nearer centre" both ranges last 4 s
    // and hold 4 and 5.5, with centres at 4 and 5, so the second is nearer to 5.5. In "full tie"
    // the centres 4 and 6 are both 1 s from 5.
    const std::vector<Case> cases = {
        {"empty", {}, {15}, 15, std::nullopt},
        {"single", {secRange(1, 2)}, {15}, 15, secRange(1, 2)},
        {"more anchors", {secRange(12, 14), secRange(10, 20)}, {11, 13}, 13, secRange(10, 20)},
        {"anchor count before candidate", {secRange(10, 20), secRange(12, 14)}, {11, 13}, 13, secRange(10, 20)},
        {"holds the candidate, though longer", {secRange(0, 5), secRange(4, 20)}, {2, 6}, 6, secRange(4, 20)},
        {"the candidate's closed end counts", {secRange(0, 4), secRange(6, 20)}, {1, 7}, 20, secRange(6, 20)},
        {"shorter", {secRange(0, 10), secRange(2, 8)}, {5}, 5, secRange(2, 8)},
        {"nearer centre", {secRange(2, 6), secRange(3, 7)}, {4}, 5.5, secRange(3, 7)},
        {"full tie keeps the earlier", {secRange(2, 6), secRange(4, 8)}, {5}, 5, secRange(2, 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MediaTime> anchors;
        for (double a : c.anchors) anchors.push_back(sec(a));
        EXPECT_EQ(bestAnchorRange(c.ranges, anchors, sec(c.candidate)), c.expected);
    }
}

TEST(BestAnchorRange, ACandidateTimeThatIsNotFiniteSkipsTheTimeTests) {
    // Without anchors every count is 0. The lengths are 4, 10 and 4, so the middle range loses and
    // the first and last tie.
    const std::vector<TimeRange> ranges{secRange(0, 4), secRange(10, 20), secRange(30, 34)};
    // Equal anchor counts and no candidate time: the shorter one, the
    // earlier of equals, whatever their centres.
    EXPECT_EQ(bestAnchorRange(ranges, {}, MediaTime::invalid()), secRange(0, 4));
}

TEST(ElapsedText, WordsTheTimeSinceTheStart) {
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    struct Case {
        qint64 ms;
        const char* text;
    };
    // Up to 50 ms there is no text at all, and a negative time gives none either. From there the
    // time is rounded to whole seconds before it is split, so 59.5 s reads as 1 min and never as
    // 60 sec. Units that come to zero are left out, as in 3605 s: 1 hr 5 sec.
    for (const auto& c : {Case{0, ""}, Case{40, ""}, Case{50, ""}, Case{300, "took under 1 sec"},
                          Case{499, "took under 1 sec"}, Case{500, "took 1 sec"}, Case{1000, "took 1 sec"},
                          Case{59'500, "took 1 min"}, Case{60'000, "took 1 min"}, Case{754'000, "took 12 min 34 sec"},
                          Case{3'725'000, "took 1 hr 2 min 5 sec"}, Case{3'600'000, "took 1 hr"},
                          Case{3'605'000, "took 1 hr 5 sec"}, Case{7'200'000, "took 2 hrs"},
                          Case{-5'000, ""}}) {
        EXPECT_EQ(elapsedText(start, start.addMSecs(c.ms)), QString::fromUtf8(c.text)) << c.ms;
    }
    // Without a start time there is nothing to measure, so the text is empty.
    EXPECT_EQ(elapsedText(std::nullopt, start), QString());
}

TEST(MergeDetectedRange, AbsorbsOverlappingAndTouchingSegments) {
    using Mode = ContainingSegment;
    struct Case {
        const char* name;
        Spans segments;
        std::pair<double, double> range;
        double anchor;
        Mode mode;
        Spans expected;
    };
    // In replace mode a segment holding the anchor is dropped before it can widen the range;
    // others that overlap or touch are absorbed. For {4, 12} with anchor 5, the segment 0-10 goes
    // and 12-14 touches the end, giving 4-14. In merge mode the holder is absorbed like the rest:
    // 4-10 and 2-6 give 2-10. In the closed end case, 0-5 holds the anchor 5 and is dropped;
    // absorbing it would have given 0-8.
    const std::vector<Case> cases = {
        {"into nothing", {}, {3, 6}, 5, Mode::replace, {{3, 6}}},
        {"bridges two", {{0, 10}, {20, 30}}, {8, 22}, 15, Mode::replace, {{0, 30}}},
        {"replaces the one holding the anchor", {{0, 10}}, {3, 6}, 5, Mode::replace, {{3, 6}}},
        {"a scan keeps the user's bounds", {{0, 10}}, {3, 6}, 5, Mode::merge, {{0, 10}}},
        {"a scan covers both", {{4, 10}}, {2, 6}, 5, Mode::merge, {{2, 10}}},
        {"replacing does not widen by the holder", {{0, 10}, {12, 14}}, {4, 12}, 5, Mode::replace, {{4, 14}}},
        {"touching at the end", {{6, 9}}, {3, 6}, 4, Mode::replace, {{3, 9}}},
        {"touching at the start", {{0, 3}}, {3, 6}, 4, Mode::replace, {{0, 6}}},
        {"apart stays apart, sorted", {{20, 25}, {0, 2}}, {5, 8}, 6, Mode::merge, {{0, 2}, {5, 8}, {20, 25}}},
        // One pass in list order: a segment passed over is not looked at
        // again when the range grows.
        {"single pass", {{0, 4}, {3, 9}}, {8, 10}, 9.5, Mode::replace, {{0, 4}, {3, 10}}},
        {"anchor at a segment's closed end", {{0, 5}}, {5, 8}, 5, Mode::replace, {{5, 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto merged = mergeDetectedRange(segmentsOf(c.segments), secRange(c.range.first, c.range.second),
                                               sec(c.anchor), c.mode);
        // Must hold before the result is dereferenced, since a merge can also return nothing.
        ASSERT_TRUE(merged);
        EXPECT_EQ(spansOf(*merged), c.expected);
        for (const auto& s : *merged) {
            EXPECT_FALSE(s.resolvedInPoint);
            EXPECT_FALSE(s.resolvedOutPoint);
        }
    }
}

TEST(MergeDetectedRange, AnEmptyOrReversedRangeChangesNothing) {
    const auto segments = segmentsOf({{0, 10}});
    EXPECT_EQ(mergeDetectedRange(segments, secRange(4, 4), sec(4), ContainingSegment::replace), std::nullopt);
    // The second value is a length, so this range starts at 6 and runs back to 4. Like the empty
    // range, it gives nullopt and not a copy of the list.
    EXPECT_EQ(mergeDetectedRange(segments, TimeRange{sec(6), sec(-2)}, sec(4), ContainingSegment::merge),
              std::nullopt);
}

TEST(MergeDetectedRange, KeepsUntouchedSegmentsAndGivesTheMergedOneANewID) {
    const auto segments = segmentsOf({{0, 2}, {4, 6}});
    // The anchor 7 lies outside 4-6, so that segment is absorbed rather than replaced. The result
    // 4-8 takes a new identity, while 0-2 is not reached and keeps its own.
    const auto merged = mergeDetectedRange(segments, secRange(5, 8), sec(7), ContainingSegment::replace);
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->size(), 2u);
    EXPECT_EQ((*merged)[0].id, segments[0].id);
    EXPECT_NE((*merged)[1].id, segments[1].id);
}

// A scan that finds again what one segment holds leaves every segment as it
// is, touching neighbours and identities included; re-detecting a shot
// still replaces it.
TEST(MergeDetectedRange, ARangeOneSegmentCoversLeavesTheSegmentsAlone) {
    // The three segments touch at 2 and 6. Absorbing touching neighbours as usual, the range 2-6
    // would join all of them into 0-7, so a range that one segment already covers has to be
    // recognised first.
    const auto segments = segmentsOf({{0, 2}, {2, 6}, {6, 7}});
    for (const auto& [start, end] : std::vector<std::pair<double, double>>{{3, 4}, {2, 6}, {2, 3}}) {
        const auto merged = mergeDetectedRange(segments, secRange(start, end), sec(start), ContainingSegment::merge);
        ASSERT_TRUE(merged);
        EXPECT_EQ(*merged, segments) << start << "-" << end;
    }
    // The same range in replace mode drops the holder 2-6. The new 3-4 touches neither neighbour,
    // so gaps open on both sides of it.
    const auto replaced = mergeDetectedRange(segments, secRange(3, 4), sec(3), ContainingSegment::replace);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(spansOf(*replaced), (Spans{{0, 2}, {3, 4}, {6, 7}}));
}
