/*
 * Runs reference capture and the movie scan and checks which frames are requested, which progress
 * is reported and which candidates and segments come out. Most tests build a FakeMovie, set its
 * pictures, keyframes or failures, and pass its access() to the code under test, so no media file
 * is needed. The scan compares sampled frames with a captured reference and hands each candidate
 * to the detectSegment callback, which the tests replace to return fixed shots, nothing or an
 * error. Frames are decoded on several threads, so requested times are recorded under a mutex, and
 * results are checked once scan has returned. The last test reads a real clip and counts its
 * decodes.
 */
#include "detection/ReferenceFrameScanner.h"

#include "fixtures/ScanFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

using namespace tessaly;
using namespace tessaly::ReferenceFrameScanner;

namespace {

// The values are given by position, so the order must follow the fields of Configuration. The 320
// x 320 size comes back in the tests as the maximumSize of the opened frame source.
Configuration configuration(double sampleInterval = 0.25) {
    return {sampleInterval, 0.4f, 0.5, 50, QSizeF(320, 320)};
}

QImage solid(QColor colour) {
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Records every request; pictures come from `pictureAt`, failures from `failAt`.
struct FakeMovie {
    // Left empty, this makes the scan decode at the sample times themselves instead of snapping
    // them to keyframes.
    std::vector<double> keyframes;
    std::function<QImage(double)> pictureAt = [](double) { return solid(Qt::red); };
    // Looked up by exact equality of doubles, so an entry must be the very value that seconds()
    // gives for the requested time.
    std::set<double> failAt;
    std::mutex mutex;  // frames are decoded on several threads
    std::vector<double> grabbed;
    std::vector<FrameGrabberOptions> opened;

    std::vector<double> grabbedInOrder() {
        std::lock_guard lock(mutex);
        std::vector<double> sorted = grabbed;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    // The returned functions and the sources they open keep a pointer to this object, so it must
    // outlive the scan or capture that uses them.
    MediaAccess access() {
        MediaAccess access;
        access.loadKeyframeTimes = [this](const QString&, std::stop_token) { return keyframes; };
        access.openFrames = [this](const QString&, const FrameGrabberOptions& options, std::stop_token) {
            opened.push_back(options);
            struct Source : FrameSource {
                FakeMovie* movie;
                explicit Source(FakeMovie* m) : movie(m) {}
                FrameGrabber::Frame grab(const MediaTime& time, std::stop_token) override {
                    const double t = time.seconds();
                    // Held until the function returns, so calls to pictureAt are serialised as
                    // well and a test's picture function needs no lock of its own.
                    std::lock_guard lock(movie->mutex);
                    // Recorded before the failure check, so a request that throws still counts as
                    // a decode.
                    movie->grabbed.push_back(t);
                    if (movie->failAt.count(t)) throw MediaReadError("undecodable");
                    return {movie->pictureAt(t), time};
                }
            };
            return std::unique_ptr<FrameSource>(new Source(this));
        };
        return access;
    }
};

// With the default invalid time the reference counts as a still picture from outside the movie. A
// valid time makes it a movie frame, which becomes a candidate itself even if nothing is sampled.
// The red matches FakeMovie's default picture.
CapturedReference redReference(MediaTime time = MediaTime::invalid()) {
    return {time, *FeaturePrint::compute(solid(Qt::red))};
}

// Turns every candidate down, so no segment is detected. If `madeFor` is given it collects the
// candidates' times; it is kept as a bare pointer and must live until scan has returned.
PipelineCallbacks noShots(std::vector<double>* madeFor = nullptr) {
    PipelineCallbacks callbacks;
    callbacks.detectSegment = [madeFor](const Candidate& c, std::stop_token) -> std::optional<TimeRange> {
        if (madeFor) madeFor->push_back(c.time.seconds());
        return std::nullopt;
    };
    return callbacks;
}

// With samples every 0.25 s over 5 s and keyframes at 0, 2 and 4, several samples in a row fall on
// the same keyframe. It must be decoded once and counted once in sampledFrameCount.
TEST(ReferenceFrameScannerScan, SnapsToKeyframesAndDecodesEachOnce) {
    FakeMovie movie;
    movie.keyframes = {0, 2, 4};
    std::vector<Progress> reports;
    const Summary summary = scan("movie", 5, redReference(), configuration(0.25), 0,
                                 [&](const Progress& p) { reports.push_back(p); }, noShots(), {}, movie.access());
    EXPECT_EQ(movie.grabbedInOrder(), (std::vector<double>{0, 2, 4}));
    EXPECT_EQ(summary.sampledFrameCount, 3);
    ASSERT_FALSE(movie.opened.empty());
    EXPECT_EQ(movie.opened[0].toleranceBefore, MediaTime::zero());
    // 60/600 is 0.1 s. The same field is a full second when there are no keyframes to snap to.
    EXPECT_EQ(movie.opened[0].toleranceAfter, MediaTime::make(60, 600));
    EXPECT_EQ(movie.opened[0].maximumSize, QSize(320, 320));
    // One report per sample time plus the first and the two last; the
    // samples up to 3.0 (the tie) snap to 2, so the third frame is sampled
    // at 3.25.
    const int n = 21;
    // 5 / 0.25 + 1 = 21 samples, with report i + 1 following sample i. Report 13 thus follows
    // sample 12 at 3.0 s, report 21 follows the last sample at 5 s, and 22 and 23 are the closing
    // ones.
    ASSERT_EQ(reports.size(), size_t(n + 3));
    EXPECT_EQ(reports[0], (Progress{0, 5, 0, 0, 0}));
    EXPECT_EQ(reports[13].sampledFrameCount, 2);  // after sample 3.0
    EXPECT_EQ(reports[14].sampledFrameCount, 3);  // after sample 3.25
    EXPECT_DOUBLE_EQ(reports[n].processedSeconds, 5);
    EXPECT_EQ(reports[n + 1], (Progress{5, 5, 3, summary.candidateCount, 0}));
}

TEST(ReferenceFrameScannerScan, WithoutKeyframesEverySampleIsDecoded) {
    FakeMovie movie;
    // One failing frame out of eleven must not end the scan, unlike a picture that decodes but
    // yields no feature print.
    movie.failAt = {0.2};
    const Summary summary = scan("movie", 1, redReference(), configuration(0.05), 0, {}, noShots(), {}, movie.access());
    EXPECT_EQ(movie.grabbed.size(), 11u);  // every 0.1 s: the step is at least 0.1
    EXPECT_EQ(summary.sampledFrameCount, 11);  // the undecodable frame still counts
    EXPECT_EQ(movie.opened[0].toleranceAfter, MediaTime::make(600, 600));
}

TEST(ReferenceFrameScannerScan, DistanceAtTheThresholdMakesACandidate) {
    const FeaturePrint red = *FeaturePrint::compute(solid(Qt::red));
    const FeaturePrint other = *FeaturePrint::compute(solid(QColor(200, 40, 40)));
    const float exact = red.distance(other);
    // At a distance of 0 the nextafter below would return 0 again, and both cases would run with
    // the same threshold.
    ASSERT_GT(exact, 0);
    // The limit is inclusive: a threshold equal to the distance gives a candidate, and the next
    // smaller float gives none.
    for (const auto& [threshold, expected] : std::vector<std::pair<float, int>>{{exact, 1}, {std::nextafter(exact, 0.0f), 0}}) {
        FakeMovie movie;
        movie.pictureAt = [](double) { return solid(QColor(200, 40, 40)); };
        Configuration config = configuration(1);
        config.similarityThreshold = threshold;
        std::vector<double> madeFor;
        // The duration is above zero, because a zero duration gives no samples, yet so short that
        // it yields a single candidate. The invalid reference time keeps the reference from adding
        // another.
        const Summary summary =
            scan("movie", 0.00005, {MediaTime::invalid(), red}, config, 0, {}, noShots(&madeFor), {}, movie.access());
        EXPECT_EQ(summary.candidateCount, expected) << threshold;
        EXPECT_EQ(madeFor.size(), size_t(expected));
    }
}

// Zero duration: no samples; the movie reference itself still goes through
// the segment maker. The second "finished" report carries the count before
// the worker ends, the third the final count.
TEST(ReferenceFrameScannerScan, ZeroDurationProgressSequence) {
    for (const bool movieReference : {true, false}) {
        FakeMovie movie;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Progress> reports;
        PipelineCallbacks callbacks;
        callbacks.detectSegment = [&](const Candidate&, std::stop_token) -> std::optional<TimeRange> {
            std::unique_lock lock(mutex);
            // Holds the candidate back until the second report has arrived, so that report must
            // still show the old segment count. Waiting releases the mutex, which `record` needs
            // to add its report. The time limit keeps a missing report from hanging the test.
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return reports.size() >= 2; });
            return TimeRange::fromStartEnd(MediaTime::make(0, 600), MediaTime::make(600, 600));
        };
        auto record = [&](const Progress& p) {
            std::lock_guard lock(mutex);
            reports.push_back(p);
            changed.notify_all();
        };
        const CapturedReference reference = redReference(movieReference ? MediaTime::make(300, 600) : MediaTime::invalid());
        const Summary summary = scan("movie", 0, reference, configuration(), 3, record, callbacks, {}, movie.access());
        const int c = movieReference ? 1 : 0;
        // The scan starts from 3 segments already present. The movie reference yields one more,
        // making 4; the still reference has no candidate, and the count stays at 3.
        const int k = 3 + c;
        EXPECT_EQ(reports, (std::vector<Progress>{{0, 0, 0, 0, 3}, {0, 0, 0, c, 3}, {0, 0, 0, c, k}}));
        EXPECT_EQ(summary, (Summary{0, c, k}));
        // The reference's own candidate needs no decoding, as its feature print was captured
        // beforehand.
        EXPECT_TRUE(movie.grabbed.empty());
    }
}

TEST(ReferenceFrameScannerScan, CancellationEndsWithTheCancellationError) {
    FakeMovie movie;
    std::stop_source stop;
    int reports = 0;
    auto progress = [&](const Progress&) {
        // The third report is the one after the second sample, the first being sent before any
        // sampling. Nothing may be reported after the stop request.
        if (++reports == 3) stop.request_stop();
    };
    std::atomic<int> made = 0;
    PipelineCallbacks callbacks;
    callbacks.detectSegment = [&](const Candidate&, std::stop_token) -> std::optional<TimeRange> {
        ++made;
        return std::nullopt;
    };
    EXPECT_THROW(scan("movie", 100, redReference(), configuration(), 0, progress, callbacks, stop.get_token(),
                      movie.access()),
                 CancelledError);
    EXPECT_EQ(reports, 3);
    // Frames are decoded only a little ahead of the cancelled producer.
    EXPECT_LT(movie.grabbedInOrder().size(), 10u);
}

TEST(ReferenceFrameScannerScan, ComparisonFailureEndsTheScan) {
    FakeMovie movie;
    // The grab itself succeeds but returns a null image, so the failure arises when the feature
    // print is computed and must reach the caller of scan as a ScannerError.
    movie.pictureAt = [](double) { return QImage(); };
    try {
        scan("movie", 1, redReference(), configuration(), 0, {}, noShots(), {}, movie.access());
        FAIL() << "expected the feature print error";
    } catch (const ScannerError& error) {
        EXPECT_EQ(error.kind(), ScannerError::Kind::failedToGenerateFeaturePrint);
    }
}

TEST(ReferenceFrameScannerScan, SegmentMakerErrorEndsTheScan) {
    FakeMovie movie;
    PipelineCallbacks callbacks;
    callbacks.detectSegment = [](const Candidate&, std::stop_token) -> std::optional<TimeRange> {
        // An exception from the callback must come out of scan, not be taken as "no shot here",
        // which is what std::nullopt says.
        throw std::runtime_error("no shot detector");
    };
    EXPECT_THROW(scan("movie", 3, redReference(), configuration(), 0, {}, callbacks, {}, movie.access()),
                 std::runtime_error);
}

TEST(ReferenceFrameScannerFeaturePrint, NoPictureGivesTheScannerError) {
    try {
        featurePrint(QImage());
        FAIL() << "expected an error";
    } catch (const ScannerError& error) {
        EXPECT_EQ(error.kind(), ScannerError::Kind::failedToGenerateFeaturePrint);
        EXPECT_STREQ(error.what(), "Failed to generate a visual descriptor for the reference frame.");
    }
    EXPECT_STREQ(ScannerError(ScannerError::Kind::failedToCaptureReferenceFrame).what(),
                 "Failed to capture the reference frame.");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::green);
    EXPECT_EQ(featurePrint(image).distance(featurePrint(image)), 0.0f);
}

