/*
 * Checks how reference faces are captured from a movie at a given time or from a still picture.
 * The faces of the frame are ordered by prominence, and each becomes an option with embeddings
 * sampled at offsets around the time and a prototype averaged from them. The helpers that rank
 * faces and find the same face again in another frame are tested first, on boxes made by hand. The
 * rest covers sample times, scaling of large pictures and the errors for a missing face, a missing
 * model and a stop request. Embeddings need a ModelFolders object in place before the capture
 * starts.
 */
#include "recognition/FaceScanner.h"

#include "FaceTestSupport.h"
#include "fixtures/Fixtures.h"
#include "platform/system/Cancellation.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaly {
namespace {

using namespace FaceScanner;
using tessaly::testing::LogCapture;
using tessaly::testing::ModelFolders;

QString pathOf(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Euclidean length, 0 for an empty vector; {0.6, 0.8} gives 1.
float norm(const std::vector<float>& v) {
    float sum = 0;
    for (float x : v) sum += x * x;
    return std::sqrt(sum);
}

// Leaves the landmarks empty, which is enough for helpers that compare boxes and confidences.
FaceObservation faceAt(QRectF box, float confidence) {
    FaceObservation face;
    face.boundingBox = box;
    face.confidence = confidence;
    return face;
}

TEST(FaceScannerProminence, PutsLargeConfidentCentralFacesFirstAndTracksTheNearestBox) {
    // The large face covers 0.16 of the picture at confidence 0.6, the small one 0.01 at 0.99 and
    // exactly in the middle. Size has to outweigh both of the small face's advantages.
    const FaceObservation large = faceAt({0.05, 0.05, 0.4, 0.4}, 0.6f);
    const FaceObservation small = faceAt({0.45, 0.45, 0.1, 0.1}, 0.99f);
    EXPECT_TRUE(prominenceOrder(large, small));
    EXPECT_FALSE(prominenceOrder(small, large));
    // Equal in size and confidence, these two differ only in position, with centres (0.5, 0.5) and
    // (0.1, 0.1), so the centre decides.
    const FaceObservation central = faceAt({0.4, 0.4, 0.2, 0.2}, 0.8f);
    const FaceObservation corner = faceAt({0.0, 0.0, 0.2, 0.2}, 0.8f);
    EXPECT_TRUE(prominenceOrder(central, corner));
    EXPECT_FALSE(prominenceOrder(central, central));  // equal scores keep their order

    EXPECT_DOUBLE_EQ(boxAssociationCost({0.1, 0.1, 0.2, 0.2}, {0.1, 0.1, 0.2, 0.2}), 0);
    // Centres (0.2, 0.2) and (0.3, 0.15), twice the area, half the aspect.
    EXPECT_NEAR(boxAssociationCost({0.1, 0.1, 0.2, 0.2}, {0.2, 0.1, 0.2, 0.1}),
                std::hypot(0.1, 0.05) + 0.35 * std::log(2.0) + 0.15 * std::log(2.0), 1e-9);
    EXPECT_EQ(nearestObservation({}, {0, 0, 1, 1}), std::nullopt);
    // Any face rather than none, the earlier one on a tie.
    const auto nearest = nearestObservation(
        {corner, faceAt({0.1, 0.1, 0.3, 0.3}, 0.6f), faceAt({0.1, 0.1, 0.3, 0.3}, 0.1f)}, {0.8, 0.8, 0.3, 0.3});
    ASSERT_TRUE(nearest);
    // The target's centre is (0.95, 0.95). The last two faces share a box of the target's size
    // centred at (0.25, 0.25), which costs about 0.99; the corner face is farther away and differs
    // in size. Confidence plays no part, so the tie goes to the earlier face, the one with 0.6.
    EXPECT_EQ(nearest->confidence, 0.6f);
}

TEST(FaceScannerCaptureReference, OffersEachFaceOfTheFrameLargestFirstWithFiveSamples) {
    ModelFolders models(tessaly::testing::embedderFolders());
    const QString movie = pathOf(fixtures::stillMovie(fixtures::twoFaceFrame(), "faces_two.mp4"));
    LogCapture lines;
    const auto options = captureReference(movie, MediaTime::fromSeconds(1.0), ShotDetectionSettings::faceScanConfiguration());
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].id, 0);
    EXPECT_EQ(options[1].id, 1);
    EXPECT_GT(options[0].area, options[1].area);
    EXPECT_LT(options[0].reference.faceBoundingBox.center().x(), 0.5);  // the large face is on the left
    for (const auto& option : options) {
        EXPECT_EQ(option.reference.time, MediaTime::fromSeconds(1.0));
        ASSERT_EQ(option.reference.referenceEmbeddings.size(), 5u);
        EXPECT_NEAR(norm(option.reference.prototypeEmbedding), 1, 1e-5);
        // The prototype is the normalised mean of exactly the samples handed out with it, so
        // recomputing it gives identical numbers.
        EXPECT_EQ(option.reference.prototypeEmbedding, meanPrototype(option.reference.referenceEmbeddings));
        // The preview is cut around the face, so it must be narrower than the 640 px frame.
        EXPECT_LT(option.previewImage.width(), 640);
        EXPECT_FALSE(option.previewImage.isNull());
    }
    // Two people for the generated embedder.
    EXPECT_GT(cosineDistance(options[0].reference.prototypeEmbedding, options[1].reference.prototypeEmbedding), 0.6f);

