#include "detection/FrameSampling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace tessaly;
using namespace tessaly::ShotBoundaryDetector;

namespace {

// Synthetic decoded frames: a 32 x 18 checkered luma plane around one level
// (padded rows), plus an interleaved chroma plane.
struct SyntheticFrame {
    double time;
    std::uint8_t level = 120;
    bool picture = true;
};

struct FramePlanes {
    std::vector<std::uint8_t> luma, chroma;
    PixelBufferView view;
    explicit FramePlanes(std::uint8_t level) : luma(40 * 18, 255), chroma(40 * 9, 128) {
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 32; ++x) luma[y * 40 + x] = std::uint8_t(std::clamp((x + y) % 2 ? level + 40 : level - 40, 0, 255));
        view.planes[0] = {luma.data(), 32, 18, 40};
        view.planes[1] = {chroma.data(), 16, 9, 40};
        view.planeCount = 2;
    }
};

// A reader over a fixed list of frames; counts the frames it hands out.
struct ScriptedReader {
    std::vector<SyntheticFrame> frames;
    std::shared_ptr<int> pulled = std::make_shared<int>(0);

    NextFrame source() const {
        auto list = frames;
        auto index = std::make_shared<std::size_t>(0);
        auto current = std::make_shared<std::unique_ptr<FramePlanes>>();
        auto count = pulled;
        return [list, index, current, count]() -> std::optional<DecodedFrame> {
            if (*index >= list.size()) return std::nullopt;
            const SyntheticFrame& f = list[(*index)++];
            ++*count;
            *current = std::make_unique<FramePlanes>(f.level);
            DecodedFrame frame{f.time, (*current)->view};
            if (!f.picture) frame.planes = {};
            return frame;
        };
    }
};

std::vector<double> timesOf(const std::vector<FrameSample>& samples) {
    std::vector<double> t;
    for (const auto& s : samples) t.push_back(s.time);
    return t;
}

std::vector<SyntheticFrame> framesEvery(double step, double from, double to, std::uint8_t level = 120) {
    std::vector<SyntheticFrame> frames;
    for (double t = from; t <= to + 1e-9; t += step) frames.push_back({t, level});
    return frames;
}

// A movie of synthetic frames every 1/25 s; records every reader and grabber opened.
struct FakeMovie {
    double duration = 60;
    std::mutex mutex;
    std::vector<std::pair<double, double>> readers;         // ranges
    std::vector<std::vector<double>> grabberRequests;       // per grabber
    std::vector<int> grabberSides;
    bool failGrabs = false;

    FrameAccess access() {
        FrameAccess a;
        a.openReader = [this](double start, double end, const ThreadShare&, std::stop_token) -> NextFrame {
            {
                std::lock_guard lock(mutex);
                readers.push_back({start, end});
            }
            ScriptedReader reader{framesEvery(0.04, std::max(0.0, std::floor(start * 25) / 25), std::min(end + 0.5, duration))};
            return reader.source();
        };
        a.openGrabber = [this](int side, double tolerance, int, std::stop_token) -> GrabFrame {
            std::size_t slot;
            {
                std::lock_guard lock(mutex);
                slot = grabberRequests.size();
                grabberRequests.emplace_back();
                grabberSides.push_back(side);
            }
            return [this, slot, side](double t) -> std::optional<GrabbedFrame> {
                {
                    std::lock_guard lock(mutex);
                    grabberRequests[slot].push_back(t);
                }
                if (failGrabs) return std::nullopt;
                QImage image(side, side, QImage::Format_RGB32);
                image.fill(QColor(int(t * 10) % 256, 50, 50));
                return GrabbedFrame{image, std::round(t * 25) / 25};
            };
        };
        return a;
    }
};

const SupplementalCutSettings kCuts{0.1, true, 0.05, 3, 3, 2};

}  // namespace

