#include "core/ShotDetectionSettings.h"
#include "detection/ShotBoundaryDetector.h"
#include "detection/ShotBoundaryDetectorSearch.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <limits>
#include <mutex>

using namespace tessaly;
using namespace tessaly::ShotBoundaryDetector;

namespace {

Configuration searchConfiguration() { return ShotDetectionSettings::configurationForSensitivity(0.5); }

// A flat luma thumbnail of one grey level.
FrameSample flat(double time, int level, FeatureEncoding encoding = FeatureEncoding::lumaThumbnail) {
    const std::size_t bytes = encoding == FeatureEncoding::lumaThumbnail ? 64 : 64 * 4;
    return {time, Bytes(bytes, std::uint8_t(level)), encoding};
}

std::vector<double> cutTimes(const std::vector<ScoredPair>& cuts) {
    std::vector<double> times;
    for (const ScoredPair& cut : cuts) times.push_back(cut.nextFrameTime);
    return times;
}

}  // namespace

TEST(AnalyzeCuts, DecidesCandidatesByThresholdAndProminence) {
    Configuration c = searchConfiguration();
    c.quickFadeBoundaryDetectionEnabled = false;
    std::vector<FrameSample> steady;
    for (int i = 0; i < 10; ++i) steady.push_back(flat(i / 10.0, i < 6 ? 90 : 170));
    std::vector<FrameSample> ramp;  // every pair changes alike: none passes the median rule
    for (int i = 0; i < 10; ++i) ramp.push_back(flat(i / 10.0, 40 + 15 * i));
    struct Case {
        const char* name;
        std::vector<FrameSample> samples;
        std::vector<double> cuts;
    } cases[] = {
        {"one jump among still frames", steady, {0.6}},
        {"a luma thumbnail next to an RGBA one scores 0",
         {flat(0, 90), flat(0.1, 170, FeatureEncoding::rgbaThumbnail)}, {}},
        {"a steady ramp", ramp, {}},
    };
    for (const Case& test : cases) {
        std::optional<CutAnalysis> analysis = analyzeCuts(test.samples, {}, {}, c);
        ASSERT_TRUE(analysis) << test.name;
        EXPECT_EQ(analysis->pairs.size(), test.samples.size() - 1) << test.name;
        EXPECT_EQ(cutTimes(analysis->cuts), test.cuts) << test.name;
    }
    EXPECT_FALSE(analyzeCuts({flat(0, 90)}, {}, {}, c));

    // A single pair has no neighbours to stand out from: reaching the
    // threshold is enough.
    c.medianMultiplier = 1;
    EXPECT_EQ(cutTimes(analyzeCuts({flat(0, 90), flat(0.1, 170)}, {}, {}, c)->cuts), std::vector<double>{0.1});
}

TEST(AnalyzeCuts, PlacesEachCutOnTheFrameThatChangedMost) {
    // Samples every 0.1 s, frames every 0.02 s; the picture changes at the
    // frame of 0.56 s, between the samples of 0.5 and 0.6 s.
    Configuration c = searchConfiguration();
    std::vector<FrameSample> samples;
    for (int i = 0; i < 10; ++i) samples.push_back(flat(i / 10.0, i < 6 ? 90 : 170));
    std::vector<ScoredPair> changes;
    for (int f = 1; f <= 45; ++f) {
        const double t = f * 0.02;
        changes.push_back({t - 0.01, t, std::abs(t - 0.56) < 1e-9 ? 0.3 : 0.01 * (f % 3)});
    }
    // The scene-change test found the same frame: one cut remains.
    const std::vector<ScoredPair> supplemental{{0.55, 0.56, 0.3}};
    struct Case {
        const char* name;
        std::vector<ScoredPair> changes, supplemental;
        std::vector<double> cuts;
    } cases[] = {
        {"placed on the frame", changes, {}, {0.56}},
        {"placed and merged with the scene-change cut", changes, supplemental, {0.56}},
        {"no frame changes: the later sample", {}, {}, {0.6}},
        {"no frame change inside the pair", {changes.begin(), changes.begin() + 20}, {}, {0.6}},
    };
    for (const Case& test : cases) {
        std::optional<CutAnalysis> analysis = analyzeCuts(samples, test.supplemental, test.changes, c);
        ASSERT_TRUE(analysis) << test.name;
        EXPECT_EQ(analysis->cuts.size(), test.cuts.size()) << test.name;
        for (std::size_t i = 0; i < std::min(test.cuts.size(), analysis->cuts.size()); ++i)
            EXPECT_NEAR(analysis->cuts[i].nextFrameTime, test.cuts[i], 1e-9) << test.name;
        EXPECT_NEAR(analysis->pairs[5].nextFrameTime, 0.6, 1e-9) << test.name;  // the raw pairs stay on samples
    }
}

