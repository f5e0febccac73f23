#pragma once

// Plain records shared by every stage of the shot detector: sampled frames,
// sampling statistics and candidate cuts, next to the configuration and the
// difference trace. Includes nothing above the platform layer, so the editing
// core may hold these values.

#include "detection/ShotBoundaryConfiguration.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaly::ShotBoundaryDetector {

enum class SamplingMode { syncSamples, generator, sequential };

// The text the band search's log lines show: "sync-samples", "generator",
// "sequential".
QString rawValue(SamplingMode mode);
std::optional<SamplingMode> samplingModeFromRawValue(const QString& raw);

enum class FeatureEncoding {
    rgbaThumbnail,  // n x n x 4 bytes R, G, B, A (premultiplied), rows back to back
    lumaThumbnail,  // n x n bytes of 8-bit luma, rows back to back
};

// One sampled frame.
struct FrameSample {
    double time = 0;  // presentation time of the frame delivered, seconds
    std::vector<std::uint8_t> feature;
    FeatureEncoding encoding = FeatureEncoding::lumaThumbnail;
    bool operator==(const FrameSample&) const = default;
};

// A candidate cut between two frames.
struct ScoredPair {
    double time = 0;           // position of the candidate, seconds
    double nextFrameTime = 0;  // the first frame after the cut, seconds
    double score = 0;          // 0 for no change; thumbnail differences lie in 0...1
    bool operator==(const ScoredPair&) const = default;
};

// How well the delivered frames matched the requested times.
struct SamplingDiagnostics {
    int requestedCount = 0;
    int actualCount = 0;      // samples after de-duplication
    int duplicateCount = 0;   // never negative
    double medianDriftMs = 0; // upper median of the drifts
    double maxDriftMs = 0;
    QString preview;          // up to six "requested->delivered" entries joined with ", "
    bool operator==(const SamplingDiagnostics&) const = default;
};

// How much one frame's thumbnail changed from the frame before it in each
// cell of a kCellGrid x kCellGrid grid (row by row), mean absolute
// differences in 0...1.
inline constexpr int kCellGrid = 4;
struct CellChanges {
    double nextFrameTime = 0;  // the frame's time, seconds
    std::array<float, kCellGrid * kCellGrid> cells{};
    bool operator==(const CellChanges&) const = default;
};

// What sampling hands to the cut analysis.
struct SampleLoadResult {
    std::vector<FrameSample> samples;       // ascending, no two within 5 ms
    std::vector<ScoredPair> supplementalCuts;
    SamplingDiagnostics diagnostics;
    // Sequential reads only: the scene-change score of every decoded frame
    // against the frame before it, in time order. A cut between two samples
    // is placed on the frame that changed most.
    std::vector<ScoredPair> frameChanges;
    // Sequential reads only: the thumbnail difference of every decoded frame
    // from the frame before it, as a pass over every frame scores its pairs.
    std::vector<ScoredPair> frameDifferences;
    // Sequential reads only: the same per cell, to tell where in the
    // picture a frame changed.
    std::vector<CellChanges> frameCellChanges;
    bool operator==(const SampleLoadResult&) const = default;
};

enum class LogLevel { standard, error };

// A number of a log line: fixed `digits` fraction digits in the current
// locale, without thousands separators ("elapsedMs=1283.1").
QString logNumber(double value, int digits);

// The detector's log sink: writes the message to the system log (category
// "ShotDetection") at once, then hands it to the application log's sink,
// which queues it for the in-app log on the main thread (level info or
// error). Returns without waiting; any thread.
void log(const QString& message, LogLevel level = LogLevel::standard);

}  // namespace tessaly::ShotBoundaryDetector
