#pragma once

#include "platform/media/FFmpeg.h"
#include "platform/media/MediaReadError.h"
#include "platform/media/MediaTime.h"

#include <QString>
#include <algorithm>
#include <memory>
#include <string>
#include <stop_token>
#include <vector>

namespace tessaly {

struct PcmReaderOptions {
    std::vector<int> trackIDs;  // audio tracks to mix; empty: every audio track
    int sampleRate = 0;         // output rate; 0: the highest rate of the tracks
    int channels = 0;           // output channels; 0: the most channels of any track
    int framesPerBuffer = 4096; // sample frames per buffer (the last may be shorter)
};

// The sound of a file's audio tracks, decoded, resampled (libswresample) to
// one rate and channel layout (a downmix at unity gain: stereo to mono is the
// mean of the channels), and mixed by summing the tracks, as 32-bit
// float interleaved samples in buffers of equal length. Each track keeps its
// place on the file's clock: a track that starts later is silent before its
// start. Buffers are contiguous; the first starts where the earliest track
// starts.
//
//   PcmReader reader(path);
//   PcmReader::Buffer buffer;
//   while (reader.read(buffer, stop)) level(buffer.samples);
//
// Not thread-safe.
class PcmReader {
public:
    using Error = MediaReadError;
    using Options = PcmReaderOptions;

    struct Buffer {
        MediaTime time;              // of the first sample frame, at the output rate
        int frames = 0;
        std::vector<float> samples;  // frames x channels, interleaved
    };

    // Throws Error (no file, no audio track, an unknown track id, no
    // decoder, a track whose samples are all stamped at one time) or
    // CancelledError.
    explicit PcmReader(const QString& path, Options options = {}, std::stop_token stop = {});
    ~PcmReader();

    int sampleRate() const { return rate_; }
    int channels() const { return channels_; }
    // Changes the buffer length before the first read, for callers that
    // size buffers by the rate they learn here.
    void setFramesPerBuffer(int frames) { options_.framesPerBuffer = std::max(frames, 1); }

    // The next buffer; false after the last. Packets that fail to decode are
    // skipped and counted. Throws CancelledError.
    bool read(Buffer& buffer, std::stop_token stop = {});

    // Packets or frames the decoders rejected, the decoder's text for the
    // last of them, and the frames decoded: a stream whose every packet
    // failed has errors and no frames.
    int decodeErrors() const { return decodeErrors_; }
    const std::string& lastDecodeError() const { return lastDecodeError_; }
    int64_t framesDecoded() const { return framesDecoded_; }

private:
    struct Track;
    bool readPacket();
    void decode(Track& track, const AVPacket* packet);
    void append(Track& track, const AVFrame* frame);
    void noteDecodeError(int code);
    bool mixReady(int64_t* end);

    Options options_;
    ff::InputPtr input_;
    std::vector<std::unique_ptr<Track>> tracks_;
    ff::PacketPtr packet_ = ff::makePacket();
    ff::FramePtr frame_ = ff::makeFrame();
    int rate_ = 0;
    int channels_ = 0;
    int64_t startOffset_ = 0;  // the file's start in microseconds
    bool started_ = false;
    int64_t position_ = 0;  // next output sample frame
    int decodeErrors_ = 0;
    std::string lastDecodeError_;
    int64_t framesDecoded_ = 0;
};

}  // namespace tessaly
