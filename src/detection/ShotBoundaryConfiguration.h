#pragma once

#include <functional>
#include <vector>

// The shot detector's plain records. They include nothing above the platform
// layer so that the view-model state in core/ can hold them.
namespace tessaly::ShotBoundaryDetector {

// One point of the difference curve.
struct DiffSample {
    double time = 0;        // seconds on the file's timeline, midway between the pair
    double diff = 0;        // the pair's difference score
    double prominence = 0;  // the score over the mean score of its neighbours
};

// The difference curve of one detection window.
struct DetectionTrace {
    std::vector<DiffSample> samples;  // in time order
    double threshold = 0;
    double windowStart = 0;  // seconds
    double windowEnd = 0;    // seconds
};

// The detector's parameters; ShotDetectionSettings fills every field.
struct Configuration {
    double searchWindow = 0;  // seconds on each side of the searched time
    int frameStep = 0;
    double minimumShotDuration = 0;
    double absoluteCutThreshold = 0;
    double medianMultiplier = 0;
    int prominenceRadius = 0;
    double prominenceMultiplier = 0;
    int downsampleSize = 0;
    double coarseInterval = 0;
    int refinementCandidateLimit = 0;
    double refinementPaddingMultiplier = 0;
    double coarseToleranceMultiplier = 0;
    double refineToleranceMultiplier = 0;
    bool fadeSuppressionEnabled = false;
    double maxFadeDuration = 0;
    double fadeElevatedRatio = 0;
    double fadeProminenceMultiplier = 0;
    int fadeMinSamples = 0;
    bool quickFadeBoundaryDetectionEnabled = false;
    bool sceneChangeBoundaryDetectionEnabled = false;
    double sceneChangeCutThreshold = 0;
    double sceneChangeMedianMultiplier = 0;
    double sceneChangeProminenceMultiplier = 0;
    bool preferSequentialCoarseSampling = false;
    int sourceVideoWidth = 0;
    int sourceVideoHeight = 0;
    bool scanEntireFile = false;
    // Receives the curve after a successful detection; called from any thread.
    std::function<void(const DetectionTrace&)> traceHandler;
};

}  // namespace tessaly::ShotBoundaryDetector
