#pragma once

#include "platform/media/MediaTime.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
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

// A captured reference person. `time` is the decoded reference frame's
// time, invalid for a still image; the box is normalised with the origin at
// the lower-left corner; the embeddings are L2-normalised, one per usable
// sample in offset order (one for a still image), and the prototype is
// their normalised mean.
struct CapturedFaceReference {
    MediaTime time;
    QRectF faceBoundingBox;
    std::vector<float> prototypeEmbedding;
    std::vector<std::vector<float>> referenceEmbeddings;
};

// One distinct person found in a movie, pictured by their largest view.
struct UniqueFace {
    QImage croppedImage;  // the padded face crop, or the whole frame
    MediaTime time;       // the frame the picture comes from
    float confidence = 0;
    double area = 0;  // of the normalised face box
    std::vector<float> embedding;  // L2-normalised
};

using ProgressReport = std::function<void(double fraction)>;
// One face offered as the reference person. `id` is the face's place among
// the frame's accepted faces in prominence order; faces without an
// embedding are left out, so ids can have gaps.
struct ReferenceFaceOption {
    int id = 0;
    CapturedFaceReference reference;
    QImage previewImage;  // the padded face crop, or the whole analysed picture
    float confidence = 0;
    double area = 0;  // of the normalised face box
};

// What one reference sample around the reference frame gave.
struct ReferenceSampleResult {
    double offset = 0;  // seconds from the reference frame
    std::vector<float> embedding;  // empty when the sample is unusable
    int faceCount = 0;  // faces that passed the filters
    double matchedFaceArea = 0;
    bool aligned = false;  // the tracked face had both eyes
    double frameGenerationMs = 0;
    double faceDetectionMs = 0;
    double embeddingMs = 0;
};

// The face scanner's errors, carrying the text shown to the user.
class ScannerError : public std::runtime_error {
public:
    enum class Kind {
        noFaceDetectedInReferenceFrame,
        failedToGenerateEmbedding,
        faceRecognitionModelUnavailable,
        unsupportedEmbeddingDataType,
    };

    // `detail`, when given, follows the description on a line of its own
    // (which file was missing or unusable, and where).
    explicit ScannerError(Kind kind, const QString& detail = {})
        : std::runtime_error(detail.isEmpty() ? std::string(description(kind))
                                              : std::string(description(kind)) + '\n' + detail.toStdString()),
          kind_(kind) {}
    Kind kind() const { return kind_; }

    static const char* description(Kind kind) {
        switch (kind) {
        case Kind::noFaceDetectedInReferenceFrame:
            return "No face was detected in the reference frame.";
        case Kind::failedToGenerateEmbedding:
            return "Failed to generate a face embedding for the detected face.";
        case Kind::faceRecognitionModelUnavailable:
            return "The bundled face recognition model could not be loaded.";
        case Kind::unsupportedEmbeddingDataType:
            return "The face recognition model returned an unsupported embedding type.";
        }
        return "";
    }

private:
    Kind kind_;
};

}  // namespace tessaly::FaceScanner
