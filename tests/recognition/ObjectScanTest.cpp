/*
 * Tests taking a reference from a movie or picture, and scanning for one class, against small test
 * detectors: the "guitar" one finds a guitar in red frames and nothing in blue ones. Some tests
 * decode a real movie; others pass FakeFrames as the decoder to control failures and timing.
 * Collected takes the place of the segment pipeline, and LogCapture gives access to the logged
 * lines. Each test sets ObjectModelFolders before its first detection, because a loaded detector
 * is kept until it is reset.
 */
#include "recognition/ObjectScanner.h"

#include "ObjectTestSupport.h"
#include "platform/media/MediaReadError.h"
#include "support/LogCapture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace tessaly {
namespace {

using namespace ObjectScanner;
using tessaly::testing::LogCapture;
using tessaly::testing::ObjectModelFolders;

// Index of "guitar" in the detector's label table. The diagnostic line expected in the movie test
// spells out the same number.
constexpr int kGuitar = 145;

// Only the interval varies between tests. Other values show up in expectations: 0.4 in the logged
// threshold, and 1920 in the size a large still is reduced to.
Configuration configuration(double interval = 0.25) {
    Configuration c;
    c.sampleInterval = interval;
    c.confidenceThreshold = 0.4f;
    c.resumeSearchGap = 0.5;
    c.maxMatches = 50;
    c.maximumFrameSize = QSizeF(1920, 1920);
    c.iouThreshold = 0.45;
    return c;
}

QString redMovie() { return QString::fromStdString(fixtures::redStretchesMovie().string()); }

QImage filled(QColor colour, int width = 64, int height = 48) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Frames made up by the test: each request is recorded, `failing` times
// throw every time, `flaky` ones once; the frame is red or blue by `red`.
struct FakeFrames {
    // Held while a frame is made, so the decoder may be called from another thread. The tests read
    // `requested` without it, once scan has returned.
    std::mutex lock;
    std::vector<double> requested;
    std::set<double> failing;
    std::set<double> flaky;
    // Runs with `lock` held, so a replacement must not take that lock again.
    std::function<bool(double)> red = [](double) { return false; };

    FrameDecoderFactory factory() {
        // Both lambdas keep a pointer to this object, so it must outlive the scan that uses the
        // factory.
        return [this](const QString&, const Configuration&, std::stop_token) -> FrameDecoder {
            return [this](const MediaTime& time, std::stop_token) {
                const double t = time.seconds();
                std::lock_guard hold(lock);
                // Recorded before any throw, so a failed request and its retry each leave an
                // entry.
                requested.push_back(t);
                // erase returns how many entries it removed: a flaky time throws at the first
                // request and succeeds at the second. Times are matched exactly, so the sets
                // should hold values a double represents exactly, such as 0.25.
                if (failing.count(t) || flaky.erase(t)) throw MediaReadError("Could not decode the frame.");
                return FrameGrabber::Frame{filled(red(t) ? Qt::red : Qt::blue), time};
            };
        };
    }
};

// The pipeline's callbacks: every candidate becomes a one-second segment.
struct Collected {
    std::mutex lock;
    std::vector<double> candidates;
    std::vector<TimeRange> segments;

