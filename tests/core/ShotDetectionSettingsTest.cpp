/*
 * Pins down how detection, playback and display settings are read from the preference store: what
 * an absent key yields, which range a stored number is pulled into, and how a sensitivity becomes
 * detector parameters. The tests write raw values to the process-wide store and read them back
 * through the settings functions, so each one that depends on stored state starts by emptying it.
 * Sensitivity uses two scales: the stored percentage is limited to 0.1 to 0.9, then stretched to 0
 * to 1 for the detector. An older sensitivity setting is converted once, and a stored version
 * number marks that as done.
 */
#include "core/ShotDetectionSettings.h"

#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <gtest/gtest.h>

using namespace tessaly;
namespace SDS = tessaly::ShotDetectionSettings;
namespace Keys = tessaly::PreferenceKeys;

namespace {

// Returns a reference to the shared instance, so values set through it are the ones the settings
// functions read. Without the clearing, keys from an earlier test would leak into the next, and a
// leftover migration version would block the legacy conversion.
Preferences& freshStore() {
    Preferences& p = Preferences::shared();
    p.removeAll();
    return p;
}

}  // namespace

TEST(ShotDetectionSettings, FreshInstallDefaults) {
    freshStore();
    // With nothing stored the sensitivity reads 0.5, which is also the middle of the detector's
    // scale. The candidate limit is therefore 9, half-way between 6 and 12, and the radius is 3.5
    // rounded to 4.
    auto d = SDS::detectorConfiguration();
    EXPECT_EQ(d.prominenceRadius, 4);
    EXPECT_EQ(d.refinementCandidateLimit, 9);
    EXPECT_TRUE(d.preferSequentialCoarseSampling);
    EXPECT_DOUBLE_EQ(d.medianMultiplier, 2.0);
    EXPECT_DOUBLE_EQ(d.searchWindow, 300);
    EXPECT_TRUE(d.fadeSuppressionEnabled);

    auto face = SDS::faceScanConfiguration();
    EXPECT_DOUBLE_EQ(face.sampleInterval, 0.25);
    EXPECT_FLOAT_EQ(face.faceSimilarityThreshold, 0.6f);
    EXPECT_EQ(face.maxMatches, 50);
    EXPECT_EQ(face.maximumFrameSize, QSizeF(960, 960));
    EXPECT_EQ(face.referenceSampleOffsets, (std::vector<double>{-0.5, -0.25, 0, 0.25, 0.5}));
    auto object = SDS::objectScanConfiguration();
    EXPECT_FLOAT_EQ(object.confidenceThreshold, 0.4f);
    EXPECT_EQ(object.maximumFrameSize, QSizeF(1920, 1920));
    EXPECT_DOUBLE_EQ(object.iouThreshold, 0.45);
    auto black = SDS::blackFrameConfiguration();
    EXPECT_EQ(black, (BlackFrameScanner::Configuration{0.1, 0.3, 0.06, 0, 0.2}));

    EXPECT_DOUBLE_EQ(SDS::silenceThresholdDB(), -38);
    EXPECT_FALSE(SDS::usesFixedSegments());
    EXPECT_EQ(SDS::jumpSeconds(), 5);
    EXPECT_FALSE(SDS::isLoopEnabled());
    EXPECT_FALSE(SDS::showsDetectionCurve());
}

