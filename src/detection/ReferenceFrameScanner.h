#pragma once

#include "pipeline/PipelineWorkers.h"
#include "pipeline/ScanMediaAccess.h"
#include "detection/ReferenceFrameScannerRecords.h"
#include "platform/media/FrameGrabber.h"

#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <stop_token>

// Finds the places in a movie that look like a reference picture: samples
// the movie at a fixed interval (at keyframes when it has them), compares
// each frame's feature print with the reference's, and hands every close
// frame to the scan pipeline, whose worker turns it into a segment through
// the caller's segment maker.
namespace tessaly::ReferenceFrameScanner {

using FrameSource = ScanFrameSource;
using MediaAccess = ScanMediaAccess;

// Frames through FrameGrabber; keyframes from SyncSampleIndex.
inline MediaAccess defaultMediaAccess() { return defaultScanMediaAccess(); }

using ProgressHandler = ScanProgressHandler;

// The frame's feature print. Throws ScannerError
// (failedToGenerateFeaturePrint) when none can be made.
FeaturePrint featurePrint(const QImage& image);

// The reference from a still image, reduced to the configuration's maximum
// frame size first. Throws ScannerError when no feature print can be made
// (a null image, for one that could not be read).
CapturedReference captureReference(const QImage& image, const Configuration& configuration);

// The reference from the frame shown at `time` in a movie (0 when the time
// is negative or not a number), decoded at most at the maximum frame size.
// Throws MediaReadError, ScannerError or CancelledError.
CapturedReference captureReference(const QString& path, const MediaTime& time, const Configuration& configuration,
                                   std::stop_token stop = {}, const MediaAccess& access = defaultMediaAccess());

// Scans the movie; blocks until the pipeline's worker has ended. Progress
// and the pipeline callbacks come from worker threads (progress from the
// calling thread). Throws CancelledError when stopped (no summary is made),
// ScannerError or FeaturePrintError when a frame cannot be compared, and the
// segment maker's error.
Summary scan(const QString& path, double duration, const CapturedReference& reference,
             const Configuration& configuration, int startingSegmentCount, const ProgressHandler& progress,
             const PipelineCallbacks& callbacks, std::stop_token stop = {},
             const MediaAccess& access = defaultMediaAccess());

}  // namespace tessaly::ReferenceFrameScanner
