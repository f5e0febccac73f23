/*
 * Converts between media time, stream ticks and program time counted from the container's start,
 * and copies packets.
 */
#include "platform/media/passthrough/Tracks.h"

#include <filesystem>

namespace tessaly::passthrough {

int64_t ticks(const MediaTime& t, AVRational tb) {
    // PASS_MINMAX hands INT64_MIN and INT64_MAX through unscaled, so those two extremes stay
    // recognisable.
    return av_rescale_q_rnd(t.value, AVRational{1, t.timescale}, tb,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

MediaTime timeOf(int64_t ts, AVRational tb) {
    // Only a 1/n time base fits a timescale exactly; 1001/30000 goes through a double, and one
    // tick becomes about 3003/90000.
    if (tb.num == 1) return MediaTime::make(ts, tb.den);
    return MediaTime::fromSeconds(ts * av_q2d(tb), 90000);
}

int64_t startOffset(const AVFormatContext* fmt, const AVStream* st) {
    if (fmt->start_time == AV_NOPTS_VALUE) return 0;
    return av_rescale_q(fmt->start_time, kMicroseconds, st->time_base);
}

MediaTime programTimeOf(int64_t ts, const AVFormatContext* fmt, const AVStream* st) {
    const int64_t start = fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time;
    return MediaTime::make(av_rescale_q(ts, st->time_base, kMicroseconds) - start, AV_TIME_BASE);
}

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

ff::PacketPtr copyOf(const AVPacket* pkt) {
    ff::PacketPtr copy = ff::makePacket();
    // Takes a new reference, so pkt stays the caller's to release.
    if (!copy || av_packet_ref(copy.get(), pkt) < 0) throw Failure("Out of memory.");
    return copy;
}

}  // namespace tessaly::passthrough