    EXPECT_EQ(lines.count("^Capturing reference face at 00:00:01\\.000  threshold=0\\.6  minConfidence=0\\.45  "
                          "frameSize=960x960$"),
              1);
    EXPECT_EQ(lines.count("^Reference frame: 640x360 px at 00:00:01\\.000$"), 1);
    EXPECT_EQ(lines.count("^Reference frame faces: 2 detected, 2 above confidence 0\\.45  \\[0\\.\\d{3}, 0\\.\\d{3}\\]$"), 1);
    EXPECT_EQ(lines.count("^Reference face option #[12]: bbox=\\(0\\.\\d{3}, 0\\.\\d{3}, 0\\.\\d{3}, 0\\.\\d{3}\\)  "
                          "confidence=0\\.\\d{3}  area=0\\.\\d{4}$"),
              2);
    // Counted twice because each of the two options takes its own set of samples.
    EXPECT_EQ(lines.count("^Capturing reference embeddings: 5 offsets \\[-0\\.50, -0\\.25, \\+0\\.00, \\+0\\.25, "
                          "\\+0\\.50\\]s around 00:00:01\\.000$"),
              2);
    // Two options with five samples each make ten lines. Both faces are found in each sampled
    // frame, so the option's own face has to be picked from the two.
    EXPECT_EQ(lines.count("^  refSample offset=[-+]0\\.\\d\\ds: OK  faces=2  area=0\\.\\d{4}  aligned=true  "
                          "frameGenerationMs=\\d+\\.\\d  faceDetectionMs=\\d+\\.\\d  embeddingMs=\\d+\\.\\d$"),
              10);
    EXPECT_EQ(lines.count("^Reference embedding performance: samples=5 frameGenerationMs=\\d+\\.\\d "
                          "faceDetectionMs=\\d+\\.\\d embeddingMs=\\d+\\.\\d dominantStage=(frameGeneration|"
                          "faceDetection|faceMatching)$"),
              2);
    EXPECT_EQ(lines.count("^Reference option #[12] embeddings generated successfully \\(5 samples, 3 dims\\)$"), 2);
    // Five samples form 5 * 4 / 2 = 10 pairs, and each sample is compared once with the prototype.
    // The optional separator inside the group lets one repeat count cover the last number too.
    EXPECT_EQ(lines.count("^Reference option #[12] spread: pairwise=\\[(\\d\\.\\d{4}(, )?){10}\\]  "
                          "proto-to-sample=\\[(\\d\\.\\d{4}(, )?){5}\\]$"),
              2);
    EXPECT_EQ(lines.count("^Reference capture timings: totalMs=\\d+\\.\\d frameGenerationMs=\\d+\\.\\d "
                          "faceDetectionMs=\\d+\\.\\d optionEmbeddingMs=\\d+\\.\\d options=2$"),
              1);

