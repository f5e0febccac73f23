/*
 * Runs the face detector on a portrait, a reduced copy of it, a plain grey picture and a null one,
 * and checks its score-to-confidence curve. Detection has two steps: detectRectangles finds boxes
 * with a confidence and no eyes, then detectLandmarks fills in the eyes of the faces it is given,
 * in place. The tests keep faces from a confidence of 0.45 up, and the last test pins the scores
 * on either side of that limit.
 */
#include "platform/vision/FaceDetector.h"

#include "fixtures/FaceFixtures.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace tessaly {
namespace {

// Gives null both when no face reaches the minimum and when a second one does, so a non-null
// result means exactly one. A face exactly at the minimum counts. The pointer leads into the
// caller's vector and lasts no longer than it.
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
    EXPECT_FALSE(face->hasEyes());

    // Landmarks are sought for this one face alone, in a copy, as the detected list may also hold
    // weaker ones.
    std::vector<FaceObservation> kept{*face};
    FaceDetector::detectLandmarks(photo, kept);
    ASSERT_TRUE(kept[0].hasEyes());
    ASSERT_EQ(kept[0].leftEye.size(), 6u);
    ASSERT_EQ(kept[0].rightEye.size(), 6u);
    // Needs at least one point, which the size checks above ensure.
    auto mean = [](const std::vector<QPointF>& points) {
        QPointF sum;
        for (const auto& p : points) sum += p;
        return sum / double(points.size());
    };
    const QPointF left = mean(kept[0].leftEye);
    const QPointF right = mean(kept[0].rightEye);
    // Normalised to the box, y upwards: eyes in the upper half, the image's
    // left eye on the left.
    EXPECT_LT(left.x(), 0.5);
    EXPECT_GT(right.x(), 0.5);
    EXPECT_GT(left.y(), 0.5);
    EXPECT_LT(left.y(), 0.85);
    EXPECT_NEAR(left.y(), right.y(), 0.1);
}

TEST(FaceDetector, FindsSmallFacesThroughTheDoubledPicture) {
    // A face of about 45 px, below the detector's 80 px window.
    const QImage small = fixtures::loadImage(fixtures::astronautPhoto()).scaledToWidth(230, Qt::SmoothTransformation);
    // The list of faces is a temporary, so the pointer may only be compared with null here.
    EXPECT_NE(only(FaceDetector::detectRectangles(small), 0.45f), nullptr);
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
        FaceDetector::detectLandmarks(photo, faces);
        return faces;
    };
    const std::vector<FaceObservation> expected = detect();
    std::vector<std::future<std::vector<FaceObservation>>> runs;
    // Without the async policy the library could put the work off until get(), and the detections
    // would then run one after another on this thread.
    for (int i = 0; i < 5; ++i) runs.push_back(std::async(std::launch::async, detect));
    for (auto& run : runs) {
        const auto faces = run.get();
        ASSERT_EQ(faces.size(), expected.size());
        for (std::size_t i = 0; i < faces.size(); ++i) {
            // Exact equality is meant: the same picture must give the same numbers on every
            // thread, without a tolerance.
            EXPECT_EQ(faces[i].confidence, expected[i].confidence);
            EXPECT_EQ(faces[i].boundingBox, expected[i].boundingBox);
            EXPECT_EQ(faces[i].leftEye, expected[i].leftEye);
        }
    }
}

TEST(FaceDetector, ConfidenceRisesWithTheScoreAndStaysInsideZeroToOne) {
    struct Case {
        double score;
        float low, high;
    };
    // The ranges do not overlap and climb with the score, so passing them all also shows the rise.
    // Equal bounds, as for a score of 0.5, demand that very value.
    for (const Case& c : std::vector<Case>{{-5, 0, 0.01f},
                                           {0.3, 0.3f, 0.4f},  // false faces of the doubled picture
                                           {0.5, 0.5f, 0.5f},
                                           {1.0, 0.8f, 0.85f},  // a clear face
                                           {20, 0.99f, 1}}) {
        SCOPED_TRACE(c.score);
        const float confidence = FaceDetector::confidenceFromScore(c.score);
        EXPECT_GE(confidence, c.low);
        EXPECT_LE(confidence, c.high);
    }
    // Places the 0.45 limit between scores of 0.42 and 0.44, so a shift of the curve that would
    // change which faces are kept shows up here.
    EXPECT_LT(FaceDetector::confidenceFromScore(0.42), 0.45f);
    EXPECT_GT(FaceDetector::confidenceFromScore(0.44), 0.45f);
}

}  // namespace
}  // namespace tessaly
