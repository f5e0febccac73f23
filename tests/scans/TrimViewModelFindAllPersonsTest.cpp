/*
 * Tests the command that lists every different person in a movie, at two depths. The first fixture
 * gives the view model a fake collector that a worker runs and that waits at a gate, so tests can
 * look at the state while a collection runs, close the file under it, or make it fail. The second
 * runs the real collection with a generated embedder over a short movie and goes on to search for
 * one of the people found. Both log events in order, because the window request has to come before
 * the results.
 */
#include "scans/ScanTestSupport.h"

#include "fixtures/FaceFixtures.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "recognition/FaceTestSupport.h"
#include "support/LogCapture.h"
#include "support/Paths.h"

#include <QTemporaryDir>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// Find All Persons with a collector the test holds at a gate.
class TrimViewModelFindAllPersons : public ::testing::Test {
protected:
    // Clears the preferences, which are shared by the whole process, so that the default interval
    // and threshold hold, then gives the view model a player, a source and a duration. No such
    // movie is needed, as the fake collector never opens it.
    void SetUp() override {
        Preferences::shared().removeAll();
        writable(vm.playback.player).set(player);
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile("/movies/people.mov"));
        writable(vm.source.duration).set(sec(10));
        // Both observers write to one list, so it shows the order of the window request and the
        // busy flag, which two separate counters could not.
        QObject::connect(&vm.faces.facesWindowOpenRequest, &ObservableBase::changed, [this] { events << "request"; });
        QObject::connect(&vm.faces.isFindingAllPersons, &ObservableBase::changed,
                         [this] { events << (vm.faces.isFindingAllPersons() ? "finding" : "done"); });
    }
    void TearDown() override { Preferences::shared().removeAll(); }

    // Stands in for the real collection on its worker. It reports half the progress, then waits at
    // the gate; after that a stop ends it with CancelledError, a set failure becomes an Error with
    // that text, and otherwise the result is `found`.
    std::vector<FaceScanner::UniqueFace> collect(double seconds, const FaceScanner::ProgressReport& progress,
                                                 std::stop_token stop) {
        collectedSeconds = seconds;
        progress(0.5);
        // A default stop_token can never be asked to stop, so with finishesAnyway only opening the
        // gate ends the wait.
        if (!gate.wait(finishesAnyway ? std::stop_token() : stop)) throw CancelledError();
        if (!failure.isEmpty()) throw Error(ErrorKind::failed, failure);
        return found;
    }

    Gate gate;
    bool finishesAnyway = false;  // a collection that does not heed a stop
    double collectedSeconds = 0;
    QString failure;
    std::vector<FaceScanner::UniqueFace> found;
    QStringList events;
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    // Declared last, so it is destroyed first: its collector and the observers use the gate, the
    // results and the events through `this`, and those must outlive it.
    TrimViewModel vm{nullptr, [this](const QString&, double seconds, const FaceScanner::Configuration&,
                                     const FaceScanner::ProgressReport& progress,
                                     std::stop_token stop) { return collect(seconds, progress, stop); }};
};

TEST_F(TrimViewModelFindAllPersons, OpensTheFacesWindowFirstAndListsEachPerson) {
    FaceScanner::UniqueFace face;
    face.time = sec(4);
    face.croppedImage = QImage(8, 8, QImage::Format_RGB32);
    // Of unit length, as 0.36 + 0.64 = 1.
    face.embedding = {0.6f, 0.8f, 0};
    found = {face};
    LogCapture lines;
    // A leftover entry, which the command must clear as it starts, not when the results arrive.
    writable(vm.faces.detectedFaces).set({TrimViewModel::DetectedFaceEntry{}});

    const QFuture<void> command = vm.findAllPersons();
    // Read before the test returns to the event loop, so the request, the flag, the cleared list
    // and the zero progress all happen inside the call itself.
    EXPECT_EQ(events, QStringList({"request", "finding"}));
    EXPECT_TRUE(vm.faces.detectedFaces().empty());
    EXPECT_EQ(vm.exporting.contactSheetProgress(), 0.0);
    ASSERT_TRUE(gate.reached());
    EXPECT_TRUE(QTest::qWaitFor([&] { return vm.exporting.contactSheetProgress() == 0.5; }, kScanTimeout));
    // Refused while it runs.
    EXPECT_TRUE(vm.findAllPersons().isFinished());
    gate.open();
    ASSERT_TRUE(finished(command));

    EXPECT_EQ(collectedSeconds, 10);
    EXPECT_EQ(events, QStringList({"request", "finding", "done"}));
    // The progress is an optional: empty means that nothing runs, which differs from the 0.0 at
    // the start.
    EXPECT_FALSE(vm.exporting.contactSheetProgress());
    EXPECT_EQ(vm.presentation.statusMessage(), "Found 1 unique person");
    ASSERT_EQ(vm.faces.detectedFaces().size(), 1u);
    const auto& entry = vm.faces.detectedFaces().front();
    EXPECT_EQ(entry.time, sec(4));
    // The entry has no box, but the person it refers to gets an empty rectangle, since a reference
    // always holds one.
    EXPECT_FALSE(entry.faceBoundingBox);
    EXPECT_EQ(entry.thumbnail->size(), QSize(8, 8));
    // Find Shots searches for this person by the face's own embedding.
    ASSERT_TRUE(entry.faceReference);
    EXPECT_EQ(entry.faceReference->time, sec(4));
    EXPECT_EQ(entry.faceReference->faceBoundingBox, QRectF(0, 0, 0, 0));
    EXPECT_EQ(entry.faceReference->prototypeEmbedding, face.embedding);
    EXPECT_EQ(entry.faceReference->referenceEmbeddings, std::vector<std::vector<float>>{face.embedding});
    EXPECT_EQ(lines.starting("Collecting unique faces"),
              QStringList{"Collecting unique faces: duration=00:00:10.000  interval=0.25s  threshold=0.6"});
}

