/*
 * Opens media inputs on the program's own byte source and answers questions about the resulting
 * FFmpeg contexts. openInput ties together a context, its I/O and a heap-allocated state holding
 * the stop token; the deleter takes them apart in the reverse direction. The address of the
 * interrupt callback marks the contexts made here, so the helpers can tell them from others before
 * casting their opaque pointers. Reading goes through readFrame, which separates a real end of
 * file from a failed read and from samples lost past the end.
 */
#include "platform/media/FFmpeg.h"

#include "platform/media/InputFile.h"
#include "platform/system/RegularFile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>
#include <set>
#include <string_view>

namespace tessaly::ff {

namespace {

// The file an input reads when openInput opened it: positional reads of
// one descriptor, as FFmpeg's own file reader makes them (32 KiB at a
// time), a failed read reported as the system's error.
class PlainFile final : public InputFile {
public:
    // Takes ownership of `fd`, which the destructor closes.
    PlainFile(int fd, std::stop_token stop) : fd_(fd), stop_(std::move(stop)) {
        makeIo(&PlainFile::readSome, &PlainFile::seekTo);
    }
    ~PlainFile() override { ::close(fd_); }
    int64_t size() const override {
        struct stat status {};
        return ::fstat(fd_, &status) == 0 ? int64_t(status.st_size) : AVERROR(errno);
    }
    // pread leaves the descriptor's position and `at_` alone, so a caller may read anywhere
    // between two demuxer reads without disturbing them. Zero means the end of the file, and a
    // read interrupted by a signal is simply repeated.
    int64_t readAt(int64_t offset, uint8_t* to, int64_t count) override {
        for (;;) {
            const ssize_t n = ::pread(fd_, to, size_t(count), off_t(offset));
            if (n >= 0) return n;
            if (errno != EINTR) return failed(AVERROR(errno));
        }
    }

private:
    static int readSome(void* opaque, uint8_t* to, int size) {
        auto* self = static_cast<PlainFile*>(opaque);
        if (self->stop_.stop_requested()) return AVERROR_EXIT;
        const int64_t n = self->readAt(self->at_, to, size);
        // FFmpeg expects AVERROR_EOF at the end from a read callback, not 0.
        if (n == 0) return AVERROR_EOF;
        if (n > 0) self->at_ += n;
        return int(n);
    }

    static int64_t seekTo(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<PlainFile*>(opaque);
        // AVSEEK_FORCE is a flag that may be combined with the whence value, so it is masked off
        // first. AVSEEK_SIZE only asks for the size and must not move the position.
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return self->size();
        case SEEK_SET: self->at_ = offset; break;
        case SEEK_CUR: self->at_ += offset; break;
        case SEEK_END: self->at_ = self->size() + offset; break;
        default: return AVERROR(EINVAL);
        }
        return self->at_;
    }

    int fd_;
    std::stop_token stop_;
    int64_t at_ = 0;
};

// What an input opened by openInput owns besides its context.
struct InputState {
    std::stop_token stop;
    std::unique_ptr<PlainFile> file;  // when openInput opened the file
};

// FFmpeg polls this during blocking work and gives up on a non-zero result.
int interruptCallback(void* opaque) {
    auto* state = static_cast<InputState*>(opaque);
    return state && state->stop.stop_requested() ? 1 : 0;
}

}  // namespace

}  // namespace tessaly::ff

namespace tessaly {

// FFmpeg's own file reader reads 32 KiB at a time.
void InputFile::makeIo(int (*read)(void*, uint8_t*, int), int64_t (*seek)(void*, int64_t, int)) {
    constexpr int kBuffer = 32 << 10;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    io_ = buffer ? avio_alloc_context(buffer, kBuffer, 0, this, read, nullptr, seek) : nullptr;
    // Without a context nothing else owns the buffer, so it is freed here; av_free accepts null
    // when the buffer itself could not be allocated.
    if (!io_) av_free(buffer);
}

InputFile::~InputFile() {
    // FFmpeg may have replaced the buffer since makeIo, so the one to free is the context's
    // current one. avio_context_free does not free it.
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
}

}  // namespace tessaly

