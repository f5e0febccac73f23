#pragma once

// What the editor's and the playlist's recognition scans write around one
// file's scan, and the shared scan records read as the visually-similar
// scanner's, which the progress displays take.

#include "detection/ReferenceFrameScannerRecords.h"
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

ReferenceFrameScanner::Progress progressRecord(const ScanProgress& progress);
ReferenceFrameScanner::Summary summaryRecord(const ScanSummary& summary);

}  // namespace tessaly::RecognitionScanReports
