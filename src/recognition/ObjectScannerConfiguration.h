#pragma once

#include "platform/media/MediaTime.h"
#include "platform/system/Error.h"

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

// The object scanner's errors, carrying the text shown to the user.
class ScannerError : public Error {
public:
    enum class Kind { objectDetectionModelUnavailable, noObjectsDetected };

    // `detail`, when given, follows the description on a line of its own
    // (which file was missing or unusable, and where).
    explicit ScannerError(Kind kind, const QString& detail = {})
        : Error(kind == Kind::objectDetectionModelUnavailable ? ErrorKind::unsupported : ErrorKind::failed,
                detail.isEmpty() ? QString::fromUtf8(description(kind))
                                 : QString::fromUtf8(description(kind)) + QLatin1Char('\n') + detail),
          kind_(kind) {}
    Kind kind() const { return kind_; }

    static const char* description(Kind kind) {
        switch (kind) {
        case Kind::objectDetectionModelUnavailable:
            return "The bundled object detection model could not be loaded.";
        case Kind::noObjectsDetected:
            return "No objects were detected in the reference frame.";
        }
        return "";
    }

private:
    Kind kind_;
};

}  // namespace tessaly::ObjectScanner
