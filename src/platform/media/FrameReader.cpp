/*
 * Decodes a video track in order and hands out each frame of the requested range as 8-bit 4:2:0
 * planes. The first read seeks to the range's start and may decode one frame too many, which waits
 * in pending_ for the next read. Each frame then passes through normalise, which either points at
 * the decoder's own planes or fills buffer_. Both are reused, so a read ends the life of the
 * planes handed out before it.
 */
#include "platform/media/FrameReader.h"

#include "platform/media/PictureConversion.h"
#include "platform/system/Cancellation.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <array>
#include <cmath>
#include <limits>

namespace tessaly {

namespace {

// Full range (0...255) to video range: luma 16...235, chroma 16...240.
struct RangeTables {
    std::array<uint8_t, 256> luma;
    std::array<uint8_t, 256> chroma;
    // Rounded to the nearest: luma 0, 128 and 255 give 16, 126 and 235; chroma 0, 128 and 255 give
    // 16, 128 and 240, so neutral chroma stays neutral.
    RangeTables() {
        for (int v = 0; v < 256; ++v) {
            luma[v] = static_cast<uint8_t>(std::lround(16 + v * 219.0 / 255.0));
            chroma[v] = static_cast<uint8_t>(std::lround(128 + (v - 128) * 224.0 / 255.0));
        }
    }
};

const RangeTables& rangeTables() {
    static const RangeTables tables;
    return tables;
}

// `src` and `dst` may be the same plane: each sample is read before its own place is written.
void mapRows(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height,
             const std::array<uint8_t, 256>& table) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (int x = 0; x < width; ++x) d[x] = table[s[x]];
    }
}

// Rounds up to a multiple of 64: 1920 stays 1920, 1921 becomes 1984.
int alignedStride(int width) { return (width + 63) & ~63; }

}  // namespace

FrameReader::FrameReader(const QString& path, Options options, std::stop_token stop)
    : options_(options), decoder_(path, options_.threads, stop) {
    const TimeRange& range = options_.range;
    bool whole = !range.isValid() || !range.start.isNumeric();
    // The start rounds down and the end up, so a range that covers part of a tick keeps that tick.
    // For a whole track the extreme values make every later comparison pass without a special
    // case.
    startTick_ = whole ? std::numeric_limits<int64_t>::min() : decoder_.ticksAtOrBefore(range.start);
    endTick_ = whole ? std::numeric_limits<int64_t>::max() : decoder_.ticksAtOrAfter(range.end());
    if (!whole) decoder_.setWantedBefore(endTick_);
    decoder_.setSkipNonReferenceDeblocking(options_.skipNonReferenceDeblocking);
}

FrameReader::~FrameReader() = default;

QSize FrameReader::size() const {
    return {decoder_.stream()->codecpar->width, decoder_.stream()->codecpar->height};
}

bool FrameReader::read(Frame& frame, std::stop_token stop) {
    current_ = nextInRange(stop);
    if (!current_) return false;
    frame.time = decoder_.timeOf(current_->pts);
    frame.keyframe = current_->key_frame;
    normalise(current_.get(), frame);
    return true;
}

