// The person and object scans with the shipped models on clips of real
// faces from the package photos: a man (0-2 s), a woman in three-quarter
// view (2-4 s), both together (4-6 s); four different people, one 2 s
// shot each; and Find Object on a clip of real photographs of everyday
// objects.

#include "FaceTestSupport.h"
#include "ObjectTestSupport.h"
#include "core/ShotDetectionSettings.h"
#include "fixtures/ModelFixtures.h"
#include "recognition/FaceScan.h"
#include "recognition/FaceScanner.h"
#include "recognition/FaceScannerServices.h"
#include "recognition/ObjectPromptResolver.h"
#include "recognition/ObjectScanner.h"
#include "pipeline/ScanMediaAccess.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tessaly {
namespace {

using tessaly::testing::ModelFolders;
using tessaly::testing::ObjectModelFolders;

constexpr double kClipSeconds = 5.96;

QString clip() { return QString::fromStdString(fixtures::twoPeopleClip().string()); }
QStringList shipped() { return {QString::fromStdString(fixtures::shippedModelsFolder().string())}; }

// Which of a clip's 2 s shots each candidate time falls in (0...lastShot).
std::set<int> shotsOf(const std::vector<double>& times, int lastShot = 2) {
    std::set<int> shots;
    for (double t : times) shots.insert(std::min(int(t / 2), lastShot));
    return shots;
}

// The pipeline's callbacks, recording every candidate's time.
struct Candidates {
    std::mutex lock;
    std::vector<double> times;
    PipelineCallbacks callbacks() {
        PipelineCallbacks c;
        c.detectSegment = [this](const Candidate& candidate, std::stop_token) -> std::optional<TimeRange> {
            std::lock_guard hold(lock);
            times.push_back(candidate.time.seconds());
            return TimeRange::fromStartEnd(candidate.time, candidate.time + MediaTime::fromSeconds(0.25, 600));
        };
        return c;
    }
};

FaceScanner::Configuration faceConfiguration() {
    FaceScanner::Configuration configuration = ShotDetectionSettings::faceScanConfiguration();
    configuration.sampleInterval = 0.5;
    return configuration;
}

TEST(ShippedModelScans, FindAllPersonsListsTheManAndTheWomanOnce) {
    ModelFolders models(shipped());
    const auto faces = FaceScanner::collectUniqueFaces(clip(), kClipSeconds, faceConfiguration(), {}, {});
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_GT(FaceScanner::cosineDistance(faces[0].embedding, faces[1].embedding), 0.6f);
}

TEST(ShippedModelScans, FindPersonFromAPhotoMarksThatPersonsShotsAndNotTheOthers) {
    ModelFolders models(shipped());
    const FaceScanner::Configuration configuration = faceConfiguration();
    const auto options =
        FaceScanner::captureReferenceFromImage(fixtures::loadImage(fixtures::manReferencePhoto()), configuration);
    ASSERT_FALSE(options.empty());
    Candidates found;
    FaceScanner::scan(clip(), kClipSeconds, options.front().reference, configuration, 0, {}, found.callbacks());
    EXPECT_EQ(shotsOf(found.times), (std::set<int>{0, 2}));
}

constexpr double kFourPeopleSeconds = 7.96;

TEST(ShippedModelScans, FindPersonFromAFileMarksOnlyThatPersonsShotAmongFourPeople) {
    ModelFolders models(shipped());
    const FaceScanner::Configuration configuration = faceConfiguration();
    const QString fourPeople = QString::fromStdString(fixtures::fourPeopleClip().string());
    for (int person = 0; person < 4; ++person) {
        SCOPED_TRACE(person);
        const auto options = FaceScanner::captureReferenceFromImage(
            fixtures::loadImage(fixtures::fourPeopleReferencePhoto(person)), configuration);
        ASSERT_FALSE(options.empty());
        Candidates found;
        FaceScanner::scan(fourPeople, kFourPeopleSeconds, options.front().reference, configuration, 0, {},
                          found.callbacks());
        EXPECT_EQ(shotsOf(found.times, 3), (std::set<int>{person}));
    }
}

TEST(ShippedModelScans, FindAllPersonsListsEachOfFourPeopleOnce) {
    ModelFolders models(shipped());
    const auto faces = FaceScanner::collectUniqueFaces(QString::fromStdString(fixtures::fourPeopleClip().string()),
                                                       kFourPeopleSeconds, faceConfiguration(), {}, {});
    std::vector<double> times;
    for (const auto& face : faces) times.push_back(face.time.seconds());
    ASSERT_EQ(faces.size(), 4u);
    EXPECT_EQ(shotsOf(times, 3), (std::set<int>{0, 1, 2, 3}));
}

// Sampling every 0.25 s, as Find All Persons and the person scan do by
// default.
FaceScanner::Configuration everyQuarterSecond() {
    FaceScanner::Configuration configuration = ShotDetectionSettings::faceScanConfiguration();
    configuration.sampleInterval = 0.25;
    return configuration;
}

QString path(const std::filesystem::path& file) { return QString::fromStdString(file.string()); }

// The times of the faces' pictures.
std::vector<double> pictureTimes(const std::vector<FaceScanner::UniqueFace>& faces) {
    std::vector<double> times;
    for (const auto& face : faces) times.push_back(face.time.seconds());
    return times;
}

// Small faces, 22 to 35 px between the eyes: four women side by side, then
// each alone. Each is pictured by her largest view, at the end of her own
// shot.
TEST(ShippedModelScans, FindAllPersonsListsEachWomanOfAnAudienceOnce) {
    ModelFolders models(shipped());
    const auto faces = FaceScanner::collectUniqueFaces(path(fixtures::audienceClip()), 10, everyQuarterSecond(), {}, {});
    EXPECT_EQ(faces.size(), 4u);
    EXPECT_EQ(shotsOf(pictureTimes(faces), 4), (std::set<int>{1, 2, 3, 4}));
}

// Each woman close up and then small, 1 s each. The network itself takes
// the first two for one person (their nearest views 0.47 apart), so they
// may share an entry; the other two lie farther than the threshold from
// every view of them and keep an entry of their own, also once the first
// two have become one identity.
TEST(ShippedModelScans, FindAllPersonsDrawsNobodyIntoTwoWomenTheNetworkConfuses) {
    ModelFolders models(shipped());
    const auto faces =
        FaceScanner::collectUniqueFaces(path(fixtures::stageFacesClip()), 8, everyQuarterSecond(), {}, {});
    const std::set<int> people = shotsOf(pictureTimes(faces), 3);
    EXPECT_EQ(people.size(), faces.size());
    EXPECT_TRUE(people.count(2) && people.count(3)) << ::testing::PrintToString(people);
}

// Find Person on a file whose keyframes are not known samples every 0.25 s:
// the man found at 1 s is marked in his two shots, and none of the faces
// in profile, turned away or tilted, nor the other men.
TEST(ShippedModelScans, FindPersonEveryQuarterSecondPassesOverTurnedFacesAndOtherMen) {
    ModelFolders models(shipped());
    const QString clip = path(fixtures::turnedFacesClip());
    const FaceScanner::Configuration configuration = everyQuarterSecond();
    const auto reference = FaceScanner::capturePrimaryReference(clip, MediaTime::fromSeconds(1, 600), configuration);
    ScanMediaAccess access = defaultScanMediaAccess();
    access.loadKeyframeTimes = [](const QString&, std::stop_token) { return std::vector<double>{}; };
    Candidates found;
    FaceScanner::scan(clip, 16, reference, configuration, 0, {}, found.callbacks(), {}, access);
    EXPECT_EQ(shotsOf(found.times, 7), (std::set<int>{0, 4}));
}

TEST(ShippedModelScans, FindObjectFromThePromptPersonMarksEveryShotWithAPerson) {
    ObjectModelFolders models(shipped());
    const std::vector<int> classes = resolveObjectPrompt(QStringLiteral("person"));
    ASSERT_FALSE(classes.empty());
    ObjectScanner::Configuration configuration = ShotDetectionSettings::objectScanConfiguration();
    configuration.sampleInterval = 0.5;
    Candidates found;
    ObjectScanner::scan(clip(), kClipSeconds, classes.front(), configuration, 0, {}, found.callbacks());
    EXPECT_EQ(shotsOf(found.times), (std::set<int>{0, 1, 2}));
}

// Find Object from Prompt on a clip of real photographs, one 2 s shot each:
// the prompt's classes are matched in the shot's middle frame, then the scan
// for the matched class marks that shot. Each photograph is one whose object
// the shipped detector finds at the default confidence
// (scripts/measure-object-detectors.py).
TEST(ShippedModelScans, FindObjectFromPromptFindsTheObjectOfEachRealPhotograph) {
    ObjectModelFolders models(shipped());
    const QString path = QString::fromStdString(fixtures::objectPhotosClip().string());
    const double duration = 2.0 * std::size(fixtures::objectPhotoShots);
    ObjectScanner::Configuration configuration = ShotDetectionSettings::objectScanConfiguration();
    configuration.sampleInterval = 1.0;  // two samples a shot
    int shot = 0;
    for (const fixtures::ObjectPhotoShot& photo : fixtures::objectPhotoShots) {
        SCOPED_TRACE(std::string(photo.photo) + ": " + photo.prompt);
        const std::vector<int> classes = resolveObjectPrompt(QString::fromLatin1(photo.prompt));
        ASSERT_FALSE(classes.empty());
        const ObjectScanner::CapturedObjectReference capture =
            ObjectScanner::captureReference(path, MediaTime::fromSeconds(2.0 * shot + 1.0, 600), configuration);
        const auto match = std::find_if(capture.detectedObjects.begin(), capture.detectedObjects.end(),
                                        [&](const ObjectScanner::DetectedObject& d) {
                                            return std::find(classes.begin(), classes.end(), d.classIndex) !=
                                                   classes.end();
                                        });
        ASSERT_NE(match, capture.detectedObjects.end());
        Candidates found;
        ObjectScanner::scan(path, duration, match->classIndex, configuration, 0, {}, found.callbacks());
        std::set<int> shots;
        for (double t : found.times) shots.insert(int(t / 2));
        EXPECT_TRUE(shots.count(shot)) << "marked shots: " << ::testing::PrintToString(shots);
        ++shot;
    }
}

}  // namespace
}  // namespace tessaly
