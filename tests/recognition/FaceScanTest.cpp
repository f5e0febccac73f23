/*
 * Runs face scans and checks what they sample, match, queue, report and log. Most tests feed the
 * scan from FaceScanMovie, whose access() supplies keyframe times and generated pictures, while
 * Recorded supplies the callbacks and keeps the candidates and progress reports. The fixture's
 * run() joins the two: a test fills the movie, calls run(), then compares the summary with the
 * recorded data and the captured log lines. Recorded data and log lines pile up over several runs
 * in one test unless it clears them. The last test scans a real movie file through the scan's
 * default media access.
 */
#include "recognition/FaceScan.h"

#include "FaceTestSupport.h"
#include "platform/system/Cancellation.h"
#include "recognition/FaceScanner.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <mutex>

namespace tessaly {
namespace {

using namespace FaceScanner;
using tessaly::testing::LogCapture;
using tessaly::testing::ModelFolders;

enum class Shows { red, blue, nobody };

// A movie made of stretches of whole seconds, reached through fake media
// access: every grab is recorded, and the picture is the tinted photo (or
// grey) of the stretch holding the time.
class FaceScanMovie {
public:
    // The starts must ascend, because picture() takes the last stretch that has begun.
    std::vector<std::pair<double, Shows>> stretches;  // (start, what), ascending
    // Left empty, this makes the scan fall back to unsnapped sampling with a wider tolerance.
    std::vector<double> keyframes;
    std::vector<double> grabs;
    // Holds what the scan last passed to openFrames, so tests can check the tolerances and the
    // maximum size it asked for.
    FrameGrabberOptions options;

    // The callbacks and the frame source keep a pointer to this movie, so it must outlive the scan
    // and stay at the same address. Assigning a fresh value to it between scans is fine.
    ScanMediaAccess access() {
        ScanMediaAccess media;
        media.loadKeyframeTimes = [this](const QString&, std::stop_token) { return keyframes; };
        media.openFrames = [this](const QString&, const FrameGrabberOptions& given, std::stop_token) {
            options = given;
            struct Source : ScanFrameSource {
                FaceScanMovie* movie;
                explicit Source(FaceScanMovie* m) : movie(m) {}
                FrameGrabber::Frame grab(const MediaTime& time, std::stop_token) override {
                    // The requested time is both recorded and returned as the actual time, so a
                    // grab never drifts from what the scan asked for.
                    movie->grabs.push_back(time.seconds());
                    return {movie->picture(time.seconds()), time};
                }
            };
            return std::unique_ptr<ScanFrameSource>(new Source(this));
        };
        return media;
    }

    QImage picture(double t) const {
        // With red at 0 and nobody at 3, t = 4 passes both comparisons and ends as nobody. A time
        // before the first start, or an empty list, stays nobody. The 1e-9 slack keeps a time that
        // falls short of a start by a rounding error inside that stretch.
        Shows shows = Shows::nobody;
        for (const auto& [start, what] : stretches)
            if (start <= t + 1e-9) shows = what;
        // Static, so each photo is loaded once for all the frames and tests of the process.
        static const QImage red = fixtures::loadImage(fixtures::tintedPhoto(fixtures::Tint::red));
        static const QImage blue = fixtures::loadImage(fixtures::tintedPhoto(fixtures::Tint::blue));
        if (shows == Shows::red) return red;
        if (shows == Shows::blue) return blue;
        // A plain grey picture holds no face, so these frames count as faceless rather than as
        // misses.
        QImage grey(320, 320, QImage::Format_RGB32);
        grey.fill(Qt::gray);
        return grey;
    }
};

// What the scan handed to the pipeline's worker and reported.
struct Recorded {
    // Guards candidates, which the pipeline's worker appends to. Tests read them without the lock,
    // which is sound only after scan() has returned and its pipeline has drained.
    std::mutex lock;
    std::vector<Candidate> candidates;
    std::vector<Progress> reports;

