#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <vector>

namespace tessaly {

// One face found in a picture. All coordinates are normalised with the
// origin at the lower-left corner and y upwards: the box to the picture
// (0...1), the eye points to the box (0...1 within it). `leftEye` is the eye
// on the picture's left side. The eye lists are empty until landmarks were
// found for the face, and stay empty when they cannot be trusted.
struct FaceObservation {
    float confidence = 0;  // 0...1, see FaceDetector::confidenceFromScore
    QRectF boundingBox;
    std::vector<QPointF> leftEye;
    std::vector<QPointF> rightEye;

    bool hasEyes() const { return !leftEye.empty() && !rightEye.empty(); }
    double area() const { return boundingBox.width() * boundingBox.height(); }
};

// Eye landmarks by dlib's 68-point model, loaded once per process on the
// first call, by whichever thread makes it; later callers on other threads
// wait for that load. May be called from several threads at once.
namespace FaceLandmarks {

// Fills in the eye points of each face (the 68-point model's points 36-41
// and 42-47). Eyes that cannot be trusted, as on a face in profile (an eye
// centre outside the box, or the eyes closer than a fifth of the box's
// width), are left out, so that the face is used without alignment. Without
// the landmark model the faces stay as they are; the missing model is
// logged once ("FaceDetector").
void detect(const QImage& image, std::vector<FaceObservation>& faces);

}  // namespace FaceLandmarks

}  // namespace tessaly
