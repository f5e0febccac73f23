/*
 * Tests the search for a cut on one side of the playhead, using a synthetic movie instead of a
 * media file. CutMovie supplies a FrameAccess whose reader and grabber compute their pictures from
 * the time alone, and searchBand or analyzeBand pulls frames through it. The tests check the
 * boundary found and also count captured log lines, which show which passes ran: coarse, fallback
 * or refine. A LogCapture therefore has to exist before the search it observes.
 */
#include "support/LogCapture.h"
#include "core/ShotDetectionSettings.h"
#include "detection/ShotBoundaryDetectorBand.h"
#include "platform/system/SystemLog.h"

#include <QColor>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using namespace tessaly;
using namespace tessaly::ShotBoundaryDetector;

namespace {

constexpr double kFrame = 1.0 / 30;

// Ten seconds at 30 fps with hard cuts at 3 and 7 s between textured grey
// pictures. The grabber shows the same pictures; readers of short ranges
// can be made to fail.
struct CutMovie {
    double shortestReadable = 0;

    // The small margin puts a frame computed as 90 / 30.0 into the new shot even if rounding
    // leaves it a hair below 3.
    static int level(double t) { return t < 3 - 1e-9 ? 60 : t < 7 - 1e-9 ? 140 : 200; }

    struct Planes {
        std::vector<std::uint8_t> luma;
        explicit Planes(int level) : luma(32 * 18) {
            // Column plus row parity gives a checkerboard 20 above and below the level. The values
            // run from 40 to 220, so none wraps in eight bits.
            for (int i = 0; i < int(luma.size()); ++i) luma[i] = std::uint8_t(level + ((i % 32 + i / 32) % 2 ? 20 : -20));
        }
    };

    FrameAccess access() const {
        FrameAccess a;
        // The limit is copied so that the closures do not refer to the movie, which they may then
        // outlive.
        const double shortest = shortestReadable;
        a.openReader = [shortest](double start, double end, const ThreadShare&, std::stop_token) -> NextFrame {
            // An empty NextFrame stands for a range that cannot be opened; with the default limit
            // of 0 no forward range is refused.
            if (end - start < shortest) return {};
            auto index = std::make_shared<int>(int(std::floor(start * 30 + 1e-9)));
            // The frame handed out points into these planes without owning them, so they are kept
            // here until the next call replaces them. The shared pointer around the unique one
            // keeps the closure copyable.
            auto current = std::make_shared<std::unique_ptr<Planes>>();
            // The last frame is included: a range from 0 to 10 s delivers frames 0 to 300, the
            // last one at 10.0 s.
            const int last = int(std::min(end, 10.0) * 30 + 1e-9);
            return [index, current, last]() -> std::optional<DecodedFrame> {
                if (*index > last) return std::nullopt;
                const double t = (*index)++ / 30.0;
                *current = std::make_unique<Planes>(level(t));
                DecodedFrame frame{t, {}};
                frame.planes.planes[0] = {(*current)->luma.data(), 32, 18, 32};
                frame.planes.planeCount = 1;
                return frame;
            };
        };
        a.openGrabber = [](int side, double, int, std::stop_token) -> GrabFrame {
            return [side](double t) -> std::optional<GrabbedFrame> {
                // The time snaps to the nearest frame, so a request for 2.99 s gives 89.7, rounded
                // to frame 90, and delivers the second shot's grey at 3.0 s. The picture is flat,
                // without the reader's checkerboard.
                const double delivered = std::round(t * 30) / 30;
                QImage image(side, side, QImage::Format_RGB32);
                const int grey = level(delivered);
                image.fill(QColor(grey, grey, grey));
                return GrabbedFrame{image, delivered};
            };
        };
        return a;
    }
};

using LogLines = tessaly::testing::LogCapture;

Configuration bandConfiguration() { return ShotDetectionSettings::configurationForSensitivity(0.5); }

std::optional<double> search(const CutMovie& movie, BandSide side, const Configuration& c,
                             const std::vector<double>& keyframes = {}) {
    return searchBand(movie.access(), side, c, keyframes, std::nullopt, false, 0, 10, kFrame, 0);
}

}  // namespace

TEST(SearchBand, BoundaryNearestToThePlayheadOnEachSide) {
    CutMovie movie;
    LogLines log;
    const std::optional<double> right = search(movie, BandSide::right, bandConfiguration());
    const std::optional<double> left = search(movie, BandSide::left, bandConfiguration());
    ASSERT_TRUE(right);
    ASSERT_TRUE(left);
    EXPECT_NEAR(*right, 3, kFrame);  // the band lies after the playhead: its first cut
    EXPECT_NEAR(*left, 7, kFrame);   // before the playhead: its last cut, at the first frame after it
    // Beyond the one-frame tolerance above, the left result must be exactly the first frame of the
    // new shot.
    EXPECT_EQ(*left, 7.0);
    EXPECT_EQ(log.count("^band right pass=coarse mode=sequential start=0.000s end=10.000s "), 1);
    EXPECT_EQ(log.count("^band (left|right) pass=refine mode=sequential "), 2);
    EXPECT_EQ(log.count("^band right refined boundary=\\S+s totalElapsedMs="), 1);
    EXPECT_EQ(log.count("pass=coarse-fallback"), 0);
}