    PipelineCallbacks callbacks() {
        PipelineCallbacks callbacks;
        callbacks.detectSegment = [this](const Candidate& c, std::stop_token) -> std::optional<TimeRange> {
            std::lock_guard hold(lock);
            candidates.push_back(c);
            // Each candidate yields a half-second segment, never nullopt, so the detected segment
            // count must equal the candidate count in these tests.
            return TimeRange::fromStartEnd(c.time, c.time + MediaTime::fromSeconds(0.5, 600));
        };
        return callbacks;
    }
    ProgressHandler progress() {
        return [this](const Progress& p) { reports.push_back(p); };
    }
};

// The red person from the photo, seen at `seconds` (no usable time for none).
CapturedFaceReference redReference(std::optional<double> seconds) {
    // Captured from the same photo that picture() shows for red, so red frames lie close to the
    // reference. The front() call needs at least one face to have been found in it.
    auto options = captureReferenceFromImage(fixtures::loadImage(fixtures::tintedPhoto(fixtures::Tint::red)),
                                             ShotDetectionSettings::faceScanConfiguration());
    CapturedFaceReference reference = options.front().reference;
    // An invalid time makes the scan skip queuing the reference moment, which leaves just the
    // matches among the candidates.
    reference.time = seconds ? MediaTime::fromSeconds(*seconds, 600) : MediaTime::invalid();
    return reference;
}

// One sample a second puts the samples on the whole-second borders of the stretches, so the
// expected counts can be worked out by hand.
Configuration everySecond() {
    Configuration configuration = ShotDetectionSettings::faceScanConfiguration();
    configuration.sampleInterval = 1;
    return configuration;
}

class FaceScannerScan : public ::testing::Test {
protected:
    // Declared first, so the embedder folder is in place before the other members exist and the
    // standard look-up returns after they are gone.
    ModelFolders models{tessaly::testing::embedderFolders()};
    FaceScanMovie movie;
    Recorded recorded;
    LogCapture lines;

