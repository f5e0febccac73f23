/*
 * Drives the two shot commands of the view model, one for the shot under the playhead and one for
 * the whole file, and checks segments, undo steps, busy flags and messages. The first tests run
 * the real detector on generated clips; the others install fakes through fakeDetectors. A gate
 * holds a fake on its worker so that a test can cancel, tear down or start another command in the
 * middle. Results come back through the event loop, so a test waits for the future before it reads
 * them.
 */
#include "scans/ScanTestSupport.h"

#include "fixtures/MediaFixtures.h"
#include "fixtures/ShotDetectionFixtures.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "support/Paths.h"

#include <atomic>
#include <thread>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// A 10 s file open at 4 s with the real shot detector.
class TrimViewModelShotDetection : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        Preferences::shared().removeAll();
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile("/movie.mp4"));
        player->now = sec(4);
    }

    // The selection carries its own copy of the video's length, so it is replaced along with the
    // source duration.
    void open(const std::filesystem::path& file, double seconds) {
        writable(vm.source.sourceURL).set(fileUrl(file));
        writable(vm.source.duration).set(sec(seconds));
        TrimSelection s;
        s.videoDuration = sec(seconds);
        writable(vm.editing.selection).set(s);
    }

    // Fakes both detectors: each waits at `gate` when it is set, then
    // returns its result or throws `failure`.
    void fakeDetectors(std::optional<Span> shot, std::vector<Span> allShots = {}) {
        // The shot is captured by value, but `gate` and `failure` are read from the fixture when
        // the detector runs. Change them only while no detection is running: the worker waits
        // through the member, which is the gate's sole owner.
        engines.detectShot = [this, shot](const QString&, const ShotBoundaryDetector::Configuration& configuration,
                                          double playhead, double duration,
                                          std::stop_token stop) -> std::optional<TimeRange> {
            // Recorded before the gate, so a detection that is still held already counts as a
            // call.
            playheads.push_back(playhead);
            durations.push_back(duration);
            if (configuration.traceHandler) {
                ShotBoundaryDetector::DetectionTrace trace;
                trace.windowStart = playhead;
                // The handler is called from a thread other than the detector's, so it has to cope
                // with that. The join keeps `trace` alive until the handler has returned.
                std::thread([&] { configuration.traceHandler(trace); }).join();
            }
            // The wait also takes the stop token, so a cancelled detection ends without the gate
            // being opened.
            if (gate) gate->wait(stop);
            if (failure) std::rethrow_exception(failure);
            if (!shot) return std::nullopt;
            return TimeRange::fromStartEnd(sec(shot->first), sec(shot->second));
        };
        engines.detectAllShots = [this, allShots](const QString&, const MediaTime&,
                                                  const ShotBoundaryDetector::Configuration&,
                                                  ShotBoundaryDetector::ProgressSink progress, std::stop_token stop) {
            // Reported before the gate, which lets a test see the progress at one half while the
            // detection is held.
            progress(0.5);
            if (gate) gate->wait(stop);
            if (failure) std::rethrow_exception(failure);
            std::vector<TimeRange> ranges;
            for (const auto& [from, to] : allShots) ranges.push_back(TimeRange::fromStartEnd(sec(from), sec(to)));
            return ranges;
        };
        vm.scanServices = std::make_shared<const ScanServices>(engines);
    }

    ScanServices engines = ScanServices::standard();
    std::shared_ptr<Gate> gate;
    std::exception_ptr failure;
    std::vector<double> playheads;
    std::vector<double> durations;
};

}  // namespace

// The cut at 3 s and the playhead at 4 s give the shot 3-6. The segment 2-6 shrinks to it; a union
// of the two would have stayed 2-6.
TEST_F(TrimViewModelShotDetection, DetectCurrentShotReplacesTheSegmentUnderThePlayheadAsOneStep) {
    open(fixtures::cutClip({3}, 6), 6);
    setSegments({{2, 6}});
    ASSERT_TRUE(finished(vm.detectCurrentShot()));
    EXPECT_EQ(vm.presentation.statusMessage(), "Detected shot");
    EXPECT_FALSE(vm.scan.isDetectingShot());
    ASSERT_EQ(spans().size(), 1u);
    EXPECT_NEAR(spans()[0].first, 3, 0.05);
    EXPECT_NEAR(spans()[0].second, 6, 0.05);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(vm.editing.undoManager.undoActionName(), "Detect Shot");
    // A single undo has to bring back the old segment, so removing it and adding the shot form one
    // step.
    vm.editing.undoManager.undo();
    EXPECT_EQ(spans(), (std::vector<Span>{{2, 6}}));
}

