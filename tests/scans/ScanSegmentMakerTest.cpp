/*
 * Checks how a candidate match becomes a clip, using a scripted detector in place of real shot
 * detection. Each test builds a maker from settings and a detector function, calls it with
 * candidates, and compares the range returned and often the playheads the detector was asked
 * about. In shot mode a found shot decides and a fixed clip is the fallback; in fixed mode the
 * detector stays out of it. The last test reads the settings from the shared preferences, which it
 * empties before and after.
 */
#include "scans/ScanSegmentMaker.h"
#include "support/MediaTimes.h"

#include "platform/system/Error.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <gtest/gtest.h>
#include <mutex>

using namespace tessaly;

namespace {

using tessaly::testing::sec;
using tessaly::testing::secRange;

// A movie of fixed shots; records the playheads it was asked about.
struct FakeDetector {
    std::vector<TimeRange> shots;
    std::vector<double> playheads;
    std::vector<double> durations;

    // The function holds a pointer to this detector, so the detector must outlive every maker
    // built from it. It also means that shots changed later take effect in a maker that already
    // exists.
    ShotDetector function() {
        return [this](const QString& path, const ShotBoundaryDetector::Configuration& configuration, double playhead,
                      double duration, std::stop_token) -> std::optional<TimeRange> {
            EXPECT_EQ(path, "/movie.mp4");
            // A marker value that settings() puts in, to show that the caller's configuration
            // reaches the detector.
            EXPECT_EQ(configuration.searchWindow, 123);
            playheads.push_back(playhead);
            durations.push_back(duration);
            for (const auto& shot : shots)
                if (shot.containsTime(sec(playhead))) return shot;
            return std::nullopt;
        };
    }
};

// The half length is in seconds on each side of the time, so 2.5 makes a clip of 5 s.
ScanSegmentSettings settings(MediaTime duration, bool fixed = false, double half = 2.5) {
    ShotBoundaryDetector::Configuration configuration;
    configuration.searchWindow = 123;
    return {"/movie.mp4", duration, configuration, fixed, half};
}

Candidate anchoredCandidate(double t, std::vector<double> anchors = {}, bool combines = false) {
    Candidate c;
    c.time = sec(t);
    for (double a : anchors) c.shotDetectionAnchorTimes.push_back(sec(a));
    c.combinesAnchorShotRanges = combines;
    return c;
}

}  // namespace

TEST(ScanSegmentMaker, ShotModeDetectsAroundEachAnchorInOrder) {
    FakeDetector detector{{secRange(0, 4), secRange(4, 7), secRange(7, 10)}};
    auto maker = makeScanSegmentMaker(settings(sec(10)), detector.function());

    // On a file of 10 s the anchor -1 becomes 0 and 30 becomes 10. With the candidate's own 5 the
    // detector is asked at 0, 5, 8 and 10, in sorted order and not in the order given.
    EXPECT_EQ(maker(anchoredCandidate(5, {8, -1, 30}, true), {}), secRange(0, 10)) << "combined: the span of every shot";
    EXPECT_EQ(detector.playheads, (std::vector<double>{0, 5, 8, 10}));
    // Round brackets make four copies of 10, one for each search; braces would make a list of the
    // two numbers 4 and 10.
    EXPECT_EQ(detector.durations, (std::vector<double>(4, 10)));

    // Not combined: the shot holding the candidate beats a shorter one.
    EXPECT_EQ(maker(anchoredCandidate(2, {5}), {}), secRange(0, 4));
}

// A file of one shot: the search finds no cut on either side of any anchor,
// and the match still makes a segment, the fixed clip around it (or around
// its anchors when it combines them). A found shot at any anchor wins.
TEST(ScanSegmentMaker, ShotModeFallsBackToTheFixedClipWhereNoCutIsFound) {
    FakeDetector detector;
    auto maker = makeScanSegmentMaker(settings(sec(60), false, 2), detector.function());
    EXPECT_EQ(maker(anchoredCandidate(5), {}), secRange(3, 7));
    // 1 - 2 lies before the file, so the clip starts at 0 and is shorter rather than moved.
    EXPECT_EQ(maker(anchoredCandidate(1), {}), secRange(0, 3));
    EXPECT_EQ(maker(anchoredCandidate(30, {40}), {}), secRange(28, 32));
    // Combined, the clip runs from 2 s before the first anchor to 2 s after the last: 30 - 2 to 40
    // + 2.
    EXPECT_EQ(maker(anchoredCandidate(30, {40}, true), {}), secRange(28, 42));
    // The playheads of all four calls add up here. The third call searched at 40 too, although an
    // anchor that is not combined did not widen its clip.
    EXPECT_EQ(detector.playheads, (std::vector<double>{5, 1, 30, 40, 30, 40}));

    // This shot holds the anchor 40 but not the candidate at 30, and is still taken in both modes.
    detector.shots = {secRange(35, 50)};
    EXPECT_EQ(maker(anchoredCandidate(30, {40}), {}), secRange(35, 50));
    EXPECT_EQ(maker(anchoredCandidate(30, {40}, true), {}), secRange(35, 50));
}