// A jump between samples 0.1 s apart (frames every 0.02 s) that no single
// frame makes, as when an object comes in over a few frames, is no cut;
// one frame that changes by the cut threshold, or a frame not read, keeps it.
TEST(AnalyzeCuts, AJumpBuiltUpOverFramesIsNoCut) {
    Configuration c = searchConfiguration();
    c.quickFadeBoundaryDetectionEnabled = false;
    std::vector<FrameSample> samples;
    for (int i = 0; i < 10; ++i) samples.push_back(flat(i / 10.0, i < 6 ? 90 : 170));
    auto differences = [](double jump, bool gap) {
        std::vector<ScoredPair> d;
        for (int f = 1; f <= 45; ++f) {
            const double t = f * 0.02;
            if (gap && std::abs(t - 0.56) < 1e-9) continue;
            d.push_back({t - 0.01, t, t > 0.5 + 1e-9 && t < 0.6 + 1e-9 ? jump : 0.0});
        }
        return d;
    };
    const double below = 0.9 * c.absoluteCutThreshold;
    struct Case {
        const char* name;
        std::vector<ScoredPair> differences;
        std::size_t cuts;
    } cases[] = {
        {"every frame of the jump below the cut threshold", differences(below, false), 0},
        {"one frame at the cut threshold", differences(c.absoluteCutThreshold, false), 1},
        {"a frame of the jump not read", differences(below, true), 1},
        {"no frame differences", {}, 1},
    };
    for (const Case& test : cases)
        EXPECT_EQ(analyzeCuts(samples, {}, {}, c, false, test.differences)->cuts.size(), test.cuts) << test.name;
}

namespace {

// A 32 x 32 thumbnail of grey noise, `seed` choosing the picture, with the
// rectangle [x0, x1) x [y0, y1) showing picture `inset` in place of it.
FrameSample noisePicture(double time, int seed, int inset = 0, int x0 = 0, int y0 = 0, int x1 = 0, int y1 = 0) {
    constexpr int side = 32;
    Bytes luma(side * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^
                              std::uint32_t(in ? inset : seed) * 83492791u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            luma[std::size_t(y) * side + x] = std::uint8_t(50 + (h ^ (h >> 15)) % 150);
        }
    return {time, std::move(luma), FeatureEncoding::lumaThumbnail};
}

}  // namespace