TEST(SampleSequentialFrames, FirstFrameWithinHalfAStepServesEachTime) {
    struct Case {
        const char* name;
        std::vector<SyntheticFrame> frames;
        std::vector<double> expected;
        int pulled;  // frames read before stopping
    } cases[] = {
        {"variable frame rate", {{0.04}, {0.2}, {0.54}, {0.58}, {1.03}, {1.5}}, {0.04, 0.54, 1.03}, 5},
        {"a late frame passes over a time", {{0.04}, {0.9}}, {0.04, 0.9}, 2},
        {"frames without picture, outside the range or at NaN are skipped",
         {{-0.02}, {0.01, 120, false}, {std::nan("")}, {0.02}, {0.5}, {1.2}},
         {0.02, 0.5},
         6},
    };
    for (const auto& c : cases) {
        ScriptedReader reader{c.frames};
        auto result = sampleSequentialFrames(reader.source(), 0, 1.1, {0.0, 0.5, 1.0}, 8, kCuts);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(timesOf(result->samples), c.expected) << c.name;
        EXPECT_EQ(*reader.pulled, c.pulled) << c.name;
        EXPECT_EQ(result->diagnostics.requestedCount, 3) << c.name;
        for (const auto& s : result->samples) {
            EXPECT_EQ(s.encoding, FeatureEncoding::lumaThumbnail);
            EXPECT_EQ(s.feature.size(), 64u);
        }
    }
}

TEST(SampleSequentialFrames, TooFewSamplesGiveNothing) {
    ScriptedReader one{{{0.0}, {3.0}}};
    EXPECT_FALSE(sampleSequentialFrames(one.source(), 0, 5, {0.0, 0.5, 1.0}, 8, kCuts));
    ScriptedReader none{{}};
    EXPECT_FALSE(sampleSequentialFrames(none.source(), 0, 5, {0.0, 0.5}, 8, kCuts));
    // A zero-size plane yields no thumbnail and no statistics, never a crash.
    auto empty = [n = 0]() mutable -> std::optional<DecodedFrame> {
        if (n++ > 3) return std::nullopt;
        DecodedFrame f{0.1 * n, {}};
        f.planes.planeCount = 1;
        f.planes.planes[0] = {nullptr, 0, 0, 0};
        return f;
    };
    EXPECT_FALSE(sampleSequentialFrames(empty, 0, 5, {0.0, 0.1, 0.2}, 8, kCuts));
}

TEST(SampleSequentialFrames, StatisticsOfEveryDecodedFrameGiveSupplementalCuts) {
    // A black frame between two sample times still makes a fade cut, one for
    // the whole fade: where the picture comes back.
    auto frames = framesEvery(0.04, 0, 2);
    frames[12].level = 2;
    ScriptedReader reader{frames};
    auto result = sampleSequentialFrames(reader.source(), 0, 2, {0.0, 1.0, 2.0}, 4, kCuts);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->samples.size(), 3u);
    ASSERT_EQ(result->supplementalCuts.size(), 1u);
    EXPECT_NEAR(result->supplementalCuts[0].time, 0.50, 1e-9);
    EXPECT_NEAR(result->supplementalCuts[0].nextFrameTime, 0.52, 1e-9);
}

namespace {

// A 64 x 64 luma plane drawn by a function of the pixel, and a reader
// handing out such frames every 0.04 s.
using Drawing = std::function<int(int x, int y)>;

struct DrawnFrame {
    std::vector<std::uint8_t> luma;
    PixelBufferView view;
    explicit DrawnFrame(const Drawing& draw) : luma(64 * 64) {
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) luma[std::size_t(y) * 64 + x] = std::uint8_t(std::clamp(draw(x, y), 0, 255));
        view.planes[0] = {luma.data(), 64, 64, 64};
        view.planeCount = 1;
    }
};

NextFrame drawnFrames(std::vector<Drawing> frames) {
    auto index = std::make_shared<std::size_t>(0);
    auto current = std::make_shared<std::unique_ptr<DrawnFrame>>();
    return [frames = std::move(frames), index, current]() -> std::optional<DecodedFrame> {
        if (*index >= frames.size()) return std::nullopt;
        *current = std::make_unique<DrawnFrame>(frames[*index]);
        return DecodedFrame{0.04 * double((*index)++), (*current)->view};
    };
}

