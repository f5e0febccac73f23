#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVIOContext;

namespace tessaly {

// The file a muxer writes, behind a large buffer: the muxer's default 32 KiB
// buffer costs one write call per video packet or so. 1 MiB keeps the write
// calls few (one per 1 MiB of media) while the buffer stays small.
//
// A written file is synced before it replaces its destination. Left to the
// end, that sync waits for the disk to take the whole file (a fifth of a
// 2 GB export); so every 64 MiB written is handed to the disk at once, and
// the disk writes while the export reads on.
class OutputSink {
public:
    static constexpr int kBufferSize = 1 << 20;
    static constexpr off_t kWritebackStep = 64 << 20;

    // Creates (or truncates) `file`; null with `error` set when it cannot.
    static std::unique_ptr<OutputSink> create(const std::filesystem::path& file, std::string& error);
    ~OutputSink();
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

    // Makes the sink the output's I/O. The output must not outlive the sink;
    // it never closes the sink's I/O (ff::OutputDeleter leaves custom I/O alone).
    void attach(AVFormatContext* output);
    // Flushes and closes; an error text when anything failed to reach the file.
    std::string close();

private:
    OutputSink() = default;
    static int write(void* opaque, uint8_t* data, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    // Best effort: the sync at the end reports what failed to reach the disk.
    void startWriteback();

    int fd_ = -1;
    off_t position_ = 0;
    off_t handedToDisk_ = 0;  // the file before this is on its way to the disk
    AVIOContext* io_ = nullptr;
};

}  // namespace tessaly
