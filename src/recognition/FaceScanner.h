#pragma once

#include "platform/media/MediaTime.h"
#include "recognition/FaceDetector.h"
#include "recognition/FaceScannerConfiguration.h"
#include "recognition/FaceScannerServices.h"

#include <QImage>
#include <QRectF>
#include <QTransform>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <stop_token>
#include <vector>

// Faces: detection, alignment to the embedding model's template, the
// model's embeddings and how they compare, and the capture of a reference
// person. Every function may run on any thread, several at once.
namespace tessaly::FaceScanner {

// --- Detection and crops ---------------------------------------------------

// Faces with confidence >= minimumConfidence and box area >= minimumArea,
// in detector order, with eye landmarks where they were found. When faces
// were found but all filtered out, logs each one's confidence and area.
// Throws ScannerError (faceRecognitionModelUnavailable, naming the file)
// when the face finder's model is missing or unusable.
std::vector<FaceObservation> detectFaces(const QImage& image, float minimumConfidence, double minimumArea);

// The similarity the network's training chips were cut with: the face's
// landmarks fitted onto dlib's mean face in a 150 x 150 canvas with a quarter
// of the face's size as margin (FaceLandmarks::chipTransform), in top-left
// pixel coordinates of the image and the canvas. Eyes less than a pixel
// apart give the identity.
QTransform alignmentTransform(QSize imageSize, const FaceObservation& face);

// The 150 x 150 aligned face, black outside the picture; null when the face
// has no eye landmarks. Logs the eye centres it found.
QImage alignedFaceCrop(const QImage& image, const FaceObservation& face);

// The box (normalised, lower-left origin) in pixels with a top-left origin,
// widened by `padding` times its width and height on each side.
QRectF paddedFaceRect(const QRectF& box, double imageWidth, double imageHeight, double padding);

// The padded box cut to the picture, rounded outwards to whole pixels; null
// when less than a pixel of it lies inside.
QImage paddedFaceCrop(const QImage& image, const QRectF& box, double padding);

// --- Embeddings -------------------------------------------------------------

// The model's input: the picture stretched to 150 x 150, RGB, each value v
// as (v / 255 - 0.5) / 0.5, one float NCHW blob of shape 1 x 3 x 150 x 150.
constexpr int kModelInputSide = 150;
cv::Mat modelInput(const QImage& image);

// The L2-normalised embedding of a picture of any size. Throws ScannerError
// (faceRecognitionModelUnavailable without a model) and OpenCV's errors.
std::vector<float> embedding(const QImage& image);

// The embedding of a detected face: of its aligned crop, else of its padded
// crop; none when neither can be made. Throws what embedding() throws.
std::optional<std::vector<float>> faceEmbedding(const QImage& image, const FaceObservation& face, double padding);

// The model's output as an embedding: converted by floatArray and
// normalised. Throws ScannerError (failedToGenerateEmbedding for an empty
// output, unsupportedEmbeddingDataType).
std::vector<float> embeddingFromOutput(const cv::Mat& output);

// The elements in order as floats: 16-bit floats widened, 32-bit copied,
// 64-bit narrowed; none for any other element type.
std::optional<std::vector<float>> floatArray(const cv::Mat& array);

// Divided by its length unless that is at most single-precision epsilon.
std::vector<float> l2Normalized(std::vector<float> vector);

// 1 - dot product over the shorter length, the dot product clamped to
// -1...1: 0 for one direction, 2 for opposite ones, 1 with an empty vector.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);

// The element-wise mean, not normalised: its cosine distance to an
// embedding is the mean of the embedding's distances to them. [] for no
// embeddings.
std::vector<float> meanEmbedding(const std::vector<std::vector<float>>& embeddings);

// The normalised element-wise mean; [] for no embeddings.
std::vector<float> meanPrototype(const std::vector<std::vector<float>>& embeddings);

// --- Reference capture ------------------------------------------------------

// Large, confident faces near the middle come first: true when a scores
// higher than b on w*h + 0.15 * confidence - 0.08 * (distance of the box
// centre from the picture's centre).
bool prominenceOrder(const FaceObservation& a, const FaceObservation& b);

// How unlike two normalised boxes are: centre distance plus weighted log
// ratios of area and aspect.
double boxAssociationCost(const QRectF& a, const QRectF& b);

// The face whose box costs least against `box` (the earlier on a tie); none
// for no faces.
std::optional<FaceObservation> nearestObservation(const std::vector<FaceObservation>& faces, const QRectF& box);

// One option per accepted face of the frame shown at `time` (0 when
// negative or not a number), most prominent first; each carries the
// embeddings of the same person, tracked by position, at the
// configuration's sample offsets around the decoded frame. Blocks. Throws
// ScannerError, the decoding error of the reference frame (MediaReadError),
// the model's errors, or CancelledError (checked before each face).
std::vector<ReferenceFaceOption> captureReference(const QString& path, const MediaTime& time,
                                                  const Configuration& configuration, std::stop_token stop = {});

// The most prominent face's reference.
CapturedFaceReference capturePrimaryReference(const QString& path, const MediaTime& time,
                                              const Configuration& configuration, std::stop_token stop = {});

// One option per accepted face of a still picture, scaled down to fit the
// maximum frame size first; each with a single embedding and an invalid
// time. Throws ScannerError or the model's errors.
std::vector<ReferenceFaceOption> captureReferenceFromImage(const QImage& image, const Configuration& configuration);

// The embeddings of the face at `box` in the reference frame at
// `centreSeconds`, one per distinct offset that yields one, in offset order.
std::vector<std::vector<float>> captureReferenceEmbeddings(const QString& path, double centreSeconds,
                                                           const QRectF& box, const Configuration& configuration,
                                                           std::stop_token stop);

namespace testing {
// Forgets the loaded embedder and face finder, so that the next scan loads
// them again from ModelRunner's search folders.
void reloadModel();
}  // namespace testing

}  // namespace tessaly::FaceScanner
