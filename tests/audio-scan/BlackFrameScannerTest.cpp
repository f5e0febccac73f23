/*
 * Checks the search for black stretches step by step and then on whole files. A grid of pixel
 * positions serves to sample a frame, whose brightness mean and deviation make up its stat. Stats
 * become windows that last until the next frame, and runs of dark, flat windows become spans. The
 * full scan ends in two lists, what to remove and what to keep. The single steps get hand-made
 * input with exact results, the scans get fixture files.
 */
#include "audio-scan/BlackFrameScanner.h"

#include "fixtures/AudioScanFixtures.h"
#include "support/LogCapture.h"
#include "support/MediaTimes.h"
#include "support/Paths.h"

#include <gtest/gtest.h>

using tessaly::testing::q;
using tessaly::testing::secRange;

namespace tessaly {
namespace {

using BlackFrameScanner::BlackSpan;
using BlackFrameScanner::FrameWindow;
using BlackFrameScanner::RawFrameStat;

// The span test below pins the first three values: a mean of at most 0.1, a run of at least 0.3 s
// and a deviation of at most 0.06.
const BlackFrameScanner::Configuration kRemoveBlack{0.1, 0.3, 0.06, 0, 0.2};

BlackFrameScanner::RemovalRanges scan(const std::filesystem::path& p, double seconds) {
    return BlackFrameScanner::scan(q(p), MediaTime::fromSeconds(seconds, 600), kRemoveBlack);
}

TEST(BlackFrameScanner, GridSamplesCellCentres) {
    const auto across = BlackFrameScanner::gridPositions(1920), down = BlackFrameScanner::gridPositions(1080);
    ASSERT_EQ(across.size(), 16u);
    ASSERT_EQ(down.size(), 16u);
    // 1920 / 16 gives cells of 120 pixels with centres at 60, 180 and so on to 1860. 1080 / 16 is
    // 67.5, so the centres 33.75 and 1046.25 are cut to 33 and 1046.
    EXPECT_EQ(across.front(), 60);
    EXPECT_EQ(down.front(), 33);
    EXPECT_EQ(across.back(), 1860);
    EXPECT_EQ(down.back(), 1046);
    // A side shorter than 16 pixels yields each position once, without repeats that would give
    // some pixels more weight.
    EXPECT_EQ(BlackFrameScanner::gridPositions(10), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(BlackFrameScanner::gridPositions(8), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(BlackFrameScanner, FrameStatOfSmallPlaneReadsEveryPixel) {
    // 10 x 8 with a padded stride: the pixels count 0...79, the padding 255.
    std::vector<uint8_t> bytes(16 * 8, 255);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) bytes[y * 16 + x] = static_cast<uint8_t>(y * 10 + x);
    }
    const auto stat = BlackFrameScanner::frameStat({bytes.data(), 10, 8, 16}, 2.5);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->time, 2.5);
    EXPECT_NEAR(stat->meanLuminance * 255, 39.5, 1e-9);
    // A run of n consecutive integers has the population variance (n * n - 1) / 12, here 533.25. A
    // padding byte of 255 read by mistake would shift both this and the mean.
    EXPECT_NEAR(stat->spatialStdDev * 255, std::sqrt((80.0 * 80.0 - 1) / 12.0), 1e-9);
    EXPECT_FALSE(BlackFrameScanner::frameStat({nullptr, 10, 8, 16}, 0));
    EXPECT_FALSE(BlackFrameScanner::frameStat({bytes.data(), 0, 8, 16}, 0));
}

TEST(BlackFrameScanner, FrameWindowsDropNearDuplicatesAndEndAtTheDuration) {
    const std::vector<RawFrameStat> stats = {{0, 0, 0}, {0.0005, 1, 1}, {0.5, 0, 0}, {0.5, 0, 0}, {1.0, 0, 0}, {2.0, 0, 0}};
    const auto windows = BlackFrameScanner::frameWindows(stats, 1.5);
    // The frames kept are those at 0, 0.5 and 1.0 s. A window ends where the next one begins, and
    // the last ends at the duration.
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].endSeconds, 0.5);
    EXPECT_EQ(windows[0].meanLuminance, 0);  // the frame 0.5 ms later was dropped
    EXPECT_EQ(windows[1].endSeconds, 1.0);
    EXPECT_EQ(windows[2].endSeconds, 1.5);  // the frame at 2.0 s lies beyond the duration
}

