#include "scans/ScanTestSupport.h"

#include "fixtures/FaceFixtures.h"
#include "platform/system/Preferences.h"
#include "recognition/FaceTestSupport.h"

using namespace tessaly;
using namespace tessaly::testing;

namespace {

QUrl urlOf(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// Find All Persons with a collector the test holds at a gate.
class TrimViewModelFindAllPersons : public ::testing::Test {
protected:
    void SetUp() override {
        Preferences::shared().removeAll();
        writable(vm.playback.player).set(player);
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile("/movies/people.mov"));
        writable(vm.source.duration).set(sec(10));
        QObject::connect(&vm.faces.facesWindowOpenRequest, &ObservableBase::changed, [this] { events << "request"; });
        QObject::connect(&vm.faces.isFindingAllPersons, &ObservableBase::changed,
                         [this] { events << (vm.faces.isFindingAllPersons() ? "finding" : "done"); });
    }
    void TearDown() override { Preferences::shared().removeAll(); }

    std::vector<FaceScanner::UniqueFace> collect(double seconds, const FaceScanner::ProgressReport& progress,
                                                 std::stop_token stop) {
        collectedSeconds = seconds;
        progress(0.5);
        if (!gate.wait(stop)) throw CancelledError();
        if (!failure.isEmpty()) throw Error(ErrorKind::failed, failure);
        return found;
    }

    Gate gate;
    double collectedSeconds = 0;
    QString failure;
    std::vector<FaceScanner::UniqueFace> found;
    QStringList events;
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    TrimViewModel vm{nullptr, [this](const QString&, double seconds, const FaceScanner::Configuration&,
                                     const FaceScanner::ProgressReport& progress,
                                     std::stop_token stop) { return collect(seconds, progress, stop); }};
};

TEST_F(TrimViewModelFindAllPersons, OpensTheFacesWindowFirstAndListsEachPerson) {
    FaceScanner::UniqueFace face;
    face.time = sec(4);
    face.croppedImage = QImage(8, 8, QImage::Format_RGB32);
    found = {face};
    writable(vm.faces.detectedFaces).set({TrimViewModel::DetectedFaceEntry{}});

    const QFuture<void> command = vm.findAllPersons();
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
    EXPECT_FALSE(vm.exporting.contactSheetProgress());
    EXPECT_EQ(vm.presentation.statusMessage(), "Found 1 unique person");
    ASSERT_EQ(vm.faces.detectedFaces().size(), 1u);
    const auto& entry = vm.faces.detectedFaces().front();
    EXPECT_EQ(entry.time, sec(4));
    EXPECT_FALSE(entry.faceBoundingBox);
    EXPECT_EQ(entry.thumbnail->size(), QSize(8, 8));
}

TEST_F(TrimViewModelFindAllPersons, AnUnusableDurationFindsNobody) {
    for (const MediaTime& duration : {MediaTime::invalid(), MediaTime::indefinite(), MediaTime::zero()}) {
        writable(vm.source.duration).set(duration);
        ASSERT_TRUE(finished(vm.findAllPersons()));
        EXPECT_EQ(vm.presentation.statusMessage(), "Found 0 unique persons");
        EXPECT_FALSE(vm.faces.isFindingAllPersons());
    }
    EXPECT_EQ(vm.faces.facesWindowOpenRequest(), 3);
    EXPECT_EQ(collectedSeconds, 0);
}

TEST_F(TrimViewModelFindAllPersons, IsRefusedWhileAScanOrShotDetectionRunsOrWithoutAFile) {
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"scan", [&] { writable(vm.scan.activeScanKind).set(TrimViewModel::ScanKind::object); }},
        {"shot", [&] { writable(vm.scan.isDetectingShot).set(true); }},
        {"finding", [&] { writable(vm.faces.isFindingAllPersons).set(true); }},
        {"no file", [&] { writable(vm.source.sourceURL).set(std::nullopt); }},
    };
    for (const auto& [name, arrange] : cases) {
        SCOPED_TRACE(name);
        arrange();
        events.clear();
        EXPECT_TRUE(vm.findAllPersons().isFinished());
        EXPECT_FALSE(events.contains("request"));
        writable(vm.scan.activeScanKind).set(std::nullopt);
        writable(vm.scan.isDetectingShot).set(false);
        writable(vm.faces.isFindingAllPersons).set(false);
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile("/movies/people.mov"));
    }
    EXPECT_EQ(vm.faces.facesWindowOpenRequest(), 0);
}

TEST_F(TrimViewModelFindAllPersons, AFailureShowsItsTextAlone) {
    failure = "The bundled face recognition model could not be loaded.";
    gate.open();
    ASSERT_TRUE(finished(vm.findAllPersons()));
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
    vm.prepareForNewSource();
    // The collection is asked to stop; its end lowers the flag but lists nobody.
    ASSERT_TRUE(finished(command));
    EXPECT_FALSE(vm.faces.isFindingAllPersons());
    EXPECT_FALSE(vm.exporting.contactSheetProgress());
    EXPECT_TRUE(vm.faces.detectedFaces().empty());
    EXPECT_FALSE(vm.presentation.statusMessage());
    EXPECT_FALSE(vm.presentation.showError());
}

}  // namespace
