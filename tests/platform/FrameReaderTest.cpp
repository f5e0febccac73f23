#include "platform/media/FrameReader.h"
#include "support/Paths.h"

#include "fixtures/FrameFixtures.h"
#include "fixtures/InspectionFixtures.h"
#include "platform/system/Cancellation.h"

#include <gtest/gtest.h>

using namespace tessaly;

namespace {

using tessaly::testing::q;

int stripeIndex(const FrameReader::Plane& luma);

// The time of each frame read; with `fps`, a frame-coded clip's frames must
// spell the frame shown at their time.
std::vector<MediaTime> readAllTimes(FrameReader& reader, int fps = 0) {
    std::vector<MediaTime> times;
    FrameReader::Frame frame;
    while (reader.read(frame)) {
        times.push_back(frame.time);
        if (fps > 0) EXPECT_EQ(MediaTime::make(stripeIndex(frame.luma), fps), frame.time);
    }
    return times;
}

std::vector<MediaTime> frameTimes(int first, int last) {
    std::vector<MediaTime> times;
    for (int k = first; k <= last; ++k) times.push_back(MediaTime::make(k, 30));
    return times;
}

// The frame index spelled by the stripes of a luma plane.
int stripeIndex(const FrameReader::Plane& luma) {
    int index = 0;
    for (int k = 0; k < fixtures::kFrameCodeBits; ++k) {
        if (luma.at((2 * k + 1) * luma.width / (2 * fixtures::kFrameCodeBits), luma.height / 2) > 128) index |= 1 << k;
    }
    return index;
}

// Samples of the frame's three planes that differ from the raw 4:2:0 picture
// at `expected`.
int mismatchingSamples(const FrameReader::Frame& frame, const uint8_t* expected) {
    int mismatches = 0;
    for (const auto* plane : {&frame.luma, &frame.cb, &frame.cr}) {
        for (int y = 0; y < plane->height; ++y) {
            for (int x = 0; x < plane->width; ++x) mismatches += plane->at(x, y) != *expected++;
        }
    }
    return mismatches;
}

// The clip decoded by the ffmpeg tool into raw 4:2:0 pictures.
std::string rawPictures(const std::filesystem::path& clip, const QStringList& decoderOptions = {}) {
    return fixtures::runTool("/usr/bin/ffmpeg", QStringList{"-loglevel", "error"} + decoderOptions +
                                                    QStringList{"-i", q(clip), "-f", "rawvideo", "-pix_fmt",
                                                                "yuv420p", "-"});
}

}  // namespace

// An 8-bit video-range source comes out exactly as the ffmpeg tool decodes it.
TEST(FrameReader, PlanesMatchSourceFrames) {
    auto clip = fixtures::frameCodedClip({.seconds = 1.0, .gop = 10});
    std::string raw = rawPictures(clip);
    const size_t frameBytes = 320 * 240 * 3 / 2;
    ASSERT_EQ(raw.size(), 30 * frameBytes);

    FrameReader reader(q(clip));
    EXPECT_EQ(reader.size(), QSize(320, 240));
    FrameReader::Frame frame;
    int k = 0;
    for (; reader.read(frame); ++k) {
        ASSERT_LT(k, 30);
        EXPECT_EQ(frame.time, MediaTime::make(k, 30));
        const uint8_t* expected = reinterpret_cast<const uint8_t*>(raw.data()) + k * frameBytes;
        EXPECT_EQ(mismatchingSamples(frame, expected), 0) << "frame " << k;
    }
    EXPECT_EQ(k, 30);
}

