#pragma once

#include "platform/media/MediaTime.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <vector>

// The face scanner's plain records, held by the view-model state.
namespace tessaly::FaceScanner {

struct Configuration {
    double sampleInterval = 0;  // seconds between sampled frames
    float faceSimilarityThreshold = 0;
    double resumeSearchGap = 0;  // seconds
    int maxMatches = 0;
    QSizeF maximumFrameSize;
    double faceCropPadding = 0;
    float minimumFaceConfidence = 0;
    double minimumFaceArea = 0;
    std::vector<double> referenceSampleOffsets;  // seconds around the reference time

    friend bool operator==(const Configuration&, const Configuration&) = default;
};

// A captured reference person.
struct CapturedFaceReference {
    MediaTime time;
    QRectF faceBoundingBox;
    std::vector<float> prototypeEmbedding;
    std::vector<std::vector<float>> referenceEmbeddings;
};

// One distinct person found in a movie.
struct UniqueFace {
    QImage croppedImage;
    MediaTime time;  // where this person was seen
};

using ProgressReport = std::function<void(double fraction)>;

}  // namespace tessaly::FaceScanner
