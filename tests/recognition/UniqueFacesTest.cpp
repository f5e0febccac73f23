/*
 * Collects the unique faces of a fixture movie in which two people appear at different times, then
 * checks the faces returned, the progress fractions and the exact log lines. Each test keeps a
 * ModelFolders object alive during its scans and reads what they logged through a LogCapture made
 * beforehand. The second test covers two scans that must end in an exception, so that neither can
 * be mistaken for a movie without people.
 */
#include "recognition/FaceScannerServices.h"

#include "FaceTestSupport.h"
#include "platform/system/Cancellation.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace tessaly {
namespace {

using namespace FaceScanner;
using tessaly::testing::LogCapture;
using tessaly::testing::ModelFolders;

QString stretchesMovie() { return QString::fromStdString(fixtures::personStretchesMovie().string()); }

// With one sample per second, a duration of 8 gives samples at 0 to 8 s, both ends included, which
// is where the nine samples below come from.
Configuration everySecondAbove(float threshold) {
    Configuration configuration = ShotDetectionSettings::faceScanConfiguration();
    configuration.sampleInterval = 1;
    configuration.faceSimilarityThreshold = threshold;
    return configuration;
}

TEST(FaceScannerCollectUniqueFaces, GivesEachPersonOnceInFirstSeenOrderByTheirLargestView) {
    ModelFolders models(tessaly::testing::embedderFolders());
    LogCapture lines;
    std::vector<double> fractions;
    const auto faces = collectUniqueFaces(stretchesMovie(), 8, everySecondAbove(0.75),
                                          [&](double f) { fractions.push_back(f); }, {});

    // Fatal on a mismatch, because the lines below index both faces.
    ASSERT_EQ(faces.size(), 2u);
    // Red first: seen small at 0-2 s, pictured by its large view at 6-8 s.
    EXPECT_GE(faces[0].time.seconds(), 6.0);
    EXPECT_GE(faces[1].time.seconds(), 4.0);
    EXPECT_LT(faces[1].time.seconds(), 6.0);
    EXPECT_GT(faces[0].area, 0.03);  // the small view is about 0.013
    for (const UniqueFace& face : faces) {
        EXPECT_FALSE(face.croppedImage.isNull());
        EXPECT_LT(face.croppedImage.width(), 320);  // a crop, not the frame
        EXPECT_EQ(face.embedding.size(), 3u);
        EXPECT_GT(face.confidence, 0.45f);
    }
    // 0.65 is the dedup threshold logged for this scan, so two faces at most that far apart would
    // have counted as one person.
    EXPECT_GT(cosineDistance(faces[0].embedding, faces[1].embedding), 0.65f);
    ASSERT_EQ(fractions.size(), 9u);
    // Progress is reported after each sample as its share of nine, so it starts at 1/9 and not at
    // 0.
    EXPECT_DOUBLE_EQ(fractions.front(), 1.0 / 9);
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    EXPECT_TRUE(lines.contains("Unique face dedup threshold: 0.650 (from scan threshold 0.750)"));
    // The log line carries the time of first sight, 0 s, while the returned face comes from 6 s or
    // later: a larger view replaces the picture but neither adds an identity nor logs a new line.
    // The distance is inf because there is no earlier face to compare with.
    EXPECT_EQ(lines.count("^New unique face #1 at 00:00:00\\.000  distance=inf  area=0\\.\\d{4}$"), 1);
    EXPECT_EQ(lines.count("^New unique face #2 at 00:00:04\\.000  distance=\\d\\.\\d{4}  area=0\\.\\d{4}$"), 1);
    // Red at 0, 1, 6, 7, 8 s and blue at 4 and 5 s.
    EXPECT_TRUE(lines.contains("Unique face collection complete: 2 identities from 9 samples (7 total detections)"));

    // A scan threshold of 0.5 is used unchanged, where 0.75 was lowered to 0.650. The duration of
    // 0 gives no samples, yet both log lines are still written.
    LogCapture lower;
    collectUniqueFaces(stretchesMovie(), 0, everySecondAbove(0.5), {}, {});
    EXPECT_TRUE(lower.contains("Unique face dedup threshold: 0.500 (from scan threshold 0.500)"));
    EXPECT_TRUE(lower.contains("Unique face collection complete: 0 identities from 0 samples (0 total detections)"));
}

TEST(FaceScannerCollectUniqueFaces, ACancelOrAMissingModelFailsInsteadOfFindingNobody) {
    ModelFolders models(tessaly::testing::embedderFolders());
    LogCapture lines;
    std::stop_source stop;
    EXPECT_THROW(collectUniqueFaces(stretchesMovie(), 8, everySecondAbove(0.6),
                                    [&](double f) {
                                        // The fractions run 1/9, 2/9, 3/9, so the stop is
                                        // requested from inside the callback at the third sample
                                        // (0.333), with six still to go.
                                        if (f > 0.3) stop.request_stop();
                                    },
                                    stop.get_token()),
                 CancelledError);
    EXPECT_EQ(lines.count("^Unique face collection complete"), 0);

    QTemporaryDir empty;
    // Made while the first ModelFolders still exists; the message expected below lists the empty
    // folder alone.
    ModelFolders none({empty.path()});
    try {
        collectUniqueFaces(stretchesMovie(), 8, everySecondAbove(0.6), {}, {});
        FAIL() << "no error";
    } catch (const ScannerError& e) {
        EXPECT_EQ(e.what(), "The bundled face recognition model could not be loaded.\nThe model file EdgeFace.onnx "
                            "was not found in: " +
                                empty.path().toStdString() + ".");
    }
}

}  // namespace
}  // namespace tessaly
