/*
 * Connects the scanners' media hooks to the real readers: keyframe times come from
 * SyncSampleIndex, pictures from a FrameGrabber held behind the ScanFrameSource interface.
 */
#include "pipeline/ScanMediaAccess.h"

#include "platform/media/SyncSampleIndex.h"

namespace tessaly {

namespace {

class GrabberFrameSource : public ScanFrameSource {
public:
    GrabberFrameSource(const QString& path, const FrameGrabberOptions& options, std::stop_token stop)
        : grabber_(path, options, stop) {}
    FrameGrabber::Frame grab(const MediaTime& time, std::stop_token stop) override { return grabber_.grab(time, stop); }

private:
    FrameGrabber grabber_;
};

}  // namespace

ScanMediaAccess defaultScanMediaAccess() {
    ScanMediaAccess access;
    access.loadKeyframeTimes = [](const QString& path, std::stop_token stop) { return SyncSampleIndex::load(path, stop); };
    access.openFrames = [](const QString& path, const FrameGrabberOptions& options, std::stop_token stop) {
        // The grabber is constructed here, so an error from its constructor reaches the caller of
        // openFrames, before any grab.
        return std::make_unique<GrabberFrameSource>(path, options, stop);
    };
    return access;
}

}  // namespace tessaly
