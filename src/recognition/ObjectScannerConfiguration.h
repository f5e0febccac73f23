#pragma once

#include "platform/media/MediaTime.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <vector>

// The object scanner's plain records, held by the view-model state.
namespace tessaly::ObjectScanner {

struct Configuration {
    double sampleInterval = 0;  // seconds
    float confidenceThreshold = 0;
    double resumeSearchGap = 0;  // seconds
    int maxMatches = 0;
    QSizeF maximumFrameSize;
    double iouThreshold = 0;

    friend bool operator==(const Configuration&, const Configuration&) = default;
};

// One detection; identified by `id`, no equality.
struct DetectedObject {
    QUuid id = QUuid::createUuid();
    int classIndex = 0;
    QString label;
    float confidence = 0;
    QRectF boundingBox;
};

// A captured reference for an object search; no equality.
struct CapturedObjectReference {
    MediaTime time;
    std::vector<DetectedObject> detectedObjects;
    QImage referenceImage;
};

}  // namespace tessaly::ObjectScanner
