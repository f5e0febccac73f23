/*
 * Drives the similar-face scan of the view model with fake face engines, from capturing the person
 * at the playhead to the list of detected faces. The fixture's fields are both the script and the
 * record of the fakes: a test sets the candidates or an error, starts a command, waits for its
 * future, then reads what the engines received and what the view model shows. Other tests call the
 * list insertion and thumbnail loading directly, or start a scan from a listed face and check how
 * that works with the seek before it.
 */
#include "scans/ScanTestSupport.h"
#include "scans/TrimViewModelScanTypes.h"

#include "platform/system/Preferences.h"
#include "recognition/FaceScannerConfiguration.h"
#include "fixtures/FaceFixtures.h"
#include "support/LogCapture.h"

using namespace tessaly;
using namespace tessaly::testing;
using Kind = TrimViewModel::ScanKind;

namespace {

// The same box and unit embedding each time, so only the time tells two references apart.
FaceScanner::CapturedFaceReference personAt(const MediaTime& time) {
    return {time, QRectF(0.4, 0.4, 0.2, 0.2), {1, 0, 0}, {{1, 0, 0}}};
}

Candidate matchAt(double seconds, QRectF box) {
    Candidate c = candidateAt(seconds);
    c.faceBoundingBox = box;
    return c;
}

// A 10 s file open at 2.5 s with fake face engines: the captured person is
// seen at `capturedTime`, and the scan hands `candidates` to the pipeline,
// each becoming the segment [t, t + 1].
class TrimViewModelFaceScan : public ViewModelTest {
protected:
    // The fakes capture `this` and read the fields when they run, so a test may set candidates,
    // capturedTime or captureError after SetUp and still be heard.
    void SetUp() override {
        ViewModelTest::SetUp();
        Preferences::shared().removeAll();
        // A path that cannot be opened: the scan never needs it, as its engines are fakes, but
        // thumbnail loading fails on it, which the first test relies on.
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile("/no/such/movie.mp4"));
        player->now = sec(2.5);
        player->autoCompleteSeeks = true;
        vm.scanClock = [] { return QDateTime::fromMSecsSinceEpoch(0); };
        // Records the time asked for but answers with capturedTime, 2.4 s against a playhead of
        // 2.5 s, so tests can tell the requested time from the one the capture really found.
        engines.capturePrimaryFaceReference = [this](const QString&, const MediaTime& time,
                                                     const FaceScanner::Configuration&, std::stop_token) {
            ++captures;
            captureTime = time;
            if (captureError) std::rethrow_exception(captureError);
            return personAt(capturedTime);
        };
        engines.scanFaces = [this](const QString&, double seconds, const FaceScanner::CapturedFaceReference& reference,
                                   const FaceScanner::Configuration&, int, const FaceScanner::ProgressHandler& progress,
                                   const PipelineCallbacks& callbacks, std::stop_token stop) {
            scannedSeconds = seconds;
            scannedReference = reference;
            // Reports 40 sampled frames, unlike the summary below, which takes its sampled count
            // from the number of candidates. The log line expected in the first test shows the
            // summary's number.
            progress({seconds, seconds, 40, int(candidates.size()), 0});
            const auto summary = runCandidates(candidates, callbacks, stop);
            return FaceScanner::Summary{summary.sampledFrameCount, summary.candidateCount,
                                        summary.detectedSegmentCount};
        };
        // Each match becomes a segment of one second, so a candidate at 7 s gives [7, 8]. Its end
        // lies after the candidate, which runCandidates requires before it reports a segment.
        engines.detectShot = [](const QString&, const ShotBoundaryDetector::Configuration&, double playhead, double,
                                std::stop_token) -> std::optional<TimeRange> {
            return TimeRange::fromStartEnd(sec(playhead), sec(playhead + 1));
        };
        install();
    }

    // Gives the view model a copy of the engines. A test that replaces one of the functions in
    // `engines` must call this again, or the scan keeps using the old one.
    void install() { vm.scanServices = std::make_shared<const ScanServices>(engines); }

    // The times in list order, unsorted, so that a comparison also checks the order.
    std::vector<double> faceTimes() const {
        std::vector<double> times;
        for (const auto& entry : vm.faces.detectedFaces()) times.push_back(entry.time.seconds());
        return times;
    }

