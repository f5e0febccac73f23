#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <optional>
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

// Faces in every pose and their eye landmarks, in two steps so that
// landmarks are only looked for on the faces a caller keeps. Faces are found
// by a face-finding network (the shipped FaceBoxes.onnx, looked up like the
// other models), eyes by dlib's 68-point model. Both are loaded once per
// process, on the first call, by whichever thread makes it; later callers on
// other threads wait for that load. Every function may be called from
// several threads at once.
namespace FaceDetector {

// The finder's model file.
inline const QString kFinderFile = QStringLiteral("FaceBoxes.onnx");

// Faces in order of falling confidence, without landmarks, in the picture as
// it is (not enlarged). Each box is the square the landmark model was
// trained on, placed from the network's box. Faces with a confidence below
// about 0.32 are not reported; callers choose their own floor. A null
// picture has none. Throws ModelLoadError, whose what() is for the user,
// when the finder's model is missing or unusable.
std::vector<FaceObservation> detectRectangles(const QImage& image);

// Fills in the eye points of each face (the 68-point model's points 36-41
// and 42-47). Eyes that cannot be trusted, as on a face in profile (an eye
// centre outside the box, or the eyes closer than a fifth of the box's
// width), are left out, so that the face is used without alignment. Without
// the landmark model the faces stay as they are; the missing model is
// logged once ("FaceDetector").
void detectLandmarks(const QImage& image, std::vector<FaceObservation>& faces);

// The network's face probability, mapped so that 0.5, where it finds every
// face of the test photographs and no false one, becomes 0.45, the scans'
// confidence floor: linear from 0 to 0.45 below that and from 0.45 to 1
// above it. Monotone, so a confidence threshold is a probability threshold.
float confidenceFromScore(double probability);

// Tests point the finder's look-up at their own folders; nullopt restores
// the standard ones (ModelRunner::searchFolders). The next call loads afresh.
void setFinderFoldersForTesting(std::optional<QStringList> folders);

}  // namespace FaceDetector

}  // namespace tessaly
