#include "export/ContactSheetCapture.h"

#include "platform/media/FrameGrabber.h"
#include "platform/system/Cancellation.h"

#include <memory>

namespace tessaly::ContactSheetCapture {

std::vector<MediaTime> frameTimes(double durationSeconds, int count) {
    std::vector<MediaTime> times;
    for (int i = 0; i < count; ++i) times.push_back(MediaTime::fromSeconds((i + 0.5) / count * durationSeconds, 600));
    return times;
}

std::vector<ContactSheetGenerator::CapturedFrame> captureFrames(const QString& path,
                                                                const std::vector<MediaTime>& times,
                                                                const std::function<void(double)>& progress,
                                                                std::stop_token stop) {
    const MediaTime half = MediaTime::make(300, 600);
    // Each request decodes only a few frames after its keyframe: two decoder
    // threads do that as fast as one per core, with far fewer frames in flight.
    std::unique_ptr<FrameGrabber> grabber;
    try {
        grabber = std::make_unique<FrameGrabber>(
            path, FrameGrabber::Options{.maximumSize = {1920, 1920}, .toleranceBefore = half, .toleranceAfter = half,
                                        .threads = 2},
            stop);
    } catch (const FrameGrabber::Error&) {
        // Every request fails; the loop still reports its progress.
    }
    std::vector<ContactSheetGenerator::CapturedFrame> frames;
    for (size_t i = 0; i < times.size(); ++i) {
        throwIfCancelled(stop);
        if (grabber) {
            try {
                FrameGrabber::Frame frame = grabber->grab(times[i], stop);
                frames.push_back({std::move(frame.image), frame.time});
            } catch (const FrameGrabber::Error&) {
                // An undecodable frame leaves its cell to the next one.
            }
        }
        if (progress) progress(double(i + 1) / double(times.size()));
    }
    return frames;
}

}  // namespace tessaly::ContactSheetCapture
