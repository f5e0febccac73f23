#pragma once

// What the shot detector learns about a file before it analyses any frame:
// the sample interval, a short video summary and the sampling plan
// (keyframe times and spacing, long-GOP rule, relaxed refine tolerance).

#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tessaly {
class MediaAsset;
}

namespace tessaly::ShotBoundaryDetector {

// The file's track list could not be read. The text names the file.
struct TrackLoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct VideoMetadataSummary {
    QString codec = QStringLiteral("unknown");  // four-character code as text
    int width = 0;                               // natural size, before any display transform
    int height = 0;
    double fps = 0;                              // nominal frame rate
    // "avc1 1920x1080 29.97fps", "avc1 1920x1080", "unknown".
    QString logText() const;
    bool operator==(const VideoMetadataSummary&) const = default;
};

struct SamplingPlan {
    std::vector<double> keyframeTimes;            // ascending seconds; empty when unreadable
    std::optional<double> medianKeyframeInterval; // absent with fewer than two keyframes
    bool longGOPLike = false;
    double relaxedRefineTolerance = 0;            // seconds; 0 unless long-GOP
    // "syncSamples=12 medianKeyframeInterval=2.000s longGOPLike=true relaxedRefineTolerance=0.2500s"
    QString logText() const;
    bool operator==(const SamplingPlan&) const = default;
};

// The four bytes of a code, most significant first, as characters, trimmed
// of blanks and control characters; "unknown" when nothing is left.
QString codecText(std::uint32_t code);

// The upper median of the spacings of successive times; absent below two times.
std::optional<double> medianKeyframeSpacing(const std::vector<double>& keyframeTimes);

// The frame-step multiple of one frame duration: the minimum frame duration
// when it is a positive finite number, else the nominal rate, else 30 fps.
double sampleIntervalFor(int frameStep, bool hasVideoTrack, std::optional<double> minFrameDurationSeconds,
                         std::optional<double> nominalFrameRate);

SamplingPlan makeSamplingPlan(std::vector<double> keyframeTimes, double sampleInterval);

// Loaders over a probed asset. Each reads what it needs; nothing is cached.
// Throws TrackLoadError when the asset's tracks cannot be read.
double loadSampleInterval(const MediaAsset& asset, int frameStep);
VideoMetadataSummary loadVideoMetadata(const MediaAsset& asset);
// Reads the keyframe times of the file (blocking); never fails.
SamplingPlan loadSamplingPlan(const MediaAsset& asset, double sampleInterval);

}  // namespace tessaly::ShotBoundaryDetector