    ScanServices engines;
    MediaTime capturedTime = sec(2.4);
    std::optional<MediaTime> captureTime;
    // When set, the fake capture rethrows it in place of returning a person.
    std::exception_ptr captureError;
    int captures = 0;
    std::vector<Candidate> candidates;
    double scannedSeconds = 0;
    std::optional<FaceScanner::CapturedFaceReference> scannedReference;
    LogCapture lines;
};

}  // namespace

TEST_F(TrimViewModelFaceScan, FlashesAndListsEachMatchInTimeOrder) {
    const QRectF early(0.1, 0.1, 0.2, 0.2);
    const QRectF late(0.5, 0.5, 0.3, 0.3);
    // The later match arrives first, so arrival order and time order differ: the flashes must
    // follow arrival, the list and the spans time.
    candidates = {matchAt(7, late), matchAt(1, early)};
    auto statuses = recordValues(vm.presentation.statusMessage);
    auto flashes = recordValues(vm.faces.faceFlashBox);
    TrimViewModel::DetectedFaceEntry stale;
    // An entry left from before. The scan has to clear it, or faceTimes() below would hold three
    // times instead of {1, 7}.
    writable(vm.faces.detectedFaces).set({stale});

    ASSERT_TRUE(finished(vm.startScan(Kind::similarFace)));

    EXPECT_EQ(captures, 1);
    // The capture is asked for the playhead, 2.5 s, while the summary names 2.4 s, the time that
    // the capture returned.
    EXPECT_EQ(captureTime, sec(2.5));
    EXPECT_EQ(scannedSeconds, 10);
    EXPECT_EQ(spans(), (std::vector<Span>{{1, 2}, {7, 8}}));
    EXPECT_EQ(statuses->front(), "Scanning faces…");
    EXPECT_EQ(vm.presentation.statusMessage(), "Added 2 person matches");
    EXPECT_EQ(vm.scan.scanSummary(), "Ref 00:00:02.400 · 2 segments");
    // Each found segment seeks exactly to its match and flashes its box; the
    // list started empty and keeps time order.
    EXPECT_TRUE(player->calls.contains("seek 7 tol 0/0"));
    EXPECT_TRUE(player->calls.contains("seek 1 tol 0/0"));
    ASSERT_GE(flashes->size(), 2u);
    EXPECT_EQ((*flashes)[0], late);
    EXPECT_EQ((*flashes)[1], early);
    ASSERT_EQ(faceTimes(), (std::vector<double>{1, 7}));
    EXPECT_EQ(vm.faces.detectedFaces()[0].faceBoundingBox, early);
    EXPECT_EQ(vm.faces.detectedFaces()[1].faceBoundingBox, late);
    // A match carries no person of its own, so Find Shots has nothing to search for from it.
    EXPECT_FALSE(vm.faces.detectedFaces()[0].faceReference);
    // The file cannot be read: each entry says so instead of waiting for ever.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& list = vm.faces.detectedFaces();
            return std::all_of(list.begin(), list.end(), [](const auto& e) { return e.thumbnailFailed; });
        },
        kScanTimeout));
    EXPECT_FALSE(vm.faces.detectedFaces()[0].thumbnail);

    // The pattern leaves the interval open but fixes the other settings, which are the defaults
    // since SetUp cleared the preferences.
    EXPECT_EQ(lines.count("^Starting face scan: duration=00:00:10\\.000  interval=\\S+s  threshold=0\\.6  "
                          "minConf=0\\.45  minArea=0\\.0040  frameSize=960x960$"),
              1);
    EXPECT_EQ(lines.count("^Scan complete: sampled=2  candidates=2  segments=2  wallMs=\\d+\\.\\d$"), 1);
}

TEST_F(TrimViewModelFaceScan, AGivenPersonIsUsedAsItIsWithThePlayheadForAnUnusableTime) {
    struct Case {
        MediaTime personTime;
        const char* summary;
    };
    // Only the label falls back to the playhead at 2.5 s. The engine still receives the person
    // with the unusable time unchanged, and no capture runs for any of the three.
    for (const Case& c : {Case{sec(6), "Ref 00:00:06.000 · 0 segments"},
                          Case{MediaTime::invalid(), "Ref 00:00:02.500 · 0 segments"},
                          Case{MediaTime::indefinite(), "Ref 00:00:02.500 · 0 segments"}}) {
        ASSERT_TRUE(finished(vm.startScan(Kind::similarFace, {.faceReference = personAt(c.personTime)})));
        EXPECT_EQ(captures, 0);
        ASSERT_TRUE(scannedReference);
        EXPECT_EQ(scannedReference->time, c.personTime);
        EXPECT_EQ(vm.scan.scanSummary(), c.summary);
        EXPECT_EQ(vm.presentation.statusMessage(), "No matches found");
    }
}