TEST(ReferenceFrameScannerCapture, StillImageIsReducedAndUnreadableImageFails) {
    QImage big(1920, 1080, QImage::Format_RGB32);
    big.fill(Qt::darkCyan);
    const CapturedReference reference = captureReference(big, configuration());
    EXPECT_FALSE(reference.time.isValid());
    // Scaling leaves a single colour unchanged, so the reduced 1920 x 1080 picture must match the
    // small one exactly.
    EXPECT_EQ(reference.featurePrint.distance(*FeaturePrint::compute(solid(Qt::darkCyan))), 0.0f);

    // Loading from a path that does not exist leaves a null QImage and throws nothing, so the
    // error has to come from captureReference.
    const QImage unreadable(QStringLiteral("/nonexistent/reference.png"));
    try {
        captureReference(unreadable, configuration());
        FAIL() << "expected an error";
    } catch (const ScannerError& error) {
        EXPECT_STREQ(error.what(), "Failed to generate a visual descriptor for the reference frame.");
    }
}

TEST(ReferenceFrameScannerCapture, MovieFrameAtZeroToleranceAndClampedTime) {
    FakeMovie movie;
    // The time of -3 s is clamped to 0 both for the request and in the returned reference. The two
    // zero tolerances ask for exactly that frame, where a scan accepts a slightly later one.
    const auto reference = captureReference("movie", MediaTime::fromSeconds(-3), configuration(), {}, movie.access());
    EXPECT_EQ(movie.grabbedInOrder(), std::vector<double>{0});
    EXPECT_EQ(movie.opened[0].toleranceBefore, MediaTime::zero());
    EXPECT_EQ(movie.opened[0].toleranceAfter, MediaTime::zero());
    EXPECT_EQ(movie.opened[0].maximumSize, QSize(320, 320));
    EXPECT_EQ(reference.time, MediaTime::zero());
}

