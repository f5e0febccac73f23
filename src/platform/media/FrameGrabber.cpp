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

namespace {

// Requested times arrive rounded to 1/600 s: a frame starting less than half
// of that after the request is the one meant.
const MediaTime kRoundingSlack = MediaTime::make(1, 1200);

MediaTime nonNegative(const MediaTime& t) { return t.isNumeric() ? maxTime(t, MediaTime::zero()) : MediaTime::zero(); }

}  // namespace

FrameGrabber::Frame FrameGrabber::grab(const MediaTime& t, std::stop_token stop) {
    if (!t.isNumeric()) throw Error("The requested time is not a valid time.");
    const int64_t at = decoder_.ticksAtOrBefore(t + kRoundingSlack);
    const int64_t low = std::min(decoder_.ticksAtOrAfter(t - nonNegative(options_.toleranceBefore)), at);
    const int64_t high = std::max(decoder_.ticksAtOrBefore(t + nonNegative(options_.toleranceAfter)), at);

    // Frames that end before the window are never the one asked for: those
    // nothing refers to need not be decoded.
    if (decoder_.canSkipNonReferenceFrames()) decoder_.setSkipNonReferenceFramesBefore(low);
    try {
        if (!current_ || current_->pts > at || !canDecodeForward(at)) seekInto(at, low, high, stop);
        stepTo(at, low, high, stop);
    } catch (...) {
        // Frames may have been skipped on the way: start afresh next time.
        decoder_.setSkipNonReferenceFrames(false);
        decoder_.setSkipNonReferenceFramesBefore(std::nullopt);
        current_.reset();
        lookahead_.reset();
        throw;
    }
    return {toImage(current_.get()), decoder_.timeOf(current_->pts)};
}

void FrameGrabber::stepTo(int64_t at, int64_t low, int64_t high, std::stop_token stop) {
    // current_ starts at or before `at`, inside the window after it, or is
    // the first frame of the track. Step forward to the frame shown at `at`;
    // when that one starts before the window, the next frame is nearer if it
    // lies inside. Far from the window, frames nothing refers to need not be
    // decoded; skipping stops well before the window, so no frame near it is
    // ever left out.
    const bool mayskip = decoder_.canSkipNonReferenceFrames();
    const int64_t margin = 2 * decoder_.frameDelayTicks();
    while (current_->pts < at) {
        int64_t fed = lookahead_ ? lookahead_->pts : current_->pts;
        decoder_.setSkipNonReferenceFrames(mayskip && low - fed > margin);
        AVFrame* next = peek(stop);
        if (!next || next->pts > at) break;
        current_ = std::move(lookahead_);
    }
    decoder_.setSkipNonReferenceFrames(false);
    if (current_->pts < low) {
        AVFrame* next = peek(stop);
        if (next && next->pts <= high) current_ = std::move(lookahead_);
    }
    throwIfCancelled(stop);
}

bool FrameGrabber::canDecodeForward(int64_t at) const {
    int64_t position = lookahead_ ? lookahead_->pts : current_->pts;
    // A seek throws away the frames the decoder's threads hold: a keyframe
    // no further ahead than those is reached sooner by decoding on.
    if (auto keyframe = decoder_.indexedKeyframeAtOrBefore(at))
        return *keyframe - position <= decoder_.framesInFlightTicks();
    // Without an index, decode up to two seconds forward rather than seek.
    return (at - position) * av_q2d(decoder_.timeBase()) < 2.0;
}

void FrameGrabber::seekInto(int64_t at, int64_t low, int64_t high, std::stop_token stop) {
    lookahead_.reset();
    current_ = decoder_.seekToFrameAtOrBefore(at, stop);
    if (!current_) throw Error("No frame of the video could be decoded.");
    if (current_->pts >= low) return;
    // Decoding would start a whole group of pictures before the window, while
    // a keyframe inside it after `at` is one frame to decode. The index tells
    // whether one may lie there: its entries count decode or presentation
    // times, and a frame is never decoded after it is shown.
    const auto indexed = decoder_.indexedKeyframeAtOrBefore(high);
    if (!indexed || *indexed <= current_->pts || !decoder_.seek(high)) return;
    ff::FramePtr ahead = decoder_.next(stop);
    if (ahead && ahead->pts <= high) current_ = std::move(ahead);
    else current_ = decoder_.seekToFrameAtOrBefore(at, stop);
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
    QImage image = picture::toRGB32(frame, out, sws_, options_.exactChroma);
    if (image.isNull()) throw Error("The decoded frame could not be converted.");
    if (rotation != 0) image = image.transformed(QTransform().rotate(rotation));
    return image;
}

}  // namespace tessaly