TEST_F(TrimViewModelFaceScan, UnusableDurationsEndWithNoMatchesAndASkipLine) {
    struct Case {
        MediaTime duration;
        const char* line;
    };
    for (const Case& c : {Case{sec(0), "Scan skipped: duration=0.0"}, Case{MediaTime::invalid(), "Scan skipped: invalid duration"},
                          Case{MediaTime::indefinite(), "Scan skipped: invalid duration"}}) {
        writable(vm.source.duration).set(c.duration);
        // The fake engine overwrites this with the duration, so a value still at -1 proves that
        // the engine was never called.
        scannedSeconds = -1;
        ASSERT_TRUE(finished(vm.startScan(Kind::similarFace)));
        EXPECT_EQ(scannedSeconds, -1);
        EXPECT_EQ(vm.presentation.statusMessage(), "No matches found");
        EXPECT_TRUE(lines.contains(c.line)) << c.line;
    }
}

TEST_F(TrimViewModelFaceScan, ACaptureWithoutTheModelFailsTheScanAndLeavesItUsable) {
    captureError = std::make_exception_ptr(
        FaceScanner::ScannerError(FaceScanner::ScannerError::Kind::faceRecognitionModelUnavailable));
    ASSERT_TRUE(finished(vm.startScan(Kind::similarFace)));
    EXPECT_TRUE(vm.presentation.showError());
    EXPECT_EQ(vm.presentation.errorMessage(), "Scan failed: The bundled face recognition model could not be loaded.");
    EXPECT_EQ(vm.scan.activeScanKind(), std::nullopt);

    // The same fakes now succeed, which shows that the failed scan left nothing behind that blocks
    // the next one.
    captureError = nullptr;
    candidates = {matchAt(3, QRectF(0.1, 0.1, 0.2, 0.2))};
    ASSERT_TRUE(finished(vm.startScan(Kind::similarFace)));
    EXPECT_EQ(vm.presentation.statusMessage(), "Added 1 person match");
}

TEST_F(TrimViewModelFaceScan, EntriesOfEqualTimesStayInArrivalOrder) {
    writable(vm.source.sourceURL).set(std::nullopt);
    const QRectF first(0.1, 0.1, 0.1, 0.1);
    const QRectF second(0.2, 0.2, 0.1, 0.1);
    // Without a file no thumbnail is asked for.
    for (const Candidate& c : {matchAt(5, first), matchAt(2, first), matchAt(5, second), matchAt(1, second)})
        EXPECT_TRUE(vm.insertDetectedFaceEntry(c).isFinished());
    ASSERT_EQ(faceTimes(), (std::vector<double>{1, 2, 5, 5}));
    EXPECT_EQ(vm.faces.detectedFaces()[2].faceBoundingBox, first);
    EXPECT_EQ(vm.faces.detectedFaces()[3].faceBoundingBox, second);
    for (const auto& entry : vm.faces.detectedFaces()) EXPECT_FALSE(entry.thumbnail || entry.thumbnailFailed);
}

