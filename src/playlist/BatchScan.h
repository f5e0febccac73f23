#pragma once

// The pieces of the playlist's batch scans that need no playlist: the segment
// maker and the status line of failed files.

#include "scans/ScanSegmentMaker.h"

#include <QString>

namespace tessaly::BatchScan {

// The segment maker of one batch item: the shot around the candidate's own
// time (shot mode), or the fixed clip around it. Anchor times and the
// combine flag are ignored, and there is no fallback: a candidate without a
// shot gives none.
SegmentMaker segmentRangeForMatch(ScanSegmentSettings settings, ShotDetector detectShot);

// The main window's status line after a batch in which files failed.
QString failedFilesLine(int failed, int total);

}  // namespace tessaly::BatchScan