TEST(BlackFrameScanner, BlackSpansNeedDarkAndFlatFrames) {
    testing::LogCapture log;
    auto window = [](double s, double e, double mean, double dev) { return FrameWindow{s, e, mean, dev}; };
    const std::vector<FrameWindow> windows = {
        window(0, 1, 0.5, 0.2),     window(1, 1.25, 0.06, 0),  window(1.25, 2, 0.1, 0.06),  // black to the limits
        window(2, 3, 0.05, 0.07),                                                              // dark, textured
        window(3, 3.25, 0.06, 0),   window(3.25, 4, 0.5, 0.2),                                 // too short
    };
    // The windows 1-1.25 and 1.25-2 join into one run of 1 s; the first alone would be too short.
    // The window from 2 s stops the run, because its deviation of 0.07 is over the limit however
    // dark it is.
    EXPECT_EQ(BlackFrameScanner::blackSpans(windows, kRemoveBlack), (std::vector<BlackSpan>{BlackSpan{1, 2}}));
    EXPECT_EQ(log.count("^ignored short black span start=3\\.000s end=3\\.250s$"), 1);
}

TEST(BlackFrameScanner, ScanRemovesTheBlackStretchInEitherRange) {
    // Black is luma 16 in limited range and 0 in full range, and both must lead to the same cuts.
    for (bool fullRange : {false, true}) {
        testing::LogCapture log;
        std::vector<double> reports;
        const auto result = BlackFrameScanner::scan(q(fixtures::blackStretchMovie(fullRange)),
                                                    MediaTime::fromSeconds(8, 600), kRemoveBlack,
                                                    [&](double f) { reports.push_back(f); });
        EXPECT_EQ(result.removed, std::vector<TimeRange>{secRange(5, 6)}) << fullRange;
        EXPECT_EQ(result.kept, (std::vector<TimeRange>{secRange(0, 5), secRange(6, 8)})) << fullRange;
        EXPECT_EQ(log.count("^scan complete file=black_stretch.*mp4 frames=240 removedBlack=1 keepSegments=2$"), 1);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), 1.0);
    }
}

TEST(BlackFrameScanner, ScanOfTexturedTinyAndAudioOnlyFiles) {
    const auto textured = scan(fixtures::darkTexturedMovie(), 4);
    EXPECT_TRUE(textured.removed.empty());
    EXPECT_EQ(textured.kept, std::vector<TimeRange>{secRange(0, 4)});

    testing::LogCapture log;
    const auto tiny = scan(fixtures::tinyBlackClip(), 1);
    EXPECT_TRUE(tiny.kept.empty());
    // An all-black file is removed from zero to its full length, and no kept segment remains.
    EXPECT_EQ(tiny.removed, std::vector<TimeRange>{TimeRange::fromStartEnd(MediaTime::zero(), MediaTime::fromSeconds(1, 600))});
    EXPECT_EQ(log.count("^scan complete file=black_10x8.mp4 result=all-black frames=30$"), 1);

    // A duration of zero gives two empty lists, not an error.
    const auto none = scan(fixtures::tinyBlackClip(), 0);
    EXPECT_TRUE(none.kept.empty() && none.removed.empty());

    try {
        scan(fixtures::continuousTone(), 3);
        ADD_FAILURE() << "an audio file has no picture";
    } catch (const BlackFrameScanner::ScannerError& e) {
        EXPECT_STREQ(e.what(), "The file does not contain a video track.");
    }
}

}  // namespace
}  // namespace tessaly
