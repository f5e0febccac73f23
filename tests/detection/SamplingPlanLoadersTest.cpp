/*
 * Runs the sampling-plan loaders on generated clips and compares their results with known values.
 * Each path goes through probe into a MediaAsset, which a loader turns into a summary, an interval
 * or a plan. Log texts are compared under a US English default locale, since their numbers follow
 * it. A file without video gives fallback values, while one that is not media makes
 * loadSampleInterval throw but leaves loadSamplingPlan with an empty plan.
 */
#include "detection/SamplingPlan.h"
#include "fixtures/FrameFixtures.h"
#include "fixtures/ShotDetectionFixtures.h"
#include "platform/media/MediaAsset.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::ShotBoundaryDetector;
namespace shots = tessaly::fixtures::shots;

namespace {

MediaAsset probe(const std::filesystem::path& p) { return MediaAsset::probe(QString::fromStdString(p.string())); }

struct EnglishLocale {
    // Default construction copies the current default locale, and members are initialised before
    // the constructor body, so this holds the old locale by the time the body replaces it.
    QLocale previous;
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(previous); }
};

}  // namespace

TEST(LoadVideoMetadata, SummaryOfGeneratedClips) {
    EnglishLocale english;
    EXPECT_EQ(loadVideoMetadata(probe(shots::hevc1080())).logText(), "hvc1 1920x1080 29.97fps");
    EXPECT_EQ(loadVideoMetadata(probe(shots::keyframesEverySecond())).logText(), "avc1 160x120 25.00fps");
    EXPECT_EQ(loadVideoMetadata(probe(fixtures::audioOnlyFile())).logText(), "unknown");
}

TEST(LoadSampleInterval, FromTheVideoTrack) {
    EXPECT_NEAR(loadSampleInterval(probe(shots::hevc1080()), 1), 1001.0 / 30000, 1e-6);
    EXPECT_NEAR(loadSampleInterval(probe(shots::hevc1080()), 2), 2 * 1001.0 / 30000, 1e-6);
    // A step of 0 counts as one frame, 1/25 = 0.04 s. Without a video track the rate is taken as
    // 30 fps, so three frames last 0.1 s.
    EXPECT_NEAR(loadSampleInterval(probe(shots::keyframesEverySecond()), 0), 0.04, 1e-6);
    EXPECT_NEAR(loadSampleInterval(probe(fixtures::audioOnlyFile()), 3), 0.1, 1e-12);
}

TEST(LoadSampleInterval, UnreadableFileThrowsNamingIt) {
    // The error is caught by hand because its message is checked too; EXPECT_THROW would test the
    // type alone.
    try {
        loadSampleInterval(probe(fixtures::notMediaFile()), 1);
        FAIL() << "no error";
    } catch (const TrackLoadError& error) {
        EXPECT_NE(std::string(error.what()).find("not_media.mp4"), std::string::npos) << error.what();
    }
}

TEST(LoadSamplingPlan, KeyframesOfGeneratedClips) {
    EnglishLocale english;
    SamplingPlan plan = loadSamplingPlan(probe(shots::keyframesEverySecond()), 0.04);
    EXPECT_EQ(plan.keyframeTimes, (std::vector<double>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(plan.logText(),
              "syncSamples=6 medianKeyframeInterval=1.000s longGOPLike=true relaxedRefineTolerance=0.1250s");
    EXPECT_EQ(loadSamplingPlan(probe(fixtures::audioOnlyFile()), 1.0 / 30).logText(),
              "syncSamples=0 medianKeyframeInterval=n/as longGOPLike=false relaxedRefineTolerance=0.0000s");
    EXPECT_TRUE(loadSamplingPlan(probe(fixtures::notMediaFile()), 1.0 / 30).keyframeTimes.empty());
}
