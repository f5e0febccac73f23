/*
 * Finds faces in a picture and turns each into a vector of unit length whose dot product with
 * another tells how alike two faces are. A detected face is cut out upright when its eyes are
 * known and as a widened box otherwise, scaled to the model's input, run through the network and
 * normalised. Face boxes are fractions of the picture with y upwards, while pictures count pixels
 * from the top, so the crops convert between the two. The embedding model is shared by all
 * callers, and a failed load is kept as a text that embedding() throws.
 */
#include "recognition/FaceScanner.h"

#include "platform/vision/ModelRunner.h"
#include "recognition/RecognitionLogText.h"

#include <QPainter>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>

namespace tessaly::FaceScanner {

namespace {

const QString kModelFile = QStringLiteral("EdgeFace.onnx");

// The margin around the face in the network's training chips, as a fraction
// of the face's size on each side.
constexpr double kChipPadding = 0.25;

QString number(double value) { return QString::asprintf("%.1f", value); }

// A point normalised to the face's box in image pixels, y upwards.
QPointF inPixels(QPointF point, const QRectF& box, QSize size) {
    return {(box.x() + box.width() * point.x()) * size.width(), (box.y() + box.height() * point.y()) * size.height()};
}

// Returns failures instead of throwing them: a null runner with the text to show. The input shape
// is checked inside the try, so a ModelLoadError raised there ends like a failed load, before a
// picture is ever run.
LoadedModel loadModel() {
    const QStringList folders = ModelRunner::searchFolders();
    const std::optional<QString> path = ModelRunner::locate(kModelFile, folders);
    if (!path) {
        log(QStringLiteral("EdgeFace model not found in ") + folders.join(QStringLiteral(", ")), LogLevel::error);
        return {nullptr, ModelRunner::notFoundText({kModelFile}, folders)};
    }
    log(QStringLiteral("Loading model from ") + kModelFile, LogLevel::info);
    try {
        auto model = std::make_shared<ModelRunner>(*path);
        model->requireInput({1, 3, kModelInputSide, kModelInputSide});
        return {model, {}};
    } catch (const ModelLoadError& e) {
        const QString reason = QString::fromUtf8(e.what());
        log(QStringLiteral("Failed to load EdgeFace model: ") + reason, LogLevel::error);
        return {nullptr, ModelRunner::unusableText(*path, reason)};
    }
}

SharedModel& sharedModel() {
    // A function-local static is constructed on the first call, and the language makes that safe
    // when several threads arrive at once.
    static SharedModel model(loadModel);
    return model;
}

}  // namespace

std::vector<FaceObservation> detectFaces(const QImage& image, float minimumConfidence, double minimumArea) {
    std::vector<FaceObservation> raw;
    try {
        raw = FaceDetector::detectRectangles(image);
    } catch (const ModelLoadError& e) {
        log(QStringLiteral("Face finder unavailable: ") + QString::fromUtf8(e.what()), LogLevel::error);
        // Rethrown as ScannerError so that callers see the same kind of error as for a missing
        // embedding model.
        throw ScannerError(ScannerError::Kind::faceRecognitionModelUnavailable, QString::fromUtf8(e.what()));
    }
    std::vector<FaceObservation> passed;
    for (const FaceObservation& face : raw) {
        // Both limits are inclusive. Filtering comes before the landmark search, so eyes are only
        // looked for in faces that will be used.
        if (face.confidence >= minimumConfidence && face.area() >= minimumArea) passed.push_back(face);
    }
    if (passed.empty()) {
        if (!raw.empty()) {
            QStringList rejected;
            for (const FaceObservation& face : raw)
                rejected << QString::asprintf("conf=%.3f area=%.4f", face.confidence, face.area());
            logInfo(QStringLiteral("detectFaces: %1 raw, all filtered out (conf/area). Rejected: [%2]")
                        .arg(raw.size())
                        .arg(rejected.join(QStringLiteral(", "))));
        }
        return {};
    }
    // Adds the landmarks to the faces in place. A face without eyes stays in the list, since
    // faceEmbedding() can still use its padded box.
    FaceLandmarks::detect(image, passed);
    const auto withEyes = std::count_if(passed.begin(), passed.end(), [](const auto& f) { return f.hasEyes(); });
    if (std::size_t(withEyes) < passed.size()) {
        logInfo(QStringLiteral("detectFaces: %1 raw → %2 filtered → %3/%4 with eye landmarks")
                    .arg(raw.size())
                    .arg(passed.size())
                    .arg(withEyes)
                    .arg(passed.size()));
    }
    return passed;
}

QTransform alignmentTransform(QSize imageSize, const FaceObservation& face) {
    return FaceLandmarks::chipTransform(imageSize, face, kModelInputSide, kChipPadding);
}

// The pixel positions of the eyes serve the log line only; the drawing follows
// alignmentTransform(). Since y points upwards here, a positive angle means the right eye is the
// higher one when it also lies further right.
QImage alignedFaceCrop(const QImage& image, const FaceObservation& face) {
    if (!face.hasEyes() || image.isNull()) return {};
    const QPointF left = inPixels(face.leftEyeCentre(), face.boundingBox, image.size());
    const QPointF right = inPixels(face.rightEyeCentre(), face.boundingBox, image.size());
    const double dx = right.x() - left.x();
    const double dy = right.y() - left.y();
    logInfo(QStringLiteral("Alignment: eyes L=(%1,%2) R=(%3,%4)  IED=%5px  angle=%6°")
                .arg(number(left.x()), number(left.y()), number(right.x()), number(right.y()),
                     number(std::hypot(dx, dy)), number(std::atan2(dy, dx) * 180 / std::numbers::pi)));
    QImage canvas(kModelInputSide, kModelInputSide, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, and the picture may not cover the whole canvas.
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(alignmentTransform(image.size(), face));
    painter.drawImage(QPointF(0, 0), image);
    // The painter has to finish before the canvas it draws on is returned.
    painter.end();
    return canvas;
}

// The box's top edge is y + height measured from below, hence the subtraction from 1. For a 1000 x
// 500 picture, the box (0.2, 0.5, 0.4, 0.3) and padding 0.25, the plain box is 400 x 150 at (200,
// 100) and the result 600 x 225 at (100, 62.5). It may reach outside the picture.
QRectF paddedFaceRect(const QRectF& box, double imageWidth, double imageHeight, double padding) {
    const double x = box.left() * imageWidth;
    const double y = (1 - (box.y() + box.height())) * imageHeight;
    const double w = box.width() * imageWidth;
    const double h = box.height() * imageHeight;
    return {x - w * padding, y - h * padding, w * (1 + 2 * padding), h * (1 + 2 * padding)};
}

QImage paddedFaceCrop(const QImage& image, const QRectF& box, double padding) {
    if (image.isNull()) return {};
    const QRectF inside =
        paddedFaceRect(box, image.width(), image.height(), padding).intersected(QRectF(0, 0, image.width(), image.height()));
    if (!(inside.width() >= 1 && inside.height() >= 1)) return {};
    // Rounding outwards turns a span from 62.5 to 287.5 into rows 62 to 287. It cannot leave the
    // picture, whose edges are whole pixels.
    return image.copy(inside.toAlignedRect());
}

cv::Mat modelInput(const QImage& image) {
    // Subtracting 127.5 and dividing by 127.5 maps 0 to -1, 51 to -0.6 and 255 to 1. The stretch
    // ignores the aspect ratio, which matters for padded crops; aligned ones are already square.
    return ModelRunner::stretchedRgbBlob(image, kModelInputSide, 1.0 / 127.5, 127.5);
}

std::vector<float> embedding(const QImage& image) {
    // The local copy shares ownership of the runner, so it stays alive through this call even if
    // reloadModel() replaces the shared one meanwhile.
    const LoadedModel loaded = sharedModel().get();
    if (!loaded.runner) throw ScannerError(ScannerError::Kind::faceRecognitionModelUnavailable, loaded.problem);
    const std::shared_ptr<ModelRunner>& model = loaded.runner;
    if (image.isNull() || image.width() < 1 || image.height() < 1) {
        log(QStringLiteral("Failed to convert the face picture to the model's input"), LogLevel::error);
        throw ScannerError(ScannerError::Kind::failedToGenerateEmbedding);
    }
    const cv::Mat output = model->run(modelInput(image));
    if (output.empty()) {
        log(QStringLiteral("Model output missing or empty. Available: ") +
                model->outputNames().join(QStringLiteral(", ")),
            LogLevel::error);
        throw ScannerError(ScannerError::Kind::failedToGenerateEmbedding);
    }
    return embeddingFromOutput(output);
}

std::vector<float> embeddingFromOutput(const cv::Mat& output) {
    std::optional<std::vector<float>> values = floatArray(output);
    if (!values) {
        log(QStringLiteral("Unsupported model output element type: %1").arg(output.depth()), LogLevel::error);
        throw ScannerError(ScannerError::Kind::unsupportedEmbeddingDataType);
    }
    return l2Normalized(std::move(*values));
}

// The aligned crop is null only without eye landmarks or without a picture. Errors from the model
// are not a reason to fall back and pass through.
std::optional<std::vector<float>> faceEmbedding(const QImage& image, const FaceObservation& face, double padding) {
    const QImage aligned = alignedFaceCrop(image, face);
    if (!aligned.isNull()) return embedding(aligned);
    logInfo(QStringLiteral("Alignment unavailable for face bbox=") + boxText(face.boundingBox) +
            QStringLiteral(", falling back to padded crop"));
    const QImage padded = paddedFaceCrop(image, face.boundingBox, padding);
    if (padded.isNull()) {
        logInfo(QStringLiteral("Padded crop also failed for face bbox=") + boxText(face.boundingBox));
        return std::nullopt;
    }
    return embedding(padded);
}

std::optional<std::vector<float>> floatArray(const cv::Mat& array) {
    const int depth = array.depth();
    if (depth != CV_16F && depth != CV_32F && depth != CV_64F) return std::nullopt;
    if (array.empty()) return std::vector<float>{};
    cv::Mat floats;
    array.reshape(1, 1).convertTo(floats, CV_32F);
    // The vector is copied from one pointer range, so the elements must lie in a single block.
    if (!floats.isContinuous()) floats = floats.clone();
    const float* data = floats.ptr<float>();
    return std::vector<float>(data, data + floats.total());
}

std::vector<float> l2Normalized(std::vector<float> vector) {
    float sum = 0;
    for (float v : vector) sum += v * v;
    const float norm = std::sqrt(sum);
    // Dividing by a length near zero would blow up noise or give NaN. {3, 4} has length 5 and
    // becomes {0.6, 0.8}; an all-zero vector stays as it is and then has distance 1 to everything.
    if (norm > std::numeric_limits<float>::epsilon()) {
        for (float& v : vector) v /= norm;
    }
    return vector;
}

// Expects normalised vectors, as no lengths are computed: {0.6, 0.8} and {1, 0} give 1 - 0.6 =
// 0.4. The clamp keeps rounding from turning a dot product just above 1 into a negative distance.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    float dot = 0;
    for (std::size_t i = 0; i < n; ++i) dot += a[i] * b[i];
    return 1 - std::clamp(dot, -1.0f, 1.0f);
}

// The first embedding sets the length. Longer ones are cut, and missing elements of shorter ones
// count as zero because the divisor is still the full count: {2, 4} and {4} give {3, 2}.
std::vector<float> meanEmbedding(const std::vector<std::vector<float>>& embeddings) {
    if (embeddings.empty()) return {};
    std::vector<float> sum(embeddings.front().size(), 0.0f);
    for (const auto& e : embeddings) {
        for (std::size_t i = 0; i < sum.size() && i < e.size(); ++i) sum[i] += e[i];
    }
    for (float& v : sum) v /= float(embeddings.size());
    return sum;
}

// {1, 0} and {0, 1} average to {0.5, 0.5}, which is scaled to about {0.707, 0.707}. Opposite
// embeddings cancel to zeros, which l2Normalized() leaves alone.
std::vector<float> meanPrototype(const std::vector<std::vector<float>>& embeddings) {
    return l2Normalized(meanEmbedding(embeddings));
}

namespace testing {
void reloadModel() {
    sharedModel().reload();
    FaceDetector::testing::reloadFinder();
}
}  // namespace testing

}  // namespace tessaly::FaceScanner
