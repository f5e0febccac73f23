#pragma once

#include "platform/media/MediaTime.h"
#include "platform/media/VideoDecoder.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <memory>
#include <stop_token>

namespace tessaly {

struct FrameGrabberOptions {
    QSize maximumSize = {};  // empty: full display size
    MediaTime toleranceBefore = MediaTime::zero();
    MediaTime toleranceAfter = MediaTime::zero();
    bool appliesTrackTransform = true;  // pixel aspect and rotation
    int threads = 0;                    // decoder threads, 0 = one per core
    bool exactChroma = true;            // false: faster colour conversion (see picture::toRGB32)
};

// Single pictures of a movie's first video track, as a viewer shows them.
//
//   FrameGrabber grabber(path, {.maximumSize = {320, 180}});
//   FrameGrabber::Frame f = grabber.grab(MediaTime::fromSeconds(12.5));
//   // f.image: upright, display aspect, fits 320 x 180; f.time: its time
//
// A request for time t with tolerances (before, after) returns:
// - the frame shown at t (the last one starting at or before t) when it
//   starts inside [t - before, t + after];
// - when it starts before the window, the next frame if that one starts
//   inside it;
// - a keyframe after t inside the window instead, when the decoding would
//   otherwise start a whole group of pictures before the window: it is the
//   only frame decoded;
// - when no frame starts in the window: the frame shown at t (so zero
//   tolerances always give the frame shown at t);
// - before the first frame: the first frame; after the last: the last frame.
// No frame is returned when another decoded for the request lies nearer t.
// Requests count in 1/600 s: a frame starting less than half of that after
// t counts as shown at t.
// `Frame::time` is the presentation time of the frame delivered, on the
// file's clock (0 = start of the file).
//
// Pictures have the track's display transform applied: pixel aspect (an
// anamorphic frame is stretched to its display width) and the display
// rotation. They are then scaled to fit `maximumSize` keeping the aspect
// ratio, never enlarged.
//
// The decoder stays open between requests. A request at or after the last
// delivered frame decodes forward when the keyframe before it has already
// been passed, and seeks otherwise, so ascending requests (contact sheets,
// scans) cost little more than one pass over the file.
//
// Not thread-safe: use one grabber per thread. Each grabber holds one
// decoder with `Options::threads` threads; callers running several grabbers
// at once should give each a share of the cores.
class FrameGrabber {
public:
    using Error = MediaReadError;

    using Options = FrameGrabberOptions;

    struct Frame {
        QImage image;  // Format_RGB32
        MediaTime time;
    };

    // Opens the file. Throws Error (no file, no video track, no decoder) or
    // CancelledError.
    explicit FrameGrabber(const QString& path, Options options = {}, std::stop_token stop = {});
    ~FrameGrabber();

    const Options& options() const { return options_; }
    void setTolerance(const MediaTime& before, const MediaTime& after);
    void setMaximumSize(QSize size) { options_.maximumSize = size; }

    // Upright display size of the track before any size limit.
    QSize displaySize() const;

    // The frame for time t as described above. Throws Error when t is not a
    // numeric time or no frame can be decoded, CancelledError when stopped
    // (checked between decoded frames).
    Frame grab(const MediaTime& t, std::stop_token stop = {});

    // Frames decoded so far by this grabber, for diagnostics.
    int64_t framesDecoded() const { return decoder_.framesDecoded(); }

private:
    bool canDecodeForward(int64_t at) const;
    void seekInto(int64_t at, int64_t low, int64_t high, std::stop_token stop);
    void stepTo(int64_t at, int64_t low, int64_t high, std::stop_token stop);
    AVFrame* peek(std::stop_token stop);
    QImage toImage(const AVFrame* frame);

    Options options_;
    VideoDecoder decoder_;
    int rotation_ = 0;
    ff::FramePtr current_;  // last frame taken from the decoder
    ff::FramePtr lookahead_;  // the frame after it, when already decoded
    ff::SwsPtr sws_;
};

}  // namespace tessaly
