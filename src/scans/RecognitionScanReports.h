#pragma once

// What the editor's and the playlist's recognition scans write around one
// file's scan.

#include "pipeline/ScanProgress.h"
#include "platform/media/MediaTime.h"
#include "recognition/FaceScannerConfiguration.h"
#include "recognition/ObjectScannerConfiguration.h"

#include <QString>

namespace tessaly::RecognitionScanReports {

// "Scan skipped: invalid duration" for an invalid or indefinite duration,
// else "Scan skipped: duration=" and its seconds.
QString skippedLine(const MediaTime& duration);
QString faceStartLine(double seconds, const FaceScanner::Configuration& configuration);
// The detector's label of the class, or "class N" for an index it lacks.
QString objectTargetText(int classIndex);
QString objectStartLine(int classIndex, double seconds, const ObjectScanner::Configuration& configuration);
QString completionLine(const ScanSummary& summary, double wallMs);

}  // namespace tessaly::RecognitionScanReports