// A part of the picture cut to another shot (a split screen, a picture in
// picture) changes on one frame between two runs in which it goes on;
// something coming in at the frame's edge changes the same part over
// several frames. Only the first is a cut, at every size of the part. Text
// laid across the bottom is none either. A pass without the frames'
// changes (keyframes) cannot tell: the cut stays for a pass over every
// frame to decide.
TEST(AnalyzeCuts, APartOfThePictureCutOnOneFrameIsACut) {
    const Configuration c = searchConfiguration();
    struct Part {
        int x0, y0, x1, y1;
    };
    // Samples every 0.1 s, frames every 0.02 s; the part changes at 0.56 s.
    auto samplesWith = [](const Part& p) {
        std::vector<FrameSample> samples;
        for (int i = 0; i < 10; ++i)
            samples.push_back(i < 6 ? noisePicture(i / 10.0, 1) : noisePicture(i / 10.0, 1, 2, p.x0, p.y0, p.x1, p.y1));
        return samples;
    };
    auto changes = [](const Part& p, std::vector<double> steps) {
        std::vector<CellChanges> frames;
        for (int f = 1; f <= 45; ++f) {
            CellChanges frame{f * 0.02, {}};
            for (int cell = 0; cell < kCellGrid * kCellGrid; ++cell) {
                const int x = (cell % kCellGrid) * 8, y = (cell / kCellGrid) * 8;
                const bool inside = x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1;
                const int k = f - 28 + int(steps.size() / 2);  // frame 28 is at 0.56 s
                frame.cells[std::size_t(cell)] = float(inside && k >= 0 && k < int(steps.size()) ? steps[std::size_t(k)] : 0.01);
            }
            frames.push_back(frame);
        }
        return frames;
    };
    const Part rightHalf{16, 0, 32, 32}, topRightQuarter{16, 0, 32, 16}, rightEdge{24, 8, 32, 32},
        bottomStrip{0, 26, 32, 31};
    const struct {
        std::string name;
        Part part;
        std::vector<CellChanges> frames;
        std::size_t cuts;
    } cases[] = {
        {"the right half cut to another shot", rightHalf, changes(rightHalf, {0.3}), 1},
        {"the top right quarter swapped", topRightQuarter, changes(topRightQuarter, {0.3}), 1},
        {"a cut of a part moving in its own shot", rightHalf, changes(rightHalf, {0.08, 0.3, 0.08}), 1},
        {"something coming in over three frames", rightEdge, changes(rightEdge, {0.15, 0.3, 0.15}), 0},
        {"something coming in over two frames", rightHalf, changes(rightHalf, {0.2, 0.3}), 0},
        {"a part changed, the frames not read", rightHalf, {}, 1},
        {"a line of text across the bottom", bottomStrip, changes(bottomStrip, {0.3}), 0},
    };
    for (const auto& test : cases) {
        const std::optional<CutAnalysis> analysis = analyzeCuts(samplesWith(test.part), {}, {}, c, false, {}, test.frames);
        ASSERT_TRUE(analysis) << test.name;
        EXPECT_EQ(analysis->cuts.size(), test.cuts) << test.name;
    }
}

TEST(AnalyzeCuts, FadeNeighbourhoodRaisesTheMultiplier) {
    // A pair of 0.25 among neighbours of 0.08: about 3 times their mean, a
    // cut with the plain multiplier, not with a fade multiplier of 4 once
    // enough elevated neighbours lie within half the fade span.
    std::vector<FrameSample> samples;
    int level = 20;
    for (int i = 0; i < 9; ++i) {
        samples.push_back(flat(i * 0.1, level));
        level += i == 4 ? 64 : 20;
    }
    Configuration c = searchConfiguration();
    c.quickFadeBoundaryDetectionEnabled = false;
    c.absoluteCutThreshold = 0.05;
    c.medianMultiplier = 1;
    c.prominenceMultiplier = 1.5;
    c.fadeProminenceMultiplier = 4;
    c.fadeElevatedRatio = 0.5;
    c.maxFadeDuration = 1.0;
    struct Case {
        bool suppression;
        int minSamples;
        std::size_t cuts;
    } cases[] = {{false, 3, 1}, {true, 3, 0}, {true, 20, 1}};
    for (const Case& test : cases) {
        c.fadeSuppressionEnabled = test.suppression;
        c.fadeMinSamples = test.minSamples;
        EXPECT_EQ(analyzeCuts(samples, {}, {}, c)->cuts.size(), test.cuts)
            << test.suppression << " " << test.minSamples;
    }
}

