#pragma once

#include "platform/media/FileTail.h"

#include <cstdint>
#include <optional>

struct AVIOContext;

namespace tessaly {

// A file FFmpeg reads through our own I/O (ff::openInput): one opening of
// it serves the demuxer and every check that looks at the file's bytes
// itself (whether a recording was cut off), and the passes over its last
// packets share what they read.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    virtual ~InputFile();
    // The I/O FFmpeg reads the file through; null when it could not be made.
    AVIOContext* io() const { return io_; }
    virtual int64_t size() const = 0;
    // Reads up to `count` bytes at `offset`: how many were read (0 past the
    // end), or a negative FFmpeg error (AVERROR(errno) for the system's).
    virtual int64_t readAt(int64_t offset, uint8_t* to, int64_t count) = 0;

    // The first read of the file that failed (an FFmpeg error), 0 while
    // none has: whoever read, the demuxer or a check.
    int readError() const { return readError_; }

    // The widest read of the file's last packets so far (see FileTail.h).
    std::optional<TailRead> tailRead;

protected:
    // Makes the I/O, which calls `read` and `seek` with this file.
    void makeIo(int (*read)(void*, uint8_t*, int), int64_t (*seek)(void*, int64_t, int));
    // Notes a failed read; gives its error back.
    int failed(int error) {
        if (!readError_) readError_ = error;
        return error;
    }

private:
    AVIOContext* io_ = nullptr;
    int readError_ = 0;
};

}  // namespace tessaly
