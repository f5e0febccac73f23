#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

struct AVFormatContext;

namespace tessaly {

// One packet of a file's tail: its stream, its times in stream ticks
// (AV_NOPTS_VALUE where the file gives none), FFmpeg's packet flags, and
// where its data lies in the file (pos -1 where unknown).
struct TailPacket {
    int stream = 0;
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    int flags = 0;
    int64_t pos = -1;
    int64_t size = 0;
};

// What one read of a file's last packets found, every stream's, and from
// where it read (FFmpeg microseconds; INT64_MIN for the file's start).
struct TailRead {
    int64_t from = 0;
    bool generatedTimes = false;  // read with AVFMT_FLAG_GENPTS
    std::vector<TailPacket> packets;
};

// The packets of a file's last seconds, in the order the file holds them:
// read from two seconds before `end` (FFmpeg microseconds, as the file's
// start time counts), then from twice as far back each time `enough` does
// not hold of what was read, until `longestReach` or the file's start. A
// file whose end is unknown (AV_NOPTS_VALUE) is read whole, from its start
// (or from where the reader stands, when it cannot go back there). What the
// last read found, empty where the reader could not seek. `stop` is checked
// as it reads. `enough` sees every read, the last one too.
//
// An input opened by ff::openInput keeps its widest read: a later pass
// from as far back or less (the probe's track ends, a cut-off recording's
// whole frames, the player's last frames) is answered from it, more
// packets than it asked for, without reading the file again (unless it
// asks FFmpeg to fill in missing presentation times, as for an MPEG
// stream, which the earlier read did not).
std::vector<TailPacket> readFileTail(AVFormatContext* fmt, int64_t end, int64_t longestReach,
                                     const std::function<bool(const std::vector<TailPacket>&)>& enough,
                                     std::stop_token stop = {});

}  // namespace tessaly
