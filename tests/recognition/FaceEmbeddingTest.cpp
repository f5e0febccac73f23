/*
 * Follows a face from the picture to a unit-length vector: detection, the aligned crop or its
 * padded fallback, the model run, and the conversion of the model's output. A ModelFolders object
 * chooses where the models are looked for and is created before the first embedding of a test. The
 * generated embedder gives three numbers that depend on the tint, so differently tinted photos
 * stand for different people. Log captures count whole lines by pattern, which shows both what was
 * reported and how often.
 */
#include "recognition/FaceScanner.h"

#include "FaceTestSupport.h"
#include "support/LogCapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace tessaly {
namespace {

using namespace FaceScanner;
using tessaly::testing::LogCapture;
using tessaly::testing::LogHook;
using tessaly::testing::ModelFolders;

// Returns the kind of error that one embedding throws. Without a throw it records a failure and
// still has to return something; the kind it gives differs from the one the callers expect, so
// their comparison fails too.
ScannerError::Kind embeddingErrorOf(const QImage& image) {
    try {
        embedding(image);
    } catch (const ScannerError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no error";
    return ScannerError::Kind::failedToGenerateEmbedding;
}

std::vector<float> photoEmbedding(fixtures::Tint tint) {
    const QImage photo = fixtures::loadImage(fixtures::tintedPhoto(tint));
    const auto faces = detectFaces(photo, 0.45f, 0.004);
    EXPECT_EQ(faces.size(), 1u);
    // EXPECT_EQ above records a failure but carries on, so faces[0] needs this guard against an
    // empty result.
    if (faces.empty()) return {};
    return faceEmbedding(photo, faces[0], 0.35).value_or(std::vector<float>{});
}

TEST(FaceScannerEmbedding, TheGeneratedEmbedderTellsTheTwoTintsApartAndATintFromItself) {
    ModelFolders models(tessaly::testing::embedderFolders());
    const std::vector<float> red = photoEmbedding(fixtures::Tint::red);
    const std::vector<float> blue = photoEmbedding(fixtures::Tint::blue);
    ASSERT_EQ(red.size(), 3u);
    // Cosine distance runs from 0 for the same direction to 2 for opposite ones.
    EXPECT_NEAR(cosineDistance(red, red), 0, 1e-6);
    EXPECT_GT(cosineDistance(red, blue), 0.6f);
    // The same person once more, smaller and shifted: still close.
    const QImage smaller = fixtures::loadImage(fixtures::tintedPhoto(fixtures::Tint::red)).copy(10, 0, 300, 320);
    const auto faces = detectFaces(smaller.scaledToWidth(240, Qt::SmoothTransformation), 0.45f, 0.004);
    ASSERT_EQ(faces.size(), 1u);
    // The picture must be the same scaled one the face was detected in, since box and landmarks
    // are fractions of that picture. The 300 x 320 cut becomes 240 x 256.
    const auto again = faceEmbedding(smaller.scaledToWidth(240, Qt::SmoothTransformation), faces[0], 0.35);
    ASSERT_TRUE(again);
    EXPECT_LT(cosineDistance(red, *again), 0.1f);
    float norm = 0;
    // The root is left out: a squared length of 1 means a length of 1.
    for (float v : red) norm += v * v;
    EXPECT_NEAR(norm, 1, 1e-5);
}

TEST(FaceScannerEmbedding, AFaceWithoutEyesTakesThePaddedCrop) {
    ModelFolders models(tessaly::testing::embedderFolders());
    const QImage photo = fixtures::loadImage(fixtures::tintedPhoto(fixtures::Tint::blue));
    // Built by hand without landmarks, so there are no eyes to align by and the embedding has to
    // equal that of the padded crop exactly.
    FaceObservation face;
    face.confidence = 0.9f;
    face.boundingBox = QRectF(0.3, 0.6, 0.3, 0.3);
    LogCapture lines;
    const auto value = faceEmbedding(photo, face, 0.35);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, embedding(paddedFaceCrop(photo, face.boundingBox, 0.35)));
    EXPECT_EQ(lines.count("^Alignment unavailable for face bbox=\\(0\\.300, 0\\.600, 0\\.300, 0\\.300\\), "
                          "falling back to padded crop$"),
              1);

    // Padding by 0.35 of the width reaches back only to 2 - 0.035 = 1.965, still beyond the
    // picture's edge at 1. The result is then nullopt rather than an exception.
    face.boundingBox = QRectF(2, 2, 0.1, 0.1);  // nothing of it inside the picture
    EXPECT_EQ(faceEmbedding(photo, face, 0.35), std::nullopt);
    EXPECT_EQ(lines.count("^Padded crop also failed for face bbox=\\(2\\.000, 2\\.000, 0\\.100, 0\\.100\\)$"), 1);
}

TEST(FaceScannerEmbedding, WithoutAModelFileEveryEmbeddingFailsAndTheSearchIsLoggedOnce) {
    QTemporaryDir empty;
    ModelFolders models({empty.path()});
    LogCapture lines;
    std::vector<std::pair<SystemLog::Level, QString>> appLog;  // what the application log receives
    LogHook logsWindow([&](const SystemLog::Line& line) {
        if (line.audience == SystemLog::Audience::logsWindow)
            appLog.emplace_back(line.level, line.category + ": " + line.message);
    });
    QImage picture(50, 50, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // Every call has to fail with the same error, while the counts below allow a single log line:
    // the failed search is remembered, not repeated.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(embeddingErrorOf(picture), ScannerError::Kind::faceRecognitionModelUnavailable);
    // The hook writes into appLog by reference, so it is removed before the list is examined.
    logsWindow.remove();
    // The folder's path is escaped because it may contain characters that mean something in a
    // pattern, such as dots.
    EXPECT_EQ(lines.count("^EdgeFace model not found in " + QRegularExpression::escape(empty.path()) + "$"), 1);
    ASSERT_EQ(appLog.size(), 1u);
    EXPECT_EQ(appLog[0].first, SystemLog::Level::Error);
    EXPECT_EQ(appLog[0].second, "FaceScanner: EdgeFace model not found in " + empty.path());
    EXPECT_STREQ(ScannerError(ScannerError::Kind::faceRecognitionModelUnavailable).what(),
                 "The bundled face recognition model could not be loaded.");
    // Everything else still works.
    EXPECT_EQ(detectFaces(fixtures::loadImage(fixtures::astronautPhoto()), 0.45f, 0.004).size(), 1u);
}

TEST(FaceScannerEmbedding, AModelFileOfRandomBytesFailsToLoadOnce) {
    QTemporaryDir folder;
    QFile file(folder.filePath("EdgeFace.onnx"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray noise(2048, '\0');
    // A fixed formula gives the same bytes on each run: the first two are 13 and 151.
    for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
    file.write(noise);
    // The file object lives until the test ends, so it is closed explicitly to write out its
    // buffer before the model is loaded.
    file.close();
    ModelFolders models({folder.path()});
    LogCapture lines;
    QImage picture(50, 50, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(embeddingErrorOf(picture), ScannerError::Kind::faceRecognitionModelUnavailable);
    EXPECT_EQ(lines.count("^Loading model from EdgeFace\\.onnx$"), 1);
    EXPECT_EQ(lines.count("^Failed to load EdgeFace model: .+"), 1);
}

TEST(FaceScannerFloatArray, ConvertsEachFloatWidthAndRefusesOtherTypes) {
    // These values are exact even in 16 bits, so the comparisons need no tolerance.
    const std::vector<float> expected{0.5f, -2.0f, 3.25f};
    cv::Mat floats(1, 3, CV_32F);
    for (int i = 0; i < 3; ++i) floats.at<float>(i) = expected[i];
    for (int depth : {CV_16F, CV_32F, CV_64F}) {
        SCOPED_TRACE(depth);
        cv::Mat array;
        floats.convertTo(array, depth);
        EXPECT_EQ(floatArray(array), expected);
    }
    // An empty array of a supported type gives an empty vector; nullopt is kept for unsupported
    // types.
    EXPECT_EQ(floatArray(cv::Mat(0, 0, CV_32F)), std::vector<float>{});
    const int shape[] = {1, 2, 2};  // several dimensions are read in order
    cv::Mat cube(3, shape, CV_64F);
    // A newly created matrix is continuous, so one pointer can walk all four elements.
    for (int i = 0; i < 4; ++i) cube.ptr<double>()[i] = i + 0.5;
    EXPECT_EQ(floatArray(cube), (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f}));
    for (int depth : {CV_8U, CV_32S}) {
        cv::Mat array;
        floats.convertTo(array, depth);
        EXPECT_EQ(floatArray(array), std::nullopt);
    }
}

TEST(FaceScannerFloatArray, AnOutputOfAnotherTypeIsAnUnsupportedEmbedding) {
    LogCapture lines;
    try {
        embeddingFromOutput(cv::Mat(1, 4, CV_32S, cv::Scalar(1)));
        FAIL() << "no error";
    } catch (const ScannerError& e) {
        EXPECT_EQ(e.kind(), ScannerError::Kind::unsupportedEmbeddingDataType);
        EXPECT_STREQ(e.what(), "The face recognition model returned an unsupported embedding type.");
    }
    // OpenCV numbers the CV_32S depth 4, which is the number logged.
    EXPECT_EQ(lines.count("^Unsupported model output element type: 4$"), 1);
    const std::vector<float> normalised = embeddingFromOutput(cv::Mat(1, 2, CV_64F, cv::Scalar(3)));
    ASSERT_EQ(normalised.size(), 2u);
    // The output (3, 3) has length 3 * sqrt(2), so each element becomes 1 / sqrt(2).
    EXPECT_NEAR(normalised[1], M_SQRT1_2, 1e-6);
}

}  // namespace
}  // namespace tessaly
