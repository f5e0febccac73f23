/*
 * Carries a muxer's output to a file descriptor through FFmpeg's I/O callbacks. The muxer fills
 * the context's buffer, write() empties it into the file and seek() moves the file offset; both
 * keep position_ current, from which startWriteback() decides when to start disk writes. Call
 * attach() before the muxer writes, and close() once, after its trailer.
 */
#include "platform/media/OutputSink.h"

#include "platform/media/FFmpeg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessaly {

std::unique_ptr<OutputSink> OutputSink::create(const std::filesystem::path& file, std::string& error) {
    std::unique_ptr<OutputSink> sink(new OutputSink);
    sink->fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (sink->fd_ < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    sink->io_ = buffer ? avio_alloc_context(buffer, kBufferSize, 1, sink.get(), nullptr, &OutputSink::write,
                                            &OutputSink::seek)
                       : nullptr;
    // The buffer still belongs to this function here; the descriptor is closed by the sink's
    // destructor.
    if (!sink->io_) {
        av_free(buffer);
        error = "Out of memory.";
        return nullptr;
    }
    return sink;
}

OutputSink::~OutputSink() {
    // Freeing the context leaves its buffer allocated, so the buffer goes first, through io_
    // because FFmpeg may have replaced it.
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
    if (fd_ >= 0) ::close(fd_);
}

void OutputSink::attach(AVFormatContext* output) {
    output->pb = io_;
    output->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The muxer otherwise flushes a custom I/O context after every packet,
    // which leaves the buffer unused: one write call per packet.
    output->flush_packets = 0;
}

std::string OutputSink::close() {
    avio_flush(io_);
    std::string error = io_->error < 0 ? ff::errorText(io_->error) : std::string();
    // Closes even after a failed flush, whose error is the one reported.
    if (::close(fd_) != 0 && error.empty()) error = std::strerror(errno);
    fd_ = -1;
    return error;
}

int OutputSink::write(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<OutputSink*>(opaque);
    int left = size;
    while (left > 0) {
        ssize_t n = ::write(self->fd_, data, left);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes becomes EIO, as retrying could loop forever.
        if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
        data += n;
        left -= static_cast<int>(n);
        self->position_ += n;
    }
    self->startWriteback();
    return size;
}

void OutputSink::startWriteback() {
    // With 1 MiB writes from zero, the 64th reaches the step; after a seek backwards the
    // difference can be negative, which starts nothing.
    if (position_ - handedToDisk_ < kWritebackStep) return;
    ::sync_file_range(fd_, handedToDisk_, position_ - handedToDisk_, SYNC_FILE_RANGE_WRITE);
    handedToDisk_ = position_;
}

int64_t OutputSink::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<OutputSink*>(opaque);
    // A size query leaves the offset alone.
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(self->fd_, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    off_t pos = ::lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
    if (pos < 0) return AVERROR(errno);
    self->position_ = pos;
    return pos;
}

}  // namespace tessaly
