/*
 * Reads stored preferences and builds from them the configurations of the shot detector and the
 * scanners. Numbers whose zero means unset go through one helper that picks a default or clamps.
 * Reading the sensitivity first runs a migration that may write to the store, so even a getter can
 * change preferences. The clamped percentage is then stretched to 0...1 and drives the
 * interpolated detector thresholds, while the reference, face and object scanners share one
 * sampling interval.
 */
#include "core/ShotDetectionSettings.h"

#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <algorithm>
#include <cmath>

namespace tessaly::ShotDetectionSettings {

namespace {

Preferences& store() { return Preferences::shared(); }

// A stored 0 (also what an absent or non-numeric entry reads as) means "not
// set"; anything else is clamped.
double zeroDefaultClamped(const QString& key, double fallback, double lo, double hi) {
    double value = store().doubleValue(key);
    // Tested before the clamp, which would otherwise turn an unset 0 into the lower bound. For the
    // sensitivity, a stored 0 gives the default 0.5, while 0.05 gives 0.1.
    if (value == 0) return fallback;
    return std::clamp(value, lo, hi);
}

double searchWindow() { return zeroDefaultClamped(PreferenceKeys::ShotDetection::searchWindowSeconds, 300, 300, 1800); }

// a + (b - a) * s, the difference taken in double precision.
double lerp(double a, double b, double s) { return a + (b - a) * s; }

// Halves away from zero.
int nearest(double x) { return static_cast<int>(std::lround(x)); }

}  // namespace

QString rawValue(SegmentMode mode) {
    return mode == SegmentMode::fixedSegment ? QStringLiteral("fixedSegment") : QStringLiteral("shotDetection");
}

std::optional<SegmentMode> segmentModeFromRawValue(const QString& raw) {
    for (SegmentMode mode : allSegmentModes)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

bool isLoopEnabled() { return store().boolValue(PreferenceKeys::Playback::loopEnabled); }

std::optional<int> jumpSecondsCase(qint64 stored) {
    for (int step : jumpSecondsSteps)
        if (step == stored) return step;
    return std::nullopt;
}

// A stored number outside the listed steps is not moved to a neighbour: 10 gives 10, but 7 gives
// the default 5.
int jumpSeconds() {
    std::optional<qint64> stored = store().exactIntegerValue(PreferenceKeys::Playback::jumpSeconds);
    return stored ? jumpSecondsCase(*stored).value_or(5) : 5;
}

void migrateLegacySensitivity() {
    Preferences& p = store();
    if (p.integerValue(PreferenceKeys::ShotDetection::settingsMigrationVersion) > 0) return;
    if (p.doubleValue(PreferenceKeys::ShotDetection::sensitivityPercent) == 0) {
        double percent = 0.5;
        if (std::optional<qint64> legacy = p.exactIntegerValue(PreferenceKeys::ShotDetection::legacySensitivity)) {
            // Legacy 0 becomes 0.35 and 1 becomes 0.7; a missing entry or another number keeps
            // 0.5.
            if (*legacy == 0) percent = 0.35;
            else if (*legacy == 1) percent = 0.7;
        }
        p.setValue(PreferenceKeys::ShotDetection::sensitivityPercent, percent);
    }
    // Written last: if a run ends before this, the next one finds the percentage nonzero, leaves
    // it and only sets the version.
    p.setValue(PreferenceKeys::ShotDetection::settingsMigrationVersion, 1);
}

double sensitivityPercent() {
    // Must come before the read, or a legacy choice not yet converted would read as 0 and give the
    // default 0.5.
    migrateLegacySensitivity();
    return zeroDefaultClamped(PreferenceKeys::ShotDetection::sensitivityPercent, 0.5, 0.1, 0.9);
}

// Each lerp gives its first number at s = 0 and its second at s = 1, so the cut thresholds fall as
// s rises: at 0.5 the absolute one is 0.0285. The plain numbers do not depend on s.
ShotBoundaryDetector::Configuration configurationForSensitivity(double s) {
    s = std::clamp(s, 0.0, 1.0);
    ShotBoundaryDetector::Configuration c;
    c.searchWindow = 300;
    c.frameStep = 1;
    c.minimumShotDuration = lerp(0.18, 0.12, s);
    c.absoluteCutThreshold = lerp(0.032, 0.025, s);
    c.medianMultiplier = lerp(2.2, 1.8, s);
    // Halves round away from zero, so 3.5 at s = 0.5 still gives 4; only a larger s can give 3.
    c.prominenceRadius = nearest(4 - s);
    c.prominenceMultiplier = lerp(1.75, 1.4, s);
    c.downsampleSize = 64;
    c.coarseInterval = lerp(0.13, 0.08, s);
    c.refinementCandidateLimit = nearest(6 * s + 6);
    c.refinementPaddingMultiplier = 1.5;
    c.coarseToleranceMultiplier = 0.6;
    c.refineToleranceMultiplier = 0.1;
    c.fadeSuppressionEnabled = false;
    c.maxFadeDuration = 1.0;
    c.fadeElevatedRatio = 0.5;
    c.fadeProminenceMultiplier = lerp(4, 3.5, s);
    c.fadeMinSamples = 3;
    c.quickFadeBoundaryDetectionEnabled = true;
    c.sceneChangeBoundaryDetectionEnabled = true;
    c.sceneChangeCutThreshold = lerp(0.125, 0.1, s);
    c.sceneChangeMedianMultiplier = lerp(2.15, 1.85, s);
    c.sceneChangeProminenceMultiplier = lerp(1.6, 1.4, s);
    c.preferSequentialCoarseSampling = s >= 0.5;
    c.sourceVideoWidth = 0;
    c.sourceVideoHeight = 0;
    c.scanEntireFile = false;
    c.traceHandler = nullptr;
    return c;
}

ShotBoundaryDetector::Configuration detectorConfiguration() {
    double p = sensitivityPercent();
    // Stretches the clamped 0.1...0.9 to 0...1: 0.3 becomes about 0.25. The search window and fade
    // suppression are then overridden, because configurationForSensitivity sets them without
    // looking at the preferences.
    ShotBoundaryDetector::Configuration c = configurationForSensitivity((p - 0.1) / 0.8);
    c.searchWindow = searchWindow();
    c.fadeSuppressionEnabled = true;
    return c;
}

double scanInterval() { return zeroDefaultClamped(PreferenceKeys::ShotDetection::scanInterval, 0.25, 0.25, 3); }

double speechSimilarityThreshold() {
    return zeroDefaultClamped(PreferenceKeys::ShotDetection::speechSimilarityThreshold, 0.65, 0.3, 0.9);
}

ReferenceFrameScanner::Configuration similarShotScanConfiguration() {
    return ReferenceFrameScanner::Configuration{
        .sampleInterval = scanInterval(),
        .similarityThreshold = 0.4f,
        .resumeSearchGap = 0.5,
        .maxMatches = 50,
        .maximumFrameSize = QSizeF(320, 320),
    };
}

FaceScanner::Configuration faceScanConfiguration() {
    return FaceScanner::Configuration{
        .sampleInterval = scanInterval(),
        .faceSimilarityThreshold = static_cast<float>(zeroDefaultClamped(PreferenceKeys::ShotDetection::faceMatchTolerance, 0.6, 0.2, 0.75)),
        .resumeSearchGap = 0.5,
        .maxMatches = 50,
        .maximumFrameSize = QSizeF(960, 960),
        .faceCropPadding = 0.35,
        .minimumFaceConfidence = 0.45f,
        .minimumFaceArea = 0.004,
        .referenceSampleOffsets = {-0.5, -0.25, 0, 0.25, 0.5},
    };
}

ObjectScanner::Configuration objectScanConfiguration() {
    return ObjectScanner::Configuration{
        .sampleInterval = scanInterval(),
        .confidenceThreshold =
            static_cast<float>(zeroDefaultClamped(PreferenceKeys::ShotDetection::objectConfidenceThreshold, 0.4, 0.15, 0.8)),
        .resumeSearchGap = 0.5,
        .maxMatches = 50,
        .maximumFrameSize = QSizeF(1920, 1920),
        .iouThreshold = 0.45,
    };
}

BlackFrameScanner::Configuration blackFrameConfiguration() {
    return BlackFrameScanner::Configuration{
        .blackLevelThreshold = zeroDefaultClamped(PreferenceKeys::BlackFrame::levelThreshold, 0.1, 0.03, 0.25),
        .minimumBlackDuration = zeroDefaultClamped(PreferenceKeys::BlackFrame::minimumDuration, 0.3, 0.1, 5),
        .maximumTextureStdDev = 0.06,
        .keepPadding = 0,
        .minimumKeepDuration = 0.2,
    };
}

// Unlike the other numbers, a stored 0 here is a real threshold (-12 dB after
// the clamp): only a missing entry gives the default.
double silenceThresholdDB() {
    // Presence is asked for separately because doubleValue gives 0 for a missing entry as well.
    if (!store().contains(PreferenceKeys::Silence::thresholdDB)) return -38;
    return std::clamp(store().doubleValue(PreferenceKeys::Silence::thresholdDB), -60.0, -12.0);
}

bool usesFixedSegments() {
    return store().stringValue(PreferenceKeys::ShotDetection::segmentMode) == rawValue(SegmentMode::fixedSegment);
}

bool showsDetectionCurve() { return store().boolValue(PreferenceKeys::UI::showDetectionCurve); }

// The window and interval have fixed margins: 600.5 s still matches, 601 s does not. The
// sensitivity is read last, so its migration runs here only when the first two match.
bool isLongVideoPresetActive(double tolerance) {
    return std::fabs(searchWindow() - 600) < 1 && std::fabs(scanInterval() - 2) < 0.01 &&
           std::fabs(sensitivityPercent() - 0.35) <= tolerance;
}

// Starts from the migrated, clamped value, so an unset entry steps from 0.5. The lower clamp also
// keeps 0, which would read back as unset, from being stored: 0.15 stepped by -0.2 stores 0.1.
void stepSensitivityPercent(double change) {
    store().setValue(PreferenceKeys::ShotDetection::sensitivityPercent, std::clamp(sensitivityPercent() + change, 0.1, 0.9));
}

}  // namespace tessaly::ShotDetectionSettings
