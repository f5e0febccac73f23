#pragma once

// Band sampling over a movie file: sequential reads through FrameReader and
// single pictures through FrameGrabber, each decoder within the shared
// decoder budget.

#include "detection/FrameSampling.h"

namespace tessaly {
class MediaAsset;
}

namespace tessaly::ShotBoundaryDetector {

FrameAccess movieFrameAccess(const QString& path);

std::optional<BandSampling> sampleBand(const MediaAsset& asset, const Configuration& configuration, SamplingMode mode,
                                       const std::vector<double>& keyframeTimes, double start, double end,
                                       double interval, double tolerance, std::stop_token stop = {});
std::optional<SampleLoadResult> sampleWithGenerator(const MediaAsset& asset, const std::vector<double>& requestedTimes,
                                                    int downsampleSize, double tolerance);
std::optional<SampleLoadResult> readSequentialSamples(const MediaAsset& asset, double start, double end,
                                                      const std::vector<double>& requestedTimes, int downsampleSize,
                                                      const SupplementalCutSettings& cuts);

}  // namespace tessaly::ShotBoundaryDetector
