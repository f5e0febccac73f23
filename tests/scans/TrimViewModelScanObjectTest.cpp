/*
 * Runs object scans through the view model and checks the target's name in the status and log, the
 * segments added, and the texts for a bad duration or a missing model. SetUp swaps in a fake
 * scanner that records the class and threshold it was given and feeds prepared candidates to the
 * pipeline, where a fake shot detector turns a candidate into a range. Tests that reset the
 * services run the real engines over a generated movie instead. Preferences are process-wide, so
 * they are cleared before and after a test.
 */
#include "scans/ScanTestSupport.h"
#include "scans/TrimViewModelScanTypes.h"

#include "fixtures/ObjectFixtures.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "recognition/ObjectTestSupport.h"
#include "support/LogCapture.h"

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace tessaly;
using namespace tessaly::testing;
using Kind = TrimViewModel::ScanKind;

namespace {

TrimViewModel::ScanPayload target(int classIndex) { return {.targetClassIndex = classIndex}; }

// A 10 s file open at 2.5 s; the object scanner is faked unless a test puts
// the real one back.
class TrimViewModelScanObject : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        Preferences::shared().removeAll();
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile("/movie.mp4"));
        player->now = sec(2.5);
        // The clock stands still, so the end text has no elapsed time and can be compared whole.
        vm.scanClock = [] { return QDateTime::fromMSecsSinceEpoch(0); };
        engines = ScanServices::standard();
        engines.scanObjects = [this](const QString&, double duration, int classIndex,
                                     const ObjectScanner::Configuration& configuration, int,
                                     const ScanProgressHandler& progress, const PipelineCallbacks& callbacks,
                                     std::stop_token stop) {
            // Kept for the test to read after the scan has finished; an empty value then means the
            // scanner was never called.
            scannedClass = classIndex;
            confidenceThreshold = configuration.confidenceThreshold;
            progress({duration, duration, 40, int(candidates.size()), 0});
            const auto summary = runCandidates(candidates, callbacks, stop);
            // The completion log line is checked for the three numbers returned here: 40 samples,
            // then the candidates and segments the pipeline counted.
            return ScanSummary{40, summary.candidateCount, summary.detectedSegmentCount};
        };
        // A shot of one second centred on the candidate: a match at 1 s becomes 0.5-1.5, one at 6
        // s becomes 5.5-6.5. The two stay apart, so they are counted as two segments.
        engines.detectShot = [](const QString&, const ShotBoundaryDetector::Configuration&, double playhead, double,
                                std::stop_token) -> std::optional<TimeRange> {
            return TimeRange::fromStartEnd(sec(playhead - 0.5), sec(playhead + 0.5));
        };
        // The view model gets a copy of the engines, so a later change to `engines` has no effect
        // until new services are made from it.
        vm.scanServices = std::make_shared<const ScanServices>(engines);
    }
    void TearDown() override { Preferences::shared().removeAll(); }

    ScanServices engines;
    std::vector<Candidate> candidates;
    std::optional<int> scannedClass;
    float confidenceThreshold = 0;
};

}  // namespace

// Indexes 250 and -1 have no class name: the status falls back to "object" and the log to the bare
// number, yet the scan still runs with the index as given.
TEST_F(TrimViewModelScanObject, NamesTheTargetClassAndAddsTheMatches) {
    Preferences::shared().setValue(PreferenceKeys::ShotDetection::objectConfidenceThreshold, 0.5);
    candidates = {candidateAt(1), candidateAt(6)};
    const struct {
        int classIndex;
        const char* status;
        const char* target;
    } cases[] = {{145, "Scanning for guitar…", "guitar"},
                 {0, "Scanning for person…", "person"},
                 {250, "Scanning for object…", "class 250"},
                 {-1, "Scanning for object…", "class -1"}};
    for (const auto& c : cases) {
        setSegments({});
        LogCapture lines;
        const QFuture<void> scan = vm.startScan(Kind::object, target(c.classIndex));
        // Read before the event loop runs again, so this is the text set by the start itself, not
        // by a later phase.
        EXPECT_EQ(vm.presentation.statusMessage(), c.status);
        EXPECT_EQ(vm.scan.recognitionPhaseProgress(), 0.0);
        ASSERT_TRUE(finished(scan));
        EXPECT_EQ(scannedClass, c.classIndex);
        EXPECT_FLOAT_EQ(confidenceThreshold, 0.5f);
        EXPECT_EQ(spans(), (std::vector<Span>{{0.5, 1.5}, {5.5, 6.5}}));
        EXPECT_EQ(vm.presentation.statusMessage(), "Added 2 object matches");
        EXPECT_EQ(vm.scan.scanSummary(), "Ref 00:00:02.500 · 2 segments");
        EXPECT_TRUE(lines.contains(QStringLiteral("Starting object scan: target=%1  duration=00:00:10.000  "
                                                  "interval=0.25s  confidence=0.5")
                                       .arg(c.target)))
            << lines.lines.join('\n').toStdString();
        EXPECT_EQ(lines.count("^Scan complete: sampled=40  candidates=2  segments=2  wallMs=\\d+\\.\\d$"), 1);
    }
}

