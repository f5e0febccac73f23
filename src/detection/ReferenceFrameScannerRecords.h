#pragma once

#include "pipeline/ScanProgress.h"
#include "platform/media/MediaTime.h"
#include "platform/vision/FeaturePrint.h"

#include <QSizeF>
#include <stdexcept>

// The plain records of the visually-similar scanner. The editing core keeps
// captured references and configurations, so this header includes nothing
// above the platform layer but the pipeline's scan records.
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

// The records every recognition scan reports.
using Progress = ScanProgress;
using Summary = ScanSummary;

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
