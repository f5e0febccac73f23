#include "platform/media/FrameGrabber.h"

#include "platform/media/PictureConversion.h"
#include "platform/system/Cancellation.h"

#include <QTransform>
#include <cmath>

namespace tessaly {

FrameGrabber::FrameGrabber(const QString& path, Options options, std::stop_token stop)
    : options_(std::move(options)), decoder_(path, options_.threads, stop) {
    rotation_ = ff::rotationDegrees(decoder_.stream());
}

FrameGrabber::~FrameGrabber() = default;

void FrameGrabber::setTolerance(const MediaTime& before, const MediaTime& after) {
    options_.toleranceBefore = before;
    options_.toleranceAfter = after;
}

QSize FrameGrabber::displaySize() const {
    const AVCodecParameters* par = decoder_.stream()->codecpar;
    AVRational sar = av_guess_sample_aspect_ratio(nullptr, decoder_.stream(), nullptr);
    QSize size = picture::displaySize(par->width, par->height, options_.appliesTrackTransform ? sar : AVRational{1, 1});
    if (options_.appliesTrackTransform && (rotation_ == 90 || rotation_ == 270)) size.transpose();
    return size;
}

FrameGrabber::Frame FrameGrabber::grab(const MediaTime& t, std::stop_token stop) {
    if (!t.isNumeric()) throw Error("The requested time is not a valid time.");
    MediaTime before = options_.toleranceBefore.isNumeric() ? maxTime(options_.toleranceBefore, MediaTime::zero())
                                                            : MediaTime::zero();
    MediaTime after = options_.toleranceAfter.isNumeric() ? maxTime(options_.toleranceAfter, MediaTime::zero())
                                                          : MediaTime::zero();
    const int64_t low = decoder_.ticksAtOrAfter(t - before);
    const int64_t high = std::max(decoder_.ticksAtOrBefore(t + after), decoder_.ticksAtOrBefore(t));

    if (!current_ || current_->pts > low || !canDecodeForward(low)) seekBefore(low, stop);
    try {
        stepTo(low, high, stop);
    } catch (...) {
        // Frames may have been skipped on the way: start afresh next time.
        decoder_.setSkipNonReferenceFrames(false);
        current_.reset();
        lookahead_.reset();
        throw;
    }
    return {toImage(current_.get()), decoder_.timeOf(current_->pts)};
}

void FrameGrabber::stepTo(int64_t low, int64_t high, std::stop_token stop) {
    // current_ starts at or before `low`, or is the first frame of the track.
    // Step forward while the next frame still starts inside the window. Far
    // from the window, frames nothing refers to need not be decoded; skipping
    // stops well before the window, so no frame near it is ever left out.
    const bool mayskip = decoder_.canSkipNonReferenceFrames();
    const int64_t margin = 2 * decoder_.frameDelayTicks();
    while (current_->pts < low) {
        int64_t fed = lookahead_ ? lookahead_->pts : current_->pts;
        decoder_.setSkipNonReferenceFrames(mayskip && low - fed > margin);
        AVFrame* next = peek(stop);
        if (!next || next->pts > high) break;
        current_ = std::move(lookahead_);
    }
    decoder_.setSkipNonReferenceFrames(false);
    throwIfCancelled(stop);
}

bool FrameGrabber::canDecodeForward(int64_t low) const {
    int64_t position = lookahead_ ? lookahead_->pts : current_->pts;
    if (auto keyframe = decoder_.indexedKeyframeAtOrBefore(low)) return *keyframe <= position;
    // Without an index, decode up to two seconds forward rather than seek.
    return (low - position) * av_q2d(decoder_.timeBase()) < 2.0;
}

void FrameGrabber::seekBefore(int64_t low, std::stop_token stop) {
    lookahead_.reset();
    current_.reset();
    current_ = decoder_.seekToFrameAtOrBefore(low, stop);
    if (!current_) throw Error("No frame of the video could be decoded.");
}

AVFrame* FrameGrabber::peek(std::stop_token stop) {
    if (!lookahead_) lookahead_ = decoder_.next(stop);
    return lookahead_.get();
}

QImage FrameGrabber::toImage(const AVFrame* frame) {
    bool transform = options_.appliesTrackTransform;
    int rotation = transform ? rotation_ : 0;
    AVRational sar = transform ? av_guess_sample_aspect_ratio(nullptr, decoder_.stream(), const_cast<AVFrame*>(frame))
                               : AVRational{1, 1};
    QSize upright = picture::displaySize(frame->width, frame->height, sar);
    if (rotation == 90 || rotation == 270) upright.transpose();
    QSize out = picture::fitWithin(upright, options_.maximumSize);
    if (rotation == 90 || rotation == 270) out.transpose();
    QImage image = picture::toRGB32(frame, out, sws_);
    if (image.isNull()) throw Error("The decoded frame could not be converted.");
    if (rotation != 0) image = image.transformed(QTransform().rotate(rotation));
    return image;
}

}  // namespace tessaly