TEST(ReferenceFrameScannerCapture, UnreadableMovieGivesTheReadError) {
    QTemporaryDir dir;
    const QString path = dir.filePath("not-a-movie.mp4");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is text, not a movie");
    // Closing flushes QFile's buffer, so the text is on disk before the reader opens the path.
    file.close();
    EXPECT_THROW(captureReference(path, MediaTime::fromSeconds(1), configuration()), MediaReadError);
    EXPECT_THROW(captureReference(dir.filePath("missing.mp4"), MediaTime::fromSeconds(1), configuration()),
                 MediaReadError);
}

// The shot around 2 s returns at 10-14 s; everything between is other shots.
struct Shot {
    double start, end;
};
const std::vector<Shot> kShots = {{0, 4}, {4, 7}, {7, 10}, {10, 14}, {14, 16}};

std::optional<TimeRange> shotAround(double t) {
    for (const auto& shot : kShots) {
        // The end is exclusive, so 4.0 belongs to the second shot and 16.0, the last sample time,
        // to none.
        if (shot.start <= t && t < shot.end) {
            return TimeRange::fromStartEnd(MediaTime::fromSeconds(shot.start), MediaTime::fromSeconds(shot.end));
        }
    }
    return std::nullopt;
}

// The parameter chooses between the clip's own keyframe times (true) and an empty list (false).
// Both ways must find the same segments and differ only in the number of decodes.
class ReferenceFrameScannerMovie : public testing::TestWithParam<bool> {};

