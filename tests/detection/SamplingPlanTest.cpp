/*
 * Checks the arithmetic behind a sampling plan on literal values, without opening media. A frame
 * duration or rate becomes the sample interval, keyframe times become a median spacing, and
 * makeSamplingPlan combines spacing and interval into the long-GOP flag and a relaxed tolerance.
 * Formatted numbers follow the default QLocale, so the tests that compare them first install the
 * English guard.
 */
#include "detection/SamplingPlan.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>

using namespace tessaly::ShotBoundaryDetector;

namespace {

std::vector<double> every(double step, int count) {
    std::vector<double> t;
    // Multiplying instead of adding up the step keeps rounding errors from growing over 300
    // entries.
    for (int i = 0; i < count; ++i) t.push_back(i * step);
    return t;
}

// Runs with the English number format the examples are written in.
struct PlanEnglishLocale {
    QLocale previous;
    PlanEnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~PlanEnglishLocale() { QLocale::setDefault(previous); }
};

}  // namespace

TEST(SampleIntervalFor, FrameDurationThenRateThenThirtyFps) {
    const double ntsc = 1001.0 / 30000.0;
    // A positive frame duration wins; 0, NaN or none passes on to the rate, where 25 gives 0.04 s,
    // and a rate of 0 or none gives 1/30 s. Steps below 1 count as one frame. Without video both
    // values are ignored, so step 3 gives 3/30 = 0.1 s.
    struct Case {
        int frameStep;
        bool video;
        std::optional<double> minDuration, rate;
        double expected;
    } cases[] = {
        {1, true, ntsc, 29.97, ntsc},
        {2, true, ntsc, 29.97, 2 * ntsc},
        {0, true, ntsc, std::nullopt, ntsc},
        {-4, true, ntsc, std::nullopt, ntsc},
        {1, true, 0.0, 25.0, 0.04},
        {1, true, std::nan(""), 25.0, 0.04},
        {1, true, std::nullopt, 25.0, 0.04},
        {1, true, std::nullopt, 0.0, 1.0 / 30},
        {1, true, std::nullopt, std::nullopt, 1.0 / 30},
        {3, false, ntsc, 25.0, 0.1},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(sampleIntervalFor(c.frameStep, c.video, c.minDuration, c.rate), c.expected, 1e-12)
            << c.frameStep << " " << c.video;
}

TEST(MedianKeyframeSpacing, UpperMedianOfSpacings) {
    EXPECT_EQ(medianKeyframeSpacing({0, 1, 3, 6}), 2.0);
    // The spacings are 1 and 2; with an even count the larger middle value is taken, not the mean
    // of 1.5. Fewer than two keyframes have no spacing, hence the empty results below.
    EXPECT_EQ(medianKeyframeSpacing({0, 1, 3}), 2.0);
    EXPECT_FALSE(medianKeyframeSpacing({5}));
    EXPECT_FALSE(medianKeyframeSpacing({}));
}

TEST(MakeSamplingPlan, LongGOPRuleAndRelaxedTolerance) {
    PlanEnglishLocale english;
    // With the flag set the tolerance is an eighth of the median, so 2 s gives 0.25 s; otherwise
    // it is 0. A spacing of 2 s is long at 60 intervals of 1/30 s but not at 6 intervals of 10/30
    // s, and a NaN interval leaves the flag false.
    struct Case {
        const char* name;
        std::vector<double> keyframes;
        double interval;
        bool longGOP;
        double tolerance;
        const char* text;
    } cases[] = {
        {"every frame at 30 fps", every(1.0 / 30, 300), 1.0 / 30, false, 0,
         "syncSamples=300 medianKeyframeInterval=0.033s longGOPLike=false relaxedRefineTolerance=0.0000s"},
        {"every 2 s", every(2, 10), 1.0 / 30, true, 0.25,
         "syncSamples=10 medianKeyframeInterval=2.000s longGOPLike=true relaxedRefineTolerance=0.2500s"},
        {"every 1 s at 25 fps", every(1, 10), 0.04, true, 0.125,
         "syncSamples=10 medianKeyframeInterval=1.000s longGOPLike=true relaxedRefineTolerance=0.1250s"},
        {"every 2 s, step 10 at 30 fps", every(2, 10), 10.0 / 30, false, 0,
         "syncSamples=10 medianKeyframeInterval=2.000s longGOPLike=false relaxedRefineTolerance=0.0000s"},
        {"one keyframe", {5}, 1.0 / 30, false, 0,
         "syncSamples=1 medianKeyframeInterval=n/as longGOPLike=false relaxedRefineTolerance=0.0000s"},
        {"no keyframes", {}, 1.0 / 30, false, 0,
         "syncSamples=0 medianKeyframeInterval=n/as longGOPLike=false relaxedRefineTolerance=0.0000s"},
        {"NaN interval", every(2, 10), std::nan(""), false, 0,
         "syncSamples=10 medianKeyframeInterval=2.000s longGOPLike=false relaxedRefineTolerance=0.0000s"},
    };
    for (const auto& c : cases) {
        SamplingPlan plan = makeSamplingPlan(c.keyframes, c.interval);
        EXPECT_EQ(plan.longGOPLike, c.longGOP) << c.name;
        EXPECT_NEAR(plan.relaxedRefineTolerance, c.tolerance, 1e-12) << c.name;
        EXPECT_EQ(plan.logText(), c.text) << c.name;
        EXPECT_EQ(plan.keyframeTimes, c.keyframes) << c.name;
    }
}

TEST(VideoMetadataSummary, LogText) {
    PlanEnglishLocale english;
    EXPECT_EQ((VideoMetadataSummary{"hvc1", 1920, 1080, 29.97}.logText()), "hvc1 1920x1080 29.97fps");
    EXPECT_EQ((VideoMetadataSummary{"hvc1", 1920, 1080, 0}.logText()), "hvc1 1920x1080");
    // A width of 0 drops the size and the rate with it, although 25 was given.
    EXPECT_EQ((VideoMetadataSummary{"avc1", 0, 1080, 25}.logText()), "avc1");
    EXPECT_EQ(VideoMetadataSummary{}.logText(), "unknown");
    // The guard's destructor restores the locale saved at the start, so this second change does
    // not reach later tests.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ((VideoMetadataSummary{"avc1", 1280, 720, 23.976}.logText()), "avc1 1280x720 23,98fps");
}

TEST(CodecText, FourCharactersTrimmed) {
    EXPECT_EQ(codecText(0x61766331), "avc1");
    EXPECT_EQ(codecText(0x68766331), "hvc1");
    EXPECT_EQ(codecText(0x6d703476), "mp4v");
    EXPECT_EQ(codecText(0x20726177), "raw");     // " raw"
    EXPECT_EQ(codecText(0x6a706567), "jpeg");
    EXPECT_EQ(codecText(0x00000000), "unknown");
    EXPECT_EQ(codecText(0x20202020), "unknown");
    // Bytes are read from the highest down. The zero in front and the line feed at the end are
    // trimmed like blanks, and a code with nothing left becomes unknown.
    EXPECT_EQ(codecText(0x0061760a), "av");
}