TEST_F(TrimViewModelFaceScan, ThumbnailsLandOnTheirEntryOnlyWhileItExists) {
    const QString movie = QString::fromStdString(fixtures::personStretchesMovie().string());
    writable(vm.source.sourceURL).set(QUrl::fromLocalFile(movie));
    // The returned future is not kept; the wait below watches the entry itself, since the picture
    // landing there is what matters.
    vm.insertDetectedFaceEntry(matchAt(5, QRectF(0.1, 0.1, 0.5, 0.5)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.faces.detectedFaces().front().thumbnail.has_value(); }, kScanTimeout));
    const QImage thumbnail = *vm.faces.detectedFaces().front().thumbnail;
    EXPECT_EQ(thumbnail.size(), QSize(180, 180));  // the 320 x 320 movie within 320 x 180
    EXPECT_FALSE(vm.faces.detectedFaces().front().thumbnailFailed);
    // The frame of the blue stretch, bluer than one of the red stretch.
    auto blueness = [](const QImage& image) {
        double red = 0;
        double blue = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                red += image.pixelColor(x, y).red();
                blue += image.pixelColor(x, y).blue();
            }
        }
        // The lower bound of 1 keeps an image without any red from dividing by zero.
        return blue / std::max(red, 1.0);
    };
    const QImage redFrame = TrimViewModel::makeDetectedFaceThumbnail(movie, sec(1));
    ASSERT_FALSE(redFrame.isNull());
    // A ratio between two frames of the same movie, so the check does not depend on the exact
    // colours that decoding gives.
    EXPECT_GT(blueness(thumbnail), 1.5 * blueness(redFrame));

    // A thumbnail finishing after its entry was cleared adds nothing.
    writable(vm.source.sourceURL).set(std::nullopt);
    vm.insertDetectedFaceEntry(matchAt(6, QRectF()));
    // The id must be taken before the list is cleared, because the entry goes with the list.
    const QUuid gone = vm.faces.detectedFaces().back().id;
    writable(vm.faces.detectedFaces).set({});
    ASSERT_TRUE(finished(vm.loadDetectedFaceThumbnail(gone, movie, sec(6))));
    EXPECT_TRUE(vm.faces.detectedFaces().empty());
}

TEST_F(TrimViewModelFaceScan, FindShotsSeeksFirstThenScansForTheEntrysPerson) {
    // Holds the seek open, so that the state between the seek and the scan can be seen.
    player->autoCompleteSeeks = false;
    TrimViewModel::DetectedFaceEntry entry;
    entry.time = sec(6);
    entry.faceReference = personAt(sec(6));
    writable(vm.faces.detectedFaces).set({entry});
    candidates = {matchAt(3, QRectF(0.1, 0.1, 0.2, 0.2))};

    // One future covers both the seek and the scan after it, so it ends only once the scan has.
    const QFuture<void> run = vm.jumpToDetectedFace(entry);
    EXPECT_EQ(player->calls.last(), "seek 6 tol 0/0");
    EXPECT_EQ(vm.scan.activeScanKind(), std::nullopt);  // waits for the seek
    player->completeNextSeek();
    ASSERT_TRUE(finished(run));
    EXPECT_EQ(captures, 0);
    ASSERT_TRUE(scannedReference);
    EXPECT_EQ(scannedReference->time, sec(6));
    EXPECT_EQ(vm.scan.scanSummary(), "Ref 00:00:06.000 · 1 segments");
    // The entry at 6 s that started the search is gone: the scan clears the list before adding its
    // own match.
    EXPECT_EQ(faceTimes(), (std::vector<double>{3}));

    // Nothing without a reference.
    TrimViewModel::DetectedFaceEntry plain;
    plain.time = sec(4);
    const auto calls = player->calls.size();
    EXPECT_TRUE(vm.jumpToDetectedFace(plain).isFinished());
    // No new player call, so an entry without a person does not even seek.
    EXPECT_EQ(player->calls.size(), calls);
}

TEST_F(TrimViewModelFaceScan, FindShotsDuringAnotherScanOnlySeeks) {
    Gate gate;
    // Keeps the first scan running until the gate opens. The function refers to the local gate, so
    // the test waits for that scan before it returns.
    engines.scanFaces = [&](const QString&, double, const FaceScanner::CapturedFaceReference&,
                            const FaceScanner::Configuration&, int, const FaceScanner::ProgressHandler&,
                            const PipelineCallbacks&, std::stop_token stop) {
        gate.wait(stop);
        return FaceScanner::Summary{};
    };
    install();
    const QFuture<void> running = vm.startScan(Kind::similarFace);
    ASSERT_TRUE(gate.reached());
    // The id of the running scan. Finding it unchanged after the jump shows that no second scan
    // took its place.
    const QUuid id = vm.scan.scanID();
    TrimViewModel::DetectedFaceEntry entry;
    entry.time = sec(6);
    entry.faceReference = personAt(sec(6));
    writable(vm.faces.detectedFaces).set({entry});

    ASSERT_TRUE(finished(vm.jumpToDetectedFace(entry)));
    EXPECT_EQ(player->calls.last(), "seek 6 tol 0/0");
    EXPECT_EQ(vm.scan.scanID(), id);
    // The list keeps its entry, whereas a scan that started would have cleared it.
    EXPECT_EQ(vm.faces.detectedFaces().size(), 1u);
    gate.open();
    ASSERT_TRUE(finished(running));
}