int drawnNoise(int x, int y, int seed) {
    std::uint32_t h = std::uint32_t(x / 2) * 73856093u ^ std::uint32_t(y / 2) * 19349663u ^ std::uint32_t(seed) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return int(40 + (h ^ (h >> 15)) % 150);
}

}  // namespace

// A few frames interrupting a shot: a flash washing out the picture or half
// of it, a hand crossing close to the lens. Where the picture after them is
// the one before, they read as blends of the two and nothing changes there;
// a flash into another picture reads as the picture before up to it, so the
// one change lies where the new picture comes in. A steady other picture
// for a few frames (an insert), or the picture shaken away and back, stays
// as it is.
TEST(SampleSequentialFrames, AnInterruptionOfAFewFramesIsTakenOut) {
    const Drawing still = [](int x, int y) { return drawnNoise(x, y, 1); };
    const Drawing other = [](int x, int y) { return drawnNoise(x, y, 2); };
    const Drawing white = [](int, int) { return 235; };
    const Drawing leftWhite = [](int x, int y) { return x < 32 ? 235 : drawnNoise(x, y, 1); };
    auto shaken = [](int by) { return Drawing([by](int x, int y) { return drawnNoise(x + by, y, 1); }); };
    auto hand = [](int from) {
        return Drawing([from](int x, int y) { return x >= from && x < from + 24 ? 20 + y % 3 : drawnNoise(x, y, 1); });
    };
    // 30 frames, every 0.04 s; frames 12 on replaced as given.
    auto clip = [&](std::vector<Drawing> middle, const Drawing& after) {
        std::vector<Drawing> frames(12, still);
        frames.insert(frames.end(), middle.begin(), middle.end());
        frames.resize(30, after);
        return frames;
    };
    const struct {
        std::string name;
        std::vector<Drawing> frames;
        std::vector<double> changes;  // the frames that change by the cut threshold
    } cases[] = {
        {"a flash of two frames", clip({white, white}, still), {}},
        {"a flash lighting the left half", clip({leftWhite, leftWhite}, still), {}},
        {"a hand crossing in three frames", clip({hand(-8), hand(20), hand(48)}, still), {}},
        {"a flash into another picture", clip({white, white, white}, other), {0.6}},
        {"an insert of three frames", clip({other, other, other}, still), {0.48, 0.6}},
        {"a camera shaken away and back", clip({shaken(4), shaken(8)}, still), {0.48, 0.52, 0.56}},
    };
    std::vector<double> grid;
    for (int i = 0; i < 30; ++i) grid.push_back(0.04 * i);
    for (const auto& test : cases) {
        const auto result = sampleSequentialFrames(drawnFrames(test.frames), 0, 2, grid, 16, kCuts);
        ASSERT_TRUE(result) << test.name;
        std::vector<double> changes;
        for (const ScoredPair& d : result->frameDifferences)
            if (d.score >= kCuts.absoluteCutThreshold) changes.push_back(std::round(d.nextFrameTime * 100) / 100);
        EXPECT_EQ(changes, test.changes) << test.name;
    }
}

TEST(LoadGeneratorSamples, CollectsDeliveriesAndDrifts) {
    FakeMovie movie;
    std::vector<double> requested;
    for (int i = 0; i < 10; ++i) requested.push_back(0.01 + i * 0.5);
    auto grab = movie.access().openGrabber(16, 0.1, 1, {});
    auto result = loadGeneratorSamples(requested, grab, 16);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->samples.size(), 10u);
    EXPECT_EQ(result->samples[0].encoding, FeatureEncoding::rgbaThumbnail);
    EXPECT_EQ(result->samples[0].feature.size(), 16u * 16u * 4u);
    EXPECT_NEAR(result->diagnostics.maxDriftMs, 10, 1e-6);
    EXPECT_EQ(result->diagnostics.preview.count("->"), 6);

    movie.failGrabs = true;
    result = loadGeneratorSamples(requested, grab, 16);
    ASSERT_TRUE(result);  // every request failed: a result without samples
    EXPECT_TRUE(result->samples.empty());
    EXPECT_EQ(result->diagnostics.requestedCount, 10);
    EXPECT_FALSE(loadGeneratorSamples({}, grab, 16));
}