TEST_F(TrimViewModelShotDetection, DetectAllShotsMakesTheShotsTheSegmentsAsOneStep) {
    struct Case {
        std::filesystem::path file;
        double seconds;
        const char* status;
        size_t segments;
    };
    // Cuts at 2 and 4 s split six seconds into 0-2, 2-4 and 4-6. The black clip has no cut and
    // becomes one shot over its whole length, with the singular in the status.
    for (const auto& c : {Case{fixtures::cutClip({2, 4}, 6), 6, "Detected 3 shots", 3},
                          Case{fixtures::shots::allBlack(), 3, "Detected 1 shot", 1}}) {
        SCOPED_TRACE(c.status);
        open(c.file, c.seconds);
        setSegments({{0.5, 1}});
        // Both cases share one undo manager, so the step is counted from here and not from zero.
        const int stepsBefore = undoSteps();
        ASSERT_TRUE(finished(vm.detectAllShots()));
        EXPECT_EQ(vm.presentation.statusMessage(), c.status);
        EXPECT_FALSE(vm.scan.isDetectingAllShots());
        EXPECT_EQ(vm.scan.scanProgress(), 0.0);
        EXPECT_EQ(spans().size(), c.segments);
        // The last shot ends exactly at the file's duration, with no tolerance for a frame lost at
        // the end.
        EXPECT_EQ(spans().back().second, c.seconds);
        EXPECT_EQ(undoSteps(), stepsBefore + 1);
        EXPECT_EQ(vm.editing.undoManager.undoActionName(), "Detect All Shots");
        vm.editing.undoManager.undo();
        EXPECT_EQ(spans(), (std::vector<Span>{{0.5, 1}}));
    }
}

TEST_F(TrimViewModelShotDetection, EitherCommandRefusesWhileOneRuns) {
    gate = std::make_shared<Gate>();
    fakeDetectors(Span{3, 6}, {{0, 10}});
    const QFuture<void> current = vm.detectCurrentShot();
    EXPECT_TRUE(vm.scan.isDetectingShot());
    ASSERT_TRUE(gate->reached());
    // A refused command returns a future that is already finished, so callers need not tell a
    // refusal from a normal end.
    EXPECT_TRUE(vm.detectAllShots().isFinished());
    EXPECT_TRUE(vm.detectCurrentShot().isFinished());
    EXPECT_FALSE(vm.scan.isDetectingAllShots());
    gate->open();
    ASSERT_TRUE(finished(current));
    // One recorded playhead means that the refused second call never reached the detector.
    EXPECT_EQ(playheads.size(), 1u);

    playheads.clear();
    gate = std::make_shared<Gate>();
    fakeDetectors(Span{3, 6}, {{0, 10}});
    const QFuture<void> all = vm.detectAllShots();
    EXPECT_TRUE(vm.scan.isDetectingAllShots());
    ASSERT_TRUE(gate->reached());
    // Progress crosses from the worker to the view model through the event loop, so it is waited
    // for and not read at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return vm.scan.scanProgress() == 0.5; }, kScanTimeout));
    EXPECT_TRUE(vm.detectCurrentShot().isFinished());
    EXPECT_TRUE(vm.detectAllShots().isFinished());
    EXPECT_FALSE(vm.scan.isDetectingShot());
    gate->open();
    ASSERT_TRUE(finished(all));
    EXPECT_TRUE(playheads.empty());
    // The 3-6 shot added by the first half is gone: the full list replaces the segments and does
    // not merge with them.
    EXPECT_EQ(spans(), (std::vector<Span>{{0, 10}}));
}

