/*
 * Tests shot detection from end to end and in its parts. detectShot and detectAllShots run on
 * generated clips, where the cut times are known, and detectAllShots also runs with a fake
 * TileAnalyzer, which isolates tiling, progress, cancellation and the walk from cuts to shots.
 * analyzeTile is fed by LongMovie, a computed source that counts decoded and grabbed frames, so
 * the tests can check the work done as well as the cuts found. Shared counters and the fake's tile
 * list are touched from several threads, so they are atomic or locked.
 */
#include "support/LogCapture.h"
#include "core/ShotDetectionSettings.h"
#include "detection/ShotBoundaryDetector.h"
#include "detection/ShotBoundaryDetectorAll.h"
#include "fixtures/FrameFixtures.h"
#include "fixtures/MediaFixtures.h"
#include "fixtures/ShotDetectionFixtures.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaReadError.h"
#include "platform/system/Cancellation.h"
#include "platform/system/SystemLog.h"

#include <QColor>
#include <QImage>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace tessaly;
using namespace tessaly::ShotBoundaryDetector;

namespace {

// Allowed error for edges in the 30 fps clips: the detector may be off by one frame.
constexpr double kFrameSeconds = 1.0 / 30;

QString path(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Hard cuts at 5, 10 and 15 s in 20 s at 30 fps.
QString threeCuts() { return path(fixtures::cutClip({5, 10, 15}, 20, 30, 30)); }

Configuration detectorDefaults() { return ShotDetectionSettings::detectorConfiguration(); }

using LogLines = tessaly::testing::LogCapture;

// Progress reports, made on the detecting thread before it goes on.
struct ProgressLog {
    std::vector<double> values;
    // Taken when the log is constructed, so construct it on the thread that will call the
    // detector.
    std::thread::id caller = std::this_thread::get_id();
    ProgressSink sink() {
        // The closure keeps a pointer to this log, which must outlive the detection. The vector
        // needs no lock because reports are expected on the calling thread, and the check inside
        // would expose one that is not.
        return [this](double value) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            values.push_back(value);
        };
    }
};

void expectRange(const std::optional<TimeRange>& range, double start, double end, const char* what) {
    // A failed ASSERT leaves this helper but not the calling test, so a loop over cases goes on to
    // the next one. It also guards the dereferences below.
    ASSERT_TRUE(range) << what;
    // At 600 ticks per second a frame at 30 fps is exactly 20 ticks, so frame times are stored
    // without rounding.
    EXPECT_EQ(range->start.timescale, 600) << what;
    EXPECT_EQ(range->end().timescale, 600) << what;
    EXPECT_NEAR(range->start.seconds(), start, kFrameSeconds) << what;
    EXPECT_NEAR(range->end().seconds(), end, kFrameSeconds) << what;
}

}  // namespace

TEST(DetectShot, FindsTheShotAroundThePlayhead) {
    // The ends of the movie serve as shot edges too: a playhead at 0 gives 0 to 5 s, and one at 20
    // s, the very end, gives the last shot.
    struct Case {
        double playhead, start, end;
    } cases[] = {{7.0, 5, 10}, {0.0, 0, 5}, {20.0, 15, 20}, {12.5, 10, 15}};
    for (const Case& test : cases) {
        // A new capture for each case keeps the counts below to a single detection.
        LogLines log;
        expectRange(detectShot(threeCuts(), detectorDefaults(), test.playhead, 20), test.start, test.end,
                    QByteArray::number(test.playhead).constData());
        EXPECT_EQ(log.starting("detect start file=").size(), 1);
        EXPECT_EQ(log.starting("detect complete file=").size(), 1);
    }
}

// A playhead on a shot's first frame stands in that shot: the cut at the
// playhead is its left end, although it lies inside the gap each side leaves
// free next to the playhead.
TEST(DetectShot, PlayheadOnAShotsFirstFrameGivesThatShot) {
    struct Case {
        double playhead, start, end;
    } cases[] = {{5.0, 5, 10}, {10.0, 10, 15}, {15.0, 15, 20}};
    for (const Case& test : cases)
        expectRange(detectShot(threeCuts(), detectorDefaults(), test.playhead, 20), test.start, test.end,
                    QByteArray::number(test.playhead).constData());
}