TEST(ShotDetectionSettings, ClampsAndZeroDefaultsTable) {
    struct Case {
        QString key;
        QVariant stored;
        // Called after the row's value is stored, so the configuration is built from that value
        // and not from the store as it was when the table was set up.
        std::function<double()> read;
        double want;
    };
    auto window = [] { return SDS::detectorConfiguration().searchWindow; };
    auto interval = [] { return SDS::faceScanConfiguration().sampleInterval; };
    auto objectInterval = [] { return SDS::objectScanConfiguration().sampleInterval; };
    // The field is a float, so the table expects double(0.2f). That widens to about 0.200000003,
    // which EXPECT_DOUBLE_EQ would not accept as equal to 0.2.
    auto face = [] { return double(SDS::faceScanConfiguration().faceSimilarityThreshold); };
    auto object = [] { return double(SDS::objectScanConfiguration().confidenceThreshold); };
    auto level = [] { return SDS::blackFrameConfiguration().blackLevelThreshold; };
    auto duration = [] { return SDS::blackFrameConfiguration().minimumBlackDuration; };
    auto silence = [] { return SDS::silenceThresholdDB(); };
    auto percent = [] { return SDS::sensitivityPercent(); };
    // A stored 0 counts as unset for the face tolerance: it gives the default 0.6, not the lower
    // limit 0.2. For the silence threshold 0 is a real level and is limited to -12; its default of
    // -38 needs an absent key.
    const Case cases[] = {
        {Keys::ShotDetection::searchWindowSeconds, 250, window, 300},
        {Keys::ShotDetection::searchWindowSeconds, 5000, window, 1800},
        {Keys::ShotDetection::searchWindowSeconds, 600.5, window, 600.5},
        {Keys::ShotDetection::searchWindowSeconds, -5, window, 300},
        {Keys::ShotDetection::searchWindowSeconds, QString("abc"), window, 300},
        {Keys::ShotDetection::scanInterval, 0.1, interval, 0.25},
        {Keys::ShotDetection::scanInterval, 10, interval, 3},
        {Keys::ShotDetection::scanInterval, 0, objectInterval, 0.25},
        {Keys::ShotDetection::scanInterval, 2, objectInterval, 2},
        {Keys::ShotDetection::faceMatchTolerance, 0.1, face, double(0.2f)},
        {Keys::ShotDetection::faceMatchTolerance, 0.9, face, double(0.75f)},
        {Keys::ShotDetection::faceMatchTolerance, 0, face, double(0.6f)},
        {Keys::ShotDetection::objectConfidenceThreshold, 0.05, object, double(0.15f)},
        {Keys::ShotDetection::objectConfidenceThreshold, 0.95, object, double(0.8f)},
        {Keys::BlackFrame::levelThreshold, 0.01, level, 0.03},
        {Keys::BlackFrame::levelThreshold, 1, level, 0.25},
        {Keys::BlackFrame::minimumDuration, 0.01, duration, 0.1},
        {Keys::BlackFrame::minimumDuration, 9, duration, 5},
        {Keys::Silence::thresholdDB, 0, silence, -12},
        {Keys::Silence::thresholdDB, -80, silence, -60},
        {Keys::Silence::thresholdDB, -40, silence, -40},
        {Keys::ShotDetection::sensitivityPercent, 0.05, percent, 0.1},
        {Keys::ShotDetection::sensitivityPercent, 0.95, percent, 0.9},
        {Keys::ShotDetection::sensitivityPercent, QString("0.42"), percent, 0.42},  // as read back from the INI file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString() + " = " + c.stored.toString().toStdString());
        freshStore().setValue(c.key, c.stored);
        EXPECT_DOUBLE_EQ(c.read(), c.want);
    }
}

// Both stored values lie outside the range and are limited first, so 0.05 reads as 0.1 and gives 0
// on the detector's scale, while 0.95 reads as 0.9 and gives 1.
TEST(ShotDetectionSettings, SensitivityEndsOfTheScale) {
    Preferences& p = freshStore();
    p.setValue(Keys::ShotDetection::sensitivityPercent, 0.05);
    auto least = SDS::detectorConfiguration();
    EXPECT_EQ(least.prominenceRadius, 4);
    EXPECT_EQ(least.refinementCandidateLimit, 6);
    EXPECT_FALSE(least.preferSequentialCoarseSampling);
    EXPECT_DOUBLE_EQ(least.minimumShotDuration, 0.18);

    p.setValue(Keys::ShotDetection::sensitivityPercent, 0.95);
    auto most = SDS::detectorConfiguration();
    EXPECT_EQ(most.prominenceRadius, 3);
    EXPECT_EQ(most.refinementCandidateLimit, 12);
    EXPECT_DOUBLE_EQ(most.minimumShotDuration, 0.12);
    EXPECT_DOUBLE_EQ(most.sceneChangeCutThreshold, 0.1);
}