TEST_F(TrimViewModelShotDetection, ACancelledDetectionLeavesTheSegmentsAlone) {
    setSegments({{1, 2}});
    gate = std::make_shared<Gate>();
    fakeDetectors(Span{3, 6}, {{0, 5}, {5, 10}});
    const QFuture<void> current = vm.detectCurrentShot();
    ASSERT_TRUE(gate->reached());
    // The gate stays shut here; the stop request alone has to end the detection.
    vm.cancelShotDetection();
    ASSERT_TRUE(finished(current));
    EXPECT_EQ(vm.presentation.statusMessage(), "Shot detection canceled");
    EXPECT_FALSE(vm.scan.isDetectingShot());

    // The detector may finish its list after the cancel: it is dropped.
    gate = std::make_shared<Gate>();
    fakeDetectors(Span{3, 6}, {{0, 5}, {5, 10}});
    const QFuture<void> all = vm.detectAllShots();
    ASSERT_TRUE(gate->reached());
    vm.cancelShotDetection();
    gate->open();
    ASSERT_TRUE(finished(all));
    EXPECT_EQ(vm.presentation.statusMessage(), "Detect all shots canceled");
    EXPECT_FALSE(vm.scan.isDetectingAllShots());
    EXPECT_EQ(vm.scan.scanProgress(), 0.0);

    // Neither cancelled command may touch the segments or leave an undo step behind.
    EXPECT_EQ(spans(), (std::vector<Span>{{1, 2}}));
    EXPECT_EQ(undoSteps(), 0);
}

// Covers a cancel that comes too late for the detector: it still returns 3-6, and the view model
// has to discard the range itself.
TEST_F(TrimViewModelShotDetection, ARangeFoundAfterTheCancelIsDropped) {
    gate = std::make_shared<Gate>();
    fakeDetectors(Span{3, 6});
    // This detector finishes its work even when stopped.
    auto detect = engines.detectShot;
    // The fake is copied to `detect` first, as a wrapper that called the member would call itself.
    // The empty stop token can never be stopped, so the wait ends only when the gate opens.
    engines.detectShot = [detect](const QString& p, const ShotBoundaryDetector::Configuration& c, double t,
                                  double d, std::stop_token) { return detect(p, c, t, d, {}); };
    // The services hold a copy made by fakeDetectors, so they are built again to include the
    // wrapper.
    vm.scanServices = std::make_shared<const ScanServices>(engines);
    const QFuture<void> current = vm.detectCurrentShot();
    ASSERT_TRUE(gate->reached());
    vm.cancelShotDetection();
    gate->open();
    ASSERT_TRUE(finished(current));
    EXPECT_EQ(vm.presentation.statusMessage(), "Shot detection canceled");
    EXPECT_TRUE(spans().empty());
}

