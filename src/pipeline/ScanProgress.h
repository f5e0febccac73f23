#pragma once

#include <functional>

namespace tessaly {

// How far a recognition scan has come: seconds of the movie sampled out of
// its duration, and what it found so far.
struct ScanProgress {
    double processedSeconds = 0;
    double totalDuration = 0;
    int sampledFrameCount = 0;
    int candidateCount = 0;
    int detectedSegmentCount = 0;

    friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};

// What a recognition scan did, once it ended.
struct ScanSummary {
    int sampledFrameCount = 0;
    int candidateCount = 0;
    int detectedSegmentCount = 0;

    friend bool operator==(const ScanSummary&, const ScanSummary&) = default;
};

using ScanProgressHandler = std::function<void(const ScanProgress&)>;

}  // namespace tessaly