TEST(DetectShot, TraceCoversTheWindowInFewerThan4000Points) {
    std::optional<DetectionTrace> trace;
    Configuration c = detectorDefaults();
    // The trace is copied out because the handler receives just a reference, and it is inspected
    // after detectShot has returned.
    c.traceHandler = [&](const DetectionTrace& t) { trace = t; };
    expectRange(detectShot(threeCuts(), c, 7.0, 20), 5, 10, "with trace");
    ASSERT_TRUE(trace);
    EXPECT_GT(trace->samples.size(), 10u);
    EXPECT_LT(trace->samples.size(), 4000u);
    EXPECT_EQ(trace->windowStart, 0);
    EXPECT_EQ(trace->windowEnd, 20);
    EXPECT_GT(trace->threshold, 0);
    const auto peak = std::max_element(trace->samples.begin(), trace->samples.end(),
                                       [](const DiffSample& a, const DiffSample& b) { return a.diff < b.diff; });
    // The clip has hard cuts inside the window, so the largest difference has to rise above the
    // threshold; otherwise the trace would not explain the range that was found.
    EXPECT_GT(peak->diff, trace->threshold);
}

TEST(DetectShot, NoVideoGivesNoRangeAndUnreadableFileThrows) {
    LogLines log;
    EXPECT_FALSE(detectShot(path(fixtures::audioOnlyFile()), detectorDefaults(), 1, 3));
    const QStringList none = log.starting("detect complete file=");
    // Stops the test before indexing an empty list. A detection without a result still writes its
    // completion line, marked result=none.
    ASSERT_EQ(none.size(), 1);
    EXPECT_TRUE(none[0].contains(" result=none elapsedMs=")) << none[0].toStdString();

    // Having no video is an ordinary empty result, but a file whose tracks cannot be loaded is an
    // error, so callers must handle both.
    EXPECT_THROW(detectShot(path(fixtures::notMediaFile()), detectorDefaults(), 1, 3), TrackLoadError);
}

TEST(DetectShot, CancelledDetectionEndsWithCancellation) {
    std::stop_source stop;
    stop.request_stop();
    LogLines log;
    EXPECT_THROW(detectShot(threeCuts(), detectorDefaults(), 7, 20, stop.get_token()), CancelledError);
    // The stop was requested before the call, so not even the start line may be written.
    EXPECT_TRUE(log.starting("detect").isEmpty());
}

TEST(DetectAllShots, ShotsOfAClipWithHardCuts) {
    ProgressLog progress;
    std::vector<TimeRange> shots =
        detectAllShots(threeCuts(), MediaTime::fromSeconds(20, 600), detectorDefaults(), progress.sink());
    const double bounds[] = {0, 5, 10, 15, 20};
    ASSERT_EQ(shots.size(), 4u);
    for (std::size_t i = 0; i < shots.size(); ++i) {
        EXPECT_NEAR(shots[i].start.seconds(), bounds[i], kFrameSeconds) << i;
        // Neighbouring shots share their edge exactly, with no tolerance, and the last one ends at
        // the duration passed in. A gap or overlap of a single tick would fail here.
        EXPECT_EQ(shots[i].end(), i + 1 < shots.size() ? shots[i + 1].start : MediaTime::fromSeconds(20, 600)) << i;
    }
    // One report follows the single batch and another marks the end, so 1.0 appears twice.
    EXPECT_EQ(progress.values, (std::vector<double>{1.0, 1.0}));  // one tile, [0, 20]
}

namespace {

std::vector<double> edgesOf(const QString& file, const Configuration& c, std::stop_token stop = {},
                            TileAnalyzer analyzer = {}) {
    const MediaTime duration = MediaAsset::probe(file).duration();
    std::vector<double> edges;
    // An empty analyzer leaves the choice to detectAllShots, which then reads the file itself.
    // Just the starts are collected, so the first edge of a movie with shots is 0 and the end of
    // the last shot is not checked by callers.
    for (const TimeRange& shot : detectAllShots(file, duration, c, {}, stop, analyzer))
        edges.push_back(shot.start.seconds());
    return edges;
}

}  // namespace

