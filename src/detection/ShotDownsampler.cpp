/*
 * Forwards each frame to makeLumaThumbnail and returns its result unchanged.
 */
#include "detection/ShotDownsampler.h"

namespace tessaly {

std::unique_ptr<MetalShotDownsampler> MetalShotDownsampler::create() {
    // std::make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<MetalShotDownsampler>(new MetalShotDownsampler());
}

std::optional<ShotBoundaryDetector::Bytes> MetalShotDownsampler::downsample(
    const ShotBoundaryDetector::PixelBufferView& frame, int n) const {
    return ShotBoundaryDetector::makeLumaThumbnail(frame, n);
}

}  // namespace tessaly