TEST_F(TrimViewModelShotDetection, OutcomesAndTheirTexts) {
    struct Case {
        const char* name;
        std::optional<Span> shot;
        std::vector<Span> all;
        bool fails;
        const char* currentStatus;
        const char* allStatus;
        const char* currentAlert;
        const char* allAlert;
    };
    const std::vector<Case> cases = {
        {"none found", std::nullopt, {}, false, "No shot boundaries found", "No shot boundaries found", "", ""},
        {"detector error", Span{3, 6}, {}, true, nullptr, nullptr,
         "Shot detection failed: The video track could not be read.",
         "Detect all shots failed: The video track could not be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setSegments({{1, 2}});
        // The error case expects no status at all, so the text left by the case before it has to
        // go first.
        writable(vm.presentation.statusMessage).set(std::nullopt);
        writable(vm.presentation.showError).set(false);
        // One stored exception serves both detectors, since it can be rethrown more than once. A
        // null pointer makes them return their results.
        failure = c.fails ? std::make_exception_ptr(Error(ErrorKind::unreadable, "The video track could not be read."))
                          : nullptr;
        fakeDetectors(c.shot, c.all);

        ASSERT_TRUE(finished(vm.detectCurrentShot()));
        // A null entry in the table means that no status is expected; it is turned into an empty
        // optional, which differs from an empty string.
        EXPECT_EQ(vm.presentation.statusMessage(), c.currentStatus ? std::optional<QString>(c.currentStatus) : std::nullopt);
        EXPECT_EQ(vm.presentation.showError(), c.fails);
        if (c.fails) {
            EXPECT_EQ(vm.presentation.errorMessage(), c.currentAlert);
        }
        EXPECT_FALSE(vm.scan.isDetectingShot());

        // Lowered again so that the second command has to raise its own alert.
        writable(vm.presentation.showError).set(false);
        ASSERT_TRUE(finished(vm.detectAllShots()));
        EXPECT_EQ(vm.presentation.statusMessage(), c.allStatus ? std::optional<QString>(c.allStatus) : std::nullopt);
        EXPECT_EQ(vm.presentation.showError(), c.fails);
        if (c.fails) {
            EXPECT_EQ(vm.presentation.errorMessage(), c.allAlert);
        }
        EXPECT_FALSE(vm.scan.isDetectingAllShots());
        EXPECT_EQ(spans(), (std::vector<Span>{{1, 2}}));
    }
}

// The file is 10 s long and the playhead stands at 12 s, so the detector is asked at 10. The
// segment to replace is still looked up at 12, which lies in 11-13; a lookup at 10 would have left
// that segment beside 8-10.
TEST_F(TrimViewModelShotDetection, ThePlayheadIsClampedForTheDetectorButNotForTheMerge) {
    fakeDetectors(Span{8, 10});
    setSegments({{11, 13}});
    player->now = sec(12);
    ASSERT_TRUE(finished(vm.detectCurrentShot()));
    EXPECT_EQ(playheads, std::vector<double>{10});
    EXPECT_EQ(durations, std::vector<double>{10});
    EXPECT_EQ(spans(), (std::vector<Span>{{8, 10}}));

    // The lower bound: a playhead of -3 s reaches the detector as 0.
    player->now = sec(-3);
    ASSERT_TRUE(finished(vm.detectCurrentShot()));
    EXPECT_EQ(playheads.back(), 0);
}

TEST_F(TrimViewModelShotDetection, AnUnusableDurationOrNoPlayer) {
    fakeDetectors(Span{0, 1}, {{0, 1}});
    // With a zero duration the current-shot command reports that nothing was found without calling
    // the detector, while the all-shots command returns at once.
    writable(vm.source.duration).set(MediaTime::zero());
    ASSERT_TRUE(finished(vm.detectCurrentShot()));
    EXPECT_EQ(vm.presentation.statusMessage(), "No shot boundaries found");
    EXPECT_TRUE(playheads.empty());
    EXPECT_TRUE(vm.detectAllShots().isFinished());
    EXPECT_FALSE(vm.scan.isDetectingAllShots());

    // Detect All Shots needs only the file.
    writable(vm.source.duration).set(sec(10));
    // Without a player there is no playhead to detect around, so this command is refused.
    writable(vm.playback.player).set(nullptr);
    EXPECT_TRUE(vm.detectCurrentShot().isFinished());
    EXPECT_FALSE(vm.scan.isDetectingShot());
    ASSERT_TRUE(finished(vm.detectAllShots()));
    EXPECT_EQ(vm.presentation.statusMessage(), "Detected 1 shot");
}

TEST_F(TrimViewModelShotDetection, KeepsTheTraceOnlyWithTheCurveShown) {
    fakeDetectors(std::nullopt);
    player->now = sec(2);
    Preferences::shared().setValue(PreferenceKeys::UI::showDetectionCurve, true);
    ASSERT_TRUE(finished(vm.detectCurrentShot()));
    // The trace is posted to the view model separately from the result, so it gets its own wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.scan.lastDetectionTrace().has_value(); }, kScanTimeout));
    EXPECT_EQ(vm.scan.lastDetectionTrace()->windowStart, 2);

    Preferences::shared().setValue(PreferenceKeys::UI::showDetectionCurve, false);
    player->now = sec(5);
    // A trace is posted before the detection's end, so it would be here by now.
    ASSERT_TRUE(finished(vm.detectCurrentShot()));
    // A trace from the second run would read 5; the first run's trace is kept, not cleared.
    EXPECT_EQ(vm.scan.lastDetectionTrace()->windowStart, 2);
    // This fixture has no TearDown of its own, so the preference is dropped here.
    Preferences::shared().removeAll();
}

TEST_F(TrimViewModelShotDetection, TeardownClearsTheBusyFlags) {
    gate = std::make_shared<Gate>();
    fakeDetectors(std::nullopt, {});
    const QFuture<void> all = vm.detectAllShots();
    ASSERT_TRUE(gate->reached());
    // The flags fall during the call, while the worker is still held. The gate is never opened, so
    // the stop from teardown is what lets the future finish.
    vm.teardown();
    EXPECT_FALSE(vm.scan.isDetectingAllShots());
    EXPECT_FALSE(vm.scan.isDetectingShot());
    ASSERT_TRUE(finished(all));
    // The late end of the detection must not write a message into a view model that was torn down.
    EXPECT_EQ(vm.presentation.statusMessage(), std::nullopt);
}
