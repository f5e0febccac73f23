#include "recognition/FaceScanner.h"

#include "FaceTestSupport.h"
#include "support/LogCapture.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

namespace tessaly {
namespace {

using namespace FaceScanner;

// Where the template puts the eyes, counted from the top-left corner.
const QPointF kLeftEyeTarget(47.5492, 46.5990);
const QPointF kRightEyeTarget(100.4761, 46.5990);

// A face whose eye regions are single points at the given pixel positions
// (top-left origin) of a picture of the given size.
FaceObservation faceWithEyes(QSize size, QPointF leftPx, QPointF rightPx) {
    FaceObservation face;
    face.confidence = 0.9f;
    face.boundingBox = QRectF(0.1, 0.1, 0.8, 0.8);
    auto toBox = [&](QPointF p) {
        return QPointF((p.x() / size.width() - 0.1) / 0.8, ((size.height() - p.y()) / size.height() - 0.1) / 0.8);
    };
    face.leftEye = {toBox(leftPx)};
    face.rightEye = {toBox(rightPx)};
    return face;
}

QPointF eyeCentrePx(const std::vector<QPointF>& points, const QRectF& box, QSize size) {
    QPointF mean;
    for (const auto& p : points) mean += p;
    mean /= double(points.size());
    return {(box.x() + box.width() * mean.x()) * size.width(),
            size.height() - (box.y() + box.height() * mean.y()) * size.height()};
}

// Red and blue dots at the eye positions, so that the crop shows where the
// eyes went.
QImage markEyes(QImage image, QPointF leftPx, QPointF rightPx) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::red);
    painter.drawEllipse(leftPx, 2.5, 2.5);
    painter.setBrush(Qt::blue);
    painter.drawEllipse(rightPx, 2.5, 2.5);
    return image;
}

// The weighted centre (continuous coordinates, top-left origin) of the
// pixels where `channel` stands out from the other two.
QPointF dotCentre(const QImage& image, int channel) {
    double sx = 0, sy = 0, sw = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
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

void expectEyesOnTemplate(const QImage& crop) {
    ASSERT_EQ(crop.size(), QSize(150, 150));
    const QPointF left = dotCentre(crop, 0);
    const QPointF right = dotCentre(crop, 2);
    // Within 1/70 of the template's eye distance: the dots are enlarged and
    // smoothed with the picture.
    const double tolerance = (kRightEyeTarget.x() - kLeftEyeTarget.x()) / 70;
    EXPECT_NEAR(left.x(), kLeftEyeTarget.x(), tolerance);
    EXPECT_NEAR(left.y(), kLeftEyeTarget.y(), tolerance);
    EXPECT_NEAR(right.x(), kRightEyeTarget.x(), tolerance);
    EXPECT_NEAR(right.y(), kRightEyeTarget.y(), tolerance);
}

TEST(FaceScannerAlignedFaceCrop, PutsInjectedEyesOnTheTemplate) {
    // Tilted eyes 70 px apart (scaled down) and 20 px apart (scaled up).
    for (auto [left, right] : std::vector<std::pair<QPointF, QPointF>>{{{120, 90}, {186, 114}}, {{150, 80}, {170, 78}}}) {
        SCOPED_TRACE(left.x());
        QImage grey(320, 240, QImage::Format_RGB32);
        grey.fill(QColor(90, 90, 90));
        const QImage picture = markEyes(grey, left, right);
        expectEyesOnTemplate(alignedFaceCrop(picture, faceWithEyes(picture.size(), left, right)));
    }
}

TEST(FaceScannerAlignedFaceCrop, PutsThePhotosDetectedEyesOnTheTemplate) {
    const QImage photo = fixtures::loadImage(fixtures::astronautPhoto());
    const std::vector<FaceObservation> faces = detectFaces(photo, 0.45f, 0.004);
    ASSERT_EQ(faces.size(), 1u);
    ASSERT_TRUE(faces[0].hasEyes());
    const QPointF left = eyeCentrePx(faces[0].leftEye, faces[0].boundingBox, photo.size());
    const QPointF right = eyeCentrePx(faces[0].rightEye, faces[0].boundingBox, photo.size());
    tessaly::testing::LogCapture lines;
    expectEyesOnTemplate(alignedFaceCrop(markEyes(photo, left, right), faces[0]));
    EXPECT_EQ(lines.count("^Alignment: eyes L=\\(\\d+\\.\\d,\\d+\\.\\d\\) R=\\(\\d+\\.\\d,\\d+\\.\\d\\)  IED=\\d+\\.\\dpx  "
                        "angle=-?\\d+\\.\\d°$"),
              1);
}

TEST(FaceScannerAlignedFaceCrop, CoincidingEyesGiveThePicturesLowerLeftCornerUntransformed) {
    QImage picture(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x % 256, y, 0));
    const QImage crop = alignedFaceCrop(picture, faceWithEyes(picture.size(), {100, 100}, {100.5, 100}));
    ASSERT_EQ(crop.size(), QSize(150, 150));
    for (QPoint p : {QPoint(0, 0), QPoint(149, 149), QPoint(50, 7)})
        EXPECT_EQ(crop.pixel(p), picture.pixel(p.x(), p.y() + 200 - 150)) << p.x() << "," << p.y();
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
}

}  // namespace
}  // namespace tessaly
