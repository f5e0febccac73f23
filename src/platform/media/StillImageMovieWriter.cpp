/*
 * Builds a movie from one picture by encoding it twice and repeating the two packets. write()
 * checks the duration, opens the encoder, converts the picture to a YUV frame, then has
 * FileReplacement run writeFrames() on a temporary path. The total's timescale sets the encoder's
 * time base, so packet times are counted in those ticks and rescaled to the track's just before
 * writing. The encoding helpers report failure with a null pointer or a short packet list, which
 * their callers turn into an Error with its stage.
 */
#include "platform/media/StillImageMovieWriter.h"

#include "platform/media/FFmpeg.h"
#include "platform/media/OutputSink.h"
#include "platform/system/Cancellation.h"
#include "platform/system/FileReplacement.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <QFile>
#include <algorithm>
#include <vector>

namespace tessaly::StillImageMovieWriter {

namespace {

using Stage = Error::Stage;

ff::FramePtr toYuv(const QImage& picture) {
    QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    ff::FramePtr frame = ff::makeFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = rgb.width();
    frame->height = rgb.height();
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    ff::SwsPtr sws(sws_getContext(rgb.width(), rgb.height(), AV_PIX_FMT_RGB32, rgb.width(), rgb.height(),
                                  AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!sws) return nullptr;
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The source is full range (1) and the target limited (0), with BT.709 coefficients; the
    // frame's tags below must match this, or players show shifted colours.
    sws_setColorspaceDetails(sws.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const uint8_t* src[4] = {rgb.constBits(), nullptr, nullptr, nullptr};
    int srcStride[4] = {static_cast<int>(rgb.bytesPerLine()), 0, 0, 0};
    sws_scale(sws.get(), src, srcStride, 0, rgb.height(), frame->data, frame->linesize);
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;
    return frame;
}

ff::CodecContextPtr openEncoder(int width, int height, int timescale) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return nullptr;
    ff::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return nullptr;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, timescale};
    ctx->framerate = {1, 1};
    // A group of one makes each picture a keyframe. Without B-frames packets leave in display
    // order, which lets writeFrames() set pts and dts equal.
    ctx->gop_size = 1;
    ctx->max_b_frames = 0;
    ctx->bit_rate = averageBitRate(width, height);
    ctx->colorspace = AVCOL_SPC_BT709;
    ctx->color_primaries = AVCOL_PRI_BT709;
    ctx->color_trc = AVCOL_TRC_BT709;
    ctx->color_range = AVCOL_RANGE_MPEG;
    // A MOV track keeps the parameter sets in its header; this flag puts them in the extradata,
    // which writeFrames() copies to the stream.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(ctx->priv_data, "profile", "high", 0);
    av_opt_set(ctx->priv_data, "x264-params", "log=0", 0);  // errors only
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
}

// Two IDR pictures of the same frame.
std::vector<ff::PacketPtr> encodeTwice(AVCodecContext* encoder, AVFrame* frame) {
    std::vector<ff::PacketPtr> packets;
    // The third round sends null to drain pictures the encoder still holds; the two pictures lie a
    // second apart, at 0 and one timescale.
    for (int64_t i = 0; i <= 2; ++i) {
        if (i < 2) frame->pts = i * encoder->time_base.den;
        if (avcodec_send_frame(encoder, i < 2 ? frame : nullptr) < 0) break;
        while (true) {
            ff::PacketPtr packet = ff::makePacket();
            if (avcodec_receive_packet(encoder, packet.get()) < 0) break;
            packets.push_back(std::move(packet));
        }
    }
    return packets;
}

void check(int rc, const char* what) {
    if (rc < 0) throw Error(Stage::write, std::string(what) + ": " + ff::errorText(rc));
}

// Writes the movie, `total` long, one frame per second, to `path`.
void writeFrames(const QString& path, AVCodecContext* encoder, AVFrame* frame, const MediaTime& total,
                 const std::stop_token& stop) {
    const int64_t second = total.timescale;
    // Rounds up: 1500 ticks at 600 a second give (1500 + 599) / 600 = 3 frames, at 0, 600 and
    // 1200.
    const int64_t count = std::max<int64_t>((total.value + second - 1) / second, 1);
    AVFormatContext* raw = nullptr;
    const QByteArray file = QFile::encodeName(path);
    if (avformat_alloc_output_context2(&raw, nullptr, "mov", file.constData()) < 0 || !raw) {
        throw Error(Stage::create, "The movie writer could not be created.");
    }
    ff::OutputPtr output(raw);
    AVStream* stream = avformat_new_stream(raw, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder) < 0) {
        throw Error(Stage::create, "The movie track could not be created.");
    }
    // The muxer may replace this time base while writing the header, so packets are rescaled to it
    // after that.
    stream->time_base = encoder->time_base;
    std::string error;
    const std::unique_ptr<OutputSink> sink = OutputSink::create(file.constData(), error);
    if (!sink) throw Error(Stage::create, "The file could not be created: " + error);
    sink->attach(raw);

