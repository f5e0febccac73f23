#pragma once

#include "platform/media/MediaTime.h"

#include <QRectF>
#include <optional>
#include <vector>

namespace tessaly {

// One moment a content scan found, handed to the scan pipeline. Every scan
// (similar frames, faces, objects, speech) produces these.
struct Candidate {
    MediaTime time;
    // The producer's match distance; the pipeline never reads it.
    float distance = 0;
    // Further times the caller's segment maker may detect shots around.
    std::vector<MediaTime> shotDetectionAnchorTimes;
    bool combinesAnchorShotRanges = false;
    // Normalised, lower-left origin; face scans only.
    std::optional<QRectF> faceBoundingBox;
};

}  // namespace tessaly