TEST(DetectAllShots, EveryEdgeWithinOneFrameOfItsCutBetweenKeyframes) {
    // Keyframes every 250 frames; no cut falls on one. Keyframe sampling
    // applies to sources 1920 pixels wide or more: smaller ones are read
    // sequentially in either mode.
    struct Clip {
        // The frame numbers are the first frames of new shots: at 30 fps, frame 47 is an edge at
        // 47/30 = 1.567 s. Cuts at 254 and 262 fall shortly after the keyframe at 250, while the
        // others lie far from one.
        int width, height, fps;
        std::vector<int> cutFrames;
        int frames;
    } clips[] = {
        {1280, 720, 30, {47, 131, 199, 262}, 280},
        {1280, 720, 25, {38, 117, 203, 254}, 265},
        {1920, 1080, 30, {47, 131, 199, 262}, 280},
        {1920, 1080, 25, {38, 117, 203, 254}, 265},
    };
    for (const Clip& clip : clips) {
        const QString file = path(fixtures::shots::hardCutsLongGOP(clip.width, clip.height, clip.fps, clip.cutFrames,
                                                                    clip.frames));
        std::vector<double> truth{0};
        for (int frame : clip.cutFrames) truth.push_back(double(frame) / clip.fps);
        for (bool keyframes : {false, true}) {
            // The keyframe setting has no effect on these sizes, so the run would repeat the
            // sequential one.
            if (keyframes && clip.width < 1920) continue;
            Configuration c = detectorDefaults();
            c.preferSequentialCoarseSampling = !keyframes;
            const std::string what = std::to_string(clip.height) + "p" + std::to_string(clip.fps) +
                                     (keyframes ? " keyframes" : " sequential");
            const std::vector<double> edges = edgesOf(file, c);
            // The count is checked first because the loop indexes both lists, and because a missed
            // or extra cut would shift the later edges.
            ASSERT_EQ(edges.size(), truth.size()) << what;
            for (std::size_t i = 0; i < truth.size(); ++i)
                EXPECT_NEAR(edges[i], truth[i], 1.0 / clip.fps + 1e-6) << what << " edge " << i;
        }
    }
}

TEST(DetectAllShots, BadInputGivesResultsOrErrorsWithoutCrashing) {
    // Shorter than the shortest shot: no shots.
    EXPECT_TRUE(edgesOf(path(fixtures::shots::oneFrame()), detectorDefaults()).empty());
    // Black from start to end: one shot.
    EXPECT_EQ(edgesOf(path(fixtures::shots::allBlack()), detectorDefaults()), std::vector<double>{0});
    // The file stops reading after about 60 % of its bytes: the shots of
    // the part that decodes are not the movie's, so the read error ends it.
    const QString broken = path(fixtures::shots::truncated());
    EXPECT_THROW(edgesOf(broken, detectorDefaults()), MediaReadError);

    std::stop_source stop;
    const QString black = path(fixtures::shots::allBlack());
    // The real analysis finishes before the stop is requested, so the tile succeeds and its cuts
    // are returned. detectAllShots has to notice the stop afterwards and throw instead of building
    // shots from them.
    TileAnalyzer stopAfterTile = [&](double start, double end, const Configuration& c, double interval,
                                     const SamplingPlan& plan, std::stop_token token) {
        std::vector<double> cuts = analyzeTile(black, start, end, c, interval, plan, token);
        stop.request_stop();
        return cuts;
    };
    EXPECT_THROW(edgesOf(black, detectorDefaults(), stop.get_token(), stopAfterTile), CancelledError);
}

namespace {

struct Tile {
    double start, end;
    // Lets whole lists of tiles be compared by EXPECT_EQ; the doubles must match exactly.
    bool operator==(const Tile&) const = default;
};

// Records the tiles and hands out the cuts that lie inside each.
struct FakeTiles {
    std::mutex lock;
    std::vector<Tile> tiles;
    std::vector<double> cuts;
    // Runs while the lock is held, after the tile has been recorded. It may read tiles but must
    // not take the lock again, since a std::mutex is not recursive.
    std::function<void()> onTile;
    TileAnalyzer analyzer() {
        return [this](double start, double end, const Configuration&, double, const SamplingPlan&,
                      std::stop_token) {
            // Tiles of one batch may be analysed at the same time, so recording them has to be
            // serialised.
            std::scoped_lock hold(lock);
            tiles.push_back({start, end});
            if (onTile) onTile();
            std::vector<double> inside;
            // Both ends are inclusive, so a cut in an overlap is handed out by both tiles, as the
            // real analysis could do.
            for (double t : cuts)
                if (t >= start && t <= end) inside.push_back(t);
            return inside;
        };
    }
};

}  // namespace