TEST(CoarseSamplingMode, SyncSamplesOnlyForLargeSourcesWithKeyframes) {
    const std::vector<double> keyframes{0, 2, 4, 6};
    struct Case {
        int width, height;
        bool preferSequential;
        double lower, upper;
        SamplingMode mode;
    } cases[] = {
        {1920, 1080, false, 0, 5, SamplingMode::syncSamples},
        {1080, 1920, false, 0, 5, SamplingMode::syncSamples},
        {1280, 720, false, 0, 5, SamplingMode::sequential},
        {1920, 1080, true, 0, 5, SamplingMode::sequential},
        {1920, 1080, false, 4.5, 5.5, SamplingMode::sequential},  // one keyframe in reach
        {1920, 1080, false, 2.1, 3.9, SamplingMode::syncSamples},  // the tolerance reaches 2 and 4
    };
    for (const Case& test : cases) {
        Configuration c = searchConfiguration();
        c.sourceVideoWidth = test.width;
        c.sourceVideoHeight = test.height;
        c.preferSequentialCoarseSampling = test.preferSequential;
        EXPECT_EQ(coarseSamplingMode(c, keyframes, test.lower, test.upper, 0.1), test.mode)
            << test.width << "x" << test.height << " " << test.lower << "-" << test.upper;
    }
}

TEST(BandLength, SixthOfTheWindowWithinTenToThirty) {
    const std::pair<double, double> cases[] = {
        {300, 30}, {1800, 30}, {90, 15}, {30, 10}, {0, 10}, {std::numeric_limits<double>::quiet_NaN(), 30}};
    for (auto [window, length] : cases) EXPECT_EQ(bandLength(window), length) << window;
}

namespace {

struct RecordedBands {
    std::mutex lock;
    std::vector<std::pair<double, double>> left, right;
};

ParallelBoundarySearchPayload payload(double playhead, double lower, double upper) {
    ParallelBoundarySearchPayload p;
    p.playheadSeconds = playhead;
    p.lowerBound = lower;
    p.upperBound = upper;
    p.halfMinShot = 0.05;
    p.sampleInterval = 1.0 / 30;
    p.configuration = searchConfiguration();
    p.configuration.searchWindow = 300;
    return p;
}

void expectBands(const std::vector<std::pair<double, double>>& actual,
                 const std::vector<std::pair<double, double>>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9) << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << i;
    }
}

}  // namespace

TEST(SearchBothSides, WalksContiguousBandsAwayFromThePlayhead) {
    RecordedBands bands;
    auto none = [&](BandSide side, double lower, double upper) -> std::optional<double> {
        std::scoped_lock hold(bands.lock);
        (side == BandSide::left ? bands.left : bands.right).emplace_back(lower, upper);
        return std::nullopt;
    };
    auto [left, right] = searchBothSides(payload(100, 0, 200), {}, none);
    EXPECT_FALSE(left);
    EXPECT_FALSE(right);
    // Each side first probes around the playhead for the nearest cut on its
    // side of the playhead's frame, reading three frames into the other side.
    expectBands(bands.left, {{98, 100.1}, {69.95, 99.95}, {39.95, 69.95}, {9.95, 39.95}, {0, 9.95}});
    expectBands(bands.right, {{99.9, 102}, {100.05, 130.05}, {130.05, 160.05}, {160.05, 190.05}, {190.05, 200}});
}

TEST(SearchBothSides, StopsAtTheFirstBandWithABoundary) {
    auto found = [](BandSide side, double lower, double upper) -> std::optional<double> {
        const double cut = side == BandSide::left ? 50 : 170;
        if (cut >= lower && cut <= upper) return cut;
        return std::nullopt;
    };
    auto [left, right] = searchBothSides(payload(100, 0, 200), {}, found);
    EXPECT_EQ(left, 50.0);
    EXPECT_EQ(right, 170.0);

    int calls = 0;
    auto counting = [&](BandSide, double, double) -> std::optional<double> {
        ++calls;
        return std::nullopt;
    };
    // No room for a band before (after) the playhead: only the probes look.
    EXPECT_FALSE(searchLeftBoundary(payload(0.03, 0, 200), {}, counting));
    EXPECT_FALSE(searchRightBoundary(payload(199.97, 0, 200), {}, counting));
    EXPECT_EQ(calls, 2);
}

