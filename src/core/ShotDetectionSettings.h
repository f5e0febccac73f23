#pragma once

#include "audio-scan/BlackFrameConfiguration.h"
#include "detection/ReferenceFrameScannerRecords.h"
#include "detection/ShotBoundaryConfiguration.h"
#include "recognition/FaceScannerConfiguration.h"
#include "recognition/ObjectScannerConfiguration.h"

#include <QString>
#include <array>
#include <optional>

// Turns the stored preferences for playback, shot detection and the content
// scanners into values. Nothing is cached: every call reads the store afresh,
// so a change in the settings window applies to the next command. Missing or
// zero values give the defaults and the rest is clamped silently; no reader
// fails. Any thread may call these.
namespace tessaly::ShotDetectionSettings {

// How a found match becomes a segment: bounded by the shot detector, or a
// fixed-length clip.
enum class SegmentMode { shotDetection, fixedSegment };
inline constexpr std::array<SegmentMode, 2> allSegmentModes{SegmentMode::shotDetection, SegmentMode::fixedSegment};
QString rawValue(SegmentMode mode);
std::optional<SegmentMode> segmentModeFromRawValue(const QString& raw);

// The seven jump steps, in seconds.
inline constexpr std::array<int, 7> jumpSecondsSteps{1, 2, 3, 5, 10, 20, 30};

bool isLoopEnabled();
int jumpSeconds();
// The step a stored integer names, or none.
std::optional<int> jumpSecondsCase(qint64 stored);

// Turns the old three-step sensitivity into a percentage once; later calls do
// nothing.
void migrateLegacySensitivity();

// s runs from 0 (least sensitive) to 1 (most sensitive) and is clamped.
ShotBoundaryDetector::Configuration configurationForSensitivity(double s);
ShotBoundaryDetector::Configuration detectorConfiguration();
// The sampling interval of the content scans, in seconds.
double scanInterval();
// The lowest score of a spoken phrase match: 0.65, or the preference within 0.3...0.9.
double speechSimilarityThreshold();
ReferenceFrameScanner::Configuration similarShotScanConfiguration();
FaceScanner::Configuration faceScanConfiguration();
ObjectScanner::Configuration objectScanConfiguration();
BlackFrameScanner::Configuration blackFrameConfiguration();
double silenceThresholdDB();
bool usesFixedSegments();
bool showsDetectionCurve();

// The stored sensitivity percentage, after the migration, with its default
// and clamp: what the detector and the sensitivity stepper start from.
double sensitivityPercent();

// Steps the stored sensitivity by `change`, within 0.1...0.9.
void stepSensitivityPercent(double change);

// Whether the settings match the long-video preset (search window 600 s, scan
// interval 2 s, sensitivity 0.35 within `tolerance`).
bool isLongVideoPresetActive(double tolerance);

}  // namespace tessaly::ShotDetectionSettings
