#pragma once

// What the keyframe readers that need no FFmpeg share with the dispatcher in
// SyncSampleIndex.cpp, which falls back on FFmpeg.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessaly::SyncSampleIndex {

inline std::vector<double> sortedUnique(std::vector<double> times) {
    std::stable_sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

// The first video stream of an MPEG-TS file, H.264 or HEVC, as FFmpeg's
// demuxer presents it.
struct TransportStreamVideo {
    int pid = -1;
    bool hevc = false;
    double startSeconds = 0;  // the file's start time
    // A PTS below this one would be taken for a wrapped one; when absent,
    // 60 s before the first video PTS.
    std::optional<int64_t> lowestPts;
};

// Whether the file starts with two transport packets.
bool looksLikeTransportStream(int fd);
// The first video stream and the file's start time as the file's own tables
// (PAT, PMT) and first PES headers give them. Nullopt when it is no
// transport stream, or when anything in it (several programs, other kinds
// of streams, a stream starting late, timestamps near the wrap) could make
// FFmpeg's start time differ.
std::optional<TransportStreamVideo> transportStreamVideo(int fd);
// The keyframes of that stream, read from the file's packets; nullopt when
// the file is left to the demuxer. Throws CancelledError when `stop` is
// requested.
std::optional<std::vector<double>> transportStreamKeyframes(int fd, const TransportStreamVideo& video,
                                                            std::stop_token stop);

}  // namespace tessaly::SyncSampleIndex
