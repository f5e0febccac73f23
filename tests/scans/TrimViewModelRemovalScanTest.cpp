/*
 * Runs the commands that drop silence or black sections and keep the rest as segments. Most tests
 * replace both scanners with one fake, steered by the fixture's fields: it reports progress, may
 * wait at a gate, and then returns fixed ranges. The fields have to be set before the command
 * starts, and a held gate lets a test look at, cancel or disturb a scan halfway. The results are
 * read from the segments, the undo history, the status and the summary. Two tests use the real
 * scanners on generated media instead.
 */
#include "scans/ScanTestSupport.h"

#include "fixtures/AudioScanFixtures.h"
#include "platform/system/Preferences.h"
#include "support/MediaTimes.h"

using namespace tessaly;
using namespace tessaly::testing;
using Kind = TrimViewModel::ScanKind;
using Ranges = SilenceScanner::RemovalRanges;

namespace {

// A 10 s file with two segments and fake scanners that report `fractions`,
// wait at `gate` when asked to, and return `result`.
class TrimViewModelRemovalScan : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        Preferences::shared().removeAll();
        // The fakes ignore the path, so no such file has to exist. It only has to be set, since
        // without a source the command does not start.
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile("/movie.mp4"));
        // These two segments are the starting point that later tests compare with to show that
        // nothing was replaced.
        setSegments({{1, 2}, {4, 5}});
        // The clock stands still, so two readings of it never differ.
        vm.scanClock = [] { return QDateTime::fromMSecsSinceEpoch(0); };
        // Captures the fixture, not its values, so each scan uses what the fields hold while it
        // runs. Progress is reported before the gate, which lets a test see a fraction while the
        // scan is held.
        auto fake = [this](const std::function<void(double)>& progress, std::stop_token stop) {
            for (double f : fractions) progress(f);
            // With `waits` off the gate is never touched. A false return means that a stop was
            // requested; it is noted before the throw so the cancel test can tell that the request
            // reached the scanner.
            if (waits && !gate->wait(stop)) {
                stopSeen = true;
                throw CancelledError();
            }
            return result;
        };
        engines.scanSilence = [fake](const QString&, const MediaTime&, const SilenceScanner::Configuration&,
                                     const std::function<void(double)>& progress,
                                     std::stop_token stop) { return fake(progress, stop); };
        engines.scanBlackFrames = [fake](const QString&, const MediaTime&, const BlackFrameScanner::Configuration&,
                                         const std::function<void(double)>& progress,
                                         std::stop_token stop) { return fake(progress, stop); };
        // Takes a copy of `engines`, so changing that field later would not reach the view model.
        // The lambdas inside still read the fixture's other fields live.
        vm.scanServices = std::make_shared<const ScanServices>(engines);
    }

    // The real scanners on a fixture of the given length.
    void useRealScanners(const std::filesystem::path& file, double seconds) {
        // Replaces the fakes for the rest of the test, so `result`, `fractions` and `gate` no
        // longer have any effect.
        vm.scanServices = std::make_shared<const ScanServices>(ScanServices::standard());
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        writable(vm.source.duration).set(sec(seconds));
    }

    ScanServices engines;
    Ranges result;
    std::vector<double> fractions;
    bool waits = false;
    // Atomic because the scanner may run on another thread than the test that reads it.
    std::atomic<bool> stopSeen = false;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

}  // namespace

// Holding the gate keeps the scan at its start, so the opening summary and status can be read
// without a race. Afterwards the three kept ranges are the new segments, while the two removed
// ones show up only as a count in the status. A single undo brings back both old segments.
TEST_F(TrimViewModelRemovalScan, ReplacesTheSegmentsAsOneUndoStep) {
    result = {{secRange(0, 1), secRange(2, 5), secRange(6, 10)}, {secRange(1, 2), secRange(5, 6)}};
    waits = true;
    const QFuture<void> run = vm.removeSilence();
    EXPECT_EQ(vm.scan.activeScanKind(), Kind::silence);
    EXPECT_EQ(vm.scan.lastScanKind(), Kind::silence);
    EXPECT_EQ(vm.scan.scanSummary(), "Audio · 0% · 0 segments");
    EXPECT_EQ(vm.presentation.statusMessage(), "Scanning audio for silence…");
    ASSERT_TRUE(gate->reached());
    gate->open();
    ASSERT_TRUE(finished(run));

    EXPECT_EQ(spans(), (std::vector<Span>{{0, 1}, {2, 5}, {6, 10}}));
    EXPECT_EQ(vm.presentation.statusMessage(), "Selected 3 audible segments; removed 2 silence gaps");
    EXPECT_EQ(vm.scan.scanSummary(), "Audio · 3 segments");
    EXPECT_EQ(vm.scan.scanDetectedSegmentCount(), 3);
    EXPECT_EQ(vm.scan.scanProgress(), 1.0);
    EXPECT_FALSE(vm.scan.activeScanKind());
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(vm.editing.undoManager.undoActionName(), "Replace Segments");
    vm.editing.undoManager.undo();
    EXPECT_EQ(spans(), (std::vector<Span>{{1, 2}, {4, 5}}));
}