TEST_F(TrimViewModelFindAllPersons, AnUnusableDurationFindsNobody) {
    LogCapture lines;
    // The gate stays closed throughout. If the collector were called for one of these durations,
    // the command would not finish and the wait would fail.
    for (const MediaTime& duration : {MediaTime::invalid(), MediaTime::indefinite(), MediaTime::zero()}) {
        writable(vm.source.duration).set(duration);
        ASSERT_TRUE(finished(vm.findAllPersons()));
        EXPECT_EQ(vm.presentation.statusMessage(), "Found 0 unique persons");
        EXPECT_FALSE(vm.faces.isFindingAllPersons());
    }
    // The window is still asked for each time, so three runs make three requests although the
    // collector never starts.
    EXPECT_EQ(vm.faces.facesWindowOpenRequest(), 3);
    EXPECT_EQ(collectedSeconds, 0);
    EXPECT_TRUE(lines.starting("Collecting unique faces").isEmpty());
}

TEST_F(TrimViewModelFindAllPersons, IsRefusedWhileAScanOrShotDetectionRunsOrWithoutAFile) {
    // Each case sets up one single obstacle, so each refusal has only that one cause.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"scan", [&] { writable(vm.scan.activeScanKind).set(TrimViewModel::ScanKind::object); }},
        {"shot", [&] { writable(vm.scan.isDetectingShot).set(true); }},
        {"finding", [&] { writable(vm.faces.isFindingAllPersons).set(true); }},
        {"no file", [&] { writable(vm.source.sourceURL).set(std::nullopt); }},
    };
    for (const auto& [name, arrange] : cases) {
        SCOPED_TRACE(name);
        arrange();
        // Cleared after the obstacle is in place, because raising isFindingAllPersons in the third
        // case logs an event of its own.
        events.clear();
        EXPECT_TRUE(vm.findAllPersons().isFinished());
        EXPECT_FALSE(events.contains("request"));
        // Takes away all four obstacles, whichever one was set, so that the next case starts free.
        writable(vm.scan.activeScanKind).set(std::nullopt);
        writable(vm.scan.isDetectingShot).set(false);
        writable(vm.faces.isFindingAllPersons).set(false);
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile("/movies/people.mov"));
    }
    EXPECT_EQ(vm.faces.facesWindowOpenRequest(), 0);
}

TEST_F(TrimViewModelFindAllPersons, AFailureShowsItsTextAlone) {
    failure = "The bundled face recognition model could not be loaded.";
    // Opened in advance: the wait finds its condition already true, and the collector goes
    // straight on to the failure.
    gate.open();
    ASSERT_TRUE(finished(vm.findAllPersons()));
    // The text has no lead such as the "Scan failed: " that a failing scan puts before it.
    EXPECT_EQ(vm.presentation.errorMessage(), failure);
    EXPECT_TRUE(vm.presentation.showError());
    EXPECT_FALSE(vm.faces.isFindingAllPersons());
    EXPECT_FALSE(vm.exporting.contactSheetProgress());
    EXPECT_TRUE(vm.faces.detectedFaces().empty());
}

TEST_F(TrimViewModelFindAllPersons, TheCollectionOfAClosedFileStopsAndStillEnds) {
    found = {FaceScanner::UniqueFace{}};
    const QFuture<void> command = vm.findAllPersons();
    ASSERT_TRUE(gate.reached());
    // The gate is never opened here, so the command can only end because closing the file passes a
    // stop to the collector.
    vm.prepareForNewSource();
    // The collection is asked to stop; its end lowers the flag but lists nobody.
    ASSERT_TRUE(finished(command));
    EXPECT_FALSE(vm.faces.isFindingAllPersons());
    EXPECT_FALSE(vm.exporting.contactSheetProgress());
    EXPECT_TRUE(vm.faces.detectedFaces().empty());
    EXPECT_FALSE(vm.presentation.statusMessage());
    // A cancelled collection is not a failure, so no error appears.
    EXPECT_FALSE(vm.presentation.showError());
}