ff::FramePtr FrameReader::nextInRange(std::stop_token stop) {
    ff::FramePtr frame;
    if (!started_) {
        started_ = true;
        // The frames decoded on the way from the keyframe to the start that
        // end before it are never handed out: those nothing refers to need
        // not be decoded.
        if (startTick_ > decoder_.firstTick() && decoder_.canSkipNonReferenceFrames())
            decoder_.setSkipNonReferenceFramesBefore(startTick_);
        frame = startTick_ > decoder_.firstTick() ? decoder_.seekToFrameAtOrBefore(startTick_, stop)
                                                  : decoder_.next(stop);
        // Skip frames that end before the start: the frame shown at the
        // start comes first.
        while (frame && frame->pts < startTick_) {
            // Whether this frame is still shown at the start depends on the next one. With the
            // start at 100 and frames at 80 and 120, 80 is handed out and 120 waits; with frames
            // at 80 and 100, 80 is dropped.
            ff::FramePtr following = decoder_.next(stop);
            // A last frame at 80 lasting 20 ticks has ended by 100 and is dropped; one of unknown
            // duration is kept.
            if (!following && frame->pkt_duration > 0 && frame->pts + frame->pkt_duration <= startTick_) {
                frame.reset();  // the range starts after the last frame ends
                break;
            }
            if (!following || following->pts > startTick_) {
                pending_ = std::move(following);
                break;
            }
            frame = std::move(following);
        }
    } else {
        frame = pending_ ? std::move(pending_) : decoder_.next(stop);
    }
    if (frame && frame->pts >= endTick_) {
        // Every later frame now compares as past the end, so further reads keep returning false.
        endTick_ = std::numeric_limits<int64_t>::min();  // nothing more to read
        return nullptr;
    }
    if (!frame) readError_ = decoder_.readError();
    return frame;
}

void FrameReader::normalise(const AVFrame* source, Frame& frame) {
    int w = source->width, h = source->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    auto format = picture::withoutRangeFlavour(static_cast<AVPixelFormat>(source->format), nullptr);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    bool yuv = desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
    bool fullRange = yuv && picture::isFullRange(source);

    // No copy is needed here: current_ keeps the decoded frame, and so these planes, alive until
    // the next read.
    if (format == AV_PIX_FMT_YUV420P && !fullRange) {
        frame.luma = {source->data[0], w, h, source->linesize[0]};
        frame.cb = {source->data[1], cw, ch, source->linesize[1]};
        frame.cr = {source->data[2], cw, ch, source->linesize[2]};
        return;
    }

    int ys = alignedStride(w), cs = alignedStride(cw);
    // One block holds luma, then cb, then cr. The plane pointers are taken after the resize, which
    // may move the block.
    buffer_.resize(static_cast<size_t>(ys) * h + 2 * static_cast<size_t>(cs) * ch);
    uint8_t* planes[3] = {buffer_.data(), buffer_.data() + static_cast<size_t>(ys) * h,
                          buffer_.data() + static_cast<size_t>(ys) * h + static_cast<size_t>(cs) * ch};
    int strides[3] = {ys, cs, cs};
    const uint8_t* src[3] = {source->data[0], source->data[1], source->data[2]};
    int srcStrides[3] = {source->linesize[0], source->linesize[1], source->linesize[2]};

    if (format != AV_PIX_FMT_YUV420P) {
        // Depth and subsampling change only; the range is handled below.
        sws_.reset(sws_getCachedContext(sws_.release(), w, h, format, w, h, AV_PIX_FMT_YUV420P,
                                        SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
        if (!sws_) throw Error("The video frames cannot be converted.");
        if (yuv) {
            // The same matrix and range flag on both sides keep swscale from changing the range
            // itself: a full-range luma of 255 comes out as 255, and the table below makes it 235.
            // Otherwise the range could be squeezed twice.
            const int* matrix = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(sws_.get(), matrix, 0, matrix, 0, 0, 1 << 16, 1 << 16);
        }
        sws_scale(sws_.get(), source->data, source->linesize, 0, h, planes, strides);
        // From here the converted planes are the source, so the range mapping works in place; a
        // full-range 4:2:0 frame skips this and is mapped straight from the decoder's planes.
        for (int i = 0; i < 3; ++i) src[i] = planes[i], srcStrides[i] = strides[i];
    }
    if (fullRange) {
        const RangeTables& t = rangeTables();
        mapRows(src[0], srcStrides[0], planes[0], strides[0], w, h, t.luma);
        mapRows(src[1], srcStrides[1], planes[1], strides[1], cw, ch, t.chroma);
        mapRows(src[2], srcStrides[2], planes[2], strides[2], cw, ch, t.chroma);
    }
    frame.luma = {planes[0], w, h, strides[0]};
    frame.cb = {planes[1], cw, ch, strides[1]};
    frame.cr = {planes[2], cw, ch, strides[2]};
}

}  // namespace tessaly
