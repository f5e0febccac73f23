#include "platform/media/FFmpeg.h"

#include "platform/system/RegularFile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <unistd.h>

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>
#include <set>
#include <string_view>

namespace tessaly::ff {

namespace {

struct InterruptState {
    std::stop_token stop;
};

int interruptCallback(void* opaque) {
    auto* state = static_cast<InterruptState*>(opaque);
    return state && state->stop.stop_requested() ? 1 : 0;
}

}  // namespace

void InputDeleter::operator()(AVFormatContext* c) const {
    InterruptState* state = nullptr;
    if (c && c->interrupt_callback.callback == interruptCallback) {
        state = static_cast<InterruptState*>(c->interrupt_callback.opaque);
    }
    avformat_close_input(&c);
    delete state;
}

void OutputDeleter::operator()(AVFormatContext* c) const {
    if (!c) return;
    // Custom I/O (OutputSink) belongs to its owner.
    if (c->pb && !(c->flags & AVFMT_FLAG_CUSTOM_IO) && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
}

std::string errorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

std::string codecText(const AVCodecParameters* par) {
    const std::string name = avcodec_get_name(par->codec_id);
    const int bits = av_get_bits_per_sample(par->codec_id);
    if (bits > 0 && (name.starts_with("pcm_s") || name.starts_with("pcm_u")))
        return std::to_string(bits) + "-bit PCM";
    if (bits > 0 && name.starts_with("pcm_f")) return std::to_string(bits) + "-bit float PCM";
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par->codec_id);
    if (!descriptor || !descriptor->long_name) return name;
    const std::string text = descriptor->long_name;
    return text.substr(0, std::min(text.find(" ("), text.find(" / ")));
}

InputPtr openInput(const std::string& path, std::stop_token stop, std::string* error, AVIOContext* io) {
    // A pipe or a device would block the open for ever, waiting for data.
    const int fd = io ? -1 : openRegularFile(QFile::decodeName(path.c_str()));
    if (fd < 0 && errno == ENODEV && !io) {
        if (error) *error = "It is not a regular file";
        return nullptr;
    }
    if (fd >= 0) ::close(fd);
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    if (io) {
        raw->pb = io;
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    raw->interrupt_callback.callback = interruptCallback;
    raw->interrupt_callback.opaque = new InterruptState{stop};
    auto* state = static_cast<InterruptState*>(raw->interrupt_callback.opaque);
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        // avformat_open_input frees the context on failure.
        delete state;
        if (error) *error = errorText(rc);
        return nullptr;
    }
    InputPtr input(raw);
    rc = avformat_find_stream_info(raw, nullptr);
    if (rc < 0) {
        if (error) *error = errorText(rc);
        return nullptr;
    }
    return input;
}

CodecContextPtr openDecoder(const AVStream* stream, int threads) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return nullptr;
    ctx->pkt_timebase = stream->time_base;
    ctx->thread_count = threads;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
}

bool hasNoIndex(const AVFormatContext* format) {
    return std::string_view(format->iformat->name).substr(0, 4) == "mpeg";
}

bool allSamplesAtOneTime(AVStream* stream) {
    const int count = avformat_index_get_entries_count(stream);
    if (count < 2) return false;
    const int64_t first = avformat_index_get_entry(stream, 0)->timestamp;
    for (int i = 1; i < count; ++i)
        if (avformat_index_get_entry(stream, i)->timestamp != first) return false;
    return true;
}

void readMissingPresentationTimes(AVFormatContext* format) {
    if (hasNoIndex(format)) format->flags |= AVFMT_FLAG_GENPTS;
}

bool isPictureOrSound(const AVStream* stream) {
    const AVMediaType type = stream->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO) return !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
    return type == AVMEDIA_TYPE_AUDIO;
}

int rotationDegrees(const AVStream* stream) {
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix) return 0;
    // av_display_rotation_get gives the counter-clockwise angle.
    double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(angle)) return 0;
    int degrees = static_cast<int>(std::lround(angle / 90.0)) * 90;
    return ((degrees % 360) + 360) % 360;
}

namespace {

// Whether the container gives every stream a non-zero id of its own. AVI
// numbers its streams from 0, so a rule mixing container ids with indexes
// would give two of its tracks one id.
bool containerIDsNameOneStreamEach(const AVFormatContext* format) {
    std::set<int> seen;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const int id = format->streams[i]->id;
        if (id == 0 || !seen.insert(id).second) return false;
    }
    return true;
}

}  // namespace

int trackID(const AVFormatContext* format, int streamIndex) {
    return containerIDsNameOneStreamEach(format) ? format->streams[streamIndex]->id : streamIndex + 1;
}

int streamIndexForTrackID(const AVFormatContext* format, int id) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (trackID(format, static_cast<int>(i)) == id) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace tessaly::ff
