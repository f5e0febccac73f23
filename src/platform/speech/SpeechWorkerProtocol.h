#pragma once

// What the transcriber and its recogniser process (tessaly-speech-worker)
// say to each other over a stream socket, in the machine's own byte order.
// The recogniser runs in a process of its own because its model load and
// the end of each stretch's search take seconds that nothing in-process can
// interrupt; a stop kills the process instead.
//
// The worker is started as `tessaly-speech-worker MODEL_FOLDER` with the
// socket as descriptor 3. It loads the model, then replies once (no words:
// ready, or an error), and answers each stretch with one reply until the
// socket closes. Plain C++ only: the worker links neither Qt nor FFmpeg.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly::speechworker {

constexpr int kSocket = 3;
constexpr int kSampleRate = 16000;
constexpr int kFramesPerSecond = 100;

// Request: a stretch of 16 kHz mono samples, decoded as one utterance.
struct StretchHeader {
    uint64_t samples;  // followed by that many int16_t
};

// Reply: `count` words (each a WordHeader and its text), or an error
// message of `count` bytes.
enum class Status : uint32_t { words = 0, error = 1 };
struct ReplyHeader {
    Status status;
    uint32_t count;
};

// A word of the best path, from its first to its last frame (inclusive)
// counted from the stretch's start, as the search names it ("word(2)",
// "<sil>", ...); followed by `length` bytes of UTF-8.
struct WordHeader {
    int32_t first;
    int32_t last;
    uint32_t length;
};

// Bounds each side checks before allocating what the other announces.
constexpr uint64_t kMaxSamples = uint64_t(kSampleRate) * 3600;
constexpr uint32_t kMaxWords = 1u << 20;
constexpr uint32_t kMaxText = 4096;

// Writes all `size` bytes; false when the other end is gone. No SIGPIPE.
inline bool writeAll(int fd, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Reads exactly `size` bytes; false at the end of the stream or an error.
inline bool readAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace tessaly::speechworker
