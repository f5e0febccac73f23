#pragma once

// Finds the shot around a time of a movie file: the nearest cut on each side
// of the playhead within the search window, searched on both sides at once.

#include "detection/ShotBoundaryDetectorBand.h"
#include "platform/media/MediaTime.h"

#include <optional>
#include <stop_token>

namespace tessaly::ShotBoundaryDetector {

// Frames of 3840 pixels wide or 2160 high (both sides known) get smaller
// thumbnails, a wider coarse spacing and a lower absolute threshold. The
// source size is recorded either way.
Configuration adaptToSource(Configuration configuration, int width, int height);

// The difference curve of a window, at most 3,999 points: every stride-th
// raw pair, each with its prominence over the unthinned neighbourhood.
DetectionTrace makeTrace(const std::vector<ScoredPair>& rawDiffs, double threshold, int prominenceRadius,
                         double windowStart, double windowEnd);

// The range between the nearest cuts around `playhead` (both ends at
// timescale 600), or none when no shot could be established. Runs on the
// calling thread and blocks. Throws TrackLoadError when the file's tracks
// cannot be read, and CancelledError when `stop` is requested, never a range
// cut short by the cancellation.
std::optional<TimeRange> detectShot(const QString& path, const Configuration& configuration, double playhead,
                                    double duration, std::stop_token stop = {});

}  // namespace tessaly::ShotBoundaryDetector
