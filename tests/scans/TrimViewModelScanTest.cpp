/*
 * Covers the life of a scan in the view model: start, refusal, progress, cancel, failure and the
 * texts at the end. Most tests use fake engines in place of the reference capture, the frame scan
 * and the shot detection, and steer them through the fixture's candidates, shots and hooks. A scan
 * captures a reference, hands candidates to the pipeline, gets a shot for them and posts segments
 * back through the event loop. Services are copied on install, so changed engines have to be
 * installed before the next start. The last two tests also use real engines, for opening a file
 * and for scanning one.
 */
#include "scans/ScanTestSupport.h"
#include "scans/TrimViewModelScanTypes.h"

#include "fixtures/Fixtures.h"
#include "fixtures/SpeechFixtures.h"
#include "platform/system/Preferences.h"

#include <QSignalSpy>
#include <QThreadPool>
#include <atomic>

using namespace tessaly;
using namespace tessaly::testing;
using Kind = TrimViewModel::ScanKind;

namespace {

// The print has no data, which is enough here because the fake scan never compares it.
ReferenceFrameScanner::CapturedReference referenceAt(const MediaTime& time) {
    return {time, FeaturePrint(FeaturePrint::kCurrentVersion, {})};
}

// A 10 s file open at 2.5 s, with fake engines: the reference is the frame
// at the asked time, the scan hands `candidates` to the pipeline, and each
// candidate's shot is the one of `shots` around it.
class TrimViewModelScan : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        Preferences::shared().removeAll();
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile("/movie.mp4"));
        player->now = sec(2.5);
        // A clock that stands still: end texts carry no elapsed time.
        vm.scanClock = [] { return QDateTime::fromMSecsSinceEpoch(0); };
        engines.captureReference = [this](const QString&, const MediaTime& time,
                                           const ReferenceFrameScanner::Configuration&, std::stop_token) {
            ++captures;
            // Normally the asked time comes back; `capturedTime` stands for a capture that lands
            // on a neighbouring frame.
            return referenceAt(capturedTime.value_or(time));
        };
        engines.scanSimilarFrames = [this](const QString&, double, const ReferenceFrameScanner::CapturedReference&,
                                           const ReferenceFrameScanner::Configuration&, int,
                                           const ReferenceFrameScanner::ProgressHandler& progress,
                                           const PipelineCallbacks& callbacks, std::stop_token stop) {
            // This hook runs before a candidate is delivered, the other one after all of them but
            // before the scan's summary is returned. A gate in either one holds the scan at that
            // point.
            if (beforeScan) beforeScan(stop);
            progress({10, 10, 40, int(candidates.size()), 0});
            auto summary = runCandidates(candidates, callbacks, stop);
            if (afterScan) afterScan(stop);
            return summary;
        };
        engines.detectShot = [this](const QString&, const ShotBoundaryDetector::Configuration&, double playhead,
                                    double, std::stop_token) -> std::optional<TimeRange> {
            // The end is exclusive, so a playhead at 3 belongs to 3-6 and not to 0-3. Outside the
            // list no shot is found.
            for (const auto& [from, to] : shots)
                if (from <= playhead && playhead < to) return TimeRange::fromStartEnd(sec(from), sec(to));
            return std::nullopt;
        };
        // An untouched copy, from which a test that replaces engines case by case can start again.
        standard = engines;
        install();
    }

public:
    // Public, like the members below, because the failure table's functions take the fixture by
    // reference, and C++ does not let a test's derived class reach protected members that way.
    void install() { vm.scanServices = std::make_shared<const ScanServices>(engines); }

    ScanServices engines;
    ScanServices standard;
    std::optional<MediaTime> capturedTime;
    int captures = 0;
    std::vector<Candidate> candidates;
    // The shots join without gaps over the 10 s file, so a candidate inside it always gets one.
    std::vector<Span> shots{{0, 3}, {3, 6}, {6, 10}};
    std::function<void(std::stop_token)> beforeScan;
    std::function<void(std::stop_token)> afterScan;
};

}  // namespace