    check(avformat_write_header(raw, nullptr), "The movie could not be started");
    std::vector<ff::PacketPtr> packets = encodeTwice(encoder, frame);
    if (packets.size() != 2) throw Error(Stage::write, "The picture could not be encoded.");
    ff::PacketPtr packet = ff::makePacket();
    for (int64_t k = 0; k < count; ++k) {
        throwIfCancelled(stop);
        // A new reference shares the encoded data but has its own times, so the two stored packets
        // can be used again for later seconds.
        check(av_packet_ref(packet.get(), packets[k % 2].get()), "Could not append video frame");
        packet->pts = packet->dts = k * second;
        // The last frame takes the rest: of 1500 ticks at 600 a second, 1500 - 1200 = 300.
        packet->duration = k + 1 < count ? second : total.value - k * second;
        packet->stream_index = stream->index;
        packet->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        const int rc = av_write_frame(raw, packet.get());
        av_packet_unref(packet.get());
        check(rc, "Could not append video frame");
    }
    check(av_write_trailer(raw), "The movie could not be finished");
    // The trailer still writes through the sink, so closing comes after it, and an error reported
    // on closing fails the movie.
    error = sink->close();
    if (!error.empty()) throw Error(Stage::write, "The movie could not be finished: " + error);
}

}  // namespace

int64_t averageBitRate(int width, int height) {
    // 640 x 480 gives 1228800, while 320 x 240 would give 307200 and is raised to 800000. The
    // product is taken in double so that it cannot overflow an int.
    return std::max(static_cast<int64_t>(static_cast<double>(width) * height * 4.0), int64_t{800000});
}

void write(const QImage& picture, const MediaTime& duration, const QString& path, std::stop_token stop) {
    if (!duration.isNumeric() || duration <= MediaTime::zero()) throw Error(Stage::create, "The duration is not positive.");
    // Whole seconds must be whole ticks: keep the duration's own timescale
    // unless it is too fine for a movie track.
    MediaTime total = duration.timescale > 90000 ? duration.convertScale(90000) : duration;

    // Encoder and frame come before the replacement, so a failure in either leaves the path
    // untouched.
    ff::CodecContextPtr encoder = openEncoder(picture.width(), picture.height(), total.timescale);
    if (!encoder) throw Error(Stage::create, "The H.264 encoder could not be opened.");
    ff::FramePtr frame = toYuv(picture);
    if (!frame) throw Error(Stage::create, "The picture could not be converted.");

    try {
        FileReplacement::replace(path, [&](const QString& temporary) {
            writeFrames(temporary, encoder.get(), frame.get(), total, stop);
        });
    } catch (const FileReplacement::Error& e) {
        throw Error(e.step == FileReplacement::Error::Step::create ? Stage::create : Stage::write, e.what());
    }
}

}  // namespace tessaly::StillImageMovieWriter
