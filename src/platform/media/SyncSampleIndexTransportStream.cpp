#include "platform/media/AnnexB.h"
#include "platform/media/SyncSampleIndex.h"
#include "platform/media/SyncSampleIndexParts.h"
#include "platform/system/Cancellation.h"
#include "platform/system/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace tessaly::SyncSampleIndex {

namespace {

constexpr size_t kPacket = 188;
constexpr size_t kMaxHead = 64 << 10;  // bytes of a PES read before its first picture must show
constexpr int64_t kWrapMargin = int64_t(60) * 90000;

constexpr size_t kProbeBytes = 2 << 20;         // where every stream's first PES must show
constexpr int64_t kProbeSpan = int64_t(3) * 90000;  // and before any stream runs this far past its first PTS
constexpr int64_t kWrap = int64_t(1) << 33;
constexpr int kNullPid = 0x1FFF;

int pidOf(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }
bool startsUnit(const uint8_t* p) { return p[1] & 0x40; }

// The payload of a transport packet, empty when it carries none.
std::pair<const uint8_t*, size_t> payloadOf(const uint8_t* p) {
    const int control = (p[3] >> 4) & 3;
    if (!(control & 1)) return {p, 0};
    const size_t offset = 4 + ((control & 2) ? 1 + size_t(p[4]) : 0);
    if (offset >= kPacket) return {p, 0};
    return {p + offset, kPacket - offset};
}

uint32_t crc32Mpeg(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// The PSI section a packet starts, from its table id to its CRC, when it
// fits in the packet and its CRC holds (FFmpeg drops any other); nullopt
// when it is cut or damaged.
std::optional<std::vector<uint8_t>> sectionOf(const uint8_t* p) {
    auto [payload, size] = payloadOf(p);
    if (size < 1 || size_t(payload[0]) + 4 > size) return std::nullopt;
    const uint8_t* s = payload + 1 + payload[0];
    const size_t room = size - 1 - payload[0];
    const size_t length = 3 + (size_t(s[1] & 0x0F) << 8 | s[2]);
    if (length < 12 || length > room || crc32Mpeg(s, length) != 0) return std::nullopt;
    if (!(s[5] & 1) || s[6] != 0 || s[7] != 0) return std::nullopt;  // not current, or one of several sections
    return std::vector<uint8_t>(s, s + length);
}

struct PesTimes {
    int64_t pts = 0;
    int64_t dts = 0;  // the PTS when the header has none
    size_t headerLength = 0;
};

int64_t timestampAt(const uint8_t* t) {
    return (int64_t(t[0] & 0x0E) << 29) | (int64_t(t[1]) << 22) | (int64_t(t[2] & 0xFE) << 14) |
           (int64_t(t[3]) << 7) | (int64_t(t[4]) >> 1);
}

// The times of a PES header at `p` (`size` bytes of the first packet's
// payload) and the header's length; nullopt when it has no PTS or is cut.
std::optional<PesTimes> pesHeader(const uint8_t* p, size_t size) {
    if (size < 14 || p[0] != 0 || p[1] != 0 || p[2] != 1) return std::nullopt;
    const size_t length = 9 + size_t(p[8]);
    if (!(p[7] & 0x80) || length > size) return std::nullopt;
    PesTimes times{timestampAt(p + 9), timestampAt(p + 9), length};
    if ((p[7] & 0xC0) == 0xC0) {
        if (length < 19) return std::nullopt;
        times.dts = timestampAt(p + 14);
    }
    return times;
}

// A stream of the program, as the PMT lists it.
struct Elementary {
    int pid = 0;
    uint8_t type = 0;
    std::optional<PesTimes> first;
};

bool isVideoType(uint8_t type) { return type == 0x1B || type == 0x24; }

// Whether an audio payload starts on a frame (ADTS, MPEG audio or AC-3
// sync), so that its first frame takes the PES's time.
bool startsOnAudioFrame(uint8_t type, const uint8_t* data, size_t size) {
    if (size < 2) return false;
    if (type == 0x81) return data[0] == 0x0B && data[1] == 0x77;
    if (type == 0x0F) return data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
    return data[0] == 0xFF && (data[1] & 0xE0) == 0xE0;  // 0x03, 0x04
}

// The one program's PMT PID from the PAT; nullopt for none or several.
std::optional<int> pmtPid(const std::vector<uint8_t>& pat) {
    if (pat[0] != 0x00) return std::nullopt;
    std::optional<int> pid;
    for (size_t at = 8; at + 4 <= pat.size() - 4; at += 4) {
        const int program = pat[at] << 8 | pat[at + 1];
        if (program == 0) continue;  // the network table
        if (pid) return std::nullopt;
        pid = (pat[at + 2] & 0x1F) << 8 | pat[at + 3];
    }
    return pid;
}

// The streams a PMT lists; nullopt when one is of a kind FFmpeg might treat
// otherwise than as plain audio or video, or the list is odd.
std::optional<std::vector<Elementary>> streamsOf(const std::vector<uint8_t>& pmt, int ownPid) {
    if (pmt[0] != 0x02) return std::nullopt;
    size_t at = 12 + (size_t(pmt[10] & 0x0F) << 8 | pmt[11]);
    std::vector<Elementary> streams;
    while (at + 5 <= pmt.size() - 4) {
        Elementary e;
        e.type = pmt[at];
        e.pid = (pmt[at + 1] & 0x1F) << 8 | pmt[at + 2];
        at += 5 + (size_t(pmt[at + 3] & 0x0F) << 8 | pmt[at + 4]);
        static constexpr uint8_t kKnown[] = {0x1B, 0x24, 0x0F, 0x03, 0x04, 0x81};
        if (std::find(std::begin(kKnown), std::end(kKnown), e.type) == std::end(kKnown) || e.pid < 0x20 ||
            e.pid == kNullPid || e.pid == ownPid)
            return std::nullopt;
        for (const Elementary& other : streams)
            if (other.pid == e.pid) return std::nullopt;
        streams.push_back(e);
    }
    if (at != pmt.size() - 4 || streams.empty() || !isVideoType(streams.front().type)) {
        // FFmpeg's first video stream must be the PMT's first stream here,
        // so that no other kind of video comes before it.
        return std::nullopt;
    }
    return streams;
}

// The one version of the table on `pid` in the probed bytes; nullopt when
// a copy is damaged or differs.
std::optional<std::vector<uint8_t>> tableOn(const std::vector<uint8_t>& bytes, int pid) {
    std::optional<std::vector<uint8_t>> table;
    for (size_t at = 0; at + kPacket <= bytes.size(); at += kPacket) {
        const uint8_t* p = bytes.data() + at;
        if (pidOf(p) != pid || !startsUnit(p)) continue;
        auto section = sectionOf(p);
        if (!section || (table && *table != *section)) return std::nullopt;
        table = std::move(section);
    }
    return table;
}

// Every stream's first PES times, from the start of the file, as FFmpeg's
// probe reads them; false when a stream starts too late for it, a PES
// looks unusual, or a PID outside the program carries PES (FFmpeg would
// add a stream for it).
bool readFirstTimes(const std::vector<uint8_t>& bytes, int pmt, std::vector<Elementary>& streams) {
    size_t waiting = streams.size();
    for (size_t at = 0; at + kPacket <= bytes.size() && waiting > 0; at += kPacket) {
        const uint8_t* p = bytes.data() + at;
        if (p[0] != 0x47 || (p[1] & 0x80)) return false;
        if (!startsUnit(p)) continue;
        const int pid = pidOf(p);
        auto [payload, size] = payloadOf(p);
        auto stream = std::find_if(streams.begin(), streams.end(), [&](const Elementary& e) { return e.pid == pid; });
        if (stream == streams.end()) {
            const bool known = pid == 0 || pid == pmt || pid == 0x11 || pid == 0x12 || pid == kNullPid;
            if (!known && size >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1) return false;
            continue;
        }
        auto times = pesHeader(payload, size);
        if (!times) return false;
        if (stream->first) {
            if (times->dts - stream->first->dts > kProbeSpan) return false;
            continue;
        }
        if (!isVideoType(stream->type) &&
            !startsOnAudioFrame(stream->type, payload + times->headerLength, size - times->headerLength))
            return false;
        stream->first = times;
        --waiting;
    }
    return waiting == 0;
}

}  // namespace

bool looksLikeTransportStream(int fd) {
    uint8_t a = 0, b = 0;
    return ::pread(fd, &a, 1, 0) == 1 && ::pread(fd, &b, 1, off_t(kPacket)) == 1 && a == 0x47 && b == 0x47;
}

std::optional<TransportStreamVideo> transportStreamVideo(int fd) {
    if (!looksLikeTransportStream(fd)) return std::nullopt;
    std::vector<uint8_t> bytes(kProbeBytes);
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    if (n <= 0) return std::nullopt;
    bytes.resize(size_t(n) / kPacket * kPacket);
    auto pat = tableOn(bytes, 0);
    auto pmt = pat ? pmtPid(*pat) : std::nullopt;
    auto table = pmt ? tableOn(bytes, *pmt) : std::nullopt;
    auto streams = table ? streamsOf(*table, *pmt) : std::nullopt;
    if (!streams || !readFirstTimes(bytes, *pmt, *streams)) return std::nullopt;

    // FFmpeg counts a PTS as wrapped when it lies over 60 s before the first
    // timestamp it read, or (all of them) when that one lies within 60 s of
    // the wrap. Where no stream's first timestamps come near either, its
    // start time is the least first PTS, rounded to microseconds.
    int64_t latest = 0, start = kWrap;
    for (const Elementary& e : *streams) {
        latest = std::max({latest, e.first->pts, e.first->dts});
        start = std::min(start, e.first->pts);
    }
    if (latest >= kWrap - kWrapMargin || start < latest - kWrapMargin) return std::nullopt;
    TransportStreamVideo video;
    video.pid = streams->front().pid;
    video.hevc = streams->front().type == 0x24;
    video.startSeconds = double((start * 1'000'000 + 45'000) / 90'000) / 1e6;
    video.lowestPts = latest - kWrapMargin;
    return video;
}

namespace {

// The video PES being read: its time and the head of its payload, until the
// NAL unit headers before the first picture have been seen.
struct Pes {
    bool open = false;
    bool judged = false;
    int64_t pts = 0;
    std::vector<uint8_t> head;
};

// Reads the transport packets of one PID straight from the file: each PES
// starts an access unit whose NAL unit headers say whether it is a keyframe,
// as FFmpeg's parser would. Anything unusual (lost sync, a transport error,
// a continuity gap, a PES without a time or a picture, a time that wraps)
// leaves the file to the demuxer.
class Reader {
public:
    explicit Reader(const TransportStreamVideo& video) : video_(video) {}

    // False when the file is left to the demuxer.
    bool packet(const uint8_t* p) {
        if (p[0] != 0x47 || (p[1] & 0x80)) return false;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        if (pid != video_.pid) return true;
        const int control = (p[3] >> 4) & 3;
        const int counter = p[3] & 0x0F;
        size_t offset = 4;
        if (control & 2) {
            if (p[4] > 183) return false;
            if (p[4] > 0 && (p[5] & 0x80)) return false;  // a discontinuity
            offset += 1 + size_t(p[4]);
        }
        if (!(control & 1)) return true;
        if (lastCounter_ >= 0 && counter != ((lastCounter_ + 1) & 0x0F)) return false;
        lastCounter_ = counter;
        const uint8_t* payload = p + offset;
        const size_t size = kPacket - offset;
        if (p[1] & 0x40) {
            if (!finish()) return false;
            auto header = pesHeader(payload, size);
            if (!header) return false;
            pes_ = Pes{true, false, header->pts, {}};
            return add(payload + header->headerLength, size - header->headerLength);
        }
        return !pes_.open || add(payload, size);
    }

    bool finish() {
        if (pes_.open && !pes_.judged) return false;
        pes_.open = false;
        return true;
    }

    std::vector<double> times() {
        std::stable_sort(times_.begin(), times_.end());
        return std::move(times_);
    }

private:
    bool add(const uint8_t* data, size_t size) {
        if (pes_.judged) return true;
        pes_.head.insert(pes_.head.end(), data, data + size);
        auto key = AnnexB::keyFrame(pes_.head.data(), pes_.head.size(), video_.hevc);
        if (!key) return pes_.head.size() < kMaxHead;
        pes_.judged = true;
        if (!video_.lowestPts) video_.lowestPts = pes_.pts - kWrapMargin;
        if (pes_.pts < *video_.lowestPts) return false;
        if (*key) {
            const double t = double(pes_.pts) / 90000.0 - video_.startSeconds;
            if (std::isfinite(t)) times_.push_back(t);
        }
        return true;
    }

    TransportStreamVideo video_;
    Pes pes_;
    int lastCounter_ = -1;
    std::vector<double> times_;
};

}  // namespace

std::optional<std::vector<double>> transportStreamKeyframes(int fd, const TransportStreamVideo& video,
                                                            std::stop_token stop) {
    Reader reader(video);
    std::vector<uint8_t> chunk(kPacket * 5577);  // about 1 MiB
    bool fine = true;
    size_t filled = 0;
    off_t offset = 0;
    while (fine) {
        throwIfCancelled(stop);
        const ssize_t n = ::pread(fd, chunk.data() + filled, chunk.size() - filled, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fine = n == 0 && filled == 0;  // a file cut inside a packet goes to the demuxer
            break;
        }
        offset += n;
        filled += size_t(n);
        const size_t whole = filled - filled % kPacket;
        for (size_t at = 0; at < whole && fine; at += kPacket) fine = reader.packet(chunk.data() + at);
        std::memmove(chunk.data(), chunk.data() + whole, filled - whole);
        filled -= whole;
    }
    if (!fine || !reader.finish()) return std::nullopt;
    return reader.times();
}

std::optional<std::vector<double>> fromTransportStream(const QString& path, std::stop_token stop) {
    const int fd = openRegularFile(path);
    if (fd < 0) return std::nullopt;
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { ::close(*f); });
    auto video = transportStreamVideo(fd);
    if (!video) return std::nullopt;
    return transportStreamKeyframes(fd, *video, stop);
}

}  // namespace tessaly::SyncSampleIndex