TEST(SearchLeftBoundary, TakesTheNearestCutAtOrBeforeThePlayheadsFrame) {
    struct Case {
        double gapCut, expected;
    } cases[] = {
        {100, 100},              // the playhead is on the shot's first frame
        {100 - 0.03, 99.97},     // inside that frame
        {100 + 0.01, 100.01},    // less than half a frame ahead: a rounded playhead
        {100 - 1 / 30.0, 100 - 1 / 30.0},  // on the shot's second frame
        {100 - 2 / 30.0, 100 - 2 / 30.0},  // on its third
        {98.5, 98.5},            // farther back, still the nearest
        {100 + 0.04, 50},        // after the playhead's frame: the right side's
    };
    for (const Case& test : cases) {
        auto latest = [&](BandSide side, double lower, double upper) -> std::optional<double> {
            EXPECT_EQ(side, BandSide::left);
            for (double cut : {test.gapCut, 50.0})
                if (cut >= lower && cut <= upper) return cut;
            return std::nullopt;
        };
        EXPECT_EQ(searchLeftBoundary(payload(100, 0, 200), {}, latest), test.expected) << test.gapCut;
    }
}

TEST(SearchRightBoundary, TakesTheNearestCutAfterThePlayheadsFrame) {
    struct Case {
        double gapCut, expected;
    } cases[] = {
        {100 + 0.5 / 30, 100 + 0.5 / 30},  // the playhead on the shot's last frame
        {100 + 1.5 / 30, 100 + 1.5 / 30},  // on its second to last
        {101.5, 101.5},                    // farther on, still the nearest
        {102.5, 102.5},                    // beyond the probe: the band walk finds it
    };
    for (const Case& test : cases) {
        auto earliest = [&](BandSide side, double lower, double upper) -> std::optional<double> {
            EXPECT_EQ(side, BandSide::right);
            EXPECT_GT(upper, lower);
            for (double cut : {test.gapCut, 170.0})
                if (cut >= lower && cut <= upper) return cut;
            return std::nullopt;
        };
        EXPECT_EQ(searchRightBoundary(payload(100, 0, 200), {}, earliest), test.expected) << test.gapCut;
    }
}

// Shots starting at 5, 10 and 15 s at 25 fps. The right side's passes miss
// a cut that comes within 0.08 s of where they start, the left side's find
// every cut: a playhead on each of the last four frames before 10 s still
// gets its shot (the end from the left side's probe where the right one
// misses it), and one on the first frames after 10 s too.
TEST(SearchBothSides, ThePlayheadsShotOnTheLastAndFirstFramesOfAShot) {
    const double frame = 1.0 / 25;
    const std::vector<double> starts{5.0, 10.0, 15.0};  // first frame of each shot
    auto search = [&](BandSide side, double lower, double upper) -> std::optional<double> {
        if (side == BandSide::left) {
            for (auto it = starts.rbegin(); it != starts.rend(); ++it)
                if (*it >= lower && *it <= upper) return *it;
            return std::nullopt;
        }
        for (double start : starts)
            if (start - frame / 2 >= lower && start - frame / 2 <= upper)
                return start - lower < 0.08 ? std::nullopt : std::optional<double>(start - frame / 2);
        return std::nullopt;
    };
    struct Case {
        int frame;
        double left, right;
    } cases[] = {
        {246, 5, 10 - frame / 2}, {247, 5, 10 - frame / 2}, {248, 5, 10 - frame / 2}, {249, 5, 10 - frame / 2},
        {250, 10, 15 - frame / 2}, {251, 10, 15 - frame / 2}, {252, 10, 15 - frame / 2},
    };
    for (const Case& test : cases) {
        ParallelBoundarySearchPayload p = payload(test.frame * frame, 0, 30);
        p.sampleInterval = frame;
        p.halfMinShot = 0.075;
        const auto [left, right] = searchBothSides(p, {}, search);
        ASSERT_TRUE(left && right) << test.frame;
        EXPECT_NEAR(*left, test.left, 1e-9) << test.frame;
        EXPECT_NEAR(*right, test.right, 1e-9) << test.frame;
    }
}

