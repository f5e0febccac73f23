#pragma once

#include "platform/media/MediaTime.h"
#include "platform/media/VideoDecoder.h"

#include <QSize>
#include <QString>
#include <cstdint>
#include <stop_token>
#include <vector>

namespace tessaly {

struct FrameReaderOptions {
    // The part of the track to read; invalid: all of it. A frame belongs to
    // the range when it is shown at some time in [start, end): the frame
    // shown at `start` comes first, frames starting at or after `end` are
    // not read.
    TimeRange range = TimeRange::invalid();
    int threads = 0;  // decoder threads, 0 = one per core
    // Frames no other frame refers to are not deblocked (H.264, HEVC): less
    // decoding where B-frames are many, for a scanner that averages the
    // pictures down; what it leaves out stays in that one frame.
    bool skipNonReferenceDeblocking = false;
};

// Sequential decoding of the first video track into 8-bit 4:2:0 planes in
// video range (luma 16...235, chroma 16...240, as most cameras record):
// 10-bit, 4:2:2, 4:4:4 and full-range sources are converted, so a scanner
// reads the same numbers whatever the source. An 8-bit 4:2:0 video-range
// source is handed out without copying.
//
//   FrameReader reader(path, {.range = {start, duration}});
//   FrameReader::Frame frame;
//   while (reader.read(frame, stop)) use(frame.time, frame.luma);
//
// Planes are the stored picture (no rotation or pixel-aspect correction)
// and stay valid until the next read. Not thread-safe.
class FrameReader {
public:
    using Error = MediaReadError;
    using Options = FrameReaderOptions;

    struct Plane {
        const uint8_t* data = nullptr;
        int width = 0;   // in samples; chroma planes are half size, rounded up
        int height = 0;
        int stride = 0;  // bytes per row, at least `width`
        uint8_t at(int x, int y) const { return data[static_cast<ptrdiff_t>(y) * stride + x]; }
    };

    struct Frame {
        MediaTime time;  // presentation time on the file's clock
        bool keyframe = false;  // decoding can start here
        Plane luma;
        Plane cb;
        Plane cr;
    };

    // Opens the file and positions at the range's start. Throws Error (no
    // file, no video track, no decoder) or CancelledError.
    explicit FrameReader(const QString& path, Options options = {}, std::stop_token stop = {});
    ~FrameReader();

    // Stored size of the track's pictures.
    QSize size() const;

    // The next frame of the range; false at its end. Frames that fail to
    // decode are skipped (see decodeErrors). Throws CancelledError.
    bool read(Frame& frame, std::stop_token stop = {});

    int decodeErrors() const { return decoder_.decodeErrors(); }
    // Why the range ended early, when reading the file failed before its
    // end (a cut-off or damaged file); empty when it ended normally.
    const std::string& readError() const { return readError_; }
    const std::string& lastDecodeError() const { return decoder_.lastDecodeError(); }
    int64_t framesDecoded() const { return decoder_.framesDecoded(); }
    int64_t packetsFed() const { return decoder_.packetsFed(); }

private:
    ff::FramePtr nextInRange(std::stop_token stop);
    void normalise(const AVFrame* source, Frame& frame);

    Options options_;
    VideoDecoder decoder_;
    int64_t startTick_;
    int64_t endTick_;
    bool started_ = false;
    std::string readError_;
    ff::FramePtr pending_;  // decoded, not yet handed out
    ff::FramePtr current_;  // the frame whose planes were handed out last
    ff::SwsPtr sws_;
    std::vector<uint8_t> buffer_;
};

}  // namespace tessaly