TEST_F(TrimViewModelRemovalScan, StatusTellsWhatWasKeptAndRemoved) {
    struct Case {
        Kind kind;
        Ranges ranges;
        QString status;
        QString summary;
    };
    // Each `Ranges` lists what is kept first and what is removed second. The status switches
    // between singular and plural, while the summary says "segments" even for one.
    const std::vector<Case> cases = {
        {Kind::silence, {{}, {secRange(0, 10)}}, "No audible sections found; selection unchanged", "Audio · 0 segments"},
        {Kind::silence, {{secRange(0, 10)}, {}}, "No silence gaps found; selected the full video", "Audio · 1 segments"},
        {Kind::silence, {{secRange(0, 4)}, {secRange(4, 10)}}, "Selected 1 audible segment; removed 1 silence gap",
         "Audio · 1 segments"},
        {Kind::blackFrames, {}, "No visible sections found; selection unchanged", "Black screens · 0 segments"},
        {Kind::blackFrames, {{secRange(0, 10)}, {}}, "No black sections found; selected the full video",
         "Black screens · 1 segments"},
        {Kind::blackFrames, {{secRange(0, 5), secRange(6, 10)}, {secRange(5, 6)}},
         "Selected 2 visible segments; removed 1 black section", "Black screens · 2 segments"},
    };
    for (const Case& c : cases) {
        setSegments({{1, 2}, {4, 5}});
        // Comes after `setSegments`, so whatever that call may have recorded is gone and the undo
        // count starts at zero for each row.
        vm.editing.undoManager.removeAllActions();
        result = c.ranges;
        ASSERT_TRUE(finished(c.kind == Kind::silence ? vm.removeSilence() : vm.removeBlackScreens()));
        EXPECT_EQ(vm.presentation.statusMessage(), c.status);
        EXPECT_EQ(vm.scan.scanSummary(), c.summary) << c.status.toStdString();
        // Nothing to keep leaves the segments and the history alone.
        EXPECT_EQ(undoSteps(), c.ranges.kept.empty() ? 0 : 1) << c.status.toStdString();
        if (c.ranges.kept.empty()) {
            EXPECT_EQ(spans(), (std::vector<Span>{{1, 2}, {4, 5}}));
        }
    }
}

// The summary rounds halves up: 0.125 is 12.5% and shows as 13%, 0.005 shows as 1% and 0.004 as
// 0%. The progress values themselves keep the exact fraction.
TEST_F(TrimViewModelRemovalScan, ProgressShowsRoundedPercent) {
    const std::vector<std::pair<double, QString>> cases = {
        {0.125, "Audio · 13%"}, {0.005, "Audio · 1%"}, {0.004, "Audio · 0%"}};
    for (const auto& [fraction, summary] : cases) {
        fractions = {fraction};
        waits = true;
        // The gate of the previous pass has been opened, so a new one is needed to hold this scan.
        gate = std::make_shared<Gate>();
        const QFuture<void> run = vm.removeSilence();
        // Progress may arrive after the command has returned, so the summary is polled. The closed
        // gate keeps it from being replaced by the final one in the meantime.
        EXPECT_TRUE(QTest::qWaitFor([&] { return vm.scan.scanSummary() == summary; }, kScanTimeout))
            << summary.toStdString() << " got " << vm.scan.scanSummary().value_or("").toStdString();
        EXPECT_EQ(vm.scan.scanProgress(), fraction);
        EXPECT_EQ(vm.scan.recognitionPhaseProgress(), fraction);
        gate->open();
        ASSERT_TRUE(finished(run));
    }
}

// Each file lacks what its scanner needs or cannot be decoded. The segments are not set again
// between rows, so the last check also covers the rows before it.
TEST_F(TrimViewModelRemovalScan, ScannerErrorsEndInTheAlert) {
    struct Case {
        Kind kind;
        std::filesystem::path file;
        double seconds;
        std::string alert;  // its start
    };
    const std::vector<Case> cases = {
        {Kind::silence, fixtures::movieWithoutAudio(), 2, "Scan failed: The video does not contain an audio track."},
        {Kind::blackFrames, fixtures::continuousTone(), 3, "Scan failed: The file does not contain a video track."},
        {Kind::silence, fixtures::undecodableAudio(), 3, "Scan failed: Audio analysis failed: "},
    };
    for (const Case& c : cases) {
        useRealScanners(c.file, c.seconds);
        writable(vm.presentation.errorMessage).set(std::nullopt);
        writable(vm.presentation.showError).set(false);
        ASSERT_TRUE(finished(c.kind == Kind::silence ? vm.removeSilence() : vm.removeBlackScreens()));
        const std::string alert = vm.presentation.errorMessage().value_or("").toStdString();
        // `rfind` from position 0 finds only a match at the very start, so this tests a prefix.
        // The next check matters for the undecodable file, where some detail must follow the fixed
        // text.
        EXPECT_EQ(alert.rfind(c.alert, 0), 0u) << alert;
        EXPECT_GT(alert.size(), std::string("Scan failed: Audio analysis failed: ").size()) << alert;
        EXPECT_TRUE(vm.presentation.showError());
        EXPECT_EQ(vm.scan.scanSummary(), "Scan failed");
        EXPECT_FALSE(vm.scan.activeScanKind());
        EXPECT_EQ(spans(), (std::vector<Span>{{1, 2}, {4, 5}}));
    }
}