// Zero, invalid and indefinite durations end as a normal scan without matches. The log tells zero
// apart from the other two.
TEST_F(TrimViewModelScanObject, AnUnusableDurationEndsWithNoMatches) {
    const struct {
        MediaTime duration;
        const char* line;
    } cases[] = {{sec(0), "Scan skipped: duration=0.0"},
                 {MediaTime::invalid(), "Scan skipped: invalid duration"},
                 {MediaTime::indefinite(), "Scan skipped: invalid duration"}};
    for (const auto& c : cases) {
        writable(vm.source.duration).set(c.duration);
        // Cleared so that a value seen below could come only from this scan.
        scannedClass.reset();
        LogCapture lines;
        ASSERT_TRUE(finished(vm.startScan(Kind::object, target(145))));
        EXPECT_EQ(scannedClass, std::nullopt);
        EXPECT_EQ(vm.presentation.statusMessage(), "No object matches found");
        EXPECT_EQ(vm.scan.activeScanKind(), std::nullopt);
        EXPECT_TRUE(lines.contains(c.line)) << c.line;
    }
}

TEST_F(TrimViewModelScanObject, WithoutAModelTheScanFailsAndTheNextOneCanStart) {
    QTemporaryDir empty;
    ObjectModelFolders models({empty.path()});
    // Without injected services the scan uses the real engines, which look for the model in the
    // empty folder above.
    vm.scanServices.reset();
    writable(vm.source.sourceURL).set(QUrl::fromLocalFile(QString::fromStdString(fixtures::redStretchesMovie().string())));
    writable(vm.source.duration).set(sec(8));
    LogCapture lines;
    // The second round shows that the failure released the scan state; a kind left active would
    // refuse the start and no alert would appear.
    for (int i = 0; i < 2; ++i) {
        writable(vm.presentation.showError).set(false);
        ASSERT_TRUE(finished(vm.startScan(Kind::object, target(145))));
        EXPECT_TRUE(vm.presentation.showError());
        EXPECT_EQ(vm.presentation.errorMessage(),
                  "Scan failed: The bundled object detection model could not be loaded.\nThe model file "
                  "YOLOE26m.onnx or YOLO26m.onnx was not found in: " +
                      empty.path() + ".");
        EXPECT_EQ(vm.scan.activeScanKind(), std::nullopt);
    }
    // The capture spans both rounds, so a count of one means the second failure did not log the
    // missing model again.
    EXPECT_EQ(lines.count("^No object detection model found"), 1);
}

// The real detector and scanner over the movie with red stretches, in
// fixed-segment mode (1 s clips).
TEST_F(TrimViewModelScanObject, FindsTheRedStretchesOfAMovie) {
    ObjectModelFolders models({objectDetectorFolder("guitar")});
    Preferences::shared().setValue(PreferenceKeys::ShotDetection::segmentMode, "fixedSegment");
    Preferences::shared().setValue(PreferenceKeys::ShotDetection::fixedSegmentDuration, 1);
    vm.scanServices.reset();
    writable(vm.source.sourceURL).set(QUrl::fromLocalFile(QString::fromStdString(fixtures::redStretchesMovie().string())));
    writable(vm.source.duration).set(sec(8));
    TrimSelection s;
    s.videoDuration = sec(8);
    writable(vm.editing.selection).set(s);

    ASSERT_TRUE(finished(vm.startScan(Kind::object, target(145))));
    const auto found = spans();
    ASSERT_GE(found.size(), 2u);
    // A segment has to overlap 2-4 s or 6-8 s. For example 1.5-2.5 passes, while 4.5-5.5 misses
    // both stretches.
    for (const auto& [from, to] : found)
        EXPECT_TRUE((from < 4 && to > 2) || (from < 8 && to > 6)) << from << " " << to;
    // Together with the next check this asks for matches at both stretches: segments around the
    // first one alone would end before 6 s.
    EXPECT_LT(found.front().first, 4);
    EXPECT_GT(found.back().second, 6);
    EXPECT_TRUE(QRegularExpression("^Added \\d+ object matches$").match(vm.presentation.statusMessage().value_or("")).hasMatch())
        << vm.presentation.statusMessage().value_or("").toStdString();
    EXPECT_FALSE(vm.presentation.showError());
}
