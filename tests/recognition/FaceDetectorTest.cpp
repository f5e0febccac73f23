/*
 * Checks face detection on a fixture portrait and on pictures derived from it: box finding, the
 * landmarks added by a second pass, model loading errors, blank input, concurrent calls and the
 * mapping from score to confidence. Boxes are fractions of the picture with y upwards, and
 * landmarks are fractions of their box. The model search folders and the loaded finder are shared
 * by the tests, so a test that swaps them has to restore both before it ends.
 */
#include "recognition/FaceDetector.h"

#include "fixtures/FaceFixtures.h"
#include "fixtures/ModelFixtures.h"
#include "platform/vision/FaceLandmarks.h"
#include "platform/vision/ModelRunner.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <future>
#include <vector>

namespace tessaly {
namespace {

const FaceObservation* only(const std::vector<FaceObservation>& faces, float minimumConfidence) {
    const FaceObservation* kept = nullptr;
    for (const auto& face : faces) {
        if (face.confidence < minimumConfidence) continue;
        if (kept) return nullptr;
        kept = &face;
    }
    return kept;
}

TEST(FaceDetector, FindsThePhotosFaceWithItsEyesAndRejectsTheWeakOnesAtTheStandardConfidence) {
    const QImage photo = fixtures::loadImage(fixtures::astronautPhoto());
    std::vector<FaceObservation> faces = FaceDetector::detectRectangles(photo);
    const FaceObservation* face = only(faces, 0.45f);
    ASSERT_NE(face, nullptr);
    EXPECT_GT(face->confidence, 0.7f);
    // The face sits in the upper middle of the portrait.
    EXPECT_GT(face->boundingBox.center().y(), 0.5);
    EXPECT_NEAR(face->boundingBox.center().x(), 0.5, 0.15);
    // Finding rectangles leaves the landmarks empty; the eyes appear only after the landmark pass
    // below.
    EXPECT_FALSE(face->hasEyes());

    // The landmark pass writes into the vector it is given. A vector holding just the strong face
    // keeps the weak candidates out and makes index 0 the face under test.
    std::vector<FaceObservation> kept{*face};
    FaceLandmarks::detect(photo, kept);
    ASSERT_TRUE(kept[0].hasEyes());
    ASSERT_EQ(kept[0].landmarks.size(), 68u);
    ASSERT_EQ(kept[0].leftEye().size(), 6u);
    ASSERT_EQ(kept[0].rightEye().size(), 6u);
    const QPointF left = kept[0].leftEyeCentre();
    const QPointF right = kept[0].rightEyeCentre();
    // Normalised to the box, y upwards: eyes in the upper half, the image's
    // left eye on the left.
    EXPECT_LT(left.x(), 0.5);
    EXPECT_GT(right.x(), 0.5);
    EXPECT_GT(left.y(), 0.5);
    EXPECT_LT(left.y(), 0.85);
    EXPECT_NEAR(left.y(), right.y(), 0.1);
}

TEST(FaceDetector, FindsSmallFacesAndFacesInPicturesOfAnySize) {
    const QImage photo = fixtures::loadImage(fixtures::astronautPhoto());
    // A face of about 45 px, sides that are no multiple of the network's
    // 128, and a wide frame with the face off centre.
    QImage wide(1000, 300, QImage::Format_RGB32);
    wide.fill(Qt::darkGray);
    {
        // The inner block destroys the painter, which ends the drawing before the picture is
        // copied into the list below.
        QPainter painter(&wide);
        // Drawn from x = 650, a face about 150 px into the scaled photo lands near 800 of 1000,
        // hence the 0.8 expected at the end.
        painter.drawImage(QPoint(650, 0), photo.scaledToHeight(300, Qt::SmoothTransformation));
    }
    for (const QImage& picture : {photo.scaledToWidth(230, Qt::SmoothTransformation), photo.copy(0, 0, 301, 317), wide}) {
        SCOPED_TRACE(picture.width());
        const std::vector<FaceObservation> faces = FaceDetector::detectRectangles(picture);
        const FaceObservation* face = only(faces, 0.45f);
        ASSERT_NE(face, nullptr);
        // The box must come back as fractions of the picture passed in, whatever its size, so both
        // sides lie strictly between 0 and 1.
        EXPECT_GT(face->boundingBox.left(), 0);
        EXPECT_LT(face->boundingBox.right(), 1);
    }
    const std::vector<FaceObservation> faces = FaceDetector::detectRectangles(wide);
    const FaceObservation* face = only(faces, 0.45f);
    ASSERT_NE(face, nullptr);
    EXPECT_NEAR(face->boundingBox.center().x(), 0.8, 0.06);
}

TEST(FaceDetector, AMissingOrDamagedFinderIsAnErrorNamingTheFile) {
    QTemporaryDir empty;
    QTemporaryDir damaged;
    {
        // The file exists under the expected name, so the search succeeds and the loading fails.
        // Leaving the block closes it, which writes out the buffered bytes before the finder is
        // read.
        QFile file(damaged.filePath(FaceDetector::kFinderFile));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a network");
    }
    // A network whose boxes32 grid is not its scores32 grid would have the
    // decoding read past the boxes.
    const QString misshapen = QString::fromStdString(fixtures::misshapenFaceFinderFolder().string());
    const QImage photo = fixtures::loadImage(fixtures::astronautPhoto());
    // Only the first element names std::pair: it fixes the list's type, and the other braces
    // convert to it.
    for (const auto& [folder, text] :
         {std::pair{empty.path(), QStringLiteral("was not found in: ")},
          {damaged.path(), QStringLiteral("could not be used")},
          {misshapen, QStringLiteral("could not be used: the face finder's output boxes32 has a 2x2 grid where "
                                     "scores32 has 4x4")}}) {
        // The folder change is paired with a reload, so that the next detection looks for the file
        // again instead of keeping a finder loaded earlier.
        ModelRunner::setSearchFoldersForTesting(QStringList{folder});
        FaceDetector::testing::reloadFinder();
        try {
            FaceDetector::detectRectangles(photo);
            // Reached only if the call returns. ADD_FAILURE does not leave the test, so the
            // remaining folders and the restoring steps still run.
            ADD_FAILURE() << "no error";
        } catch (const ModelLoadError& e) {
            const QString message = QString::fromUtf8(e.what());
            EXPECT_TRUE(message.contains(FaceDetector::kFinderFile) && message.contains(text)) << e.what();
        }
    }
    ModelRunner::setSearchFoldersForTesting(QStringList{QString::fromStdString(fixtures::shippedModelsFolder().string())});
    FaceDetector::testing::reloadFinder();
    EXPECT_FALSE(FaceDetector::detectRectangles(photo).empty());
    // Clearing the override and reloading once more keeps this test's folder from leaking into
    // later tests.
    ModelRunner::setSearchFoldersForTesting(std::nullopt);
    FaceDetector::testing::reloadFinder();
}

TEST(FaceDetector, GivesNoFaceForAPlainOrNullPicture) {
    QImage grey(320, 240, QImage::Format_RGB32);
    grey.fill(Qt::gray);
    EXPECT_TRUE(FaceDetector::detectRectangles(grey).empty());
    EXPECT_TRUE(FaceDetector::detectRectangles(QImage()).empty());
}

TEST(FaceDetector, ThreadsDetectingAtOnceGetTheSameFaces) {
    const QImage photo = fixtures::loadImage(fixtures::astronautPhoto());
    auto detect = [&] {
        std::vector<FaceObservation> faces = FaceDetector::detectRectangles(photo);
        FaceLandmarks::detect(photo, faces);
        return faces;
    };
    const std::vector<FaceObservation> expected = detect();
    std::vector<std::future<std::vector<FaceObservation>>> runs;
    // The async policy forces separate threads; the default one may defer each run until get() and
    // so run them one after another. The threads only read the photo, and the futures are
    // destroyed, and waited for, before it.
    for (int i = 0; i < 5; ++i) runs.push_back(std::async(std::launch::async, detect));
    for (auto& run : runs) {
        const auto faces = run.get();
        ASSERT_EQ(faces.size(), expected.size());
        for (std::size_t i = 0; i < faces.size(); ++i) {
            // Equality is exact: the same picture must give identical numbers on whichever thread
            // it runs.
            EXPECT_EQ(faces[i].confidence, expected[i].confidence);
            EXPECT_EQ(faces[i].boundingBox, expected[i].boundingBox);
            EXPECT_EQ(faces[i].landmarks, expected[i].landmarks);
        }
    }
}

TEST(FaceDetector, ConfidencePutsTheFindersOperatingPointOnTheScansFloor) {
    const struct {
        double probability;
        // Two straight lines meet at (0.5, 0.45): 0.25 gives 0.25 * 0.9 = 0.225, and 0.75 gives
        // 0.45 + 0.25 * 1.1 = 0.725. Input outside 0 to 1 is clamped.
        float confidence;
    } cases[] = {{-1, 0}, {0, 0}, {0.25, 0.225f}, {0.5, 0.45f}, {0.75, 0.725f}, {1, 1}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probability);
        EXPECT_NEAR(FaceDetector::confidenceFromScore(c.probability), c.confidence, 1e-6);
    }
    EXPECT_LT(FaceDetector::confidenceFromScore(0.499), 0.45f);
    // Float rounding must not push the meeting point below the floor, or a face scoring exactly
    // 0.5 would be dropped.
    EXPECT_GE(FaceDetector::confidenceFromScore(0.5), 0.45f);
}

}  // namespace
}  // namespace tessaly