TEST_P(ReferenceFrameScannerMovie, FindsTheReturningShotAndNothingElse) {
    const bool withKeyframes = GetParam();
    const QString path = QString::fromStdString(fixtures::returningShotClip(30).string());
    const CapturedReference reference = captureReference(path, MediaTime::fromSeconds(2), configuration());
    ASSERT_EQ(reference.time, MediaTime::fromSeconds(2));

    MediaAccess access = defaultMediaAccess();
    if (withKeyframes) {
        const auto keyframes = access.loadKeyframeTimes(path, {});
        ASSERT_EQ(keyframes.size(), 16u);
        for (size_t i = 0; i < keyframes.size(); ++i) EXPECT_NEAR(keyframes[i], double(i), 1e-9);
    } else {
        access.loadKeyframeTimes = [](const QString&, std::stop_token) { return std::vector<double>{}; };
    }
    std::mutex grabMutex;
    std::vector<double> grabbed;
    // A copy of the original function, because access.openFrames is replaced next and the wrapper
    // would otherwise call itself.
    const auto open = access.openFrames;
    access.openFrames = [&](const QString& p, const FrameGrabberOptions& o, std::stop_token s) {
        struct Counting : FrameSource {
            std::unique_ptr<FrameSource> inner;
            std::vector<double>* grabbed;
            std::mutex* mutex;
            FrameGrabber::Frame grab(const MediaTime& t, std::stop_token stop) override {
                {
                    // The inner scope releases the lock before the real decode, so counting does
                    // not make the decoding threads wait for one another.
                    std::lock_guard lock(*mutex);
                    grabbed->push_back(t.seconds());
                }
                return inner->grab(t, stop);
            }
        };
        auto counting = std::make_unique<Counting>();
        counting->inner = open(p, o, s);
        counting->grabbed = &grabbed;
        counting->mutex = &grabMutex;
        return std::unique_ptr<FrameSource>(std::move(counting));
    };

    std::mutex mutex;
    std::vector<double> madeFor;
    std::vector<std::pair<double, double>> segments;
    PipelineCallbacks callbacks;
    callbacks.detectSegment = [&](const Candidate& c, std::stop_token) {
        std::lock_guard lock(mutex);
        madeFor.push_back(c.time.seconds());
        return shotAround(c.time.seconds());
    };
    callbacks.onSegmentDetected = [&](const Candidate&, const TimeRange& range, int) {
        std::lock_guard lock(mutex);
        segments.push_back({range.start.seconds(), range.end().seconds()});
    };
    const Summary summary = scan(path, 16, reference, configuration(), 0, {}, callbacks, {}, access);

    std::sort(segments.begin(), segments.end());
    // Many samples fall inside each of the two shots, yet each shot must be reported once. The
    // segments are sorted first, so the order of detection does not matter.
    EXPECT_EQ(segments, (std::vector<std::pair<double, double>>{{0, 4}, {10, 14}}));
    EXPECT_EQ(summary.detectedSegmentCount, 2);
    for (double t : madeFor) EXPECT_TRUE((t >= 0 && t < 4) || (t >= 10 && t < 14)) << t;
    EXPECT_EQ(summary.sampledFrameCount, int(grabbed.size()));
    std::vector<double> distinct = grabbed;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), grabbed.size()) << "a frame was decoded twice";
    // With keyframes at 0 to 15 s the samples fall on 16 frames; without them each of the 16 /
    // 0.25 + 1 = 65 samples is decoded.
    EXPECT_EQ(grabbed.size(), withKeyframes ? 16u : 65u);
}

INSTANTIATE_TEST_SUITE_P(Keyframes, ReferenceFrameScannerMovie, testing::Bool());

}  // namespace