    // The callbacks point back to this object, which must live until scan returns. A temporary, as
    // in `Collected().callbacks()` written inside the call to scan, lasts long enough because it
    // is destroyed only at the end of that full expression.
    PipelineCallbacks callbacks() {
        PipelineCallbacks c;
        c.detectSegment = [this](const Candidate& candidate, std::stop_token) -> std::optional<TimeRange> {
            std::lock_guard hold(lock);
            candidates.push_back(candidate.time.seconds());
            return TimeRange::fromStartEnd(candidate.time, candidate.time + MediaTime::fromSeconds(1, 600));
        };
        c.onSegmentDetected = [this](const Candidate&, const TimeRange& range, int) {
            std::lock_guard hold(lock);
            segments.push_back(range);
        };
        return c;
    }
};

// The first stretch leaves out its end, as the sample at 4 s is already blue. The second includes
// its end, because the movie's last sample falls exactly on 8 s.
bool inRedStretch(double t) { return (t >= 2 && t < 4) || (t >= 6 && t <= 8); }

TEST(ObjectScannerCaptureReference, DetectsTheObjectsOfTheExactFrame) {
    ObjectModelFolders models({tessaly::testing::objectDetectorFolder("guitar")});
    LogCapture lines;
    // 25 frames a second: the frame shown at 2.5 s starts at 2.48 s.
    const CapturedObjectReference reference = captureReference(redMovie(), MediaTime::fromSeconds(2.5), configuration());
    // 2.5 x 25 = 62.5, so frame 62 is showing, and it starts at 62 / 25 = 2.48 s. The reference
    // carries the frame's own time, not the time asked for.
    EXPECT_NEAR(reference.time.seconds(), 2.48, 1e-9);
    ASSERT_EQ(reference.detectedObjects.size(), 1u);
    EXPECT_EQ(reference.detectedObjects[0].label, "guitar");
    EXPECT_EQ(reference.referenceImage.size(), QSize(320, 240));
    EXPECT_TRUE(lines.contains("Reference frame: 320x240 px at 00:00:02.480"));
    EXPECT_EQ(lines.count("^Detected 1 objects in reference frame: guitar (9\\d|100)%$"), 1);

    // A time before the start takes the first frame, which is blue: nothing.
    for (const MediaTime& time : {MediaTime::fromSeconds(-3), MediaTime::invalid()}) {
        try {
            captureReference(redMovie(), time, configuration());
            // Reached only if no error is thrown, which would otherwise let the test pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const ScannerError& e) {
            EXPECT_STREQ(e.what(), "No objects were detected in the reference frame.");
        }
    }
    // One line for each of the two times: the frame is decoded and logged before the missing
    // objects are reported as an error.
    EXPECT_EQ(lines.count("^Reference frame: 320x240 px at 00:00:00\\.000$"), 2);
    EXPECT_EQ(lines.count("^Detected 0 objects in reference frame: $"), 2);
}

TEST(ObjectScannerDetectInImageFile, ScalesThePictureDownFirst) {
    ObjectModelFolders models({tessaly::testing::objectDetectorFolder("guitar")});
    LogCapture lines;
    const CapturedObjectReference reference = detectInImageFile(filled(Qt::red, 4000, 1000), configuration());
    // A still picture has no place in a movie, so its reference has no valid time.
    EXPECT_FALSE(reference.time.isValid());
    // Fitting 4000 x 1000 into 1920 x 1920 scales by 1920 / 4000 = 0.48, which gives 1920 x 480.
    EXPECT_EQ(reference.referenceImage.size(), QSize(1920, 480));
    EXPECT_EQ(reference.detectedObjects.at(0).label, "guitar");
    EXPECT_TRUE(lines.contains("Reference still image: 1920x480 px"));

    EXPECT_THROW(detectInImageFile(filled(Qt::blue), configuration()), ScannerError);
    EXPECT_TRUE(lines.contains("Detected 0 objects in still image: "));
}

TEST(ObjectScannerCaptureReference, WithoutAModelFailsWithTheModelError) {
    QTemporaryDir empty;
    ObjectModelFolders models({empty.path()});
    // The second round shows that a failed load is reported the same way when the detector is
    // asked for again.
    for (int i = 0; i < 2; ++i) {
        try {
            captureReference(redMovie(), MediaTime::fromSeconds(2.5), configuration());
            ADD_FAILURE() << "no error";
        } catch (const ScannerError& e) {
            EXPECT_EQ(e.kind(), ScannerError::Kind::objectDetectionModelUnavailable);
        }
    }
    EXPECT_THROW(detectInImageFile(filled(Qt::red), configuration()), ScannerError);
}

TEST(ObjectScannerScan, FindsTheRedStretchesOfTheMovie) {
    ObjectModelFolders models({tessaly::testing::objectDetectorFolder("guitar")});
    Collected collected;
    std::vector<ScanProgress> reports;
    LogCapture lines;
    const ScanSummary summary =
        scan(redMovie(), 8, kGuitar, configuration(), 0,
             [&](const ScanProgress& p) { reports.push_back(p); }, collected.callbacks());
    // 8 / 0.25 = 32 steps, plus the sample at 0, as both ends are sampled.
    EXPECT_EQ(summary.sampledFrameCount, 33);
    EXPECT_GE(summary.candidateCount, 2);
    EXPECT_EQ(summary.detectedSegmentCount, int(collected.segments.size()));
    // Two flags, because finding only one of the red stretches would still satisfy the check on
    // each single time.
    bool first = false;
    bool second = false;
    for (double t : collected.candidates) {
        EXPECT_TRUE(inRedStretch(t)) << t;
        first = first || t < 4;
        second = second || t >= 6;
    }
    EXPECT_TRUE(first && second);
    EXPECT_EQ(collected.candidates.front(), 2.0);
    EXPECT_TRUE(lines.contains("Object scan: sampling every 0.25s with exact frame decode (no keyframe snapping)"));
    EXPECT_EQ(lines.count("^MATCH at 00:00:02\\.000: confidence=(0\\.9\\d|1\\.00)  candidate#1$"), 1);
    // Diagnostics stop after five frames, although 33 are sampled.
    EXPECT_EQ(lines.count("^Diagnostic frame #\\d at "), 5);
    EXPECT_TRUE(lines.contains("Diagnostic frame #1 at 00:00:00.000: 320x240 px, targetClassIndex=145, "
                               "confThreshold=0.4"));
    // Blue frames hold no detections at all, and such frames do not count as class mismatches.
    EXPECT_EQ(lines.count("^Recognition pass done: sampled=33 frameFailures=0 classMismatchFrames=0 candidates=\\d+; "
                          "draining shot pipeline$"),
              1);
    // Start, one report per sample, the end of sampling and the drained end.
    ASSERT_EQ(reports.size(), 36u);
    EXPECT_EQ(reports.front(), (ScanProgress{0, 8, 0, 0, 0}));
    // Progress is the share of samples done, not the time of the sample: after the first of 33 it
    // is 8 / 33 s, although that sample lies at 0 s.
    EXPECT_DOUBLE_EQ(reports[1].processedSeconds, 8.0 / 33);
    EXPECT_EQ(reports.back(), (ScanProgress{8, 8, 33, summary.candidateCount, summary.detectedSegmentCount}));
}

TEST(ObjectScannerScan, SamplesEveryStepAndTheEndWithOneDecoder) {
    ObjectModelFolders models({tessaly::testing::objectDetectorFolder("guitar")});
    const struct {
        double duration;
        double interval;
        std::vector<double> times;
    } cases[] = {
        {1.0, 0.25, {0, 0.25, 0.5, 0.75, 1.0}},
        {0.3, 0.05, {0, 0.1, 0.2, 0.3}},  // never below 0.1 s
        {0, 0.25, {}},
        {NAN, 0.25, {}},
    };
    for (const auto& c : cases) {
        FakeFrames frames;
        int opened = 0;
        const FrameDecoderFactory counting = [&](const QString& path, const Configuration& configuration,
                                                 std::stop_token stop) {
            ++opened;
            return frames.factory()(path, configuration, stop);
        };
        std::vector<ScanProgress> reports;
        const ScanSummary summary =
            scan("movie.mp4", c.duration, kGuitar, configuration(c.interval), 3,
                 [&](const ScanProgress& p) { reports.push_back(p); }, Collected().callbacks(), {}, counting);
        // The decoder is opened once for the whole scan, even when the duration is zero or not a
        // number and no frame is requested.
        EXPECT_EQ(opened, 1);
        ASSERT_EQ(frames.requested.size(), c.times.size()) << c.duration;
        for (std::size_t i = 0; i < c.times.size(); ++i) EXPECT_NEAR(frames.requested[i], c.times[i], 1e-9);
        // The 3 is the segment count passed in to scan; with no candidates it comes back
        // unchanged.
        EXPECT_EQ(summary, (ScanSummary{int(c.times.size()), 0, 3}));
        // Three reports come on top of the samples: the start, the end of sampling and the drained
        // end. A scan without samples still sends these three.
        EXPECT_EQ(reports.size(), c.times.size() + 3);
    }
}

TEST(ObjectScannerScan, CountsAFrameThatFailsTwiceAndGoesOn) {
    ObjectModelFolders models({tessaly::testing::objectDetectorFolder("guitar")});
    FakeFrames frames;
    // 0.5 fails at the first try and at the retry, while 0.25 fails once and recovers, so only 0.5
    // may count as a failure.
    frames.failing = {0.5};
    frames.flaky = {0.25};
    frames.red = [](double t) { return t >= 0.75; };
    Collected collected;
    LogCapture lines;
    const ScanSummary summary =
        scan("movie.mp4", 1.0, kGuitar, configuration(), 0, {}, collected.callbacks(), {}, frames.factory());
    // The frame that could not be decoded still counts as sampled.
    EXPECT_EQ(summary.sampledFrameCount, 5);
    EXPECT_EQ(summary.candidateCount, 1);
    // The samples at 0.75 and 1.0 are both red but give one candidate: they lie 0.25 s apart,
    // within the resumeSearchGap of 0.5.
    EXPECT_EQ(collected.candidates, std::vector<double>{0.75});
    EXPECT_TRUE(lines.contains(
        "Frame generation failed at 00:00:00.250, retrying: Could not decode the frame."));
    EXPECT_EQ(lines.count("^Frame generation retry also failed at 00:00:00\\.500: Could not decode the frame\\.$"), 1);
    EXPECT_EQ(lines.count("^Frame generation retry also failed at 00:00:00\\.250"), 0);
    EXPECT_EQ(lines.count("^Recognition pass done: sampled=5 frameFailures=1 classMismatchFrames=0 candidates=1;"), 1);
}

TEST(ObjectScannerScan, BoundsTheDiagnosticAndMismatchLines) {
    // The combined detector sees a person and a cup in every frame.
    ObjectModelFolders models({tessaly::testing::objectDetectorFolder("combined")});
    FakeFrames frames;
    LogCapture lines;
    const ScanSummary summary =
        scan("movie.mp4", 5.0, kGuitar, configuration(), 0, {}, Collected().callbacks(), {}, frames.factory());
    // 5 / 0.25 = 20 steps plus the start.
    EXPECT_EQ(summary.sampledFrameCount, 21);
    EXPECT_EQ(summary.candidateCount, 0);
    EXPECT_EQ(lines.count("^Diagnostic frame #"), 5);
    EXPECT_EQ(lines.count("^  Filtered detections \\(conf >= 0\\.4\\): 2$"), 5);
    EXPECT_EQ(lines.count("^  YOLO raw result count: 1$"), 5);
    // Mismatch lines have their own limit of ten, apart from the five diagnostic frames. The
    // closing summary still counts all 21.
    EXPECT_EQ(lines.count("^Frame at [0-9:.]+: 2 objects detected but none matched target class "
                          "\\(found: person, cup\\)$"),
              10);
    EXPECT_EQ(lines.count("^Recognition pass done: sampled=21 frameFailures=0 classMismatchFrames=21 "), 1);
}

TEST(ObjectScannerScan, EndsWithTheDetectionOrStopErrorAndLetsTheWorkerGo) {
    QTemporaryDir empty;
    {
        // The block restores the standard look-up before the guitar detector is set up below.
        ObjectModelFolders models({empty.path()});
        FakeFrames frames;
        EXPECT_THROW(scan("movie.mp4", 10, kGuitar, configuration(), 0, {}, Collected().callbacks(), {},
                          frames.factory()),
                     ScannerError);
        // A missing detector ends the scan at its first frame, unlike a frame that cannot be
        // decoded, which is counted and passed over.
        EXPECT_EQ(frames.requested.size(), 1u);
    }
    ObjectModelFolders models({tessaly::testing::objectDetectorFolder("guitar")});
    std::stop_source stop;
    FakeFrames frames;
    // Asks for the stop while the frame at 1 s is being made. That frame is still handed over, and
    // the scan must end without requesting the one at 1.25 s.
    frames.red = [&](double t) {
        if (t >= 1) stop.request_stop();
        return true;
    };
    Collected collected;
    EXPECT_THROW(scan("movie.mp4", 10, kGuitar, configuration(), 0, {}, collected.callbacks(), stop.get_token(),
                      frames.factory()),
                 CancelledError);
    EXPECT_EQ(frames.requested.back(), 1.0);
}

}  // namespace
}  // namespace tessaly