    Summary run(double duration, const CapturedFaceReference& reference, const Configuration& configuration,
                std::stop_token stop = {}) {
        return scan("movie.mp4", duration, reference, configuration, 0, recorded.progress(), recorded.callbacks(),
                    stop, movie.access());
    }
};

TEST_F(FaceScannerScan, FindsThePersonOnlyWhereTheyAreAndCountsEveryFrame) {
    // Red 0-3 s, nobody 3-6 s, blue 6-9 s, red again 9-12 s.
    movie.stretches = {{0, Shows::red}, {3, Shows::nobody}, {6, Shows::blue}, {9, Shows::red}};
    // A keyframe on each second leaves the samples where they are, so none share a keyframe and
    // all are decoded.
    for (int k = 0; k <= 12; ++k) movie.keyframes.push_back(k);
    const CapturedFaceReference reference = redReference(1.0);

    const Summary summary = run(12, reference, everySecond());

    // Both ends are sampled: 0, 1, ... 12 makes 13 frames, not 12.
    EXPECT_EQ(summary.sampledFrameCount, 13);
    // With keyframes known the tolerance is tight; the next test shows the relaxed value used
    // without them.
    EXPECT_EQ(movie.options.toleranceBefore, MediaTime::fromSeconds(0.1, 600));
    EXPECT_EQ(movie.options.toleranceAfter, MediaTime::fromSeconds(0.1, 600));
    EXPECT_EQ(movie.options.maximumSize, QSize(960, 960));
    ASSERT_FALSE(recorded.candidates.empty());
    // The reference moment comes first, with its own box.
    EXPECT_EQ(recorded.candidates.front().time, MediaTime::fromSeconds(1.0, 600));
    EXPECT_EQ(recorded.candidates.front().faceBoundingBox, reference.faceBoundingBox);
    // The reference is queued with distance 0 set exactly, not measured from a frame, so an exact
    // comparison holds.
    EXPECT_EQ(recorded.candidates.front().distance, 0);
    bool late = false;
    for (const Candidate& c : recorded.candidates) {
        const double t = c.time.seconds();
        // Times from 3 up to 9 cover both the faceless and the blue stretch, so this rejects a
        // false match on the other person too.
        EXPECT_TRUE(t < 3 || t >= 9) << t;
        EXPECT_TRUE(c.faceBoundingBox.has_value());
        late = late || t >= 9;
    }
    // Shows that the scan picks the person up again after the gap. The reference candidate at 1 s
    // alone could not satisfy this.
    EXPECT_TRUE(late);
    EXPECT_EQ(summary.candidateCount, int(recorded.candidates.size()));
    EXPECT_EQ(summary.detectedSegmentCount, int(recorded.candidates.size()));

    EXPECT_EQ(lines.count("^Keyframe snapping enabled: 13 sync samples detected$"), 1);
    EXPECT_EQ(lines.count("^Enqueued reference frame at 00:00:01\\.000 as first candidate$"), 1);
    // 7 red and 3 blue frames have faces; the blue ones are the closest misses.
    EXPECT_EQ(lines.count(QString("^Scan stats: 13 frames sampled, 10 had faces, 3 no faces, %1 matched, %1 segments  "
                                  "closestMiss=\\d\\.\\d{4} at 00:00:0[678]\\.000$")
                              .arg(summary.candidateCount)),
              1)
        << lines.starting("Scan stats").join("\n").toStdString();
    // The seven hits are the red frames at 0, 1, 2, 9, 10, 11 and 12 s. Their margin is negative
    // because the distance lies under the threshold.
    EXPECT_EQ(lines.count("^Frame faces=1: best HIT d=\\S+ \\(proto=\\S+ bestRef=\\S+\\) margin=-\\S+ "
                          "bbox=\\(\\S+, \\S+, \\S+, \\S+\\) aligned=(true|false)$"),
              7);
    EXPECT_EQ(lines.count("^Frame faces=1: best miss d="), 3);
    // One less than the candidate count, since the reference moment is queued without a match.
    EXPECT_EQ(lines.count("^MATCH at 00:00:\\d\\d\\.000: distance=0\\.\\d{4}  faces=1  candidate#\\d+  matchPathMs=\\S+  "
                          "frameGenerationMs=\\S+  faceDetectionMs=\\S+  faceMatchingMs=\\S+$"),
              summary.candidateCount - 1);
    EXPECT_EQ(lines.count("^Queued candidate at .* for shot detection  matchPathMs="), summary.candidateCount - 1);
    // Each of the 7 hits is either queued or dropped as a duplicate, so the two counts must add up
    // to 7.
    EXPECT_EQ(lines.count("^Skipped candidate at .* due to dedupe$"), 7 - (summary.candidateCount - 1));
    EXPECT_EQ(lines.count(QString("^Face recognition complete \\(%1 candidates\\); draining shot pipeline  "
                                  "recognitionWallMs=\\d+\\.\\d$")
                              .arg(summary.candidateCount)),
              1);
    EXPECT_EQ(lines.count("^Scan performance: recognitionFrameTotalMs=\\S+ avgFrameMs=\\S+ frameGenerationMs=\\S+ "
                          "faceDetectionMs=\\S+ faceMatchingMs=\\S+ shotDetectionSumMs=\\S+ parallelPipelineWallMs=\\S+ "
                          "dominantRecognitionStage=\\w+ slowestFrame=00:00:\\d\\d\\.000 slowestFrameMs=\\S+ "
                          "slowestFrameStage=\\w+$"),
              1);
    // The worker's lines are the face scanner's.
    EXPECT_GE(lines.count("^Worker 0: "), 1);

    // An opening report, one for each of the 13 samples and a closing one make 15 at the least.
    ASSERT_GE(recorded.reports.size(), 15u);
    // The opening report comes before the reference is queued, hence its zero candidates.
    EXPECT_EQ(recorded.reports.front(), (Progress{0, 12, 0, 0, 0}));
    EXPECT_EQ(recorded.reports.back(),
              (Progress{12, 12, 13, summary.candidateCount, summary.detectedSegmentCount}));
}

TEST_F(FaceScannerScan, SamplesOnKeyframesAndDecodesEachOnce) {
    struct Case {
        const char* name;
        std::vector<double> keyframes;
        std::vector<double> grabs;
        const char* keyframeLine;
        double tolerance;
    };
    const Case cases[] = {
        // 0, 1, 2 snap to 0 (2 is nearer 0 than 5); 3 and 4 snap to 5.
        {"shared keyframes", {0, 5}, {0, 5}, "^Keyframe snapping enabled: 2 sync samples detected$", 0.1},
        {"no keyframes", {}, {0, 1, 2, 3, 4}, "^Keyframe snapping unavailable, using relaxed tolerance for scan$", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the grabs and options of the previous case. The stretches become empty too, so
        // all frames are grey and no match disturbs the counts.
        movie = {};
        recorded.reports.clear();
        movie.keyframes = c.keyframes;
        // A capture for each case, because the fixture's one would also hold the lines of the case
        // before.
        LogCapture own;
        const Summary summary = run(4, redReference(std::nullopt), everySecond());
        EXPECT_EQ(movie.grabs, c.grabs);
        EXPECT_EQ(summary.sampledFrameCount, int(c.grabs.size()));
        EXPECT_EQ(movie.options.toleranceAfter, MediaTime::fromSeconds(c.tolerance, 600));
        EXPECT_EQ(own.count(c.keyframeLine), 1);
        // A report for every sample, skipped ones included, between the first and the two last.
        std::vector<double> processed;
        // Progress goes by the share of samples dealt with: 5 samples over 4 s advance it by 0.8 s
        // each, even when a sample's keyframe was already decoded. Writing i + 2 < size, not i <
        // size - 2, avoids unsigned wrap-around for short lists.
        for (std::size_t i = 1; i + 2 < recorded.reports.size(); ++i)
            processed.push_back(recorded.reports[i].processedSeconds);
        EXPECT_EQ(processed, (std::vector<double>{0.8, 1.6, 2.4, 3.2, 4.0}));
        // A reference without a usable time is not queued.
        EXPECT_EQ(own.count("^Enqueued reference frame"), 0);
    }
}

TEST_F(FaceScannerScan, ADistanceEqualToTheThresholdIsAHit) {
    movie.stretches = {{0, Shows::blue}};
    // Without a usable time no reference candidate is queued, so the counts below are 1 and 0
    // purely from matching.
    const CapturedFaceReference reference = redReference(std::nullopt);
    Configuration configuration = everySecond();
    // The blue face's distance, as the scan measures it.
    const QImage blue = movie.picture(0);
    const auto faces = detectFaces(blue, configuration.minimumFaceConfidence, configuration.minimumFaceArea);
    ASSERT_EQ(faces.size(), 1u);
    const auto embedded = faceEmbedding(blue, faces.front(), configuration.faceCropPadding);
    ASSERT_TRUE(embedded);
    // Takes the smallest distance over the prototype and all the samples, the same value the scan
    // compares. The threshold can then be set to it exactly.
    float d = cosineDistance(reference.prototypeEmbedding, *embedded);
    for (const auto& sample : reference.referenceEmbeddings) d = std::min(d, cosineDistance(sample, *embedded));

    configuration.faceSimilarityThreshold = d;
    // A duration shorter than the interval still gives two samples, the start and the end. Both
    // hit, but the second is too close to the first to become another candidate.
    const Summary hit = run(0.5, reference, configuration);
    EXPECT_EQ(hit.candidateCount, 1);
    EXPECT_EQ(lines.count("^Frame faces=1: best HIT .* margin=\\+0\\.0000 "), 2);

    // The next float towards zero is the tightest threshold that must reject this face, so the
    // pair of runs pins the comparison as inclusive.
    configuration.faceSimilarityThreshold = std::nextafter(d, 0.0f);
    EXPECT_EQ(run(0.5, reference, configuration).candidateCount, 0);
    // Both frames show the same picture and so tie; the earlier one is named as the closest miss.
    EXPECT_EQ(lines.count("^Scan stats: 2 frames sampled, 2 had faces, 0 no faces, 0 matched, 0 segments  "
                          "closestMiss=\\d\\.\\d{4} at 00:00:00\\.000$"),
              1);
}

TEST_F(FaceScannerScan, WritesTheFacelessLineOnceAndQueuesOnlyTheReferenceForNoDuration) {
    movie.stretches = {{0, Shows::nobody}};
    const Summary empty = run(24, redReference(2.0), everySecond());
    EXPECT_EQ(empty.sampledFrameCount, 25);
    EXPECT_EQ(empty.candidateCount, 1);  // the reference moment
    // Frames at 0 to 9 s make ten in a row. The streak goes on to 24 s, yet the line must not come
    // again.
    EXPECT_EQ(lines.count("^No faces detected for 10 consecutive frames ending at 00:00:09\\.000$"), 1);
    EXPECT_EQ(lines.count("^No faces detected for "), 1);
    // The one match is the queued reference. With no face seen there is no distance to report,
    // hence n/a.
    EXPECT_EQ(lines.count("^Scan stats: 25 frames sampled, 0 had faces, 25 no faces, 1 matched, 1 segments  "
                          "closestMiss=n/a$"),
              1);

    // Zero, negative and NaN durations must all give no samples, while the reference is still
    // queued.
    for (double duration : {0.0, -1.0, std::nan("")}) {
        // Recorded keeps adding across runs, so the candidates and grabs are emptied before each
        // duration.
        recorded.candidates.clear();
        movie.grabs.clear();
        const Summary summary = run(duration, redReference(2.0), everySecond());
        EXPECT_EQ(summary, (Summary{0, 1, 1}));
        EXPECT_TRUE(movie.grabs.empty());
        ASSERT_EQ(recorded.candidates.size(), 1u);
        EXPECT_EQ(recorded.candidates.front().time, MediaTime::fromSeconds(2.0, 600));
    }
    // With no frames the average is written as 0.0 instead of dividing by zero, once for each of
    // the three durations.
    EXPECT_EQ(lines.count("avgFrameMs=0\\.0 "), 3);
}

TEST_F(FaceScannerScan, ACancelOrAMissingModelEndsTheScanWithoutStats) {
    movie.stretches = {{0, Shows::red}};
    const CapturedFaceReference reference = redReference(1.0);
    std::stop_source stop;
    // Asking for the stop from inside the progress handler cancels at a known point, after two
    // frames, with no timing involved.
    auto progress = [&](const Progress& p) {
        if (p.sampledFrameCount == 2) stop.request_stop();
    };
    EXPECT_THROW(scan("movie.mp4", 10, reference, everySecond(), 0, progress, recorded.callbacks(), stop.get_token(),
                      movie.access()),
                 CancelledError);

    QTemporaryDir empty;
    // Replaces the fixture's folders and drops the loaded models. Its end restores the standard
    // look-up, not the fixture's folders, so a scan that needs the embedder has to come before it.
    ModelFolders none({empty.path()});
    try {
        run(10, reference, everySecond());
        FAIL() << "no error";
    } catch (const ScannerError& e) {
        EXPECT_EQ(e.kind(), ScannerError::Kind::faceRecognitionModelUnavailable);
    }
    // The capture spans both scans, so this covers the cancelled one and the one without a model.
    EXPECT_EQ(lines.count("^Scan stats"), 0);
    EXPECT_EQ(lines.count("^Scan performance"), 0);
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

TEST(FaceScannerScanMovie, FindsTheReferencePersonOverTheirStretchesOnly) {
    ModelFolders models(tessaly::testing::embedderFolders());
    LogCapture lines;
    const QString movie = QString::fromStdString(fixtures::personStretchesMovie().string());
    Configuration configuration = ShotDetectionSettings::faceScanConfiguration();
    configuration.sampleInterval = 0.5;
    // The reference comes from the movie itself at 1 s, within the first red stretch, so its time
    // is valid and it is queued first.
    const CapturedFaceReference reference = capturePrimaryReference(movie, MediaTime::fromSeconds(1.0, 600), configuration);
    Recorded recorded;

    // No media access is passed, so keyframes and frames come from the actual file.
    const Summary summary = scan(movie, 8, reference, configuration, 0, recorded.progress(), recorded.callbacks());

    // Samples 0, 0.5, ... 8 snap to the keyframes 0...7: 8 frames decoded.
    EXPECT_EQ(summary.sampledFrameCount, 8);
    ASSERT_GE(recorded.candidates.size(), 2u);
    bool early = false;
    bool late = false;
    for (const Candidate& c : recorded.candidates) {
        const double t = c.time.seconds();
        // Red fills 0 to 2 s and 6 to 8 s; nobody is shown at 2 and 3 s and the blue person at 4
        // and 5 s.
        EXPECT_TRUE(t < 2 || t >= 6) << t;
        early = early || t < 2;
        late = late || t >= 6;
    }
    EXPECT_TRUE(early && late);
    EXPECT_TRUE(lines.contains("Keyframe snapping enabled: 8 sync samples detected"));
    // Red at 0, 1, 6, 7 s; blue at 4, 5 s.
    EXPECT_EQ(lines.count(QString("^Scan stats: 8 frames sampled, 6 had faces, 2 no faces, %1 matched, %2 segments")
                              .arg(summary.candidateCount)
                              .arg(summary.detectedSegmentCount)),
              1);
}

}  // namespace
}  // namespace tessaly