TEST_F(TrimViewModelFindAllPersons, PeopleOfAClosedFileGoNowhere) {
    FaceScanner::UniqueFace face;
    face.time = sec(4);
    found = {face};
    // The collector now returns its person even after the stop, so the view model itself has to
    // drop the late result.
    finishesAnyway = true;
    const QFuture<void> command = vm.findAllPersons();
    ASSERT_TRUE(gate.reached());
    vm.prepareForNewSource();
    // Another file is open before the result arrives. Without a check for the change, the person
    // of the old file would be listed under the new one.
    writable(vm.source.sourceURL).set(QUrl::fromLocalFile("/movies/other.mov"));
    writable(vm.source.duration).set(sec(10));
    gate.open();
    ASSERT_TRUE(finished(command));
    EXPECT_FALSE(vm.faces.isFindingAllPersons());
    EXPECT_FALSE(vm.exporting.contactSheetProgress());
    EXPECT_TRUE(vm.faces.detectedFaces().empty());
    EXPECT_FALSE(vm.presentation.statusMessage());
    // The next file can be searched.
    ASSERT_TRUE(finished(vm.findAllPersons()));
    EXPECT_EQ(vm.presentation.statusMessage(), "Found 1 unique person");
}

// Find All Persons over the real collection and the generated embedder, on
// the movie of two people: red (0-2 s small, 6-8 s large) and blue (4-6 s).
class TrimViewModelFindAllPersonsInAMovie : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        Preferences::shared().removeAll();
        // Samples once a second, in place of the default 0.25 s that the other fixture finds in
        // the log.
        Preferences::shared().setValue(PreferenceKeys::ShotDetection::scanInterval, 1.0);
        writable(vm.source.sourceURL).set(fileUrl(fixtures::personStretchesMovie()));
        writable(vm.source.duration).set(sec(8));
        player->autoCompleteSeeks = true;
        QObject::connect(&vm.faces.facesWindowOpenRequest, &ObservableBase::changed, [this] { events << "request"; });
        QObject::connect(&vm.presentation.statusMessage, &ObservableBase::changed, [this] {
            // The message is also cleared at times; only real texts are logged.
            if (vm.presentation.statusMessage()) events << *vm.presentation.statusMessage();
        });
    }
    void TearDown() override { Preferences::shared().removeAll(); }

    QStringList events;
};

TEST_F(TrimViewModelFindAllPersonsInAMovie, ListsBothPeopleAndFindShotsSearchesForOne) {
    ModelFolders models(embedderFolders());
    ASSERT_TRUE(finished(vm.findAllPersons()));
    EXPECT_EQ(events, QStringList({"request", "Found 2 unique persons"}));
    // A copy, because the search for one person below replaces the list.
    const auto people = vm.faces.detectedFaces();
    ASSERT_EQ(people.size(), 2u);
    for (const auto& person : people) {
        EXPECT_TRUE(person.thumbnail && !person.thumbnail->isNull());
        EXPECT_TRUE(person.faceReference);
    }
    // Red first, pictured by its large view; then blue.
    EXPECT_GE(people[0].time.seconds(), 6.0);
    EXPECT_GE(people[1].time.seconds(), 4.0);
    EXPECT_LT(people[1].time.seconds(), 6.0);

    // Find Shots on blue: the list now holds blue's matches, all within
    // blue's stretch.
    ASSERT_TRUE(finished(vm.jumpToDetectedFace(people[1])));
    EXPECT_EQ(vm.scan.lastScanKind(), TrimViewModel::ScanKind::similarFace);
    EXPECT_FALSE(vm.presentation.showError());
    const auto matches = vm.faces.detectedFaces();
    ASSERT_FALSE(matches.empty());
    for (const auto& match : matches) {
        EXPECT_GE(match.time.seconds(), 4.0);
        EXPECT_LT(match.time.seconds(), 6.0);
        EXPECT_FALSE(match.faceReference);
    }
}

TEST_F(TrimViewModelFindAllPersonsInAMovie, AnUnusableDurationOrAMissingModel) {
    ModelFolders models(embedderFolders());
    writable(vm.source.duration).set(MediaTime::invalid());
    ASSERT_TRUE(finished(vm.findAllPersons()));
    EXPECT_EQ(events, QStringList({"request", "Found 0 unique persons"}));
    EXPECT_TRUE(vm.faces.detectedFaces().empty());

    QTemporaryDir empty;
    // From here the model is looked for in an empty folder, whose path the error text has to name.
    ModelFolders none({empty.path()});
    writable(vm.source.duration).set(sec(8));
    // Planted to show that a search which then fails has still cleared the old list.
    writable(vm.faces.detectedFaces).set({TrimViewModel::DetectedFaceEntry{}});
    ASSERT_TRUE(finished(vm.findAllPersons()));
    EXPECT_TRUE(vm.presentation.showError());
    EXPECT_EQ(vm.presentation.errorMessage(),
              "The bundled face recognition model could not be loaded.\nThe model file EdgeFace.onnx was not found in: " +
                  empty.path() + ".");
    EXPECT_TRUE(vm.faces.detectedFaces().empty());
    EXPECT_FALSE(vm.faces.isFindingAllPersons());
    EXPECT_FALSE(vm.exporting.contactSheetProgress());
}

}  // namespace