// Deblocking left out only where no frame refers to the picture: the frames
// the others are predicted from decode in full, so nothing drifts, and the
// frame threads take the setting too.
TEST(FrameReader, SkipsDeblockingOnlyWhereNoFrameRefersToThePicture) {
    // Coarse quantisation, so that deblocking changes every picture.
    auto clip = fixtures::generate("deblocking_testsrc2_320x240_b2_crf40.mp4",
                                   {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=1", "-c:v", "libx264", "-preset",
                                    "veryfast", "-bf", "2", "-crf", "40", "-g", "30", "-pix_fmt", "yuv420p"});
    const std::string full = rawPictures(clip), skipped = rawPictures(clip, {"-skip_loop_filter", "noref"});
    const size_t frameBytes = 320 * 240 * 3 / 2;
    ASSERT_EQ(skipped.size(), 30 * frameBytes);
    ASSERT_NE(full, skipped);  // the clip has frames nothing refers to

    FrameReader reader(q(clip), {.threads = 2, .skipNonReferenceDeblocking = true});
    FrameReader::Frame frame;
    int k = 0;
    for (; reader.read(frame); ++k) {
        ASSERT_LT(k, 30);
        const uint8_t* expected = reinterpret_cast<const uint8_t*>(skipped.data()) + k * frameBytes;
        EXPECT_EQ(mismatchingSamples(frame, expected), 0) << "frame " << k;
    }
    EXPECT_EQ(k, 30);
}

// Whatever the storage, stripes read 16 and 235 and chroma sits at 128.
TEST(FrameReader, NormalisesDepthAndRange) {
    for (std::string storage : {"h264", "h264-full-range", "prores-10bit"}) {
        SCOPED_TRACE(storage);
        FrameReader reader(q(fixtures::storedFrameCodedClip({.seconds = 1.0, .storage = storage})));
        FrameReader::Frame frame;
        int k = 0;
        for (; reader.read(frame); ++k) {
            ASSERT_EQ(frame.luma.width, 320);
            ASSERT_EQ(frame.cb.width, 160);
            ASSERT_EQ(frame.cr.height, 120);
            EXPECT_EQ(stripeIndex(frame.luma), k);
            EXPECT_EQ(frame.time, MediaTime::make(k, 30));
            // Centres of the first (black for k = 0 ... ) and of every stripe.
            for (int bit = 0; bit < fixtures::kFrameCodeBits; ++bit) {
                int x = (2 * bit + 1) * 320 / (2 * fixtures::kFrameCodeBits);
                int expected = (k >> bit) & 1 ? 235 : 16;
                EXPECT_NEAR(frame.luma.at(x, 120), expected, 3) << "frame " << k << " bit " << bit;
            }
            EXPECT_NEAR(frame.cb.at(80, 60), 128, 3);
            EXPECT_NEAR(frame.cr.at(80, 60), 128, 3);
        }
        EXPECT_EQ(k, 30);
    }
}

// A range yields the frame shown at its start and every frame starting before
// its end, also across keyframes of a long GOP with B-frames, and in AVI,
// which stores no presentation times for them.
TEST(FrameReader, ReadsTimeRange) {
    auto longGop = q(fixtures::frameCodedClip({.seconds = 12.0, .gop = 300}));
    auto shortGop = q(fixtures::frameCodedClip({.seconds = 12.0, .gop = 60}));
    auto avi = q(fixtures::frameCodedClip({.seconds = 12.0, .gop = 60, .extension = "avi"}));
    struct Case { QString clip; MediaTime start; MediaTime duration; int first; int last; } cases[] = {
        {shortGop, MediaTime::make(1, 1), MediaTime::make(1, 2), 30, 44},
        {shortGop, MediaTime::make(101, 100), MediaTime::make(1, 2), 30, 45},
        {longGop, MediaTime::make(5, 1), MediaTime::make(1, 5), 150, 155},
        {longGop, MediaTime::make(295, 30), MediaTime::make(10, 30), 295, 304},
        {longGop, MediaTime::make(0, 1), MediaTime::make(3, 30), 0, 2},
        {longGop, MediaTime::make(11, 1), MediaTime::make(5, 1), 330, 359},
        {longGop, MediaTime::make(1199, 100), MediaTime::make(1, 1), 359, 359},
        {longGop, MediaTime::make(12, 1), MediaTime::make(1, 1), 0, -1},
        {longGop, MediaTime::make(20, 1), MediaTime::make(1, 1), 0, -1},
        {avi, MediaTime::make(101, 100), MediaTime::make(1, 2), 30, 45},
        {avi, MediaTime::make(2, 1), MediaTime::make(1, 1), 60, 89},
        {avi, MediaTime::make(1199, 100), MediaTime::make(1, 1), 359, 359},
    };
    for (const auto& c : cases) {
        FrameReader reader(c.clip, {.range = {c.start, c.duration}});
        EXPECT_EQ(readAllTimes(reader, 30), frameTimes(c.first, c.last)) << c.start.debugText();
    }
}