namespace tessaly::ff {

void InputDeleter::operator()(AVFormatContext* c) const {
    // The state has to be fetched before closing, which frees the context, and deleted after it,
    // because closing may still use the I/O and the callback that the state keeps alive.
    InputState* state = nullptr;
    if (c && c->interrupt_callback.callback == interruptCallback) {
        state = static_cast<InputState*>(c->interrupt_callback.opaque);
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
    // For example, pcm_s16le becomes "16-bit PCM" and pcm_f32le becomes "32-bit float PCM".
    if (bits > 0 && (name.starts_with("pcm_s") || name.starts_with("pcm_u")))
        return std::to_string(bits) + "-bit PCM";
    if (bits > 0 && name.starts_with("pcm_f")) return std::to_string(bits) + "-bit float PCM";
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par->codec_id);
    if (!descriptor || !descriptor->long_name) return name;
    const std::string text = descriptor->long_name;
    // Keeps the text before the first bracket or slash: "H.264 / AVC / ..." gives "H.264". A
    // separator that is not found yields npos, the largest value, so the minimum still works and
    // the whole name stays when neither occurs.
    return text.substr(0, std::min(text.find(" ("), text.find(" / ")));
}

// A `file` passed in stays the caller's and must outlive the returned input; `path` is then not
// opened here but only handed to FFmpeg as the name. Without one, the file is opened here and
// belongs to the state.
InputPtr openInput(const std::string& path, std::stop_token stop, std::string* error, InputFile* file) {
    const auto fail = [error](std::string text) {
        if (error) *error = std::move(text);
        return nullptr;
    };
    auto state = std::make_unique<InputState>();
    state->stop = stop;
    if (!file) {
        const int fd = openRegularFile(QFile::decodeName(path.c_str()));
        if (fd < 0) return fail(errno == ENODEV ? "It is not a regular file" : errorText(AVERROR(errno)));
        state->file = std::make_unique<PlainFile>(fd, stop);
        file = state->file.get();
    }
    if (!file->io()) return fail("out of memory");
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return fail("out of memory");
    raw->pb = file->io();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->opaque = file;
    raw->interrupt_callback.callback = interruptCallback;
    raw->interrupt_callback.opaque = state.get();
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    // avformat_open_input frees the context on failure.
    if (rc < 0) return fail(errorText(rc));
    // From here the context's deleter frees the state. Until now the unique_ptr had to keep it,
    // since a failed open frees the context without running that deleter.
    state.release();
    InputPtr input(raw);
    rc = avformat_find_stream_info(raw, nullptr);
    if (rc < 0) return fail(errorText(rc));
    return input;
}

InputFile* inputFile(const AVFormatContext* format) {
    return format && format->interrupt_callback.callback == interruptCallback ? static_cast<InputFile*>(format->opaque)
                                                                              : nullptr;
}

// Prefers the error recorded by the input file, then the one held by the I/O context. End of file
// and a requested stop are not read errors and give 0.
int readError(const AVFormatContext* format) {
    if (const InputFile* file = inputFile(format); file && file->readError()) return file->readError();
    const int error = format && format->pb ? format->pb->error : 0;
    return error < 0 && error != AVERROR_EOF && error != AVERROR_EXIT ? error : 0;
}

int64_t samplesPastTheEnd(AVFormatContext* format) {
    if (!std::strstr(format->iformat->name, "mov") || !format->pb) return 0;
    const int64_t size = avio_size(format->pb);
    if (size <= 0) return 0;
    int64_t lost = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* st = format->streams[i];
        if (st->discard == AVDISCARD_ALL) continue;
        const int count = avformat_index_get_entries_count(st);
        for (int k = 0; k < count; ++k) {
            // With a 1000-byte file, a 20-byte sample at 980 ends exactly at the end and is whole;
            // one at 990 would end at 1010 and is counted.
            const AVIndexEntry* entry = avformat_index_get_entry(st, k);
            if (entry && entry->pos + entry->size > size) ++lost;
        }
    }
    return lost;
}

// A sample past the end of a cut MP4 or MOV file reads as end of file, though samples of other
// tracks may still follow. Reading is therefore retried, at most once for each lost sample, so a
// true end still stops the loop. A read error is returned before any retry.
int readFrame(AVFormatContext* format, AVPacket* packet) {
    int rc = av_read_frame(format, packet);
    if (rc != AVERROR_EOF) return rc;
    if (const int error = readError(format)) return error;
    for (int64_t lost = samplesPastTheEnd(format); rc == AVERROR_EOF && lost > 0; --lost)
        rc = av_read_frame(format, packet);
    return rc;
}

CodecContextPtr openDecoder(const AVStream* stream, int threads) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return nullptr;
    // Lets the decoder interpret packet timestamps, and has to be set before the codec is opened.
    ctx->pkt_timebase = stream->time_base;
    ctx->thread_count = threads;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
}

bool hasNoIndex(const AVFormatContext* format) {
    // Comparing four characters matches both "mpeg" (program streams) and "mpegts".
    return std::string_view(format->iformat->name).substr(0, 4) == "mpeg";
}

bool allSamplesAtOneTime(AVStream* stream) {
    const int count = avformat_index_get_entries_count(stream);
    // A single entry, or none, cannot show that times coincide.
    if (count < 2) return false;
    const int64_t first = avformat_index_get_entry(stream, 0)->timestamp;
    for (int i = 1; i < count; ++i)
        if (avformat_index_get_entry(stream, i)->timestamp != first) return false;
    return true;
}

void readMissingPresentationTimes(AVFormatContext* format) {
    // The flag makes av_read_frame fill in missing presentation times, so it must be set before
    // packets are read.
    if (hasNoIndex(format)) format->flags |= AVFMT_FLAG_GENPTS;
}

bool isPictureOrSound(const AVStream* stream) {
    const AVMediaType type = stream->codecpar->codec_type;
    // Cover art is exposed as a video stream too, but it is not a picture track.
    if (type == AVMEDIA_TYPE_VIDEO) return !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
    return type == AVMEDIA_TYPE_AUDIO;
}

int rotationDegrees(const AVStream* stream) {
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix) return 0;
    // av_display_rotation_get gives the counter-clockwise angle.
    double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(angle)) return 0;
    // Rounds to the nearest quarter turn, then wraps into 0 to 270: 88 becomes 90, and -90 becomes
    // 270.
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

// The choice holds for all streams of the file at once: ids 1 and 2 are used as they are, while
// ids 0 and 1 are replaced by index plus one, giving 1 and 2.
int trackID(const AVFormatContext* format, int streamIndex) {
    return containerIDsNameOneStreamEach(format) ? format->streams[streamIndex]->id : streamIndex + 1;
}

// Asks trackID for each stream, so both directions follow the same numbering; -1 means no stream
// has the id.
int streamIndexForTrackID(const AVFormatContext* format, int id) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (trackID(format, static_cast<int>(i)) == id) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace tessaly::ff
