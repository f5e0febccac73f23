#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <span>
#include <vector>

namespace tessaly {

// One face found in a picture. All coordinates are normalised with the
// origin at the lower-left corner and y upwards: the box to the picture
// (0...1), the landmarks to the box (0...1 within it). The landmarks are
// dlib's 68 points in its numbering; `leftEye` is the eye on the picture's
// left side. They are empty until landmarks were found for the face, and stay
// empty when its eyes cannot be trusted.
struct FaceObservation {
    float confidence = 0;  // 0...1, see FaceDetector::confidenceFromScore
    QRectF boundingBox;
    std::vector<QPointF> landmarks;

    static constexpr std::size_t kLandmarkCount = 68;
    bool hasEyes() const { return landmarks.size() == kLandmarkCount; }
    std::span<const QPointF> leftEye() const { return landmarkRange(36); }
    std::span<const QPointF> rightEye() const { return landmarkRange(42); }
    // The mean of an eye's points, normalised to the box; (0, 0) without
    // landmarks.
    QPointF leftEyeCentre() const { return centre(leftEye()); }
    QPointF rightEyeCentre() const { return centre(rightEye()); }
    double area() const { return boundingBox.width() * boundingBox.height(); }

private:
    static QPointF centre(std::span<const QPointF> points) {
        if (points.empty()) return {0, 0};
        QPointF sum;
        for (const QPointF& p : points) sum += p;
        return sum / double(points.size());
    }
    std::span<const QPointF> landmarkRange(std::size_t first) const {
        return hasEyes() ? std::span<const QPointF>(landmarks).subspan(first, 6) : std::span<const QPointF>();
    }
};

// Landmarks by dlib's 68-point model, loaded once per process on the first
// call, by whichever thread makes it; later callers on other threads wait
// for that load. May be called from several threads at once.
namespace FaceLandmarks {

// Fills in the landmarks of each face. Those of a face whose eyes cannot be
// trusted, as in profile (an eye centre outside the box, or the eyes closer
// than a fifth of the box's width), are left out, so that the face is used
// without alignment. Without the landmark model the faces stay as they are;
// the missing model is logged once ("FaceDetector").
void detect(const QImage& image, std::vector<FaceObservation>& faces);

// The similarity dlib cuts its face chips with (get_face_chip_details): the
// least-squares fit of the face's landmarks onto dlib's mean face in a
// side x side chip with `padding` times the face's size as margin on each
// side. It maps top-left pixel coordinates of a picture of `imageSize` to
// those of the chip. Identity when the face has no landmarks or its eyes
// are less than a pixel apart.
QTransform chipTransform(QSize imageSize, const FaceObservation& face, int side, double padding);

}  // namespace FaceLandmarks

}  // namespace tessaly
