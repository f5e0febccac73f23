/*
 * Runs frame sampling and movie reading on real clips and checks which frames come back, at what
 * times and with what features. A clip's path is turned into a frame access, which opens
 * sequential readers or single-frame grabbers. The tests either pull frames from these directly or
 * pass the access to the sampling functions with a band, a step and the cut settings. Results are
 * optional, so they are asserted before use, and list sizes are asserted before elements are
 * compared by index.
 */
#include "detection/FrameSamplingSources.h"
#include "fixtures/FrameFixtures.h"
#include "fixtures/ShotDetectionFixtures.h"
#include "platform/media/MediaAsset.h"

#include "platform/media/MediaReadError.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace tessaly;
using namespace tessaly::ShotBoundaryDetector;
namespace shots = tessaly::fixtures::shots;

namespace {

const SupplementalCutSettings kMovieCuts{0.1, true, 0.05, 3, 3, 2};

QString moviePath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

std::vector<double> sampleTimes(const std::vector<FrameSample>& samples) {
    std::vector<double> t;
    for (const auto& s : samples) t.push_back(s.time);
    return t;
}

// Scene statistics and a 32 x 32 thumbnail of every frame of a file.
struct FrameFeatures {
    std::vector<SceneStatFrame> stats;
    std::vector<Bytes> thumbnails;
};

// Decodes the file from 0 to end and collects both features frame by frame. A file that gives no
// reader yields empty lists, which the callers' size checks then catch. The share defaults to one
// thread, so a plain call is the steady baseline for a reader whose share changes.
FrameFeatures readAll(const std::filesystem::path& file, double end, const ThreadShare& share = [] { return 1; }) {
    FrameFeatures features;
    NextFrame next = movieFrameAccess(moviePath(file)).openReader(0, end, share, {});
    if (!next) return features;
    while (auto frame = next()) {
        if (auto s = sceneStatFrame(frame->planes, frame->time)) features.stats.push_back(*s);
        if (auto t = makeLumaThumbnail(frame->planes, 32)) features.thumbnails.push_back(*t);
    }
    return features;
}

}  // namespace