// A phrase whose merged range reached into the next sentence: with no cut
// found, the clip's margins go around the words matched, not around the
// anchors. A found shot, and fixed-clip mode, still go by the anchors.
TEST(ScanSegmentMaker, WithoutAShotTheClipGoesAroundTheMatchedRange) {
    struct Case {
        const char* name;
        bool fixed;
        std::vector<TimeRange> shots;
        double duration;
        TimeRange matched;
        TimeRange expected;
    };
    // The anchors 3.28 to 9.17 with margins of 2.5 give 0.78 to 11.67, cut to 11 at the end of the
    // file. The matched words 3.28 to 7.67 give 0.78 to 10.17, so the end of the range tells which
    // of the two was used.
    const Case cases[] = {
        {"one shot: around the words", false, {}, 11, secRange(3.28, 7.67), secRange(0.78, 10.17)},
        {"one shot, near the ends: cut to the file", false, {}, 11, secRange(1, 10), secRange(0, 11)},
        {"not a usable range: around the anchors", false, {}, 11, TimeRange::invalid(), secRange(0.78, 11)},
        {"a shot found: the shot", false, {secRange(2, 8)}, 11, secRange(3.28, 7.67), secRange(2, 8)},
        {"fixed clips: around the anchors", true, {}, 11, secRange(3.28, 7.67), secRange(0.78, 11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDetector detector{c.shots};
        auto maker = makeScanSegmentMaker(settings(sec(c.duration), c.fixed, 2.5), detector.function());
        Candidate candidate = anchoredCandidate(6.225, {3.28, 6.225, 9.17}, true);
        candidate.matchedRange = c.matched;
        EXPECT_EQ(maker(candidate, {}), c.expected);
    }
}

TEST(ScanSegmentMaker, ShotModeGivesNoneWithoutAUsableDuration) {
    FakeDetector detector{{secRange(0, 10)}};
    // The detector has a shot that would fit, so an empty result can only come from the duration,
    // which is refused before any search.
    for (const auto& duration : {MediaTime::zero(), MediaTime::invalid(), MediaTime::indefinite()}) {
        auto maker = makeScanSegmentMaker(settings(duration), detector.function());
        EXPECT_EQ(maker(anchoredCandidate(5), {}), std::nullopt);
        EXPECT_TRUE(detector.playheads.empty()) << "no detection, no clip";
    }
}

TEST(ScanSegmentMaker, ShotModePassesTheDetectorsErrorAndStopToken) {
    std::stop_source source;
    std::stop_token seen;
    ShotDetector failing = [&](const QString&, const ShotBoundaryDetector::Configuration&, double, double,
                               std::stop_token stop) -> std::optional<TimeRange> {
        seen = stop;
        throw CancelledError();
    };
    auto maker = makeScanSegmentMaker(settings(sec(10)), failing);
    // Stopped before the call, so that the token the detector saw can be told from a default one,
    // which never reports a stop. The detector's exception must leave the maker and not count as
    // "no cut found", which would give a fixed clip.
    source.request_stop();
    EXPECT_THROW(maker(anchoredCandidate(5), source.get_token()), CancelledError);
    EXPECT_TRUE(seen.stop_requested());
}

TEST(ScanSegmentMaker, FixedModeClipsAroundTheCandidateOrItsAnchors) {
    FakeDetector detector;
    auto maker = makeScanSegmentMaker(settings(sec(60), true, 2.5), detector.function());
    EXPECT_EQ(maker(anchoredCandidate(1), {}), secRange(0, 3.5));
    EXPECT_EQ(maker(anchoredCandidate(59), {}), secRange(56.5, 60));
    EXPECT_EQ(maker(anchoredCandidate(30, {40}), {}), secRange(27.5, 32.5)) << "anchors count only when combined";
    // The anchor at 70 is held to the file's end at 60, and the margin after it is cut off there
    // as well.
    EXPECT_EQ(maker(anchoredCandidate(30, {40, 70}, true), {}), secRange(27.5, 60));
    EXPECT_TRUE(detector.playheads.empty());

    auto unusable = makeScanSegmentMaker(settings(MediaTime::invalid(), true), detector.function());
    EXPECT_EQ(unusable(anchoredCandidate(5), {}), std::nullopt);
}

TEST(ScanSegmentSettings, ReadsTheModeAndLengthWhenMade) {
    Preferences& store = Preferences::shared();
    // The store is shared by the whole process, so leftovers from another test would change the
    // defaults read next.
    store.removeAll();
    auto unset = ScanSegmentSettings::fromPreferences("/m.mp4", sec(5), {});
    EXPECT_FALSE(unset.usesFixedSegments);
    EXPECT_EQ(unset.fixedSegmentHalfLength, 2.5);
    store.setValue(PreferenceKeys::ShotDetection::segmentMode, "fixedSegment");
    // The preference holds the whole length; the settings hold half of it, 8 / 2 = 4.
    store.setValue(PreferenceKeys::ShotDetection::fixedSegmentDuration, 8);
    auto fixed = ScanSegmentSettings::fromPreferences("/m.mp4", sec(5), {});
    EXPECT_TRUE(fixed.usesFixedSegments);
    EXPECT_EQ(fixed.fixedSegmentHalfLength, 4);
    store.removeAll();
}