TEST(SampleAccumulator, DuplicatesAndUpperMedian) {
    SampleAccumulator acc(4);
    acc.record({1}, FeatureEncoding::lumaThumbnail, 1.003, 1.0, 1.003);
    EXPECT_FALSE(acc.completeOne());
    acc.record({2}, FeatureEncoding::lumaThumbnail, 1.0, 1.05, 1.0);
    EXPECT_FALSE(acc.completeOne());
    acc.record({3}, FeatureEncoding::lumaThumbnail, 2.0, 2.02, 2.0);
    EXPECT_FALSE(acc.completeOne());
    auto result = acc.completeOne();
    ASSERT_TRUE(result);
    EXPECT_EQ(timesOf(result->samples), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(result->diagnostics.duplicateCount, 1);
    EXPECT_EQ(result->diagnostics.requestedCount, 4);
    EXPECT_NEAR(result->diagnostics.medianDriftMs, 20, 1e-6);  // drifts 3, 20, 50
    EXPECT_NEAR(result->diagnostics.maxDriftMs, 50, 1e-6);
}

TEST(SampleWithGenerator, SplitsTwentyFourTimesOrMoreIntoTwoGrabbers) {
    struct Case {
        int count;
        std::vector<std::size_t> perGrabber;
    } cases[] = {{23, {23}}, {24, {12, 12}}, {25, {12, 13}}};
    for (const auto& c : cases) {
        FakeMovie movie;
        std::vector<double> requested;
        for (int i = 0; i < c.count; ++i) requested.push_back(i * 0.2);
        auto result = sampleWithGenerator(movie.access(), requested, 8, 0.05);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->diagnostics.requestedCount, c.count);
        EXPECT_EQ(result->samples.size(), std::size_t(c.count));
        std::vector<std::size_t> sizes;
        for (const auto& r : movie.grabberRequests) sizes.push_back(r.size());
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(sizes, c.perGrabber) << c.count;
        for (int side : movie.grabberSides) EXPECT_EQ(side, 8);
    }
}

