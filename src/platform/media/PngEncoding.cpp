/*
 * Turns an image into PNG bytes with a single run of FFmpeg's encoder. The pixels are converted to
 * a packed layout and lent to a frame without a copy, and the one packet received is copied into
 * the result.
 */
#include "platform/media/PngEncoding.h"

#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace tessaly {

QByteArray encodePNG(const QImage& image) {
    if (image.isNull()) return {};
    const bool alpha = image.hasAlphaChannel();
    const QImage pixels = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    // Allocating a context for a null codec would succeed, so a missing encoder becomes null here
    // and one check covers both.
    ff::CodecContextPtr encoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!encoder) return {};
    encoder->width = pixels.width();
    encoder->height = pixels.height();
    encoder->pix_fmt = alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    encoder->time_base = {1, 1};
    encoder->compression_level = 1;
    av_opt_set(encoder->priv_data, "pred", "up", 0);
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return {};

    ff::FramePtr frame = ff::makeFrame();
    ff::PacketPtr packet = ff::makePacket();
    if (!frame || !packet) return {};
    frame->format = encoder->pix_fmt;
    frame->width = pixels.width();
    frame->height = pixels.height();
    // The encoder only reads the picture.
    frame->data[0] = const_cast<uint8_t*>(pixels.constBits());
    // QImage pads rows to four bytes, so an RGB image 5 pixels wide has rows of 16 bytes, not 15.
    frame->linesize[0] = static_cast<int>(pixels.bytesPerLine());
    if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || avcodec_send_frame(encoder.get(), nullptr) < 0 ||
        avcodec_receive_packet(encoder.get(), packet.get()) < 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(packet->data), packet->size);
}

}  // namespace tessaly
