/*
 * Grabs one small frame near a time and turns both a grab failure and a cancellation into a null
 * image, so a caller cannot tell the two apart.
 */
#include "core/Thumbnail.h"

#include "platform/media/FrameGrabber.h"
#include "platform/system/Cancellation.h"


namespace tessaly {

QImage makeThumbnail(const QString& path, const MediaTime& time, std::stop_token stop) {
    // 1200 ticks at 600 per second make 2 seconds.
    const MediaTime tolerance = MediaTime::make(1200, 600);
    try {
        // Thumbnails are made while the editor works: keep to two threads.
        FrameGrabber grabber(path, {.maximumSize = {200, 200}, .toleranceBefore = tolerance,
                                    .toleranceAfter = tolerance, .threads = 2}, stop);
        return grabber.grab(time, stop).image;
    } catch (const FrameGrabber::Error&) {
        return {};
    } catch (const CancelledError&) {
        return {};
    }
}

}  // namespace tessaly