// Feeds the 0 to 1 scale directly, without the store. Inputs beyond it are limited, so -1 matches
// 0 and 7 matches 1. The coarse interval follows 0.13 - 0.05 x s and the fade multiplier 4 - 0.5 x
// s.
TEST(ShotDetectionSettings, ConfigurationForSensitivityTable) {
    struct Case {
        double s;
        int radius, limit;
        bool sequential;
        double coarse, fadeProminence;
    };
    // The radius is 4 - s rounded, so it drops between 0.5 (3.5 gives 4) and 0.51 (3.49 gives 3).
    // The limit is 6 + 6 x s rounded, so 0.51 gives 9.06 and then 9.
    const Case cases[] = {
        {-1, 4, 6, false, 0.13, 4},
        {0, 4, 6, false, 0.13, 4},
        {0.25, 4, 8, false, 0.1175, 3.875},  // 7.5 rounds away from zero
        {0.5, 4, 9, true, 0.105, 3.75},       // 3.5 rounds away from zero
        {0.51, 3, 9, true, 0.1045, 3.745},
        {1, 3, 12, true, 0.08, 3.5},
        {7, 3, 12, true, 0.08, 3.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        auto cfg = SDS::configurationForSensitivity(c.s);
        EXPECT_EQ(cfg.prominenceRadius, c.radius);
        EXPECT_EQ(cfg.refinementCandidateLimit, c.limit);
        EXPECT_EQ(cfg.preferSequentialCoarseSampling, c.sequential);
        EXPECT_NEAR(cfg.coarseInterval, c.coarse, 1e-12);
        EXPECT_NEAR(cfg.fadeProminenceMultiplier, c.fadeProminence, 1e-12);
        // These fields stay the same at each sensitivity in the table. Fade suppression is off
        // here but on in detectorConfiguration, so the two functions are not interchangeable.
        EXPECT_DOUBLE_EQ(cfg.searchWindow, 300);
        EXPECT_FALSE(cfg.fadeSuppressionEnabled);
        EXPECT_EQ(cfg.downsampleSize, 64);
        EXPECT_EQ(cfg.fadeMinSamples, 3);
        EXPECT_FALSE(cfg.scanEntireFile);
        EXPECT_FALSE(cfg.traceHandler);
    }
}

// The old choice 0 becomes 0.35 and 1 becomes 0.7; other legacy values leave the default of 0.5. A
// legacy 0 is thus a real choice, unlike a percentage of 0.
TEST(ShotDetectionSettings, LegacySensitivityMigrationTable) {
    struct Case {
        QVariant legacy, percent, version;
        double want;
    };
    const Case cases[] = {
        {QVariant(), QVariant(), QVariant(), 0.5},
        {0, QVariant(), QVariant(), 0.35},
        {1, QVariant(), QVariant(), 0.7},
        {QString("1"), QVariant(), QVariant(), 0.7},  // an integer read back as text
        {2, QVariant(), QVariant(), 0.5},
        {1.5, QVariant(), QVariant(), 0.5},
        {QString("high"), QVariant(), QVariant(), 0.5},
        {1, 0.8, QVariant(), 0.8},     // a percentage already set wins
        {1, 0, QVariant(), 0.7},       // a stored 0 is no percentage
        {1, QVariant(), 1, 0.5},       // already migrated: nothing written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legacy.toString().toStdString() + "/" + c.percent.toString().toStdString());
        Preferences& p = freshStore();
        if (c.legacy.isValid()) p.setValue(Keys::ShotDetection::legacySensitivity, c.legacy);
        if (c.percent.isValid()) p.setValue(Keys::ShotDetection::sensitivityPercent, c.percent);
        if (c.version.isValid()) p.setValue(Keys::ShotDetection::settingsMigrationVersion, c.version);
        SDS::migrateLegacySensitivity();
        // The version is written even when there was nothing to convert, so a legacy value that
        // appears later is ignored.
        EXPECT_EQ(p.integerValue(Keys::ShotDetection::settingsMigrationVersion), 1);
        EXPECT_DOUBLE_EQ(SDS::sensitivityPercent(), c.want);
    }
}

TEST(ShotDetectionSettings, MigrationRunsOnce) {
    Preferences& p = freshStore();
    p.setValue(Keys::ShotDetection::legacySensitivity, 1);
    // Reading the configuration runs the migration by itself. The legacy 1 becomes 0.7, (0.7 -
    // 0.1) / 0.8 gives 0.75, and 4 - 0.75 = 3.25 rounds to 3.
    EXPECT_EQ(SDS::detectorConfiguration().prominenceRadius, 3);  // p 0.7 -> s 0.75
    EXPECT_DOUBLE_EQ(p.doubleValue(Keys::ShotDetection::sensitivityPercent), 0.7);
    // Restores the conditions for a conversion except for the version. Converting again would
    // write 0.35; instead the percentage stays absent and reads as 0.5.
    p.setValue(Keys::ShotDetection::legacySensitivity, 0);
    p.remove(Keys::ShotDetection::sensitivityPercent);
    SDS::migrateLegacySensitivity();
    EXPECT_FALSE(p.value(Keys::ShotDetection::sensitivityPercent).isValid());
    EXPECT_DOUBLE_EQ(SDS::sensitivityPercent(), 0.5);
}

// Input that is not one of the offered choices gives 5, not the nearest choice: 0 does not become
// 1. The boolean has its own row because true converts to 1, which is a valid choice, yet it must
// not count as a number.
TEST(ShotDetectionSettings, JumpSecondsTable) {
    const std::pair<QVariant, int> cases[] = {
        {QVariant(), 5}, {4, 5},  {30, 30}, {1, 1},       {QString("20"), 20},
        {2.5, 5},        {0, 5},  {-3, 5},  {QString("x"), 5}, {true, 5},
    };
    for (const auto& [stored, want] : cases) {
        Preferences& p = freshStore();
        if (stored.isValid()) p.setValue(Keys::Playback::jumpSeconds, stored);
        EXPECT_EQ(SDS::jumpSeconds(), want) << stored.toString().toStdString();
    }
    // The fallback to 5 belongs to jumpSeconds; jumpSecondsCase reports an unknown number as
    // nullopt.
    EXPECT_EQ(SDS::jumpSecondsCase(10), 10);
    EXPECT_EQ(SDS::jumpSecondsCase(4), std::nullopt);
}

TEST(ShotDetectionSettings, FlagsAndSegmentMode) {
    Preferences& p = freshStore();
    p.setValue(Keys::ShotDetection::segmentMode, "fixedSegment");
    EXPECT_TRUE(SDS::usesFixedSegments());
    for (const char* other : {"FixedSegment", "shotDetection", ""}) {
        p.setValue(Keys::ShotDetection::segmentMode, other);
        EXPECT_FALSE(SDS::usesFixedSegments()) << other;
    }
    p.setValue(Keys::Playback::loopEnabled, true);
    p.setValue(Keys::UI::showDetectionCurve, QString("true"));
    EXPECT_TRUE(SDS::isLoopEnabled());
    EXPECT_TRUE(SDS::showsDetectionCurve());

    EXPECT_EQ(SDS::rawValue(SDS::SegmentMode::fixedSegment), "fixedSegment");
    EXPECT_EQ(SDS::segmentModeFromRawValue("shotDetection"), SDS::SegmentMode::shotDetection);
    EXPECT_EQ(SDS::segmentModeFromRawValue("fixedsegment"), std::nullopt);
}

// Three conditions must hold together: a window near 600 s, an interval near 2 s and a sensitivity
// near 0.35. Only the last margin is passed in. In the first row 0.42 is 0.07 away, within 0.1; an
// unset sensitivity is 0.15 away. An interval of 2.005 passes, 2.02 does not.
TEST(ShotDetectionSettings, LongVideoPreset) {
    struct Case {
        QVariant window, interval, percent;
        double tolerance;
        bool want;
    };
    const Case cases[] = {
        {600.5, 2.005, 0.42, 0.1, true},
        {600.5, 2.005, QVariant(), 0.1, false},  // sensitivity unset reads 0.5
        {601, 2, 0.35, 0.1, false},              // strictly within 1 s
        {599.5, 2.02, 0.35, 0.1, false},
        {QVariant(), 2, 0.35, 0.1, false},       // window unset reads 300
        {600, 2, 0.35, 0, true},                 // the tolerance is inclusive
    };
    for (const Case& c : cases) {
        Preferences& p = freshStore();
        if (c.window.isValid()) p.setValue(Keys::ShotDetection::searchWindowSeconds, c.window);
        p.setValue(Keys::ShotDetection::scanInterval, c.interval);
        if (c.percent.isValid()) p.setValue(Keys::ShotDetection::sensitivityPercent, c.percent);
        EXPECT_EQ(SDS::isLongVideoPresetActive(c.tolerance), c.want)
            << c.window.toDouble() << " " << c.interval.toDouble() << " " << c.percent.toDouble();
    }
}

// The stored value is limited before the step and the result again after it: 0.05 becomes 0.1 and
// then 0.2, not 0.15, and 0.7 + 0.5 stops at 0.9.
TEST(ShotDetectionSettings, StepSensitivityPercent) {
    struct Case {
        std::optional<double> stored;
        double change, want;
    };
    const Case cases[] = {
        {std::nullopt, 0.1, 0.6}, {0.7, 0.5, 0.9}, {0.7, -1, 0.1}, {0.05, 0.1, 0.2}, {0.95, -0.1, 0.8},
    };
    for (const Case& c : cases) {
        Preferences& p = Preferences::shared();
        p.removeAll();
        if (c.stored) p.setValue(Keys::ShotDetection::sensitivityPercent, *c.stored);
        SDS::stepSensitivityPercent(c.change);
        // Reads the raw number, because sensitivityPercent would limit it on reading and hide a
        // result written out of range.
        EXPECT_NEAR(p.doubleValue(Keys::ShotDetection::sensitivityPercent), c.want, 1e-12) << c.stored.value_or(-1);
    }
}
