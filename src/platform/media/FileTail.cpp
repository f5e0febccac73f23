/*
 * Collects records of a file's last packets by seeking back from its end and reading until no
 * packet comes, doubling the distance until the caller has enough. Each round replaces the packets
 * of the round before. When the input has an InputFile, a read that followed a successful seek is
 * kept there and can answer later calls.
 */
#include "platform/media/FileTail.h"

#include "platform/media/FFmpeg.h"
#include "platform/media/InputFile.h"
#include "platform/system/Cancellation.h"

#include <algorithm>
#include <limits>

namespace tessaly {

namespace {

// The smallest value, so a kept read from the start compares as reaching back far enough for every
// request.
constexpr int64_t kFromTheStart = std::numeric_limits<int64_t>::min();

// Seeks to the packets from `from` on. A transport stream's seek to its very
// first time may land past its first keyframe: a time before the file lands
// on its start.
bool seekBefore(AVFormatContext* fmt, int64_t from, int64_t start) {
    if (from <= start && av_seek_frame(fmt, -1, start - AV_TIME_BASE, AVSEEK_FLAG_BACKWARD) >= 0) return true;
    return av_seek_frame(fmt, -1, from, AVSEEK_FLAG_BACKWARD) >= 0;
}

std::vector<TailPacket> readFrom(AVFormatContext* fmt, const std::stop_token& stop) {
    ff::PacketPtr pkt = ff::makePacket();
    std::vector<TailPacket> tail;
    int read = 0;
    while (ff::readFrame(fmt, pkt.get()) >= 0) {
        if (++read % 256 == 0) throwIfCancelled(stop);
        tail.push_back({pkt->stream_index, pkt->pts, pkt->dts, pkt->duration, pkt->flags, pkt->pos, pkt->size});
        av_packet_unref(pkt.get());
    }
    return tail;
}

}  // namespace

std::vector<TailPacket> readFileTail(AVFormatContext* fmt, int64_t end, int64_t longestReach,
                                     const std::function<bool(const std::vector<TailPacket>&)>& enough,
                                     std::stop_token stop) {
    const int64_t start = fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time : 0;
    const bool knownEnd = end != AV_NOPTS_VALUE;
    InputFile* file = ff::inputFile(fmt);
    const bool generatedTimes = fmt->flags & AVFMT_FLAG_GENPTS;
    std::vector<TailPacket> tail;
    for (int64_t reach = 2 * AV_TIME_BASE; reach <= longestReach; reach *= 2) {
        // With the end at 10 s and the start at 0, rounds begin at 8, 6 and 2 s; a reach of 16 s,
        // if allowed, becomes a read from the start.
        const int64_t from = knownEnd && end - reach > start ? end - reach : kFromTheStart;
        if (file && file->tailRead && file->tailRead->from <= from && file->tailRead->generatedTimes == generatedTimes) {
            tail = file->tailRead->packets;
        } else {
            const bool sought = seekBefore(fmt, from == kFromTheStart ? start : from, start);
            if (!sought && knownEnd) return {};
            tail = readFrom(fmt, stop);
            // After a failed seek the packets may begin anywhere, so they are not kept as reaching
            // back to `from`.
            if (file && sought) file->tailRead = TailRead{from, generatedTimes, tail};
        }
        if (enough(tail) || from == kFromTheStart) break;
    }
    return tail;
}

}  // namespace tessaly