TEST(DetectAllShots, TilesTwoAtATimeWithProgressAfterEachBatch) {
    FakeTiles fake;
    // The duplicate 560 and the neighbour 560.02 must collapse into one edge at 560, leaving three
    // cuts and four shots.
    fake.cuts = {100, 560, 560.02, 1200};  // 560 lies in two tiles
    ProgressLog progress;
    std::vector<TimeRange> shots =
        detectAllShots(threeCuts(), MediaTime::fromSeconds(1300, 600), detectorDefaults(), progress.sink(), {},
                       fake.analyzer());
    // Tiles of a batch arrive in no fixed order, so they are sorted by start before the
    // comparison.
    std::sort(fake.tiles.begin(), fake.tiles.end(), [](const Tile& a, const Tile& b) { return a.start < b.start; });
    EXPECT_EQ(fake.tiles, (std::vector<Tile>{{0, 600}, {540, 1140}, {1080, 1300}}));
    const std::vector<double> reports = progress.values;
    ASSERT_EQ(reports.size(), 3u);
    // The first batch finishes two of three tiles and the second the last one, which gives 2/3 and
    // 3/3; a closing 1.0 follows.
    EXPECT_DOUBLE_EQ(reports[0], 2.0 / 3);
    EXPECT_EQ(reports[1], 1.0);
    EXPECT_EQ(reports[2], 1.0);
    ASSERT_EQ(shots.size(), 4u);
    const double bounds[] = {0, 100, 560, 1200, 1300};
    for (std::size_t i = 0; i < shots.size(); ++i) {
        EXPECT_EQ(shots[i].start, MediaTime::fromSeconds(bounds[i], 600)) << i;
        EXPECT_EQ(shots[i].end(), MediaTime::fromSeconds(bounds[i + 1], 600)) << i;
    }
}

TEST(DetectAllShots, BoundaryWalkAndShortestShot) {
    // A stretch below the minimum is dropped and not joined to a neighbour. With cuts at 8 and 8.1
    // the 0.1 s between them is under 0.18 s, so the shots are 0 to 8 and 8.1 to 20. In the same
    // way 19.95 to 20 is lost, and the shot before it still ends at 19.95.
    struct Case {
        const char* name;
        std::vector<double> cuts;
        double minimumShot;
        double duration;
        std::vector<std::pair<double, double>> shots;
    } cases[] = {
        {"no cut: one shot", {}, 0.18, 20, {{0, 20}}},
        {"a cut within the tolerance of 0 is absorbed", {0.03, 8}, 0.18, 20, {{0, 8}, {8, 20}}},
        {"a cut just before the end leaves a sliver too short to keep", {8, 19.95}, 0.18, 20, {{0, 8}, {8, 19.95}}},
        {"two cuts 0.10 s apart leave a gap", {8, 8.1}, 0.18, 20, {{0, 8}, {8.1, 20}}},
        {"a movie shorter than the shortest shot", {}, 0.18, 0.005, {}},
    };
    for (const Case& test : cases) {
        FakeTiles fake;
        fake.cuts = test.cuts;
        Configuration c = detectorDefaults();
        c.minimumShotDuration = test.minimumShot;
        std::vector<TimeRange> shots =
            detectAllShots(threeCuts(), MediaTime::fromSeconds(test.duration, 600), c, {}, {}, fake.analyzer());
        ASSERT_EQ(shots.size(), test.shots.size()) << test.name;
        for (std::size_t i = 0; i < shots.size(); ++i) {
            EXPECT_EQ(shots[i].start, MediaTime::fromSeconds(test.shots[i].first, 600)) << test.name;
            EXPECT_EQ(shots[i].end(), MediaTime::fromSeconds(test.shots[i].second, 600)) << test.name;
        }
    }
}

TEST(DetectAllShots, InvalidDurationGivesNothingAndNoProgress) {
    // Unusable durations of several kinds: not a number of seconds, zero, negative and infinite.
    // They count as nothing to do and not as an error.
    const MediaTime durations[] = {MediaTime::invalid(), MediaTime::indefinite(), MediaTime::zero(),
                                   MediaTime::fromSeconds(-3, 600), MediaTime::positiveInfinity()};
    for (const MediaTime& duration : durations) {
        FakeTiles fake;
        ProgressLog progress;
        // An unreadable file shows that nothing is even opened.
        EXPECT_TRUE(detectAllShots(path(fixtures::notMediaFile()), duration, detectorDefaults(), progress.sink(), {},
                                   fake.analyzer())
                        .empty());
        EXPECT_TRUE(fake.tiles.empty());
        EXPECT_TRUE(progress.values.empty());
    }
    // The same file with a usable duration does throw, which proves that the loop above returned
    // before the file was opened.
    EXPECT_THROW(detectAllShots(path(fixtures::notMediaFile()), MediaTime::fromSeconds(5, 600), detectorDefaults(), {}),
                 TrackLoadError);
}

