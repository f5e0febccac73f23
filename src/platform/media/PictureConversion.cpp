/*
 * Turns decoded FFmpeg frames into RGB32 images with libswscale and works out the sizes to show
 * them at. The path runs through toRGB32: it strips the format's J flavour, has scalerFor reuse or
 * rebuild the scaling context, sets the colour matrix and range, then scales into a new QImage.
 * The test for full range serves both the colour conversion and the default chroma position, so
 * the two agree. The one thing kept between calls is the context, held in the caller's SwsPtr.
 */
#include "platform/media/PictureConversion.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <iterator>
#include <utility>
#include <cmath>

namespace tessaly::picture {

QSize displaySize(int width, int height, AVRational sampleAspect) {
    // An unknown ratio (0 in either term) or a square one leaves the width alone. 720 x 576 at
    // 16:15 becomes 768 x 576.
    if (sampleAspect.num > 0 && sampleAspect.den > 0 && sampleAspect.num != sampleAspect.den) {
        width = static_cast<int>(std::lround(width * av_q2d(sampleAspect)));
    }
    return {std::max(width, 1), std::max(height, 1)};
}

QSize fitWithin(QSize size, QSize limit) {
    if (limit.width() <= 0 || limit.height() <= 0) return size;
    if (size.width() <= limit.width() && size.height() <= limit.height()) return size;
    // The tighter side sets the scale for both: 1920 x 1080 within 1280 x 1280 takes 0.667, not
    // 1.185, and gives 1280 x 720.
    double scale = std::min(double(limit.width()) / size.width(), double(limit.height()) / size.height());
    // A very long picture can round to nothing on its short side: 4000 x 10 within 100 x 100
    // scales to a height of 0.25, which is raised to 1.
    int w = std::clamp(static_cast<int>(std::lround(size.width() * scale)), 1, limit.width());
    int h = std::clamp(static_cast<int>(std::lround(size.height() * scale)), 1, limit.height());
    return {w, h};
}

AVPixelFormat withoutRangeFlavour(AVPixelFormat format, bool* fullRange) {
    AVPixelFormat plain = format;
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: plain = AV_PIX_FMT_YUV420P; break;
    case AV_PIX_FMT_YUVJ422P: plain = AV_PIX_FMT_YUV422P; break;
    case AV_PIX_FMT_YUVJ444P: plain = AV_PIX_FMT_YUV444P; break;
    case AV_PIX_FMT_YUVJ440P: plain = AV_PIX_FMT_YUV440P; break;
    case AV_PIX_FMT_YUVJ411P: plain = AV_PIX_FMT_YUV411P; break;
    default: break;
    }
    // False means only that the format has no J flavour; the frame may still be tagged full range,
    // which isFullRange checks as well.
    if (fullRange) *fullRange = plain != format;
    return plain;
}

bool isFullRange(const AVFrame* frame) {
    bool flavour = false;
    withoutRangeFlavour(static_cast<AVPixelFormat>(frame->format), &flavour);
    return flavour || frame->color_range == AVCOL_RANGE_JPEG;
}

namespace {

// The player's reading of a picture's colours (mpv guesses as below), so that
// a grabbed frame looks as the same frame played.
int swsColorspace(const AVFrame* frame) {
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    // Tags not listed above land here too. 1280 x 720 reads as BT.709, 720 x 576 as BT.601.
    default:
        // Untagged: high definition is BT.709, standard definition BT.601.
        return frame->width >= 1280 || frame->height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// Where the chroma samples sit, in 1/256 of a luma sample: as tagged, else
// left-aligned for video levels and centred for full range.
std::pair<int, int> chromaPosition(const AVFrame* frame) {
    AVChromaLocation location = frame->chroma_location;
    if (location == AVCHROMA_LOC_UNSPECIFIED)
        location = isFullRange(frame) ? AVCHROMA_LOC_CENTER : AVCHROMA_LOC_LEFT;
    int x = 0;
    int y = 0;
    // Left-aligned comes out as (0, 128) and centred as (128, 128), which also serves for a
    // location FFmpeg cannot place.
    if (avcodec_enum_to_chroma_pos(&x, &y, location) < 0) return {128, 128};
    return {x, y};
}

// Chroma interpolated for every pixel (the fast path repeats each chroma
// sample over two by two pixels, which shows at coloured edges) and rounded
// as exactly as the scaler can.
constexpr int kScaleFlags = SWS_BILINEAR | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND;
// The scaler's own fast paths (at the same size, its vectorised colour
// conversion).
constexpr int kFastScaleFlags = SWS_BILINEAR;

SwsContext* scalerFor(ff::SwsPtr& sws, const AVFrame* frame, AVPixelFormat source, QSize size, int flags) {
    const auto [chromaX, chromaY] = chromaPosition(frame);
    // One table is both compared and applied, so a setting added here also decides whether the
    // cached context still fits.
    const std::pair<const char*, int64_t> settings[] = {
        {"srcw", frame->width},       {"srch", frame->height},     {"src_format", source},
        {"dstw", size.width()},       {"dsth", size.height()},     {"dst_format", AV_PIX_FMT_RGB32},
        {"sws_flags", flags},         {"src_h_chr_pos", chromaX},  {"src_v_chr_pos", chromaY},
    };
    const auto matches = [&](SwsContext* ctx) {
        return std::all_of(std::begin(settings), std::end(settings), [ctx](const auto& setting) {
            int64_t value = 0;
            return av_opt_get_int(ctx, setting.first, 0, &value) >= 0 && value == setting.second;
        });
    };
    if (sws && matches(sws.get())) return sws.get();
    sws.reset(sws_alloc_context());
    if (!sws) return nullptr;
    // These must be set before sws_init_context, which builds the scaler from them.
    for (const auto& [name, value] : settings) av_opt_set_int(sws.get(), name, value, 0);
    // A context that failed to initialise is dropped, so the next call cannot find it in the cache
    // and the caller gets null.
    if (sws_init_context(sws.get(), nullptr, nullptr) < 0) sws.reset();
    return sws.get();
}

}  // namespace

QImage toRGB32(const AVFrame* frame, QSize size, ff::SwsPtr& sws, bool exactChroma) {
    auto source = withoutRangeFlavour(static_cast<AVPixelFormat>(frame->format), nullptr);
    SwsContext* ctx = scalerFor(sws, frame, source, size, exactChroma ? kScaleFlags : kFastScaleFlags);
    if (!ctx) return {};
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source);
    // Matrix and range are not among the settings scalerFor compares, so they are set on every
    // call: a reused context may still hold those of an earlier frame. RGB sources need no YUV
    // matrix.
    if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
        const int* coefficients = sws_getCoefficients(swsColorspace(frame));
        // The output is full range; brightness 0 and contrast and saturation of 1 << 16 (1.0 in
        // 16.16 fixed point) leave the picture unadjusted.
        sws_setColorspaceDetails(ctx, coefficients, isFullRange(frame) ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT),
                                 1, 0, 1 << 16, 1 << 16);
    }
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) return {};
    // RGB32 is packed into a single plane, so the other three stay empty.
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    int rows = sws_scale(ctx, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    if (rows <= 0) return {};
    return image;
}

}  // namespace tessaly::picture