TEST_F(TrimViewModelScan, FindsSegmentsAndReportsTheEnd) {
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    vm.scanClock = [&] { return start; };
    capturedTime = sec(2.4);
    candidates = {candidateAt(1), candidateAt(7)};
    // Recorded from before the start, since the texts in between are overwritten by the time the
    // scan has finished.
    auto statuses = recordValues(vm.presentation.statusMessage);
    auto summaries = recordValues(vm.scan.scanSummary);

    const QFuture<void> scan = vm.startScan(Kind::similarShot);
    EXPECT_EQ(vm.scan.activeScanKind(), Kind::similarShot);
    EXPECT_EQ(vm.scan.lastScanKind(), Kind::similarShot);
    // No frame has been captured yet, so the summary shows the playhead's time.
    EXPECT_EQ(vm.scan.scanSummary(), "Ref 00:00:02.500 · 0% · 0 segments");
    // The start time was taken above, so moving the clock now makes the scan last 65.4 s, shown as
    // 1 min 5 sec.
    vm.scanClock = [&] { return start.addMSecs(65'400); };
    ASSERT_TRUE(finished(scan));

    EXPECT_EQ(captures, 1);
    EXPECT_EQ(spans(), (std::vector<Span>{{0, 3}, {6, 10}}));
    // Segments found by a scan are not put on the undo stack.
    EXPECT_EQ(undoSteps(), 0);
    EXPECT_EQ(vm.scan.activeScanKind(), std::nullopt);
    EXPECT_EQ(vm.scan.lastScanKind(), Kind::similarShot);
    EXPECT_EQ(vm.scan.scanProgress(), 1.0);
    EXPECT_EQ(vm.scan.recognitionPhaseProgress(), std::nullopt);
    EXPECT_EQ(vm.scan.scanDetectedSegmentCount(), 2);
    // The candidate counters and the start date belong to a running scan and are cleared at its
    // end, while the segment count stays for the summary.
    EXPECT_EQ(vm.scan.scanTotalCandidateCount(), 0);
    EXPECT_EQ(vm.scan.scanProcessedCandidateCount(), 0);
    EXPECT_EQ(vm.scan.scanProcessStartDate(), std::nullopt);
    // The captured frame's time from the recognition phase on.
    EXPECT_EQ(vm.scan.scanReferenceTime(), sec(2.4));
    EXPECT_EQ(vm.scan.scanSummary(), "Ref 00:00:02.400 · 2 segments");
    EXPECT_EQ(vm.presentation.statusMessage(), "Added 2 visually similar shots · took 1 min 5 sec");
    EXPECT_EQ(statuses->front(), "Scanning similar shots…");
    // With two candidates, the first one done gives 50% and one segment. The summary has to pass
    // through this state, but others may come before and after it.
    EXPECT_TRUE(std::count(summaries->begin(), summaries->end(), "Ref 00:00:02.400 · 50% · 1 segments"));
}

TEST_F(TrimViewModelScan, EndTextsCountWhatWasFound) {
    struct Case {
        std::vector<Candidate> found;
        const char* status;
    };
    for (const auto& c : {Case{{candidateAt(1)}, "Added 1 visually similar shot"},
                          Case{{candidateAt(1), candidateAt(4), candidateAt(8)}, "Added 3 visually similar shots"},
                          Case{{}, "No shots found"}}) {
        // Emptied because the cases find shots at the same places, and segments left over would
        // take in the new ones.
        setSegments({});
        candidates = c.found;
        ASSERT_TRUE(finished(vm.startScan(Kind::similarShot)));
        EXPECT_EQ(vm.presentation.statusMessage(), c.status);
    }
}

TEST_F(TrimViewModelScan, AReferenceImageShowsThePlayheadAsRef) {
    candidates = {candidateAt(7)};
    // The supplied reference comes from an image and has no time in the file, hence the invalid
    // time; the summary falls back to the playhead.
    ASSERT_TRUE(finished(vm.startScan(Kind::similarShot, {.visualReference = referenceAt(MediaTime::invalid())})));
    EXPECT_EQ(captures, 0);
    EXPECT_EQ(vm.scan.scanSummary(), "Ref 00:00:02.500 · 1 segments");
}

// The user's 2-5 and the found shot 3-6 overlap and join into 2-6, so no part of the user's
// segment is lost.
TEST_F(TrimViewModelScan, AScanKeepsTheUsersSegmentAroundAMatch) {
    setSegments({{2, 5}});
    candidates = {candidateAt(4)};  // its shot is 3-6
    ASSERT_TRUE(finished(vm.startScan(Kind::similarShot)));
    EXPECT_EQ(spans(), (std::vector<Span>{{2, 6}}));
}

TEST_F(TrimViewModelScan, RefusesASecondStartAndStartsWithNothingToRun) {
    Gate gate;
    beforeScan = [&](std::stop_token stop) { gate.wait(stop); };
    const QFuture<void> first = vm.startScan(Kind::similarShot);
    ASSERT_TRUE(gate.reached());
    const QUuid id = vm.scan.scanID();
    // Compared after the refused starts, to show that they did not reset the summary of the
    // running scan.
    const auto summary = vm.scan.scanSummary();

    for (Kind kind : {Kind::similarShot, Kind::similarFace, Kind::object, Kind::speech}) {
        // The payload has both a query and a class, so a missing input cannot be the reason for
        // the refusal.
        const QFuture<void> second = vm.startScan(kind, {.speechQuery = "hello", .targetClassIndex = 3});
        EXPECT_TRUE(second.isFinished());
        EXPECT_EQ(vm.scan.scanID(), id);
        EXPECT_EQ(vm.scan.activeScanKind(), Kind::similarShot);
        EXPECT_EQ(vm.scan.lastScanKind(), Kind::similarShot);
        EXPECT_EQ(vm.scan.scanSummary(), summary);
    }
    gate.open();
    // The hook refers to the gate on this stack, so the worker has to be done with it before the
    // test returns.
    ASSERT_TRUE(finished(first));

    // An object scan needs a class and a speech scan a query, and silence
    // and black frames are started by their removal commands: each is
    // refused before anything changes.
    const QUuid idle = vm.scan.scanID();
    const std::pair<Kind, TrimViewModel::ScanPayload> refused[] = {
        {Kind::object, {.speechQuery = "hello"}},
        {Kind::speech, {.targetClassIndex = 3}},
        {Kind::silence, {.speechQuery = "hello", .targetClassIndex = 3}},
        {Kind::blackFrames, {.speechQuery = "hello", .targetClassIndex = 3}},
    };
    // The payloads lack exactly what their kind needs, or carry everything for the two kinds that
    // cannot be started here. An unchanged ID shows that no scan was begun.
    for (const auto& [kind, payload] : refused) {
        EXPECT_TRUE(vm.startScan(kind, payload).isFinished());
        EXPECT_EQ(vm.scan.activeScanKind(), std::nullopt);
        EXPECT_EQ(vm.scan.lastScanKind(), Kind::similarShot);
        EXPECT_EQ(vm.scan.scanID(), idle);
    }
}

TEST_F(TrimViewModelScan, DoesNothingWithoutAFileOrAPlayer) {
    writable(vm.source.sourceURL).set(std::nullopt);
    EXPECT_TRUE(vm.startScan(Kind::similarShot).isFinished());
    writable(vm.source.sourceURL).set(QUrl::fromLocalFile("/movie.mp4"));
    writable(vm.playback.player).set(nullptr);
    // Taken after the start without a file and before the one without a player, so the comparison
    // below covers the second refusal.
    const QUuid id = vm.scan.scanID();
    EXPECT_TRUE(vm.startScan(Kind::similarShot).isFinished());
    EXPECT_EQ(vm.scan.scanID(), id);
    EXPECT_EQ(vm.scan.activeScanKind(), std::nullopt);
    EXPECT_EQ(vm.scan.scanSummary(), std::nullopt);
    EXPECT_EQ(captures, 0);
}

TEST_F(TrimViewModelScan, CancelIgnoresWhatTheScanStillDelivers) {
    Gate gate;
    candidates = {candidateAt(1)};
    // The default file is shorter than 12.5 s, so the duration is raised along with the playhead.
    player->now = sec(12.5);
    writable(vm.source.duration).set(sec(20));
    beforeScan = [&](std::stop_token stop) { gate.wait(stop); };
    const QFuture<void> scan = vm.startScan(Kind::similarShot);
    ASSERT_TRUE(gate.reached());

    vm.cancelScan();
    // The status and summary change within the call; they do not wait for the worker to stop.
    EXPECT_EQ(vm.presentation.statusMessage(), "Scan canceled");
    EXPECT_EQ(vm.scan.scanSummary(), "Ref 00:00:12.500 · canceled");
    ASSERT_TRUE(finished(scan));
    // The worker went on to deliver a segment and its end: both dropped.
    EXPECT_TRUE(spans().empty());
    // Read again after the worker's end, which would have replaced both texts had it been
    // accepted.
    EXPECT_EQ(vm.scan.scanSummary(), "Ref 00:00:12.500 · canceled");
    EXPECT_EQ(vm.presentation.statusMessage(), "Scan canceled");
    EXPECT_EQ(vm.scan.activeScanKind(), std::nullopt);
}

TEST_F(TrimViewModelScan, AFileLoadedDuringTheScanReceivesNothingOfIt) {
    Gate gate;
    candidates = {candidateAt(1)};
    // Holds the scan after its segment was delivered but before its end, so the reset falls
    // between the two.
    afterScan = [&](std::stop_token stop) { gate.wait(stop); };
    const QFuture<void> scan = vm.startScan(Kind::similarShot);
    ASSERT_TRUE(gate.reached());
    // The segment is posted to the view model's thread, so it may arrive later than the gate is
    // reached.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !spans().empty(); }, kScanTimeout));

    // Stands for loading another file: the state is reset, and the segment set next plays the part
    // of the new file's own.
    vm.resetScanState(true);
    setSegments({{4, 5}});
    ASSERT_TRUE(finished(scan));
    // Gives events that the old scan had already posted a chance to run, so that a late delivery
    // would show in the checks below.
    QTest::qWait(0);
    EXPECT_EQ(spans(), (std::vector<Span>{{4, 5}}));
    EXPECT_EQ(vm.scan.scanSummary(), std::nullopt);
    EXPECT_EQ(vm.scan.activeScanKind(), std::nullopt);
    // The old scan's end text would have replaced this status if it had got through.
    EXPECT_EQ(vm.presentation.statusMessage(), "Detecting shots…");
}

// Here the engine throws the cancellation and cancelScan is never called. The summary says
// canceled, but the status keeps the starting text and no alert is raised.
TEST_F(TrimViewModelScan, AScanStoppedFromWithinEndsCanceledWithoutAStatus) {
    engines.scanSimilarFrames = [](auto&&...) -> ReferenceFrameScanner::Summary { throw CancelledError(); };
    install();
    ASSERT_TRUE(finished(vm.startScan(Kind::similarShot)));
    EXPECT_EQ(vm.scan.scanSummary(), "Ref 00:00:02.500 · canceled");
    EXPECT_EQ(vm.presentation.statusMessage(), "Scanning similar shots…");
    EXPECT_EQ(vm.scan.activeScanKind(), std::nullopt);
    EXPECT_FALSE(vm.presentation.showError());
}

// Fails the scan in three places: before anything is found, after a segment was added, and between
// two candidates. Segments found before the failure stay.
TEST_F(TrimViewModelScan, AFailureShowsTheAlertAndKeepsWhatWasFound) {
    struct Case {
        const char* name;
        std::function<void(TrimViewModelScan&)> arrange;
        const char* alert;
        const char* summary;
        std::vector<Span> segments;
    };
    const std::vector<Case> cases = {
        {"reference capture",
         [](TrimViewModelScan& t) {
             t.engines.captureReference = [](auto&&...) -> ReferenceFrameScanner::CapturedReference {
                 throw ReferenceFrameScanner::ScannerError(
                     ReferenceFrameScanner::ScannerError::Kind::failedToCaptureReferenceFrame);
             };
         },
         "Scan failed: Failed to capture the reference frame.", "Ref 00:00:02.500 · failed", {}},
        {"scanner after a segment",
         [](TrimViewModelScan& t) {
             t.candidates = {candidateAt(1)};
             // Thrown after the candidates were delivered, so the shot 0-3 is already on its way
             // and has to survive the failure.
             t.afterScan = [](std::stop_token) { throw Error(ErrorKind::unreadable, "The file is damaged."); };
         },
         "Scan failed: The file is damaged.", "Ref 00:00:02.500 · failed", {{0, 3}}},
        {"segment maker",
         [](TrimViewModelScan& t) {
             t.candidates = {candidateAt(1), candidateAt(7)};
             t.engines.detectShot = [](const QString&, const ShotBoundaryDetector::Configuration&, double playhead,
                                       double, std::stop_token) -> std::optional<TimeRange> {
                 // The candidate at 1 s gets its shot, the one at 7 s fails. The error comes from
                 // the pipeline here, not from the frame scan.
                 if (playhead > 5) throw Error(ErrorKind::failed, "Could not read the video track.");
                 return TimeRange::fromStartEnd(sec(0), sec(3));
             };
         },
         "Scan failed: Could not read the video track.", "Ref 00:00:02.500 · failed", {{0, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the case before replaced; the candidates and the hook are not part of the
        // engines and are reset on their own.
        engines = standard;
        candidates.clear();
        afterScan = nullptr;
        c.arrange(*this);
        // Needed after both the reset and the case's own changes, since the view model still holds
        // the services of the last install.
        install();
        setSegments({});
        writable(vm.presentation.showError).set(false);
        ASSERT_TRUE(finished(vm.startScan(Kind::similarShot)));
        EXPECT_TRUE(vm.presentation.showError());
        EXPECT_EQ(vm.presentation.errorMessage(), c.alert);
        EXPECT_EQ(vm.scan.scanSummary(), c.summary);
        EXPECT_EQ(spans(), c.segments);
        EXPECT_EQ(vm.scan.activeScanKind(), std::nullopt);
    }
}

TEST_F(TrimViewModelScan, AZeroDurationEndsWithNoShotsAfterTheScanningStatus) {
    writable(vm.source.duration).set(MediaTime::zero());
    candidates = {candidateAt(1)};
    auto statuses = recordValues(vm.presentation.statusMessage);
    ASSERT_TRUE(finished(vm.startScan(Kind::similarShot)));
    // The exact list shows that no shot detection status comes between the start and the end,
    // although a candidate was prepared.
    EXPECT_EQ(*statuses, (std::vector<std::optional<QString>>{"Scanning similar shots…", "No shots found"}));
    EXPECT_TRUE(spans().empty());
    EXPECT_EQ(vm.scan.scanSummary(), "Ref 00:00:02.500 · 0 segments");
}

// Calls the end handlers directly, without a scan or fixture. An invalid or indefinite time leaves
// out the "Ref" part and gives a plain sentence instead.
TEST(TrimViewModelScanEnds, SummaryTextsWithAndWithoutAUsableTime) {
    TrimViewModel vm;
    vm.scanDidCancel(MediaTime::invalid());
    EXPECT_EQ(vm.scan.scanSummary(), "Scan canceled");
    vm.scanDidCancel(MediaTime::indefinite());
    EXPECT_EQ(vm.scan.scanSummary(), "Scan canceled");
    // The handler writes the summary but no status.
    EXPECT_EQ(vm.presentation.statusMessage(), std::nullopt);
    vm.scanDidFail("Oops.", MediaTime::invalid());
    EXPECT_EQ(vm.scan.scanSummary(), "Scan failed");
    EXPECT_EQ(vm.presentation.errorMessage(), "Scan failed: Oops.");
    // 3723.25 s is 3600 + 120 + 3.25, which checks hours, minutes and milliseconds in one value.
    vm.scanDidFail("Oops.", MediaTime::fromSeconds(3723.25, 600));
    EXPECT_EQ(vm.scan.scanSummary(), "Ref 01:02:03.250 · failed");

    writable(vm.scan.scanDetectedSegmentCount).set(1);
    // 0.125 is 12.5%, which the summary rounds up to 13%.
    writable(vm.scan.scanProgress).set(0.125);
    vm.refreshScanSummary(MediaTime::fromSeconds(2, 600));
    EXPECT_EQ(vm.scan.scanSummary(), "Ref 00:00:02.000 · 13% · 1 segments");
}

// A 2-core machine's global pool has two threads. Two scans that each hold
// a thread for their whole run must still leave a file free to open.
TEST_F(TrimViewModelScan, AFileOpensWhileTwoLongJobsRun) {
    struct TwoThreads {
        // Read before the constructor's body changes the limit. The destructor puts it back even
        // when a failed assertion leaves the test early, so later tests keep their pool size.
        const int before = QThreadPool::globalInstance()->maxThreadCount();
        TwoThreads() { QThreadPool::globalInstance()->setMaxThreadCount(2); }
        ~TwoThreads() { QThreadPool::globalInstance()->setMaxThreadCount(before); }
    } twoThreads;
    // Atomic because the hook runs on two workers at once while the test's thread reads the count.
    std::atomic<int> waiting = 0;
    Gate gate;
    beforeScan = [&](std::stop_token stop) {
        ++waiting;
        gate.wait(stop);
    };
    TrimViewModel second;
    writable(second.playback.player).set(std::make_shared<FakePlayer>());
    writable(second.source.duration).set(sec(10));
    writable(second.source.sourceURL).set(QUrl::fromLocalFile("/other.mp4"));
    // The shared services carry the same hook, so both scans stop at the one gate.
    second.scanServices = vm.scanServices;
    const QFuture<void> first = vm.startScan(Kind::similarShot);
    const QFuture<void> other = second.startScan(Kind::similarShot);
    // Both scans have to hold their threads before the file is opened, or the load could slip in
    // ahead of them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting == 2; }, kScanTimeout));

    TrimViewModel opening;
    const QFuture<void> load =
        opening.loadVideo(QUrl::fromLocalFile(QString::fromStdString(fixtures::frameCodedClip({.seconds = 3}).string())));
    // Loading and the first frame involve real decoding, so the limit is a generous 30 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return load.isFinished(); }, 30000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return opening.playback.player() && !opening.playback.player()->latestFrame().isNull(); }, 30000));
    EXPECT_EQ(opening.source.keyframeTimes().size(), 3u);

    // Opened only after the file is ready, so the load cannot have used a thread that a finished
    // scan gave back.
    gate.open();
    ASSERT_TRUE(finished(first) && finished(other));
}

// A file of one shot with the real engines and shot-bounded segments: the
// scan finds the reference frame again, the shot search finds no cut around
// it, and the match still adds a segment, the fixed clip around it.
class TrimViewModelSingleShotScan : public ViewModelTest {};

TEST_F(TrimViewModelSingleShotScan, AVisualMatchAddsASegment) {
    const auto movie = fixtures::talkingHeadMovie();
    if (movie.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    Preferences::shared().removeAll();
    writable(vm.source.sourceURL).set(QUrl::fromLocalFile(QString::fromStdString(movie.string())));
    writable(vm.source.duration).set(sec(5));
    TrimSelection selection;
    selection.videoDuration = sec(5);
    writable(vm.editing.selection).set(selection);
    player->now = sec(2.5);
    ASSERT_TRUE(finished(vm.startScan(Kind::similarShot)));
    ASSERT_FALSE(spans().empty()) << vm.presentation.statusMessage().value_or("").toStdString();
    const auto [in, out] = spans().front();
    // The clip is longer than 2 s but cannot exceed the 5 s file. A segment of a few frames around
    // the match would fail the lower bound.
    EXPECT_GT(out - in, 2.0);
    EXPECT_LE(out - in, 5.0);
    EXPECT_TRUE(vm.presentation.statusMessage().value_or("").startsWith("Added 1 visually similar shot"));
}