TEST(ReadSequentialSamples, ServesVariableFrameRateTimes) {
    // Frames at 0, 0.2, 0.54, 0.58, 1.03, 1.5 s: 0.2 and 0.58 come before the
    // windows of 0.5 and 1.0 and are skipped.
    auto result = readSequentialSamples(movieFrameAccess(moviePath(shots::variableFrameRate())), 0, 1.6, {0.0, 0.5, 1.0},
                                        16, kMovieCuts);
    ASSERT_TRUE(result);
    const std::vector<double> expected = {0.0, 0.54, 1.03};
    ASSERT_EQ(result->samples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(result->samples[i].time, expected[i], 1e-3);
    // A luma thumbnail has one byte per pixel: 16 x 16 = 256.
    EXPECT_EQ(result->samples[0].feature.size(), 256u);
}

TEST(MovieFrameAccess, ReaderFollowsItsThreadShareWithoutLosingAFrame) {
    // Keyframes every second; the share changes at every one of them.
    const FrameFeatures steady = readAll(shots::keyframesEverySecond(), 6);
    // 6 s at 25 fps. Pinning the count keeps the comparisons below from passing on two empty
    // lists.
    ASSERT_EQ(steady.stats.size(), 150u);
    int asked = 0;
    // Counting up before the remainder gives shares of 2, 3, 1, 2, 3, 1 and so on, so each answer
    // differs from the one before and the reader has to adapt each time it asks.
    const FrameFeatures following = readAll(shots::keyframesEverySecond(), 6, [&] { return 1 + ++asked % 3; });
    EXPECT_GE(asked, 6);
    // Compared exactly and in order, so a frame lost, repeated or decoded differently at a change
    // of share shows up here.
    EXPECT_EQ(following.stats, steady.stats);
    EXPECT_EQ(following.thumbnails, steady.thumbnails);
}

TEST(ReadSequentialSamples, TenBitAndFullRangeMatchTheirEightBitTwin) {
    const FrameFeatures reference = readAll(shots::twinEightBit(), 2);
    ASSERT_EQ(reference.stats.size(), 50u);
    for (auto file : {shots::twinTenBit(), shots::twinFullRange()}) {
        const FrameFeatures twin = readAll(file, 2);
        ASSERT_EQ(twin.stats.size(), reference.stats.size()) << file;
        for (std::size_t i = 0; i < twin.stats.size(); ++i) {
            const auto& a = twin.stats[i];
            const auto& b = reference.stats[i];
            // Times must agree to a microsecond; the picture values get some slack, because the
            // same picture rounds differently in 10-bit or full-range codes.
            EXPECT_NEAR(a.time, b.time, 1e-6);
            EXPECT_NEAR(a.meanLuminance, b.meanLuminance, 0.01) << file << " frame " << i;
            EXPECT_NEAR(a.spatialStdDev, b.spatialStdDev, 0.01) << file << " frame " << i;
            EXPECT_NEAR(a.meanCb, b.meanCb, 0.01) << file << " frame " << i;
            EXPECT_NEAR(a.meanCr, b.meanCr, 0.01) << file << " frame " << i;
            EXPECT_LT(frameDifferenceLuma(twin.thumbnails[i], reference.thumbnails[i]), 0.01) << file << " frame " << i;
        }
    }
}

TEST(ReadSequentialSamples, BadFilesGiveWhatCanBeRead) {
    // A file cut short reads up to the cut: a range before it reads whole,
    // one reaching past it ends with the read error, not with fewer samples.
    const FrameAccess cutOff = movieFrameAccess(moviePath(shots::truncated()));
    auto before = readSequentialSamples(cutOff, 0, 1, timeGrid(0, 1, 0.2), 16, kMovieCuts);
    ASSERT_TRUE(before);
    // The grid holds both ends: 0, 0.2, 0.4, 0.6, 0.8 and 1.0.
    EXPECT_EQ(before->samples.size(), 6u);
    EXPECT_THROW(readSequentialSamples(cutOff, 0, 4, timeGrid(0, 4, 0.2), 16, kMovieCuts), MediaReadError);
    // Starting late must not hide the error: it is thrown here too, without the readable part
    // being sampled first.
    EXPECT_THROW(readSequentialSamples(cutOff, 3, 4, timeGrid(3, 4, 0.2), 16, kMovieCuts), MediaReadError);

    // Files with no picture to decode give no result, and unlike the truncated file they do not
    // throw.
    for (auto file : {fixtures::undecodableClip(), fixtures::audioOnlyFile(), fixtures::notMediaFile()})
        EXPECT_FALSE(readSequentialSamples(movieFrameAccess(moviePath(file)), 0, 1, {0, 0.5, 1}, 16, kMovieCuts))
            << file;
}

// A stop reaches inside one delivery: the frames a reader decodes on its
// way from the keyframe to its start, and a grab's way to its frame.
TEST(MovieFrameAccess, StoppedReadersAndGrabbersDeliverNothingMore) {
    FrameAccess access = movieFrameAccess(moviePath(shots::keyframesEverySecond()));
    const ThreadShare one = [] { return 1; };
    std::stop_source stop;
    // 0.9 lies between the keyframes at 0 and 1, so the reader has to decode from 0 and drop
    // frames before it can deliver its first.
    NextFrame running = access.openReader(0.9, 3, one, stop.get_token());
    NextFrame unstarted = access.openReader(0.9, 3, one, stop.get_token());
    GrabFrame grab = access.openGrabber(16, 0, 1, stop.get_token());
    ASSERT_TRUE(running && unstarted && grab);
    ASSERT_TRUE(running());
    ASSERT_TRUE(grab(0.5));
    stop.request_stop();
    // The limit of 10 ends the loop even if the stop is ignored; the range to 3 s holds far more
    // frames than that.
    int more = 0;  // a frame the reader already holds may still come
    while (more < 10 && running()) ++more;
    EXPECT_LE(more, 1);
    EXPECT_FALSE(unstarted());
    // 1.9 is more than twenty frames past the keyframe at 1, so the stop has to take effect on the
    // way there.
    EXPECT_FALSE(grab(1.9));
}

TEST(SampleBand, SplitsWideBandsIntoTwoReadersAndFindsTheCut) {
    const QString path = moviePath(shots::wideCut());
    FrameAccess access = movieFrameAccess(path);
    std::atomic<int> readers{0};
    // The wrapper needs its own copy of the original opener: calling access.openReader from inside
    // it would call the wrapper again.
    auto open = access.openReader;
    access.openReader = [&, open](double start, double end, const ThreadShare& threads, std::stop_token stop) {
        ++readers;
        return open(start, end, threads, stop);
    };
    BandSamplingSettings settings{16, 1920, 1080, kMovieCuts};
    // At 1920 x 1080 a band of 12 s or more is split. With no keyframes given, the halves of these
    // 13.9 s meet near 6.95, close to the cut looked for below.
    auto band = sampleBand(access, settings, SamplingMode::sequential, {}, 0, 13.9, 0.4, 0.1);
    ASSERT_TRUE(band);
    EXPECT_EQ(readers.load(), 2);
    EXPECT_EQ(band->mode, SamplingMode::sequential);
    EXPECT_EQ(band->result.samples.size(), band->grid.size());
    EXPECT_EQ(band->result.diagnostics.requestedCount, int(band->grid.size()));
    bool cutAtSeven = false;
    for (const auto& cut : band->result.supplementalCuts) cutAtSeven |= std::abs(cut.time - 6.9) < 0.2;
    EXPECT_TRUE(cutAtSeven);

    // The split goes by the size in the settings, so the same clip can be read again by one
    // reader. Both readings must then give exactly the same sample times.
    settings.sourceVideoWidth = 1280;
    settings.sourceVideoHeight = 720;
    readers = 0;
    auto whole = sampleBand(access, settings, SamplingMode::sequential, {}, 0, 13.9, 0.4, 0.1);
    ASSERT_TRUE(whole);
    EXPECT_EQ(readers.load(), 1);
    EXPECT_EQ(sampleTimes(whole->result.samples), sampleTimes(band->result.samples));
}

TEST(SampleBand, GeneratorModesGrabUprightThumbnails) {
    const QString path = moviePath(shots::keyframesEverySecond());
    BandSamplingSettings settings{16, 160, 120, kMovieCuts};
    // The tolerance of 0.1 widens the band to 0.4 ... 4.6, which takes the keyframes 1 to 4 and
    // leaves out 0 and 5.
    auto band = sampleBand(movieFrameAccess(path), settings, SamplingMode::syncSamples, {0, 1, 2, 3, 4, 5}, 0.5, 4.5,
                           0.5, 0.1);
    ASSERT_TRUE(band);
    EXPECT_EQ(band->mode, SamplingMode::syncSamples);
    const std::vector<double> keyframes = {1, 2, 3, 4};
    ASSERT_EQ(band->result.samples.size(), keyframes.size());
    for (std::size_t i = 0; i < keyframes.size(); ++i) EXPECT_NEAR(band->result.samples[i].time, keyframes[i], 0.1);
    EXPECT_LE(band->result.diagnostics.maxDriftMs, 100);
    EXPECT_EQ(band->result.samples[0].encoding, FeatureEncoding::rgbaThumbnail);
    EXPECT_EQ(band->result.samples[0].feature.size(), 16u * 16u * 4u);

    // Upright frame 42 of a clip stored turned by 90 degrees: vertical stripes,
    // so every column is the same from top to bottom.
    const int n = 40;
    auto rotated = fixtures::storedFrameCodedClip({.rotation = 90});
    // Frame 42 at 30 fps is at 1.4 s; a tolerance of 0 asks for exactly that frame.
    auto result = sampleWithGenerator(movieFrameAccess(moviePath(rotated)), {42.0 / 30}, n, 0);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->samples.size(), 1u);
    const Bytes& t = result->samples[0].feature;
    // Four bytes per pixel, red first: pixel (2, 3) starts at byte (3 * 40 + 2) * 4 = 488.
    auto red = [&](int x, int y) { return int(t[(std::size_t(y) * n + x) * 4]); };
    int widest = 0;
    for (int x = 0; x < n; ++x) {
        // Rows 3 and 36 are compared. Had the picture stayed turned, the stripes would run across
        // and the two rows could differ.
        EXPECT_NEAR(red(x, 3), red(x, n - 4), 40) << "column " << x;
        widest = std::max(widest, std::abs(red(x, n / 2) - red(0, n / 2)));
    }
    // A flat picture would pass the column check as well, so the stripes must also differ clearly
    // from left to right.
    EXPECT_GT(widest, 120);

    // A file without pictures: every request fails, the result has no samples.
    auto none = sampleWithGenerator(movieFrameAccess(moviePath(fixtures::audioOnlyFile())), {0.0, 0.5}, 16, 0.1);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->samples.empty());
}

TEST(SampleBand, OverAProbedAssetWithTheDetectorConfiguration) {
    Configuration configuration;
    configuration.downsampleSize = 16;
    configuration.sourceVideoWidth = 160;
    configuration.sourceVideoHeight = 120;
    const MediaAsset clip = MediaAsset::probe(moviePath(shots::keyframesEverySecond()));
    auto band = sampleBand(clip, configuration, SamplingMode::sequential, {}, 1, 3, 0.5, 0.1);
    ASSERT_TRUE(band);
    // For 1.5 the window opens at 1.25: the frame at 1.24 is too early and 1.28 serves it. For 2.0
    // it opens at 1.75, so 1.76 does.
    const std::vector<double> expected = {1, 1.28, 1.76, 2.28, 2.76};  // 25 fps, half-window 0.25 s
    ASSERT_EQ(band->result.samples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(band->result.samples[i].time, expected[i], 1e-6);
    const MediaAsset audio = MediaAsset::probe(moviePath(fixtures::audioOnlyFile()));
    EXPECT_FALSE(sampleBand(audio, configuration, SamplingMode::sequential, {}, 0, 1, 0.25, 0.1));
}
