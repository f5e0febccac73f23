#pragma once

#include "platform/media/MediaTime.h"
#include "platform/vision/FeaturePrint.h"

#include <QSizeF>
#include <stdexcept>

// The plain records of the visually-similar scanner. The editing core keeps
// captured references and configurations, so this header includes nothing
// above the platform layer.
namespace tessaly::ReferenceFrameScanner {

struct Configuration {
    double sampleInterval = 0;  // below 0.1 counts as 0.1
    float similarityThreshold = 0;  // inclusive
    double resumeSearchGap = 0;
    int maxMatches = 0;  // carried for the callers; the scan does not apply it
    QSizeF maximumFrameSize;
};

// A reference picture's feature print; `time` is the decoded frame's time,
// or the invalid time for a still image.
struct CapturedReference {
    MediaTime time;
    FeaturePrint featurePrint;
};

struct Progress {
    double processedSeconds = 0;
    double totalDuration = 0;
    int sampledFrameCount = 0;
    int candidateCount = 0;
    int detectedSegmentCount = 0;

    friend bool operator==(const Progress&, const Progress&) = default;
};

struct Summary {
    int sampledFrameCount = 0;
    int candidateCount = 0;
    int detectedSegmentCount = 0;

    friend bool operator==(const Summary&, const Summary&) = default;
};

// The scanner's errors, carrying the text shown to the user.
class ScannerError : public std::runtime_error {
public:
    enum class Kind { failedToCaptureReferenceFrame, failedToGenerateFeaturePrint };

    explicit ScannerError(Kind kind) : std::runtime_error(description(kind)), kind_(kind) {}
    Kind kind() const { return kind_; }

    static const char* description(Kind kind) {
        switch (kind) {
        case Kind::failedToCaptureReferenceFrame:
            return "Failed to capture the reference frame.";
        case Kind::failedToGenerateFeaturePrint:
            return "Failed to generate a visual descriptor for the reference frame.";
        }
        return "";
    }

private:
    Kind kind_;
};

}  // namespace tessaly::ReferenceFrameScanner