TEST(DetectAllShots, CancelledInTheLastBatchEndsWithCancellation) {
    std::stop_source stop;
    FakeTiles fake;
    fake.cuts = {100, 700};
    fake.onTile = [&] {
        // Reading the size needs no further lock here, because the hook runs under the one held by
        // the analyzer. Three tiles make a batch of two and a batch of one, so the stop comes
        // during the last batch.
        if (fake.tiles.size() == 3) stop.request_stop();
    };
    ProgressLog progress;
    EXPECT_THROW(detectAllShots(threeCuts(), MediaTime::fromSeconds(1300, 600), detectorDefaults(), progress.sink(),
                                stop.get_token(), fake.analyzer()),
                 CancelledError);
    // Each tile was analysed, yet the result is still a cancellation, and the report of 1.0 that
    // would follow the last batch is missing.
    EXPECT_EQ(fake.tiles.size(), 3u);
    const std::vector<double> reports = progress.values;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_DOUBLE_EQ(reports[0], 2.0 / 3);
}

TEST(DedupeCutTimes, KeepsOneTimeWithinTheTolerance) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The input may be unsorted. NaN and infinity are dropped, the rest is sorted, and of 10.0 and
    // 10.05 the earlier one stays because they are just 0.05 apart.
    EXPECT_EQ(dedupeCutTimes({10.05, 10.0, nan, inf, 3}, 0.09), (std::vector<double>{3, 10.0}));
    // In doubles, 1.09 - 1.0 comes out slightly above 0.09, so these two count as separate cuts.
    EXPECT_EQ(dedupeCutTimes({1.0, 1.09, 1.2}, 0.09), (std::vector<double>{1.0, 1.09, 1.2}));
    EXPECT_TRUE(dedupeCutTimes({}, 0.09).empty());
}

TEST(TileLayout, OverlappingTilesOverTheDuration) {
    // In these rows a tile is twice the window long, at least 1 s and at most the duration, and
    // the next one starts after nine tenths of that length. For 1300 s and a window of 300 the
    // length is 600 and the step 540; the tile from 540 ends at 1140, short of the end, so a third
    // starts at 1080.
    struct Case {
        double duration, window, length;
        std::vector<double> starts;
    } cases[] = {
        {1300, 300, 600, {0, 540, 1080}},
        {5, 300, 5, {0}},  // the first tile covers the file
        {0.005, 300, 0.005, {0}},
        {2, 0.1, 1, {0, 0.9, 1.8}},
        {1.9, 0.1, 1, {0, 0.9}},  // the second tile reaches the end
    };
    for (const Case& test : cases) {
        TileLayout layout = tileLayout(test.duration, test.window);
        EXPECT_EQ(layout.length, test.length) << test.duration;
        ASSERT_EQ(layout.starts.size(), test.starts.size()) << test.duration;
        for (std::size_t i = 0; i < test.starts.size(); ++i)
            EXPECT_NEAR(layout.starts[i], test.starts[i], 1e-9) << test.duration;
    }
}

namespace {

// Two minutes at 30 fps of textured grey pictures with hard cuts at frames
// 309 and 1251; the grabber shows the same pictures. Counts the frames its
// readers hand out.
struct LongMovie {
    // Shared so that the closures can count from a const access() and from several threads, while
    // the test reads the totals through the movie.
    std::shared_ptr<std::atomic<int>> decoded = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> grabbed = std::make_shared<std::atomic<int>>(0);
    // A cut every 1.5 s instead: every two keyframes differ.
    bool busy = false;

    static int level(int frame) { return frame < 309 ? 60 : frame < 1251 ? 140 : 200; }
    // The level changes after 45 frames: frames 0 to 44 have 160 and frames 45 to 89 have 60. The
    // keyframes at 0, 2 and 4 s therefore show 160, 60 and 160.
    static int busyLevel(int frame) { return frame / 45 % 2 ? 60 : 160; }

