#pragma once

// Turns each candidate of a content scan into the range that becomes its
// segment: the shot around it, found by the shot detector, or a fixed-length
// clip centred on it.

#include "detection/ShotBoundaryConfiguration.h"
#include "pipeline/PipelineWorkers.h"

#include <QString>
#include <functional>
#include <optional>
#include <stop_token>

namespace tessaly {

// The shot around `playhead` (seconds) or none; may throw, CancelledError
// when stopped. ShotBoundaryDetector::detectShot in the program.
using ShotDetector = std::function<std::optional<TimeRange>(
    const QString& path, const ShotBoundaryDetector::Configuration& configuration, double playhead, double duration,
    std::stop_token stop)>;

// What a segment maker captures when a scan starts.
struct ScanSegmentSettings {
    QString path;
    MediaTime duration;
    ShotBoundaryDetector::Configuration detectorConfiguration;
    bool usesFixedSegments = false;
    double fixedSegmentHalfLength = 2.5;

    // The mode and clip length from the preferences, read now.
    static ScanSegmentSettings fromPreferences(QString path, MediaTime duration,
                                               ShotBoundaryDetector::Configuration detectorConfiguration);
};

// The segment maker of one scan (segmentRangeForCandidate), which the
// pipeline's worker calls with its stop token. It holds only values, so any
// thread may run it. In shot mode it runs the detector once per anchor time,
// one after the other, and passes the detector's errors on; where it finds
// no cut on either side of any anchor it gives the fixed clip around the
// candidate instead (a found match always makes a segment): around its
// matched range when it has one, else around its anchors. None only for a
// duration that allows no search.
using SegmentMaker = decltype(PipelineCallbacks::detectSegment);
SegmentMaker makeScanSegmentMaker(ScanSegmentSettings settings, ShotDetector detectShot);

}  // namespace tessaly