TEST(SampleBand, ModesAndRequestedTimes) {
    BandSamplingSettings settings{8, 1280, 720, kCuts};
    {
        FakeMovie movie;
        EXPECT_FALSE(sampleBand(movie.access(), settings, SamplingMode::sequential, {}, 5, 5, 0.5, 0.1));
        EXPECT_FALSE(sampleBand(movie.access(), settings, SamplingMode::sequential, {}, 5, 5.0005, 0.5, 0.1));
        EXPECT_TRUE(movie.readers.empty());
        std::stop_source stopped;
        stopped.request_stop();
        EXPECT_FALSE(sampleBand(movie.access(), settings, SamplingMode::sequential, {}, 0, 5, 0.5, 0.1,
                                stopped.get_token()));
        EXPECT_TRUE(movie.readers.empty());
    }
    {
        // The lower limit max(0, 0.2 - 0.3) takes the keyframe at 0.
        FakeMovie movie;
        auto band = sampleBand(movie.access(), settings, SamplingMode::syncSamples, {0.0, 0.4, 5.2, 5.4}, 0.2, 5.0,
                               0.5, 0.3);
        ASSERT_TRUE(band);
        EXPECT_EQ(band->mode, SamplingMode::syncSamples);
        ASSERT_EQ(movie.grabberRequests.size(), 1u);
        EXPECT_EQ(movie.grabberRequests[0], (std::vector<double>{0.0, 0.4, 5.2}));
        EXPECT_EQ(band->grid.size(), 11u);  // 0.2 ... 4.7, then 5.0
    }
    {
        // One keyframe in the band: the grid is sampled and the mode is generator.
        FakeMovie movie;
        auto band = sampleBand(movie.access(), settings, SamplingMode::syncSamples, {3.0}, 0, 2, 0.5, 0.1);
        ASSERT_TRUE(band);
        EXPECT_EQ(band->mode, SamplingMode::generator);
        EXPECT_EQ(movie.grabberRequests[0], band->grid);
    }
    {
        FakeMovie movie;
        auto band = sampleBand(movie.access(), settings, SamplingMode::sequential, {}, 1, 3, 0.5, 0.1);
        ASSERT_TRUE(band);
        EXPECT_EQ(band->mode, SamplingMode::sequential);
        // The first frame within 0.25 s of each grid time serves it.
        const std::vector<double> expected = {1.0, 1.28, 1.76, 2.28, 2.76};
        ASSERT_EQ(band->result.samples.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(band->result.samples[i].time, expected[i], 1e-6);
        EXPECT_GT(band->startNanoseconds, 0);
    }
}

TEST(SampleBand, SequentialSplitThresholds) {
    struct Case {
        int width, height;
        double length;
        std::size_t readers;
    } cases[] = {
        {3840, 2160, 11.99, 1},
        {3840, 2160, 12.0, 2},
        {1920, 1080, 12.0, 2},
        {1080, 1920, 12.0, 2},
        {1280, 720, 12.0, 1},
    };
    for (const auto& c : cases) {
        FakeMovie movie;
        BandSamplingSettings settings{8, c.width, c.height, kCuts};
        auto band = sampleBand(movie.access(), settings, SamplingMode::sequential, {}, 10, 10 + c.length, 1.0, 0.1);
        ASSERT_TRUE(band) << c.width << " " << c.length;
        ASSERT_EQ(movie.readers.size(), c.readers) << c.width << " " << c.length;
        EXPECT_EQ(band->result.diagnostics.requestedCount, int(band->grid.size()));
        EXPECT_EQ(band->result.samples.size(), band->grid.size());
        EXPECT_EQ(band->result.diagnostics.duplicateCount, 0);
        if (c.readers == 2) {
            // Keyframes unknown: the halves meet in the middle.
            std::sort(movie.readers.begin(), movie.readers.end());
            EXPECT_DOUBLE_EQ(movie.readers[0].first, 10);
            EXPECT_DOUBLE_EQ(movie.readers[0].second, 16.001);
            EXPECT_DOUBLE_EQ(movie.readers[1].first, 16.001);
            EXPECT_DOUBLE_EQ(movie.readers[1].second, 22);
        }
    }
}

// With the keyframes known, the halves meet on the keyframe nearest the
// middle (the second decoder then decodes nothing the first one reads, and
// the first stops there); with none in the middle half of the band, one
// reader reads it all.
TEST(SampleBand, SequentialSplitOnTheKeyframeNearestTheMiddle) {
    struct Case {
        std::vector<double> keyframes;
        std::vector<std::pair<double, double>> readers;
    } cases[] = {
        {{0, 10, 15.5, 19}, {{10, 15.501}, {15.501, 22}}},
        {{0, 10, 18.5, 30}, {{10, 18.501}, {18.501, 22}}},
        {{0, 10, 30}, {{10, 22}}},
    };
    for (const Case& c : cases) {
        FakeMovie movie;
        BandSamplingSettings settings{8, 1920, 1080, kCuts};
        auto band = sampleBand(movie.access(), settings, SamplingMode::sequential, c.keyframes, 10, 22, 1.0, 0.1);
        ASSERT_TRUE(band);
        std::sort(movie.readers.begin(), movie.readers.end());
        ASSERT_EQ(movie.readers.size(), c.readers.size()) << c.keyframes[2];
        for (std::size_t i = 0; i < c.readers.size(); ++i) {
            EXPECT_NEAR(movie.readers[i].first, c.readers[i].first, 1e-9) << c.keyframes[2];
            EXPECT_NEAR(movie.readers[i].second, c.readers[i].second, 1e-9) << c.keyframes[2];
        }
        EXPECT_EQ(band->result.samples.size(), band->grid.size()) << c.keyframes[2];
    }
}

// A band read in two halves gives what one reader gives, to the last
// frame difference and statistic, wherever the halves meet: on a cut, just
// after one, on a keyframe or (keyframes unknown) between two frames. The
// first decoder starts with half the cores.
TEST(SampleBand, TwoHalvesSampleAsOneReader) {
    struct Case {
        const char* name;
        std::vector<double> keyframes;
        int cutFrame;  // 25 fps
        double end;
    } cases[] = {
        {"cut on the keyframe the halves meet at", {0, 16}, 400, 22},
        {"cut on the frame before that keyframe", {0, 16}, 399, 22},
        {"keyframe on a sample time", {0, 16.2}, 390, 22},
        {"keyframes unknown, middle between frames", {}, 401, 22.1},
    };
    for (const Case& c : cases) {
        std::mutex mutex;
        std::vector<std::pair<double, double>> readers;
        std::vector<int> threadsAtOpen;
        FrameAccess access;
        access.openReader = [&](double start, double end, const ThreadShare& threads, std::stop_token) -> NextFrame {
            {
                std::lock_guard lock(mutex);
                readers.push_back({start, end});
                threadsAtOpen.push_back(threads());
            }
            // The frames shown in [start, end), as a movie reader hands them out.
            std::vector<SyntheticFrame> frames;
            for (int i = int(std::floor(start * 25)); i / 25.0 < end; ++i)
                frames.push_back({i / 25.0, std::uint8_t(i < c.cutFrame ? 60 + i % 9 : 170 - i % 7)});
            return ScriptedReader{frames}.source();
        };
        DecoderBudget budget(8);
        auto band = [&](int width, int height) {
            readers.clear();
            threadsAtOpen.clear();
            BandSamplingSettings settings{8, width, height, kCuts};
            return sampleBand(access, settings, SamplingMode::sequential, c.keyframes, 10, c.end, 0.1, 0.05, {},
                              budget);
        };
        const auto whole = band(1280, 720);
        ASSERT_EQ(readers.size(), 1u) << c.name;
        const auto split = band(1920, 1080);
        ASSERT_EQ(readers.size(), 2u) << c.name;
        // The first decoder to start does not take every core only to be
        // reopened with half once the second starts (the second may start
        // after the first has ended, and then has them all).
        EXPECT_EQ(threadsAtOpen.front(), 4) << c.name;
        ASSERT_TRUE(whole && split) << c.name;
        EXPECT_EQ(timesOf(split->result.samples), timesOf(whole->result.samples)) << c.name;
        EXPECT_TRUE(split->result == whole->result) << c.name << ": thumbnails, changes or diagnostics differ";
        // The join's own frame difference is there, the cut's.
        const auto& differences = split->result.frameDifferences;
        const bool cutScored = std::any_of(differences.begin(), differences.end(), [&](const ScoredPair& d) {
            return std::abs(d.nextFrameTime - c.cutFrame / 25.0) < 1e-9 && d.score > 0.3;
        });
        EXPECT_TRUE(cutScored) << c.name;
    }
}

TEST(DecoderBudget, DecodersShareTheCoresEvenlyWhileTheyRun) {
    DecoderBudget budget(8);
    {
        auto a = budget.acquire();
        EXPECT_EQ(a.threads(), 8);
        auto b = budget.acquire();
        EXPECT_EQ(a.threads(), 4);
        EXPECT_EQ(b.threads(), 4);
        {
            auto c = budget.acquire();
            EXPECT_EQ(c.threads(), 2);  // 8 / 3
            auto d = budget.acquire();
            EXPECT_EQ(a.threads(), 2);
            EXPECT_EQ(d.threads(), 2);
            EXPECT_EQ(budget.activeDecoders(), 4);
        }
        EXPECT_EQ(a.threads(), 4);  // the two that ended handed their share on
    }
    EXPECT_EQ(budget.activeDecoders(), 0);
    DecoderBudget small(1);
    auto only = small.acquire(), second = small.acquire();
    EXPECT_EQ(only.threads(), 1);

    // Many bands at once never run more than four decoders.
    std::atomic<int> open{0}, most{0};
    FrameAccess access;
    access.openReader = [&](double, double, const ThreadShare&, std::stop_token) -> NextFrame {
        most = std::max(most.load(), ++open);
        auto guard = std::shared_ptr<void>(nullptr, [&](void*) { --open; });
        auto frames = std::make_shared<ScriptedReader>(ScriptedReader{framesEvery(0.04, 0, 1)});
        auto next = frames->source();
        return [guard, next]() { return next(); };
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 5; ++k)
                EXPECT_TRUE(readSequentialSamples(access, 0, 1, {0, 0.5, 1}, 4, kCuts, budget));
        });
    for (auto& t : threads) t.join();
    EXPECT_LE(most.load(), DecoderBudget::kMaxDecoders);
    EXPECT_EQ(budget.activeDecoders(), 0);
}

