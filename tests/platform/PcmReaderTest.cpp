/*
 * Decodes small audio fixtures through the reader and checks the format, timing and level of the
 * samples that come out. Constant-level fixtures turn mixing and downmixing into plain sums and
 * means, so one sample at a chosen time is enough to judge a level. A helper drains the reader
 * into one interleaved array and reports the time of its first buffer, which the tests use to
 * relate array positions to the clock. Bad input has to fail at construction, cancellation at the
 * read.
 */
#include "platform/media/PcmReader.h"
#include "support/Paths.h"

#include "fixtures/FrameFixtures.h"
#include "platform/system/Cancellation.h"

#include <gtest/gtest.h>

using namespace tessaly;

namespace {

using tessaly::testing::q;

// All buffers of a reader, checked to follow each other without gaps.
std::vector<float> readAll(PcmReader& reader, MediaTime* firstTime) {
    // If the reader yields no buffer, the result is empty and `firstTime` is left untouched.
    std::vector<float> samples;
    PcmReader::Buffer buffer;
    // Negative means that no buffer has been read yet.
    int64_t expectedStart = -1;
    while (reader.read(buffer)) {
        EXPECT_EQ(buffer.time.timescale, reader.sampleRate());
        if (expectedStart < 0) *firstTime = buffer.time;
        else EXPECT_EQ(buffer.time.value, expectedStart);
        // The timescale equals the sample rate, so one tick is one frame: 1000 frames from tick 0
        // put the next buffer at tick 1000.
        expectedStart = buffer.time.value + buffer.frames;
        EXPECT_EQ(buffer.samples.size(), size_t(buffer.frames) * reader.channels());
        samples.insert(samples.end(), buffer.samples.begin(), buffer.samples.end());
    }
    return samples;
}

}  // namespace

// Track 1 (0.25 from 0 s) and track 2 (0.5 from 1 s) sum to 0.75 once the
// second starts; either track alone keeps its own place on the clock.
TEST(PcmReader, MixesTracksAtTheirTimes) {
    // No track list gives the same mix as naming both tracks. Track 2 alone is expected at 44100
    // Hz, the other rows at 48000 Hz.
    struct Case {
        std::vector<int> tracks;
        int rate;
        double firstSeconds;
        double seconds;
        float before;  // level before 1 s
        float after;   // level after 1 s
    } cases[] = {
        {{}, 48000, 0.0, 3.0, 0.25f, 0.75f},
        {{1, 2}, 48000, 0.0, 3.0, 0.25f, 0.75f},
        {{2}, 44100, 1.0, 2.0, 0.0f, 0.5f},
        {{1}, 48000, 0.0, 3.0, 0.25f, 0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.tracks));
        PcmReader reader(q(fixtures::twoTrackConstantAudio()), {.trackIDs = c.tracks});
        EXPECT_EQ(reader.sampleRate(), c.rate);
        EXPECT_EQ(reader.channels(), 1);
        MediaTime first;
        auto samples = readAll(reader, &first);
        EXPECT_EQ(first, MediaTime::fromSeconds(c.firstSeconds, c.rate));
        EXPECT_NEAR(double(samples.size()) / c.rate, c.seconds, 0.01);
        // The index counts from the first sample, not from time zero: for track 2 alone, 1.1 s is
        // sample 0.1 * 44100 = 4410. `at` throws if the audio ends too early.
        auto levelAt = [&](double t) { return samples.at(size_t((t - c.firstSeconds) * c.rate)); };
        for (double t : {0.1, 0.5, 0.9}) {
            // Track 2 alone has no samples before 1 s, and the index would be negative.
            if (t >= c.firstSeconds) {
                EXPECT_NEAR(levelAt(t), c.before, 0.01) << t;
            }
        }
        for (double t : {1.1, 2.0, 2.9}) EXPECT_NEAR(levelAt(t), c.after, 0.01) << t;
    }
}

TEST(PcmReader, ConvertsToRequestedFormat) {
    PcmReader reader(q(fixtures::audioOnlyFile()), {.sampleRate = 16000, .channels = 2, .framesPerBuffer = 1000});
    EXPECT_EQ(reader.sampleRate(), 16000);
    EXPECT_EQ(reader.channels(), 2);
    PcmReader::Buffer buffer;
    ASSERT_TRUE(reader.read(buffer));
    EXPECT_EQ(buffer.time, MediaTime::zero());
    EXPECT_EQ(buffer.frames, 1000);
    MediaTime first;
    auto rest = readAll(reader, &first);
    // The read above consumed frames 0 to 999, so the rest starts at frame 1000.
    EXPECT_EQ(first, MediaTime::make(1000, 16000));
    // Halving turns stereo samples into frames.
    EXPECT_NEAR((rest.size() / 2 + 1000) / 16000.0, 1.0, 0.05);
}

// Mono is the mean of the channels: identical channels keep their level
// rather than coming out 3 dB louder (and clipping near full scale).
TEST(PcmReader, DownmixesAtUnityGain) {
    struct Case { double left, right; int channels; std::vector<float> expected; } cases[] = {
        {0.9, 0.9, 1, {0.9f}},
        {0.5, 0.3, 1, {0.4f}},
        {0.6, -0.6, 1, {0.0f}},
        {0.5, 0.3, 2, {0.5f, 0.3f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.left << " " << c.right << " to " << c.channels);
        PcmReader reader(q(fixtures::stereoConstantAudio(c.left, c.right)), {.sampleRate = 16000, .channels = c.channels});
        MediaTime first;
        const auto samples = readAll(reader, &first);
        ASSERT_GT(samples.size(), 8000u);
        for (size_t ch = 0; ch < c.expected.size(); ++ch) {
            // Frame 4000 lies 0.25 s in; in stereo its right sample is at 4000 * 2 + 1 = 8001.
            EXPECT_NEAR(samples[4000 * c.channels + ch], c.expected[ch], 0.002);
        }
    }
}

TEST(PcmReader, BadInputThrowsError) {
    struct Case { std::string name; std::filesystem::path file; std::vector<int> tracks; } cases[] = {
        {"not media", fixtures::notMediaFile(), {}},
        {"no audio", fixtures::frameCodedClip({.seconds = 1.0, .gop = 10}), {}},
        {"unknown track", fixtures::twoTrackConstantAudio(), {7}},
        {"missing", fixtures::cacheDir() / "missing.m4a", {}},
    };
    for (const auto& c : cases) {
        // The constructor itself must throw; nothing is read here.
        EXPECT_THROW(PcmReader(q(c.file), {.trackIDs = c.tracks}), PcmReader::Error) << c.name;
    }
}

TEST(PcmReader, StopsWhenCancelled) {
    PcmReader reader(q(fixtures::twoTrackConstantAudio()));
    std::stop_source stop;
    stop.request_stop();
    PcmReader::Buffer buffer;
    // A cancelled read throws instead of returning false, which would look like the end of the
    // audio.
    EXPECT_THROW(reader.read(buffer, stop.get_token()), CancelledError);
}