    FrameAccess access() const {
        FrameAccess a;
        auto count = decoded;
        auto grabs = grabbed;
        // The picture function is chosen here, so busy has to be set before access() is called.
        auto level = busy ? &LongMovie::busyLevel : &LongMovie::level;
        a.openReader = [count, level](double start, double end, const ThreadShare&, std::stop_token) -> NextFrame {
            // Starts with the first frame at or after the start; the margin keeps a start that
            // lies on a frame from being rounded up to the next one.
            auto frame = std::make_shared<int>(int(std::ceil(start * 30 - 1e-6)));
            // One buffer serves the whole reader. A frame points into it, so its pixels are valid
            // until the next call overwrites them.
            auto luma = std::make_shared<std::vector<std::uint8_t>>(32 * 18);
            // The end is inclusive, so reading the full two minutes gives frames 0 to 3600, or
            // 3601 in all.
            const int last = int(std::min(end, 120.0) * 30 + 1e-6);
            return [=]() -> std::optional<DecodedFrame> {
                if (*frame > last) return std::nullopt;
                ++*count;
                const int n = (*frame)++;
                for (int i = 0; i < int(luma->size()); ++i)
                    (*luma)[i] = std::uint8_t(level(n) + ((i % 32 + i / 32) % 2 ? 20 : -20));
                DecodedFrame decoded{n / 30.0, {}};
                decoded.planes.planes[0] = {luma->data(), 32, 18, 32};
                decoded.planes.planeCount = 1;
                return decoded;
            };
        };
        a.openGrabber = [grabs, level](int side, double, int, std::stop_token) -> GrabFrame {
            return [side, grabs, level](double t) -> std::optional<GrabbedFrame> {
                // Counting grabs shows whether keyframe sampling was used at all, since the
                // sequential path reads through the reader instead.
                ++*grabs;
                const int n = int(std::lround(t * 30));
                QImage image(side, side, QImage::Format_RGB32);
                image.fill(QColor(level(n), level(n), level(n)));
                return GrabbedFrame{image, n / 30.0};
            };
        };
        return a;
    }
};

}  // namespace

TEST(AnalyzeTile, KeyframeSamplingDecodesOnlyTheStretchesThatChanged) {
    LongMovie movie;
    SamplingPlan plan;
    // Keyframes 60 frames apart, from 0 to 120 s. The cuts at 10.3 and 41.7 s fall between the
    // pairs 10 and 12 and 40 and 42, so those two stretches have to be decoded to place them.
    for (int k = 0; k <= 60; ++k) plan.keyframeTimes.push_back(2.0 * k);
    // Keyframe sampling depends on the source being wide enough, so the configuration is adapted
    // to 1920 pixels before the preference is set.
    Configuration c = adaptToSource(detectorDefaults(), 1920, 1080);
    const std::vector<double> cuts{309 / 30.0, 1251 / 30.0};
    auto expectCuts = [&](const std::vector<double>& found, const char* what) {
        ASSERT_EQ(found.size(), cuts.size()) << what;
        // The tolerance is far below a frame, so both modes must land on the exact first frame of
        // the new shot.
        for (std::size_t i = 0; i < cuts.size(); ++i) EXPECT_NEAR(found[i], cuts[i], 1e-6) << what;
    };

    c.preferSequentialCoarseSampling = false;
    expectCuts(analyzeTile(movie.access(), 0, 120, c, 1 / 30.0, plan), "keyframes");
    EXPECT_LE(movie.decoded->load(), 2 * 63);  // the two 2 s stretches around the cuts and two frames past each

    *movie.decoded = 0;
    c.preferSequentialCoarseSampling = true;
    expectCuts(analyzeTile(movie.access(), 0, 120, c, 1 / 30.0, plan), "sequential");
    // The sequential pass reads the whole tile. The counter was set back to 0 before it, because
    // it adds up over runs.
    EXPECT_GE(movie.decoded->load(), 3600);

    // A tile too short to win back the keyframe pass is read at once.
    LongMovie brief;
    c.preferSequentialCoarseSampling = false;
    expectCuts(analyzeTile(brief.access(), 0, 45, c, 1 / 30.0, plan), "short tile");
    // Both cuts lie within the first 45 s and are still found, with no keyframe grabbed.
    EXPECT_EQ(brief.grabbed->load(), 0);
}

