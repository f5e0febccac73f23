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
    // What the match itself covers, where that is narrower than its anchors
    // (a speech match's best-scored words); a clip made for want of a shot
    // goes around it.
    std::optional<TimeRange> matchedRange;
};

}  // namespace tessaly