    const CapturedFaceReference primary =
        capturePrimaryReference(movie, MediaTime::fromSeconds(1.0), ShotDetectionSettings::faceScanConfiguration());
    // The primary reference is the first option, so the order of the options also decides which
    // face is taken when nobody chooses.
    EXPECT_EQ(primary.faceBoundingBox, options[0].reference.faceBoundingBox);
}

TEST(FaceScannerCaptureReference, NearTheStartTheEarlyOffsetsBothSampleTheFirstFrame) {
    ModelFolders models(tessaly::testing::embedderFolders());
    // Every frame has another hue, so every frame gives another embedding.
    const QString movie = pathOf(fixtures::turningHueMovie());
    const auto options = captureReference(movie, MediaTime::fromSeconds(0.1), ShotDetectionSettings::faceScanConfiguration());
    ASSERT_EQ(options.size(), 1u);
    const auto& samples = options[0].reference.referenceEmbeddings;
    ASSERT_EQ(samples.size(), 5u);
    // Around 0.1 s the offsets -0.5 and -0.25 fall at -0.4 s and -0.15 s, before the movie begins.
    // Both are moved to the start and read the same frame, and the sample is kept twice rather
    // than dropped.
    EXPECT_EQ(samples[0], samples[1]);
    // The remaining times, 0.1, 0.35 and 0.6 s, lie inside the movie and must read different
    // frames. Starting at 2 also compares the first of them with the frame at the start.
    for (std::size_t i = 2; i < samples.size(); ++i) EXPECT_NE(samples[i], samples[i - 1]) << i;
}

TEST(FaceScannerCaptureReference, SamplesARepeatedOffsetOnce) {
    ModelFolders models(tessaly::testing::embedderFolders());
    Configuration configuration = ShotDetectionSettings::faceScanConfiguration();
    // Unsorted and with 0.25 given twice. The offsets are sorted and repeats removed before
    // sampling, which leaves -0.25, 0 and 0.25, so a repeat cannot weigh double in the prototype.
    configuration.referenceSampleOffsets = {0.25, 0, 0.25, -0.25};
    LogCapture lines;
    const auto options = captureReference(pathOf(fixtures::turningHueMovie()), MediaTime::fromSeconds(1.0), configuration);
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].reference.referenceEmbeddings.size(), 3u);
    EXPECT_EQ(lines.count("^Capturing reference embeddings: 3 offsets \\[-0\\.25, \\+0\\.00, \\+0\\.25\\]s around "
                          "00:00:01\\.000$"),
              1);
}

TEST(FaceScannerCaptureReferenceFromImage, AnalysesALargePictureScaledDown) {
    ModelFolders models(tessaly::testing::embedderFolders());
    // The photo is enlarged to 1600 x 1600, well above the 960 x 960 frame size of the scan
    // configuration, so the capture has to scale it down.
    const QImage large = fixtures::loadImage(fixtures::generate(
        "face_large.png", {"-i", fixtures::astronautPhoto().string(), "-vf", "scale=1600:1600", "-frames:v", "1"}));
    LogCapture lines;
    const auto options = captureReferenceFromImage(large, ShotDetectionSettings::faceScanConfiguration());
    ASSERT_EQ(options.size(), 1u);
    const auto& option = options[0];
    // A still picture has no position in a movie, which is expressed by an invalid time rather
    // than by zero.
    EXPECT_FALSE(option.reference.time.isValid());
    ASSERT_EQ(option.reference.referenceEmbeddings.size(), 1u);
    // With no neighbouring frames there is one sample, and it serves as the prototype unchanged.
    EXPECT_EQ(option.reference.prototypeEmbedding, option.reference.referenceEmbeddings[0]);
    EXPECT_GT(option.confidence, 0.45f);
    // Box normalised and about where it is in the small photo; the preview
    // cut from the 960 px picture.
    EXPECT_NEAR(option.reference.faceBoundingBox.center().x(), 0.43, 0.05);
    // The box is about 0.2 of the width, and padding of 0.35 on both sides makes it 1.7 times as
    // wide: 0.2 * 1.7 * 960 is about 326 px. Cut from the 1600 px picture it would be about 544
    // px, far outside the tolerance.
    EXPECT_NEAR(option.previewImage.width(), 0.2 * 1.7 * 960, 40);
    EXPECT_EQ(lines.count("^Reference still image: 960x960 px$"), 1);
    EXPECT_EQ(lines.count("^Reference face option #1 \\(still image\\): bbox="), 1);
}

