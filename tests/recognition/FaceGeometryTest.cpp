#include "recognition/FaceScanner.h"

#include "FaceTestSupport.h"
#include "support/LogCapture.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

namespace tessaly {
namespace {

using namespace FaceScanner;

// Where dlib's mean face puts the eye centres in the 150 x 150 chip, counted
// from its top-left corner.
const QPointF kLeftEyeTarget(47.73, 46.79);
const QPointF kRightEyeTarget(100.31, 46.79);

// A face whose landmarks sit at the given pixel positions (top-left origin)
// of a picture of the given size.
FaceObservation faceWithLandmarks(QSize size, const std::vector<QPointF>& pixels) {
    FaceObservation face;
    face.confidence = 0.9f;
    face.boundingBox = QRectF(0.1, 0.1, 0.8, 0.8);
    for (const QPointF& p : pixels)
        face.landmarks.emplace_back((p.x() / size.width() - 0.1) / 0.8,
                                    ((size.height() - p.y()) / size.height() - 0.1) / 0.8);
    return face;
}

std::vector<QPointF> landmarkPixels(const FaceObservation& face, QSize size) {
    const QRectF& box = face.boundingBox;
    std::vector<QPointF> pixels;
    for (const QPointF& p : face.landmarks)
        pixels.emplace_back((box.x() + box.width() * p.x()) * size.width(),
                            size.height() - (box.y() + box.height() * p.y()) * size.height());
    return pixels;
}

QPointF mean(const std::vector<QPointF>& points, std::size_t first, std::size_t count) {
    QPointF sum;
    for (std::size_t i = first; i < first + count; ++i) sum += points[i];
    return sum / double(count);
}

// Red and blue dots at the eye positions, so that the crop shows where the
// eyes went.
QImage markEyes(QImage image, QPointF leftPx, QPointF rightPx, double radius) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::red);
    painter.drawEllipse(leftPx, radius, radius);
    painter.setBrush(Qt::blue);
    painter.drawEllipse(rightPx, radius, radius);
    return image;
}

// The weighted centre (continuous coordinates, top-left origin) of the
// pixels near `around` where `channel` stands out from the other two.
QPointF dotCentre(const QImage& image, int channel, QPointF around) {
    double sx = 0, sy = 0, sw = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (std::hypot(x + 0.5 - around.x(), y + 0.5 - around.y()) > 8) continue;
            const QRgb p = image.pixel(x, y);
            const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
            const double w = std::max(0, c[channel] - std::max(c[(channel + 1) % 3], c[(channel + 2) % 3]) - 60);
            sx += w * (x + 0.5);
            sy += w * (y + 0.5);
            sw += w;
        }
    }
    return sw > 0 ? QPointF(sx / sw, sy / sw) : QPointF(-1, -1);
}

QPointF distance(QPointF a, QPointF b) { return {std::abs(a.x() - b.x()), std::abs(a.y() - b.y())}; }

// The photo's face, and the same photo turned and scaled into other
// pictures with its landmarks moved along: each is cut into the same chip,
// with the eyes near the mean face's, and the crop shows the picture where
// the transform says.
TEST(FaceScannerAlignedFaceCrop, CutsTheSameChipFromTheFaceTurnedAndScaled) {
    const QImage photo = fixtures::loadImage(fixtures::astronautPhoto());
    const std::vector<FaceObservation> faces = detectFaces(photo, 0.45f, 0.004);
    ASSERT_EQ(faces.size(), 1u);
    ASSERT_TRUE(faces[0].hasEyes());
    const std::vector<QPointF> landmarks = landmarkPixels(faces[0], photo.size());
    const QTransform reference = alignmentTransform(photo.size(), faces[0]);
    const QPointF leftEye = reference.map(mean(landmarks, 36, 6));
    const QPointF rightEye = reference.map(mean(landmarks, 42, 6));
    // A real face is not the mean face: its eyes land near the mean face's.
    for (QPointF d : {distance(leftEye, kLeftEyeTarget), distance(rightEye, kRightEyeTarget)}) {
        EXPECT_LT(d.x(), 3);
        EXPECT_LT(d.y(), 3);
    }
    struct Case {
        double angle;
        double scale;
        QSize size;
    };
    for (const Case& c : std::vector<Case>{{0, 1, photo.size()}, {25, 0.6, {400, 300}}, {-40, 1.7, {900, 1000}}}) {
        SCOPED_TRACE(c.angle);
        const QTransform move = QTransform::fromTranslate(-photo.width() / 2.0, -photo.height() / 2.0) *
                                QTransform().rotate(c.angle).scale(c.scale, c.scale) *
                                QTransform::fromTranslate(c.size.width() / 2.0, c.size.height() / 2.0);
        QImage picture(c.size, QImage::Format_RGB32);
        picture.fill(Qt::black);
        {
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setTransform(move);
            painter.drawImage(QPointF(0, 0), photo);
        }
        std::vector<QPointF> moved;
        for (const QPointF& p : landmarks) moved.push_back(move.map(p));
        const FaceObservation face = faceWithLandmarks(c.size, moved);
        const QTransform toChip = alignmentTransform(c.size, face);
        // Within a pixel of the picture: the landmark model gives whole pixels.
        const QTransform fromChip = toChip.inverted();
        for (std::size_t i = 0; i < landmarks.size(); ++i) {
            const QPointF d = distance(fromChip.map(reference.map(landmarks[i])), moved[i]);
            EXPECT_LT(std::hypot(d.x(), d.y()), 1) << "landmark " << i;
        }
        const QPointF left = mean(moved, 36, 6);
        const QPointF right = mean(moved, 42, 6);
        tessaly::testing::LogCapture lines;
        const double radius = std::hypot(right.x() - left.x(), right.y() - left.y()) / 10;
        const QImage crop = alignedFaceCrop(markEyes(picture, left, right, radius), face);
        ASSERT_EQ(crop.size(), QSize(150, 150));
        // Within 1/70 of the eye distance: the dots are smoothed with the
        // picture.
        const double tolerance = (kRightEyeTarget.x() - kLeftEyeTarget.x()) / 70;
        for (QPointF d : {distance(dotCentre(crop, 0, toChip.map(left)), toChip.map(left)),
                          distance(dotCentre(crop, 2, toChip.map(right)), toChip.map(right))}) {
            EXPECT_LT(d.x(), tolerance);
            EXPECT_LT(d.y(), tolerance);
        }
        EXPECT_EQ(lines.count("^Alignment: eyes L=\\(\\d+\\.\\d,\\d+\\.\\d\\) R=\\(\\d+\\.\\d,\\d+\\.\\d\\)  "
                              "IED=\\d+\\.\\dpx  angle=-?\\d+\\.\\d°$"),
                  1);
    }
}

