#pragma once

// RAII owners and small helpers for the FFmpeg libraries. Every FFmpeg object
// in the program is held by one of these owners.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <stop_token>
#include <string>

namespace tessaly {
class InputFile;
}

namespace tessaly::ff {

// Closes an input opened by openInput (and frees its interrupt state and
// the file it opened).
struct InputDeleter { void operator()(AVFormatContext* c) const; };
// Frees an output context and closes its file if one was opened.
struct OutputDeleter { void operator()(AVFormatContext* c) const; };
struct CodecContextDeleter { void operator()(AVCodecContext* c) const { avcodec_free_context(&c); } };
struct FrameDeleter { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct PacketDeleter { void operator()(AVPacket* p) const { av_packet_free(&p); } };
struct SwsDeleter { void operator()(SwsContext* s) const { sws_freeContext(s); } };
struct SwrDeleter { void operator()(SwrContext* s) const { swr_free(&s); } };
struct FilterGraphDeleter { void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); } };

using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

inline FramePtr makeFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr makePacket() { return PacketPtr(av_packet_alloc()); }

// The text of an FFmpeg error code.
std::string errorText(int code);

// A stream's codec as users know it: "16-bit PCM", "32-bit float PCM", else
// FFmpeg's long name without its explanation ("FLAC", "MP3", "Google VP9").
std::string codecText(const AVCodecParameters* par);

// Opens a media file for reading and reads its stream information. A stop
// request interrupts blocked reads. Returns null and fills `error` on failure
// (a pipe or a device is refused: it would block the open for ever). The
// file is opened once, for FFmpeg and for every check of its bytes
// (inputFile), and read through our own I/O, which reports a failed read as
// the system's error. With `file` it is read through that (it must outlive
// the input, which leaves it to its owner), `path` only naming the file.
InputPtr openInput(const std::string& path, std::stop_token stop = {}, std::string* error = nullptr,
                   InputFile* file = nullptr);

// The file an input opened by openInput reads; null for any other input.
InputFile* inputFile(const AVFormatContext* format);

// The error a read of the input's file failed with (an FFmpeg error: the
// system's, AVERROR(errno)); 0 while none has. Demuxers may take a failed
// read for the end of the file.
int readError(const AVFormatContext* format);

// How many samples of the streams it reads (those not discarded) the
// MPEG-4 demuxer lists past the end of the file: those a fragmented MP4
// cut inside its last fragment lost. 0 for any other format.
int64_t samplesPastTheEnd(AVFormatContext* format);

// av_read_frame for the program's readers, with two differences. A read
// error of the file is returned as that error, not as the end of the file
// (demuxers may take one for the other). And where a recording stopped
// while it was written (a fragmented MP4 whose last fragment lists samples
// the file no longer holds), the samples lost at the cut are passed over
// to the whole ones the demuxer would give after them: the MPEG-4 demuxer
// takes the tracks' samples by time, not in file order, and would end at
// the first lost one.
int readFrame(AVFormatContext* format, AVPacket* packet);

// Opens a decoder for a stream with the given thread count (0 = automatic).
// Returns null on failure.
CodecContextPtr openDecoder(const AVStream* stream, int threads = 0);

// A picture or sound track: video that is not a cover picture, or audio.
bool isPictureOrSound(const AVStream* stream);

// The clockwise rotation, in degrees 0, 90, 180 or 270, that a viewer applies
// to show the stream upright (from its display matrix; 0 when it has none).
int rotationDegrees(const AVStream* stream);

// MPEG program and transport streams have no index: FFmpeg seeks them by
// the decode times of the packets, so a seek lands on whatever packet comes
// at the time asked for, and a decoder shows nothing before the next
// keyframe.
bool hasNoIndex(const AVFormatContext* format);

// Whether the stream's index (complete in MP4 and QuickTime files) stamps
// every sample at one time: a damaged time-to-sample table. Such samples
// have no place on any timeline. False for fewer than two entries.
bool allSamplesAtOneTime(AVStream* stream);

// MPEG muxers need not stamp every picture: a program stream often leaves a
// keyframe with only the decode time FFmpeg counts on from the last stamp.
// For such files FFmpeg is told to read ahead to the next reference
// picture, whose decode time is the keyframe's presentation time, as its
// decoder shows it. (A last picture with nothing after it stays unstamped.)
void readMissingPresentationTimes(AVFormatContext* format);

// The id a track is known by: the stream's container id when every stream of
// the file has a non-zero id and no two are equal, else its index + 1 (for
// every stream of the file alike), so that each id names one track.
int trackID(const AVFormatContext* format, int streamIndex);
// The index of the stream with that track id, or -1.
int streamIndexForTrackID(const AVFormatContext* format, int trackID);

}  // namespace tessaly::ff
