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
// found for the face.
struct FaceObservation {
    float confidence = 0;  // 0...1, see FaceDetector::confidenceFromScore
    QRectF boundingBox;
    std::vector<QPointF> leftEye;
    std::vector<QPointF> rightEye;

    bool hasEyes() const { return !leftEye.empty() && !rightEye.empty(); }
    double area() const { return boundingBox.width() * boundingBox.height(); }
};

// Frontal faces and their eye landmarks, in two steps so that landmarks are
// only looked for on the faces a caller keeps. The detector and the landmark
// model are loaded once per process, on the first call (about 0.3 s and
// 0.5 s), by whichever thread makes it; later callers on other threads wait
// for that load. Every function may be called from several threads at once.
namespace FaceDetector {

// The detector's window is 80 pixels; the picture is doubled once before
// detection so that faces of about 40 pixels are found as well.
//
// Faces in detector order, without landmarks. A null picture has none.
std::vector<FaceObservation> detectRectangles(const QImage& image);

// Fills in the eye points of each face (the 68-point model's points 36-41
// and 42-47). Without the landmark model the faces stay as they are; the
// missing model is logged once ("FaceDetector").
void detectLandmarks(const QImage& image, std::vector<FaceObservation>& faces);

// The detector's score is a margin (0 at its decision boundary, about 1 to
// 2 for a clear face, and up to about 0.3 for the false faces that doubling
// the picture brings up). It is mapped to 0...1 with a logistic curve centred
// on a score of 0.5: 0.3 gives 0.35, 0.43 gives 0.45, 1.0 gives 0.82,
// 1.5 gives 0.95. The mapping is monotone, so a confidence threshold is a
// score threshold.
float confidenceFromScore(double score);

}  // namespace FaceDetector

}  // namespace tessaly
