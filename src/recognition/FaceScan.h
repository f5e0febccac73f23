#pragma once

#include "pipeline/PipelineWorkers.h"
#include "pipeline/ScanMediaAccess.h"
#include "pipeline/ScanProgress.h"
#include "recognition/FaceScannerConfiguration.h"

#include <QString>
#include <stop_token>

// The person scan: samples a whole movie, embeds every face of each sampled
// frame, and queues each frame whose best face is close enough to the
// reference person into the scan pipeline, whose one worker turns it into a
// segment through the caller's segment maker. Every line goes to the face
// scanner's log.
namespace tessaly::FaceScanner {

// Shared with the other recognition scans; the summary's candidates include
// the reference moment.
using Progress = ScanProgress;
using Summary = ScanSummary;
using ProgressHandler = ScanProgressHandler;

// Scans the movie for `reference`; blocks until the pipeline's worker has
// ended. The reference moment is queued first; the number of matches is not
// capped. Progress comes from the calling thread, the pipeline callbacks
// from the worker's. Throws CancelledError when stopped, the detector's and
// the model's errors (ScannerError), and the segment maker's error. A frame
// that cannot be decoded counts as a frame without faces.
Summary scan(const QString& path, double durationSeconds, const CapturedFaceReference& reference,
             const Configuration& configuration, int initialSegmentCount, const ProgressHandler& progress,
             const PipelineCallbacks& callbacks, std::stop_token stop = {},
             const ScanMediaAccess& access = defaultScanMediaAccess());

}  // namespace tessaly::FaceScanner