// On the way from the keyframe to a range's start, frames nothing refers to
// are left undecoded; the pictures handed out are still whole.
TEST(FrameReader, DecodesOnlyReferencedFramesBeforeTheStart) {
    FrameReader reader(q(fixtures::frameCodedClip({.seconds = 12.0, .gop = 300})),
                       {.range = {MediaTime::make(9, 1), MediaTime::make(1, 2)}});
    FrameReader::Frame frame;
    int k = 270;
    for (; reader.read(frame); ++k) {
        EXPECT_EQ(frame.time, MediaTime::make(k, 30));
        EXPECT_EQ(stripeIndex(frame.luma), k);
    }
    EXPECT_EQ(k, 285);
    // 270 frames lie between the keyframe and the start; a third of them
    // are B-frames nothing refers to.
    EXPECT_LT(reader.framesDecoded(), 285 - 60);
}

// A range that ends at a keyframe: the decoder is fed nothing from that
// keyframe on, unless pictures shown before it are stored after it (an open
// GOP), which still come whole.
TEST(FrameReader, DecodesNothingPastAKeyframeEndingTheRange) {
    {
        FrameReader reader(q(fixtures::frameCodedClip({.seconds = 4.0, .gop = 60})),
                           {.range = {MediaTime::make(0, 1), MediaTime::make(2, 1)}});
        FrameReader::Frame frame;
        int k = 0;
        for (; reader.read(frame); ++k) EXPECT_EQ(stripeIndex(frame.luma), k);
        EXPECT_EQ(k, 60);
        EXPECT_EQ(reader.packetsFed(), 60);  // the keyframe at 2 s is frame 60
    }
    // Keyframes every second, each with B-frames before it stored after it.
    const QString openGop = q(fixtures::tsOpenGopClip());
    auto lumaSums = [&](const TimeRange& range) {
        FrameReader reader(openGop, {.range = range});
        std::vector<std::pair<MediaTime, long>> sums;
        FrameReader::Frame frame;
        while (reader.read(frame)) {
            long sum = 0;
            for (int y = 0; y < frame.luma.height; ++y)
                for (int x = 0; x < frame.luma.width; ++x) sum += frame.luma.at(x, y);
            sums.push_back({frame.time, sum});
        }
        return sums;
    };
    auto toKeyframe = lumaSums({MediaTime::make(0, 1), MediaTime::make(1, 1)});
    auto past = lumaSums({MediaTime::make(0, 1), MediaTime::make(2, 1)});
    ASSERT_EQ(toKeyframe.size(), 25u);
    ASSERT_GE(past.size(), 25u);
    past.resize(25);
    EXPECT_EQ(toKeyframe, past);
}

TEST(FrameReader, TrackStartingLateKeepsFileClock) {
    FrameReader reader(q(fixtures::lateVideoClip()));
    auto times = readAllTimes(reader);
    ASSERT_EQ(times.size(), 60u);
    EXPECT_EQ(times.front(), MediaTime::make(1, 2));
    EXPECT_EQ(times.back(), MediaTime::make(1, 2) + MediaTime::make(59, 30));
}

TEST(FrameReader, BadInput) {
    for (auto file : {fixtures::notMediaFile(), fixtures::audioOnlyFile(), fixtures::cacheDir() / "missing.mp4"}) {
        EXPECT_THROW(FrameReader reader(q(file)), FrameReader::Error) << file;
    }
    // Frames that do not decode are skipped, never handed out.
    FrameReader reader(q(fixtures::undecodableClip()));
    FrameReader::Frame frame;
    EXPECT_FALSE(reader.read(frame));
    EXPECT_GT(reader.decodeErrors(), 0);
}

TEST(FrameReader, StopsWhenCancelled) {
    FrameReader reader(q(fixtures::frameCodedClip({.seconds = 12.0, .gop = 60})));
    std::stop_source stop;
    FrameReader::Frame frame;
    ASSERT_TRUE(reader.read(frame, stop.get_token()));
    stop.request_stop();
    EXPECT_THROW(reader.read(frame, stop.get_token()), CancelledError);
}
