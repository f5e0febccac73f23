#include "platform/media/FrameGrabber.h"
#include "support/Paths.h"

#include "fixtures/FrameFixtures.h"
#include "platform/system/Cancellation.h"

#include <gtest/gtest.h>

using namespace tessaly;

namespace {

using tessaly::testing::q;

// 12 s at 30 fps: frame k starts at 20k / 600 s.
fixtures::FrameCodedOptions twelveSeconds(int gop) { return {.seconds = 12.0, .gop = gop}; }

// Frames near keyframes, GOP middles and both ends (of 12 s at 25 or 30
// fps), in an order that jumps back and forth.
const std::vector<int> kShuffledFrames{150, 0, 299, 31, 249, 30, 1, 250, 59, 200, 12, 251, 60, 299, 298};

}  // namespace

// For every frame k the requests at its start, its middle and its last tick
// (of 1/600 s) all return frame k, whether the grabber seeks or decodes
// forward, in MP4 (index by decode time), Matroska (cues) and AVI (whose
// B-frames have no presentation times).
TEST(FrameGrabber, ExactGrabReturnsFrameShownAtTime) {
    struct Case { int gop; int fps; std::string extension; } cases[] = {
        {1, 30, "mp4"}, {60, 30, "mp4"}, {300, 30, "mp4"}, {250, 25, "mkv"}, {60, 30, "avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("gop " + std::to_string(c.gop) + " " + c.extension);
        QString clip = q(fixtures::frameCodedClip({.fps = c.fps, .seconds = 12.0, .gop = c.gop, .extension = c.extension}));
        const int tick = 600 / c.fps;
        std::vector<int> ascending = kShuffledFrames;
        std::sort(ascending.begin(), ascending.end());
        for (const auto& order : {kShuffledFrames, ascending}) {
            FrameGrabber grabber(clip);
            for (int k : order) {
                for (int offset : {0, tick / 2, tick - 1}) {
                    auto frame = grabber.grab(MediaTime::make(tick * k + offset, 600));
                    EXPECT_EQ(fixtures::readFrameIndex(frame.image), k) << "offset " << offset;
                    EXPECT_EQ(frame.time, MediaTime::make(k, c.fps)) << "frame " << k << " offset " << offset;
                }
            }
        }
    }
}

// Ascending requests inside one GOP decode forward: every frame at most once.
// Requests in another GOP seek rather than decode through the gap.
TEST(FrameGrabber, AscendingRequestsDecodeForward) {
    FrameGrabber grabber(q(fixtures::frameCodedClip(twelveSeconds(300))), {.threads = 1});
    for (int k = 10; k < 300; k += 20) {
        EXPECT_EQ(fixtures::readFrameIndex(grabber.grab(MediaTime::make(k, 30)).image), k);
    }
    EXPECT_LE(grabber.framesDecoded(), 300);
    int64_t before = grabber.framesDecoded();
    EXPECT_EQ(fixtures::readFrameIndex(grabber.grab(MediaTime::make(301, 30)).image), 301);
    EXPECT_LE(grabber.framesDecoded() - before, 10);
}

// A keyframe a few frames ahead is decoded through rather than sought: a
// seek would throw away the frames the decoder's threads already hold and
// decode them again. Forward, every frame up to the lookahead after 62 is
// returned once (keyframe at 60).
// (Without B-frames every frame is a reference, so none is left out.)
TEST(FrameGrabber, ANearKeyframeAheadIsDecodedThrough) {
    fixtures::FrameCodedOptions options = twelveSeconds(60);
    options.bFrames = false;
    FrameGrabber grabber(q(fixtures::frameCodedClip(options)), {.threads = 4});
    for (int k : {50, 56, 62}) EXPECT_EQ(fixtures::readFrameIndex(grabber.grab(MediaTime::make(k, 30)).image), k);
    EXPECT_EQ(grabber.framesDecoded(), 64);
}

// Requests a few frames apart, as a scan's samples are: frames nothing
// refers to that end before a request are not decoded, and every request
// still gets its own frame.
TEST(FrameGrabber, FramesBetweenRequestsThatNothingNeedsAreLeftOut) {
    FrameGrabber grabber(q(fixtures::frameCodedClip(twelveSeconds(60))), {.threads = 4});
    for (int k = 0; k < 360; k += 8) {
        EXPECT_EQ(fixtures::readFrameIndex(grabber.grab(MediaTime::make(k, 30)).image), k);
    }
    // Of the 360 frames, about a third are B-frames nothing refers to.
    EXPECT_LT(grabber.framesDecoded(), 330);
}

TEST(FrameGrabber, TimesOutsideTheTrackGiveFirstOrLastFrame) {
    FrameGrabber grabber(q(fixtures::frameCodedClip(twelveSeconds(60))));
    struct Case { double seconds; int frame; } cases[] = {{100.0, 359}, {-1.0, 0}, {11.99, 359}, {0.0, 0}};
    for (auto c : cases) {
        auto frame = grabber.grab(MediaTime::fromSeconds(c.seconds));
        EXPECT_EQ(fixtures::readFrameIndex(frame.image), c.frame) << c.seconds;
        EXPECT_EQ(frame.time, MediaTime::make(c.frame, 30)) << c.seconds;
    }
}

// Times are on the file's clock: a video track starting at 0.5 s shows its
// frame 0 from 0.5 s on, and its first frame before that.
TEST(FrameGrabber, TrackStartingLateKeepsFileClock) {
    FrameGrabber grabber(q(fixtures::lateVideoClip()));
    struct Case { MediaTime t; int frame; } cases[] = {
        {MediaTime::make(1, 5), 0}, {MediaTime::make(1, 1), 15}, {MediaTime::make(1, 2), 0}, {MediaTime::make(2, 1), 45},
    };
    for (auto c : cases) {
        auto got = grabber.grab(c.t);
        EXPECT_EQ(fixtures::readFrameIndex(got.image), c.frame) << c.t.debugText();
        EXPECT_EQ(got.time, MediaTime::make(1, 2) + MediaTime::make(c.frame, 30)) << c.t.debugText();
    }
}

// A tolerance window holds the delivered frame; a window too narrow to hold
// any frame start falls back to the frame shown at t.
TEST(FrameGrabber, ToleranceGrabReportsTimeInsideWindow) {
    QString clip = q(fixtures::frameCodedClip(twelveSeconds(300)));
    FrameGrabber wide(clip, {.toleranceBefore = MediaTime::make(300, 600), .toleranceAfter = MediaTime::make(300, 600)});
    for (double t : {0.2, 3.3, 7.7, 10.1, 11.9, 5.0}) {
        auto requested = MediaTime::fromSeconds(t);
        auto frame = wide.grab(requested);
        EXPECT_GE(frame.time, requested - MediaTime::make(1, 2)) << t;
        EXPECT_LE(frame.time, requested + MediaTime::make(1, 2)) << t;
        EXPECT_EQ(MediaTime::make(fixtures::readFrameIndex(frame.image), 30), frame.time) << t;
    }
    FrameGrabber narrow(clip, {.toleranceBefore = MediaTime::make(3, 600), .toleranceAfter = MediaTime::make(3, 600)});
    auto frame = narrow.grab(MediaTime::make(20 * 77 + 10, 600));
    EXPECT_EQ(frame.time, MediaTime::make(77, 30));
    EXPECT_EQ(fixtures::readFrameIndex(frame.image), 77);
}

// A tolerance grab returns the frame shown at the request when decoding
// reaches it from inside the window, never an earlier frame of the same
// window: a request at a keyframe gets the keyframe, not the frame before it.
// A window that starts after that frame gets the next one. When decoding
// would start a whole group before the window, a keyframe after the request
// inside the window is taken instead, for one decoded frame. Keyframes every
// 2 s (frame 120 at 4 s), frame k at 20k / 600 s.
TEST(FrameGrabber, ToleranceGrabPrefersTheFrameShownAtTheRequest) {
    struct Case { const char* name; int at, before, after, frame, mostDecoded = 1000; } cases[] = {
        {"at a keyframe", 2400, 38, 38, 120},
        {"just before a keyframe", 2399, 38, 38, 120, 3},
        {"just after a keyframe", 2401, 38, 38, 120},
        {"decoding on from a keyframe inside the window", 2430, 38, 38, 121, 4},
        {"inside a group of pictures", 2010, 38, 38, 100},
        {"forward window at a keyframe", 2400, 0, 38, 120},
        {"forward window past a frame start", 2390, 0, 38, 120},
        {"backward window after a keyframe", 2410, 38, 0, 120},
        {"backward window before a keyframe", 2399, 38, 0, 119},
        {"keyframe ahead, keyframe behind out of reach", 2390, 38, 38, 120, 3},
    };
    for (const std::string extension : {"mp4", "mkv"}) {
        QString clip = q(fixtures::frameCodedClip({.seconds = 12.0, .gop = 60, .extension = extension}));
        for (const Case& c : cases) {
            SCOPED_TRACE(extension + ": " + c.name);
            FrameGrabber grabber(clip, {.toleranceBefore = MediaTime::make(c.before, 600),
                                        .toleranceAfter = MediaTime::make(c.after, 600), .threads = 1});
            auto frame = grabber.grab(MediaTime::make(c.at, 600));
            EXPECT_EQ(fixtures::readFrameIndex(frame.image), c.frame);
            EXPECT_NEAR(frame.time.seconds(), c.frame / 30.0, 0.001);  // Matroska counts milliseconds
            EXPECT_LE(grabber.framesDecoded(), c.mostDecoded);
        }
    }
}

// Times reach the grabber rounded to 1/600 s. At 29.97 fps frame n starts at
// 20.02 n / 600 s, so keyframes 10, 20, 110 and 160 start up to 0.4 / 600 s
// after their rounded times: exact and tolerance grabs at those times still
// give the keyframe, not the frame before it.
TEST(FrameGrabber, TimesRoundedTo600thsReachTheirFrame) {
    QString clip = q(fixtures::frameCodedClip({.ntsc = true, .seconds = 6.0, .gop = 10}));
    FrameGrabber exact(clip);
    FrameGrabber tolerant(clip, {.toleranceBefore = MediaTime::make(38, 600), .toleranceAfter = MediaTime::make(38, 600)});
    for (int n : {10, 20, 110, 160}) {
        const MediaTime t = MediaTime::fromSeconds(n * 1001.0 / 30000.0, 600);
        EXPECT_EQ(fixtures::readFrameIndex(exact.grab(t).image), n);
        EXPECT_EQ(fixtures::readFrameIndex(tolerant.grab(t).image), n);
    }
}

// Stored rotated, anamorphic, 10-bit or full range, every clip comes out
// upright at 320 x 240 with opaque pixels and readable frame codes.
TEST(FrameGrabber, AppliesDisplayTransformToStoredClips) {
    struct Case { fixtures::StoredClipOptions clip; } cases[] = {
        {{.rotation = 90}}, {{.rotation = 180}}, {{.rotation = 270}}, {{.pixelAspect = 2}},
        {{.storage = "prores-10bit"}}, {{.storage = "h264-full-range"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("rotation " + std::to_string(c.clip.rotation) + " aspect " + std::to_string(c.clip.pixelAspect) +
                     " " + c.clip.storage);
        FrameGrabber grabber(q(fixtures::storedFrameCodedClip(c.clip)));
        EXPECT_EQ(grabber.displaySize(), QSize(320, 240));
        for (int k : {45, 0, 17}) {
            auto frame = grabber.grab(MediaTime::make(k, 30));
            EXPECT_EQ(frame.image.size(), QSize(320, 240));
            EXPECT_EQ(fixtures::readFrameIndex(frame.image), k);
            EXPECT_EQ(qAlpha(frame.image.pixel(5, 5)), 255);
        }
    }
}

TEST(FrameGrabber, WithoutTrackTransformGivesStoredPicture) {
    FrameGrabber grabber(q(fixtures::storedFrameCodedClip({.rotation = 90})), {.appliesTrackTransform = false});
    EXPECT_EQ(grabber.grab(MediaTime::zero()).image.size(), QSize(240, 320));
}

TEST(FrameGrabber, FitsMaximumSizeWithoutEnlarging) {
    struct Case { fixtures::StoredClipOptions clip; QSize limit; QSize expected; } cases[] = {
        {{}, {100, 100}, {100, 75}},
        {{}, {1000, 1000}, {320, 240}},
        {{}, {64, 200}, {64, 48}},
        {{.rotation = 90}, {100, 100}, {100, 75}},
        {{.pixelAspect = 2}, {160, 1000}, {160, 120}},
    };
    for (const auto& c : cases) {
        FrameGrabber grabber(q(fixtures::storedFrameCodedClip(c.clip)), {.maximumSize = c.limit});
        auto frame = grabber.grab(MediaTime::make(23, 30));
        EXPECT_EQ(frame.image.size(), c.expected) << c.limit.width() << "x" << c.limit.height();
        EXPECT_EQ(fixtures::readFrameIndex(frame.image), 23);
    }
}

TEST(FrameGrabber, BadInputThrowsError) {
    struct Case { std::string name; std::filesystem::path file; } cases[] = {
        {"not media", fixtures::notMediaFile()},
        {"no video", fixtures::audioOnlyFile()},
        {"undecodable", fixtures::undecodableClip()},
        {"missing", fixtures::cacheDir() / "does-not-exist.mp4"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(
            {
                FrameGrabber grabber(q(c.file));
                grabber.grab(MediaTime::fromSeconds(0.5));
            },
            FrameGrabber::Error)
            << c.name;
    }
    FrameGrabber grabber(q(fixtures::frameCodedClip(twelveSeconds(60))));
    EXPECT_THROW(grabber.grab(MediaTime::invalid()), FrameGrabber::Error);
    EXPECT_THROW(grabber.grab(MediaTime::indefinite()), FrameGrabber::Error);
}

TEST(FrameGrabber, StopsWhenCancelled) {
    FrameGrabber grabber(q(fixtures::frameCodedClip(twelveSeconds(300))));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(grabber.grab(MediaTime::fromSeconds(5), stop.get_token()), CancelledError);
    // The grabber stays usable after a cancelled request.
    EXPECT_EQ(fixtures::readFrameIndex(grabber.grab(MediaTime::make(5, 1)).image), 150);
}