TEST(SearchBand, KeyframePassWithoutCutsFallsBackToSequential) {
    // Sampling these three shows the same picture each time, so the keyframe pass alone would miss
    // the cut at 3 s. The first case expects a second, sequential pass to find it; a width of 1280
    // or the sequential preference skips the keyframes from the start, which leaves nothing to
    // fall back from.
    const std::vector<double> keyframes{0.5, 1.5, 2.5};  // all in the first shot
    struct Case {
        int width;
        bool preferSequential;
        int syncPasses, fallbacks;
    } cases[] = {{1920, false, 1, 1}, {1280, false, 0, 0}, {1920, true, 0, 0}};
    for (const Case& test : cases) {
        CutMovie movie;
        Configuration c = bandConfiguration();
        c.sourceVideoWidth = test.width;
        c.sourceVideoHeight = 1080;
        c.preferSequentialCoarseSampling = test.preferSequential;
        LogLines log;
        const std::optional<double> right = search(movie, BandSide::right, c, keyframes);
        ASSERT_TRUE(right) << test.width;
        EXPECT_NEAR(*right, 3, kFrame);
        EXPECT_EQ(log.count("pass=coarse mode=sync-samples"), test.syncPasses) << test.width;
        EXPECT_EQ(log.count("pass=coarse-fallback mode=sequential"), test.fallbacks) << test.width;
    }
}

TEST(SearchBand, UnreadableFineRangeIsRefinedWithTheImageGenerator) {
    CutMovie movie;
    // The coarse pass spans 10 s and still opens, so the cut is found there before refinement has
    // to switch source.
    movie.shortestReadable = 2;  // the padded fine ranges are shorter
    LogLines log;
    const std::optional<double> right = search(movie, BandSide::right, bandConfiguration());
    ASSERT_TRUE(right);
    EXPECT_NEAR(*right, 3, kFrame);
    EXPECT_EQ(log.count("^band right pass=refine mode=generator "), 1);
}

TEST(SearchBand, NoCutNoBoundary) {
    CutMovie movie;
    LogLines log;
    EXPECT_FALSE(searchBand(movie.access(), BandSide::right, bandConfiguration(), {}, std::nullopt, false, 3.5, 6.5, kFrame,
                            0));
    // From 3.5 to 6.5 s the movie stays at level 140. The blank at the end of the pattern keeps
    // coarse-fallback lines out of the count.
    EXPECT_EQ(log.count("pass=coarse "), 1);
    EXPECT_EQ(log.count("pass=refine"), 0);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(searchBand(movie.access(), BandSide::right, bandConfiguration(), {}, std::nullopt, false, 0, 10, kFrame, 0,
                            stop.get_token()));
    EXPECT_EQ(log.count("band"), 1);  // a cancelled band writes nothing
}

TEST(AnalyzeBand, RawDataOnlyWhenAskedFor) {
    CutMovie movie;
    for (bool keepRaw : {false, true}) {
        std::optional<BandAnalysis> band = analyzeBand(movie.access(), bandConfiguration(), SamplingMode::sequential, {}, 0, 10,
                                                       0.1, 0.06, keepRaw);
        ASSERT_TRUE(band);
        // Both ends belong to the grid: 10 s in steps of 0.1 s makes 100 steps and 101 times.
        // Differences are taken between neighbouring samples, hence one fewer than the samples.
        EXPECT_EQ(band->requestedCount, 101);
        EXPECT_EQ(band->diffCount, band->sampleCount - 1);
        EXPECT_EQ(band->samplingMode, SamplingMode::sequential);
        ASSERT_EQ(band->cuts.size(), 2u);
        EXPECT_NEAR(band->cuts[0].nextFrameTime, 3, 0.1);
        EXPECT_NEAR(band->cuts[1].nextFrameTime, 7, 0.1);
        EXPECT_EQ(band->rawDiffs.has_value(), keepRaw);
        EXPECT_EQ(band->adaptiveThreshold.has_value(), keepRaw);
        if (keepRaw) { EXPECT_EQ(int(band->rawDiffs->size()), band->diffCount); }
    }
    EXPECT_FALSE(analyzeBand(movie.access(), bandConfiguration(), SamplingMode::sequential, {}, 2, 2.0005, 0.1, 0.06,
                             false));  // a grid of one time: no pair
}