TEST(FaceScannerAlignedFaceCrop, CoincidingEyesGiveThePictureUntransformed) {
    QImage picture(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x % 256, y, 0));
    std::vector<QPointF> landmarks(FaceObservation::kLandmarkCount, QPointF(100.5, 100.5));
    landmarks[42] = QPointF(101, 100.5);
    const QImage crop = alignedFaceCrop(picture, faceWithLandmarks(picture.size(), landmarks));
    ASSERT_EQ(crop.size(), QSize(150, 150));
    for (QPoint p : {QPoint(0, 0), QPoint(149, 149), QPoint(50, 7)})
        EXPECT_EQ(crop.pixel(p), picture.pixel(p)) << p.x() << "," << p.y();
}

TEST(FaceScannerPaddedFaceCrop, PadsTheBoxAndCutsItToThePicture) {
    // Box (0.25, 0.5, 0.5, 0.25) in 400 x 200: x 100, y from the top 50, 200 x 50.
    EXPECT_EQ(paddedFaceRect({0.25, 0.5, 0.5, 0.25}, 400, 200, 0.35), QRectF(30, 32.5, 340, 85));
    const QImage picture(400, 200, QImage::Format_RGB32);
    struct Case {
        QRectF box;
        QSize size;
    };
    for (const Case& c : std::vector<Case>{{{0.25, 0.5, 0.5, 0.25}, {340, 86}},  // 32.5 rounds outwards
                                           {{-0.1, 0.8, 0.3, 0.3}, {122, 61}},   // partly outside
                                           {{1.5, 0.2, 0.2, 0.2}, {0, 0}}}) {    // entirely outside: null
        SCOPED_TRACE(c.box.x());
        EXPECT_EQ(paddedFaceCrop(picture, c.box, 0.35).size(), c.size);
    }
}

TEST(FaceScannerVectors, NormaliseCompareAndAverageAsTheRulesSay) {
    EXPECT_EQ(l2Normalized({3, 4}), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(l2Normalized({0, 0, 0}), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(l2Normalized({}), std::vector<float>{});
    struct Case {
        std::vector<float> a, b;
        float distance;
    };
    for (const Case& c : std::vector<Case>{{{1, 0}, {1, 0}, 0},
                                           {{1, 0}, {-1, 0}, 2},
                                           {{0.6f, 0.8f}, {0.8f, 0.6f}, 1 - 0.96f},
                                           {{0, 0}, {0.6f, 0.8f}, 1},  // an all-zero embedding
                                           {{}, {1, 0}, 1},
                                           {{1.0001f, 0}, {1.0001f, 0}, 0},   // rounding above 1
                                           {{1.0001f, 0}, {-1.0001f, 0}, 2},  // and below -1
                                           {{0.6f, 0.8f, 5}, {0.6f, 0.8f}, 0}}) {  // the shorter length
        EXPECT_NEAR(cosineDistance(c.a, c.b), c.distance, 1e-6);
        const float d = cosineDistance(c.a, c.b);
        EXPECT_TRUE(d >= 0 && d <= 2) << d;
    }
    EXPECT_EQ(meanPrototype({}), std::vector<float>{});
    EXPECT_EQ(meanPrototype({{3, 4}}), (std::vector<float>{0.6f, 0.8f}));
    const std::vector<float> mean = meanPrototype({{1, 0}, {0, 1}});
    EXPECT_NEAR(mean[0], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(mean[1], std::sqrt(0.5f), 1e-6);
    // Unnormalised, the mean is as far from an embedding as the members are
    // on average; normalised, nearer than either of them.
    const std::vector<std::vector<float>> members{{0.6f, 0.8f, 0}, {0.6f, -0.8f, 0}};
    const std::vector<float> face{0.5f, 0, std::sqrt(0.75f)};
    EXPECT_EQ(meanEmbedding({}), std::vector<float>{});
    EXPECT_NEAR(cosineDistance(meanEmbedding(members), face), 0.7f, 1e-6);
    EXPECT_NEAR(cosineDistance(meanPrototype(members), face), 0.5f, 1e-6);
}

}  // namespace
}  // namespace tessaly