TEST(FaceScannerCaptureReferenceFromImage, APictureWithoutAFaceFails) {
    ModelFolders models(tessaly::testing::embedderFolders());
    QImage grey(640, 360, QImage::Format_RGB32);
    grey.fill(Qt::darkGray);
    LogCapture lines;
    try {
        captureReferenceFromImage(grey, ShotDetectionSettings::faceScanConfiguration());
        FAIL() << "no error";
    } catch (const ScannerError& e) {
        EXPECT_EQ(e.kind(), ScannerError::Kind::noFaceDetectedInReferenceFrame);
        EXPECT_STREQ(e.what(), "No face was detected in the reference frame.");
    }
    // With nothing detected the list of confidences is still printed, as empty brackets.
    EXPECT_EQ(lines.count("^Reference still image faces: 0 detected, 0 above confidence 0\\.45  \\[\\]$"), 1);
    EXPECT_EQ(lines.count("^No face detected in reference still image \\(all confidences: \\[\\]\\)$"), 1);
}

TEST(FaceScannerCaptureReference, AFrameWithoutAFaceFailsAndListsTheConfidences) {
    ModelFolders models(tessaly::testing::embedderFolders());
    // One second of plain grey at 25 frames per second, so the time 0.5 s used below lies inside
    // the movie and the failure comes from the missing face.
    const QString movie = pathOf(fixtures::generate("face_none.mp4", {"-f", "lavfi", "-i", "color=c=gray:s=320x240:r=25:d=1",
                                                                       "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    LogCapture lines;
    try {
        captureReference(movie, MediaTime::fromSeconds(0.5), ShotDetectionSettings::faceScanConfiguration());
        FAIL() << "no error";
    } catch (const ScannerError& e) {
        EXPECT_EQ(e.kind(), ScannerError::Kind::noFaceDetectedInReferenceFrame);
    }
    EXPECT_EQ(lines.count("^No face detected in reference frame \\(all confidences: \\[\\]\\)$"), 1);
}

TEST(FaceScannerCaptureReference, WithoutTheModelTheCaptureFailsWithTheModelsError) {
    // With an empty folder list the embedder cannot be found. The capture must pass on the model's
    // own error instead of reporting that no face was found.
    ModelFolders models({});
    try {
        captureReference(pathOf(fixtures::turningHueMovie()), MediaTime::fromSeconds(1.0),
                         ShotDetectionSettings::faceScanConfiguration());
        FAIL() << "no error";
    } catch (const ScannerError& e) {
        EXPECT_EQ(e.kind(), ScannerError::Kind::faceRecognitionModelUnavailable);
    }
}

TEST(FaceScannerCaptureReference, AStoppedCaptureEndsCancelled) {
    ModelFolders models(tessaly::testing::embedderFolders());
    std::stop_source stop;
    // The stop is requested before the capture starts, so the outcome does not depend on timing.
    // The capture must end with CancelledError and not return options.
    stop.request_stop();
    EXPECT_THROW(captureReference(pathOf(fixtures::turningHueMovie()), MediaTime::fromSeconds(1.0),
                                  ShotDetectionSettings::faceScanConfiguration(), stop.get_token()),
                 CancelledError);
}

}  // namespace
}  // namespace tessaly
