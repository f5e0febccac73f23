#pragma once

#include "platform/media/FFmpeg.h"
#include "platform/media/MediaReadError.h"
#include "platform/media/MediaTime.h"

#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessaly {

class PresentationStamps;

// Decodes the first video track of a file (cover art is not a video track),
// one frame at a time in presentation order. Times are stream ticks; tick 0
// of the file is its start (the container's start time), so that the time
// of a frame matches what the player shows. Not thread-safe: one decoder per
// thread. Shared by FrameGrabber and FrameReader.
class VideoDecoder {
public:
    // Throws MediaReadError when the file cannot be opened, has no video
    // track or no decoder for it; CancelledError when stopped while opening.
    // `threads` is the decoder's thread count (0 = one per core).
    VideoDecoder(const QString& path, int threads, std::stop_token stop = {});
    ~VideoDecoder();

    AVStream* stream() const { return stream_; }
    AVCodecContext* codec() const { return codec_.get(); }
    AVRational timeBase() const { return stream_->time_base; }

    // The next decoded frame in presentation order (its pts is the frame's
    // best-effort timestamp, already made relative to the file's start), or
    // null at the end of the stream. Frames that fail to decode are skipped.
    // Throws CancelledError when stopped.
    ff::FramePtr next(std::stop_token stop = {});

    // Repositions at the keyframe at or before `ticks` and flushes the
    // decoder. Returns false when the container cannot seek there.
    bool seek(int64_t ticks);
    // Repositions at the first frame of the track.
    void seekToStart();

    // Seeks so that decoding starts at or before `ticks` and returns the
    // first frame: one starting at or before `ticks`, or the track's first
    // frame. Null when no frame decodes. Throws CancelledError.
    ff::FramePtr seekToFrameAtOrBefore(int64_t ticks, std::stop_token stop = {});

    // The tick of the keyframe at or before `ticks` according to the
    // container's index, or nothing when the index does not know. (MP4
    // index entries carry decode times, so this can be early by the
    // reordering delay; use it for cost decisions only.)
    std::optional<int64_t> indexedKeyframeAtOrBefore(int64_t ticks) const;

    // The first tick of the stream (0 unless the track starts later than
    // the file).
    int64_t firstTick() const;

    // Conversions between media times and ticks of this stream.
    MediaTime timeOf(int64_t ticks) const;
    int64_t ticksAtOrBefore(const MediaTime& t) const;
    int64_t ticksAtOrAfter(const MediaTime& t) const;

    int decodeErrors() const { return decodeErrors_; }
    // The decoder's text for the last rejected packet or frame.
    const std::string& lastDecodeError() const { return lastDecodeError_; }
    // Why reading stopped short, when it did: the demuxer's error, or a
    // packet cut off by the file's end (a cut-off or damaged file); empty
    // after a clean end of file.
    const std::string& readError() const { return readError_; }
    // Frames returned by next() so far: the decoding work done.
    int64_t framesDecoded() const { return framesDecoded_; }
    // Packets of the track handed to the decoder so far, including those
    // its frame threads work on ahead of the frames returned.
    int64_t packetsFed() const { return packetsFed_; }

    // While on, frames no other frame refers to are not decoded (H.264 and
    // HEVC only). Such frames are never returned, including those already
    // handed to the decoder when it is turned off: switch it off a safe
    // distance before the frames that matter (see frameDelayTicks).
    bool canSkipNonReferenceFrames() const;
    void setSkipNonReferenceFrames(bool skip);
    // Also leaves out frames nothing refers to whose packets end at or before
    // `ticks` (a later frame then starts by `ticks`), decided packet by
    // packet as they are fed, so frames already in the decoder's threads
    // never matter; nullopt leaves none out for this reason.
    void setSkipNonReferenceFramesBefore(std::optional<int64_t> ticks) { skipBefore_ = ticks; }
    // Frames starting at or after `ticks` are not wanted: once a keyframe
    // there is reached (and no picture shown before it is stored after it),
    // the decoder hands out what it holds and ends, decoding nothing past.
    void setWantedBefore(std::optional<int64_t> ticks) { wantedBefore_ = ticks; }
    // Frames nothing refers to are handed out without deblocking (H.264,
    // HEVC); the frames the others are predicted from are decoded in full.
    void setSkipNonReferenceDeblocking(bool skip) {
        codec_->skip_loop_filter = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    }
    // How far past the last returned frame the decoder may already have
    // been fed, in ticks: its frame threads and reordering, plus two frames.
    // 0 when the frame rate is unknown.
    int64_t frameDelayTicks() const;
    // How far the frames a seek would throw away reach past the last
    // returned frame, in ticks: one per frame thread, plus reordering.
    int64_t framesInFlightTicks() const;

private:
    bool feedDecoder();
    int readPacket(AVPacket* packet);
    int readStamped(AVPacket* packet);
    int64_t shownTick(const AVFrame* frame);
    bool endsWantedFrames();
    void resetDecoder();
    int framesInFlight() const;
    int64_t ticksForFrames(int frames) const;
    void noteDecodeError(int code);

    ff::InputPtr input_;
    AVStream* stream_ = nullptr;
    ff::CodecContextPtr codec_;
    ff::PacketPtr packet_ = ff::makePacket();
    ff::PacketPtr held_;  // read ahead, not yet fed
    std::unique_ptr<PresentationStamps> stamps_;  // where the container stores no presentation times
    // Where it stores none and the pictures' order is not read (MPEG-4 part
    // 2 in AVI): the decode ticks of the packets fed since the last seek.
    std::optional<std::deque<int64_t>> fedTicks_;
    std::optional<int64_t> wantedBefore_;
    int64_t startOffset_ = 0;  // the file's start in stream ticks
    bool skipAll_ = false;
    std::optional<int64_t> skipBefore_;
    bool draining_ = false;
    bool finished_ = false;
    int decodeErrors_ = 0;
    std::string lastDecodeError_;
    std::string readError_;
    int64_t framesDecoded_ = 0;
    int64_t packetsFed_ = 0;
};

}  // namespace tessaly