TEST(SearchRightBoundary, CancelledSideAnswersNoneAfterItsBand) {
    std::stop_source stop;
    int calls = 0;
    auto cancelInThird = [&](BandSide, double, double) -> std::optional<double> {
        if (++calls == 3) stop.request_stop();
        return std::nullopt;
    };
    EXPECT_FALSE(searchRightBoundary(payload(0, 0, 200), stop.get_token(), cancelInThird));
    EXPECT_EQ(calls, 3);
}

TEST(AdaptToSource, LargeFrameRuleAtItsBoundaries) {
    struct Case {
        int width, height;
        int downsample;
        double coarse;
        int expectedDownsample;
        double expectedCoarse;
        double thresholdFactor;
    } cases[] = {
        {3840, 1600, 64, 0.13, 40, 0.35, 0.92},  {3839, 2159, 64, 0.13, 64, 0.13, 1.0},
        {1920, 2160, 64, 0.4, 40, 0.46, 0.92},   {0, 0, 64, 0.13, 64, 0.13, 1.0},
        {0, 4000, 64, 0.13, 64, 0.13, 1.0},      {3840, 2160, 32, 0.13, 32, 0.35, 0.92},
    };
    for (const Case& test : cases) {
        Configuration c = searchConfiguration();
        c.downsampleSize = test.downsample;
        c.coarseInterval = test.coarse;
        const Configuration adapted = adaptToSource(c, test.width, test.height);
        EXPECT_EQ(adapted.downsampleSize, test.expectedDownsample) << test.width << "x" << test.height;
        EXPECT_NEAR(adapted.coarseInterval, test.expectedCoarse, 1e-9) << test.width << "x" << test.height;
        EXPECT_NEAR(adapted.absoluteCutThreshold, c.absoluteCutThreshold * test.thresholdFactor, 1e-12);
        EXPECT_EQ(adapted.sourceVideoWidth, test.width);
        EXPECT_EQ(adapted.sourceVideoHeight, test.height);
    }
}

TEST(MakeTrace, ThinsLongCurvesAndKeepsProminenceUnthinned) {
    auto curve = [](std::size_t n) {
        std::vector<ScoredPair> raw;
        for (std::size_t i = 0; i < n; ++i) raw.push_back({i * 0.1, i * 0.1 + 0.05, i == 2 ? 0.5 : 0.1});
        return raw;
    };
    const std::pair<std::size_t, std::size_t> sizes[] = {{1500, 1500}, {3999, 3999}, {4000, 2000}, {4500, 2250}, {9000, 2250}};
    for (auto [n, expected] : sizes) EXPECT_EQ(makeTrace(curve(n), 0.2, 2, 0, 10).samples.size(), expected) << n;

    DetectionTrace trace = makeTrace(curve(5), 0.2, 2, 1, 9);
    ASSERT_EQ(trace.samples.size(), 5u);
    EXPECT_NEAR(trace.samples[2].prominence, 5.0, 1e-9);             // 0.5 over its neighbours' 0.1
    EXPECT_NEAR(trace.samples[0].prominence, 0.1 / 0.3 * 1.0, 1e-9);  // neighbours 0.1 and 0.5
    EXPECT_EQ(trace.threshold, 0.2);
    EXPECT_EQ(trace.windowStart, 1);
    EXPECT_EQ(trace.windowEnd, 9);

    DetectionTrace single = makeTrace(curve(1), 0.2, 2, 0, 1);
    ASSERT_EQ(single.samples.size(), 1u);
    EXPECT_EQ(single.samples[0].prominence, 1.0);
}
