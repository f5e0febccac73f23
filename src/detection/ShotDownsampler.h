#pragma once

// Makes the luma thumbnails the sequential reader compares frame to frame.
// There is one implementation, the area average of makeLumaThumbnail, so the
// downsampler and the processor fallback agree byte for byte. It keeps no
// state, so the readers of one band can share it without a lock.

#include "detection/FrameFeatures.h"

#include <memory>

namespace tessaly {

class MetalShotDownsampler {
public:
    // Never fails on this platform; callers still treat a missing
    // downsampler as "use the processor path".
    static std::unique_ptr<MetalShotDownsampler> create();

    // n x n bytes, or none when n <= 0 or the luma plane is empty.
    std::optional<ShotBoundaryDetector::Bytes> downsample(const ShotBoundaryDetector::PixelBufferView& frame,
                                                          int n) const;

    // Which path produces the thumbnails, for the detector's start line.
    static QString pathDescription() { return QStringLiteral("cpu-area-average"); }

private:
    MetalShotDownsampler() = default;
};

}  // namespace tessaly
