#pragma once

#include "platform/media/FrameGrabber.h"

#include <QString>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

// How the frame-sampling scanners reach a movie: its keyframe times and
// pictures of it. Tests replace either.
namespace tessaly {

// Pictures of one movie, requested in ascending time order.
class ScanFrameSource {
public:
    virtual ~ScanFrameSource() = default;
    // Throws MediaReadError when no picture can be decoded there,
    // CancelledError when stopped.
    virtual FrameGrabber::Frame grab(const MediaTime& time, std::stop_token stop) = 0;
};

struct ScanMediaAccess {
    // Ascending keyframe times in seconds; empty when unknown. Never throws
    // except CancelledError.
    std::function<std::vector<double>(const QString& path, std::stop_token)> loadKeyframeTimes;
    // Throws MediaReadError when the movie cannot be opened.
    std::function<std::unique_ptr<ScanFrameSource>(const QString& path, const FrameGrabberOptions&, std::stop_token)>
        openFrames;
};

// Frames through FrameGrabber; keyframes from SyncSampleIndex.
ScanMediaAccess defaultScanMediaAccess();

}  // namespace tessaly
