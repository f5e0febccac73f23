#pragma once

#include "platform/vision/FaceLandmarks.h"

#include <QImage>
#include <QString>
#include <vector>

namespace tessaly {

// Faces in every pose, found by a face-finding network (the shipped
// FaceBoxes.onnx, looked up in ModelRunner's folders like the other models)
// whose anchors, box decoding and score mapping live here. Eyes are found
// afterwards, on the faces a caller keeps (FaceLandmarks::detect). The
// network is loaded once per process, on the first call, by whichever
// thread makes it; later callers on other threads wait for that load. Every
// function may be called from several threads at once.
namespace FaceDetector {

// The finder's model file.
inline const QString kFinderFile = QStringLiteral("FaceBoxes.onnx");

// Faces in order of falling confidence, without landmarks, in the picture as
// it is (not enlarged). Each box is the square the landmark model was
// trained on, placed from the network's box. Faces with a confidence below
// about 0.32 are not reported; callers choose their own floor. A null
// picture has none. Throws ModelLoadError, whose what() is for the user,
// when the finder's model is missing or unusable, as one whose outputs do
// not have the grids of this network.
std::vector<FaceObservation> detectRectangles(const QImage& image);

// The network's face probability, mapped so that 0.5, where it finds every
// face of the test photographs and no false one, becomes 0.45, the scans'
// confidence floor: linear from 0 to 0.45 below that and from 0.45 to 1
// above it. Monotone, so a confidence threshold is a probability threshold.
float confidenceFromScore(double probability);

namespace testing {
// The next call looks the finder up afresh (tests point ModelRunner's
// look-up elsewhere).
void reloadFinder();
}  // namespace testing

}  // namespace FaceDetector

}  // namespace tessaly