// The one removed gap runs from 10.08 s to 10.92 s, so the first segment ends where it starts and
// the second begins where it ends.
TEST_F(TrimViewModelRemovalScan, RealScanReplacesTheSegments) {
    useRealScanners(fixtures::toneWithSilences(), 14);
    ASSERT_TRUE(finished(vm.removeSilence()));
    EXPECT_EQ(vm.presentation.statusMessage(), "Selected 2 audible segments; removed 1 silence gap");
    ASSERT_EQ(vm.editing.selection().segments.size(), 2u);
    EXPECT_EQ(vm.editing.selection().segments[0].outPoint, sec(10.08));
    EXPECT_EQ(vm.editing.selection().segments[1].inPoint, sec(10.92));
}

// The gate is never opened, so only the stop request can end the wait. The recorder is attached
// once the scan is held, which leaves out the starting status and makes the cancel message the
// only one expected.
TEST_F(TrimViewModelRemovalScan, CancelStopsTheScannerAndKeepsTheSegments) {
    result = {{secRange(0, 5)}, {secRange(5, 10)}};
    waits = true;
    const QFuture<void> run = vm.removeBlackScreens();
    ASSERT_TRUE(gate->reached());
    auto statuses = recordValues(vm.presentation.statusMessage);
    vm.cancelScan();
    ASSERT_TRUE(finished(run));
    EXPECT_TRUE(stopSeen);
    EXPECT_EQ(vm.scan.scanSummary(), "Scan canceled");
    EXPECT_EQ(*statuses, (std::vector<std::optional<QString>>{QString("Scan canceled")}));
    EXPECT_EQ(spans(), (std::vector<Span>{{1, 2}, {4, 5}}));
    EXPECT_EQ(undoSteps(), 0);
    // The next command may start at once.
    waits = false;
    // `result` is unchanged and the gate is no longer used, so this run goes through and keeps 0
    // to 5 s.
    ASSERT_TRUE(finished(vm.removeBlackScreens()));
    EXPECT_EQ(spans(), (std::vector<Span>{{0, 5}}));
}

// The reset happens while the scanner is held, and the scanner then still returns a full result.
// That result must not touch the new segments or the summary.
TEST_F(TrimViewModelRemovalScan, ALoadDuringTheScanGetsNothingOfIt) {
    result = {{secRange(0, 5)}, {secRange(5, 10)}};
    fractions = {0.5};
    waits = true;
    const QFuture<void> run = vm.removeSilence();
    ASSERT_TRUE(gate->reached());
    vm.resetScanState(true);
    setSegments({{7, 8}});
    // Attached after the reset, so only changes made by the old scan would be recorded.
    auto summaries = recordValues(vm.scan.scanSummary);
    gate->open();
    ASSERT_TRUE(finished(run));
    // Lets events that are still queued run, so a late delivery would show up in the checks below.
    QTest::qWait(0);
    EXPECT_EQ(spans(), (std::vector<Span>{{7, 8}}));
    EXPECT_TRUE(summaries->empty());
    EXPECT_NE(vm.presentation.statusMessage(), "Selected 1 audible segment; removed 1 silence gap");
}

// Goes through the conditions one by one. A refused command returns a finished future and leaves
// the active kind and the scan ID as they were.
TEST_F(TrimViewModelRemovalScan, StartsOnlyWhenNothingElseScans) {
    waits = true;
    const QFuture<void> black = vm.removeBlackScreens();
    ASSERT_TRUE(gate->reached());
    const QUuid id = vm.scan.scanID();
    EXPECT_TRUE(vm.removeSilence().isFinished());
    EXPECT_EQ(vm.scan.activeScanKind(), Kind::blackFrames);
    EXPECT_EQ(vm.scan.scanID(), id);
    gate->open();
    ASSERT_TRUE(finished(black));

    waits = false;
    writable(vm.scan.isDetectingShot).set(true);
    EXPECT_TRUE(vm.removeSilence().isFinished());
    EXPECT_FALSE(vm.scan.activeScanKind());
    writable(vm.scan.isDetectingShot).set(false);

    // Detect All Shots does not hold it back.
    writable(vm.scan.isDetectingAllShots).set(true);
    const QFuture<void> run = vm.removeSilence();
    EXPECT_EQ(vm.scan.activeScanKind(), Kind::silence);
    ASSERT_TRUE(finished(run));
    writable(vm.scan.isDetectingAllShots).set(false);

    // Every other obstacle has been cleared by now, so the missing source alone must hold the
    // command back.
    writable(vm.source.sourceURL).set(std::nullopt);
    EXPECT_TRUE(vm.removeSilence().isFinished());
    EXPECT_FALSE(vm.scan.activeScanKind());
}