// A stop request ends sampling within one more frame on every decoder, in
// every mode: each reader and grabber counts what it decodes, and the stop
// comes from inside the tenth frame one of them decodes.
TEST(SampleBand, AStopEndsEveryDecoderWithinOneFrame) {
    struct Counting {
        std::mutex mutex;
        std::vector<int> decoded;  // per reader or grabber
        std::vector<int> atStop;
        std::stop_source stop;
        // Counts a frame of decoder `slot`; the tenth of any asks to stop.
        void count(std::size_t slot) {
            std::lock_guard lock(mutex);
            if (++decoded[slot] == 10 && !stop.stop_requested()) {
                atStop = decoded;
                stop.request_stop();
            }
        }
        std::size_t open() {
            std::lock_guard lock(mutex);
            decoded.push_back(0);
            return decoded.size() - 1;
        }
    };
    const std::pair<const char*, SamplingMode> modes[] = {{"sequential", SamplingMode::sequential},
                                                           {"generator", SamplingMode::generator}};
    for (const auto& [name, mode] : modes) {
        for (int side : {640, 3840}) {  // 3840: a long sequential band is read in two halves
            SCOPED_TRACE(std::string(name) + " " + std::to_string(side));
            Counting counting;
            FrameAccess access;
            access.openReader = [&](double start, double, const ThreadShare&, std::stop_token) -> NextFrame {
                const std::size_t slot = counting.open();
                auto t = std::make_shared<double>(start);
                auto planes = std::make_shared<FramePlanes>(120);
                return [&counting, slot, t, planes]() -> std::optional<DecodedFrame> {
                    counting.count(slot);
                    *t += 0.04;
                    return DecodedFrame{*t, planes->view};
                };
            };
            access.openGrabber = [&](int maxSide, double, int, std::stop_token) -> GrabFrame {
                const std::size_t slot = counting.open();
                return [&counting, slot, maxSide](double t) -> std::optional<GrabbedFrame> {
                    counting.count(slot);
                    QImage image(maxSide, maxSide, QImage::Format_RGB32);
                    image.fill(Qt::gray);
                    return GrabbedFrame{image, t};
                };
            };
            BandSamplingSettings settings{16, side, side * 9 / 16, kCuts};
            const auto band = sampleBand(access, settings, mode, {}, 0, 600, 0.5, 0.1, counting.stop.get_token());
            EXPECT_FALSE(band);
            ASSERT_FALSE(counting.atStop.empty());
            std::lock_guard lock(counting.mutex);
            for (std::size_t i = 0; i < counting.decoded.size(); ++i) {
                const int before = i < counting.atStop.size() ? counting.atStop[i] : 0;
                EXPECT_LE(counting.decoded[i] - before, 1) << "decoder " << i;
            }
        }
    }
}
