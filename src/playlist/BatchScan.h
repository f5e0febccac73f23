#pragma once

// The pieces of the playlist's batch scans that need no playlist: the segment
// maker and the status line of failed files.

#include "scans/ScanSegmentMaker.h"

#include <QString>

namespace tessaly::BatchScan {

// The segment maker of one batch item: the scan runner's, given the
// candidate's own time alone (anchor times and the combine flag are
// ignored): the shot around it, or the fixed clip around it in fixed mode
// and where no cut is found. In shot mode each search is remembered for the
// item: a match inside a shot already found takes that shot, and a match
// inside a stretch already searched without finding a cut takes its clip
// without a new search, so a long shot is searched once rather than once per
// match.
SegmentMaker segmentRangeForMatch(ScanSegmentSettings settings, ShotDetector detectShot);

// How far one file's scan is: its sampling fraction, held back while matches
// still wait for their segment (`processed` of `enqueued` handled).
double itemFraction(double sampling, int processed, int enqueued);

// The main window's status line after a batch in which files failed.
QString failedFilesLine(int failed, int total);

}  // namespace tessaly::BatchScan