TEST(AnalyzeTile, KeyframesChangedAtTheFirstTilesStartSendEveryTileSequential) {
    LongMovie movie;
    movie.busy = true;
    SamplingPlan plan;
    for (int k = 0; k <= 60; ++k) plan.keyframeTimes.push_back(2.0 * k);
    Configuration c = adaptToSource(detectorDefaults(), 1920, 1080);
    c.preferSequentialCoarseSampling = false;
    // Carries one decision from the first tile to the others: whether sampling keyframes saves
    // work. The flag passed beside it marks the tile that decides.
    auto verdict = std::make_shared<KeyframeVerdict>();

    // The later tile waits for the first one's answer.
    std::vector<double> later;
    // Started before the first tile on purpose, so that it may reach the verdict before there is
    // one. Its result is written on the other thread and may be read only after the join.
    std::jthread second([&] { later = analyzeTile(movie.access(), 60, 120, c, 1 / 30.0, plan, {}, {verdict, false}); });
    const std::vector<double> first = analyzeTile(movie.access(), 0, 60, c, 1 / 30.0, plan, {}, {verdict, true});
    second.join();
    // Between 0 and 60 s the level changes at 1.5, 3 and so on up to 58.5 s, which makes 39 cuts
    // inside the tile.
    EXPECT_GE(first.size(), 39u);  // every 1.5 s
    EXPECT_GE(later.size(), 39u);
    EXPECT_LE(movie.grabbed->load(), 5);  // the keyframes at the first tile's start only
    EXPECT_FALSE(verdict->keyframesPay());

    // Where keyframes pay, later tiles take them too.
    LongMovie calm;
    auto pays = std::make_shared<KeyframeVerdict>();
    analyzeTile(calm.access(), 0, 60, c, 1 / 30.0, plan, {}, {pays, true});
    // The counter keeps growing, so this value separates the first tile's grabs from those of the
    // second. The tile has 31 keyframes from 0 to 60 s, hence more than 30 grabs.
    const int firstGrabs = calm.grabbed->load();
    EXPECT_GT(firstGrabs, 30);  // the probe, then the whole pass
    analyzeTile(calm.access(), 60, 120, c, 1 / 30.0, plan, {}, {pays, false});
    EXPECT_GT(calm.grabbed->load(), firstGrabs);
}

TEST(SpansToDecode, StretchesBetweenKeyframesThatChanged) {
    // Keyframe samples at 1, 3, 5 and 7 s in a tile from 0 to 8 s.
    const std::vector<ScoredPair> pairs{{2, 3, 0.01}, {4, 5, 0.2}, {6, 7, 0.03}};
    // The pair at 0.01 is below 0.03, so 1 to 3 s is skipped; 0.2 and 0.03 both count, as the
    // limit is inclusive. The ends from 0 to 1 and 7 to 8 s have no keyframe on their outer side
    // and are decoded too, and touching stretches merge into 3 to 8.
    EXPECT_EQ(spansToDecode(pairs, {}, 0, 8, 0.03), (std::vector<KeyframeSpan>{{0, 1}, {3, 8}}));
    // Here the tile begins and ends on keyframes and no pair reaches 0.5, so nothing has to be
    // decoded.
    EXPECT_EQ(spansToDecode(pairs, {}, 1, 7, 0.5), std::vector<KeyframeSpan>{});
    // A quick fade counts as a cut whatever the pair's own difference.
    EXPECT_EQ(spansToDecode(pairs, {{2, 3, 0.5}}, 1, 7, 0.5), (std::vector<KeyframeSpan>{{1, 3}}));
    // Without pairs nothing is known to be unchanged, so the whole tile is decoded.
    EXPECT_EQ(spansToDecode({}, {}, 0, 8, 0.03), (std::vector<KeyframeSpan>{{0, 8}}));
    // A cut on a keyframe is read a margin past it, never past the tile.
    EXPECT_EQ(spansToDecode(pairs, {{2, 3, 0.5}}, 1, 7, 0.5, 0.1), (std::vector<KeyframeSpan>{{1, 3.1}}));
    // The margin would end at 7.1 s, so the span is cut off at the tile's end.
    EXPECT_EQ(spansToDecode(pairs, {{6, 7, 0.5}}, 1, 7, 0.5, 0.1), (std::vector<KeyframeSpan>{{5, 7}}));
}
