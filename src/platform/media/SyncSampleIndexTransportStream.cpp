#include "platform/media/AnnexB.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/SyncSampleIndex.h"
#include "platform/system/Cancellation.h"
#include "platform/system/RegularFile.h"

#include <QFile>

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

// What FFmpeg's probe tells about the first video stream of an MPEG-TS file.
struct VideoStream {
    int pid = -1;
    bool hevc = false;
    double startSeconds = 0;  // the file's start time
};

// Whether the file starts with two transport packets; spares other files
// a probe of their own.
bool looksLikeTransportStream(int fd) {
    uint8_t a = 0, b = 0;
    return ::pread(fd, &a, 1, 0) == 1 && ::pread(fd, &b, 1, off_t(kPacket)) == 1 && a == 0x47 && b == 0x47;
}

std::optional<VideoStream> probeVideo(const QString& path, std::stop_token stop) {
    ff::InputPtr input = ff::openInput(QFile::encodeName(path).toStdString(), stop);
    throwIfCancelled(stop);
    if (!input || std::strcmp(input->iformat->name, "mpegts") != 0) return std::nullopt;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* st = input->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        const AVCodecID codec = st->codecpar->codec_id;
        if ((codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) || st->time_base.num != 1 ||
            st->time_base.den != 90000)
            return std::nullopt;
        VideoStream v;
        v.pid = st->id;
        v.hevc = codec == AV_CODEC_ID_HEVC;
        v.startSeconds = input->start_time != AV_NOPTS_VALUE ? double(input->start_time) / AV_TIME_BASE : 0.0;
        return v;
    }
    return std::nullopt;
}

// The video PES being read: its time and the head of its payload, until the
// NAL unit headers before the first picture have been seen.
struct Pes {
    bool open = false;
    bool judged = false;
    int64_t pts = 0;
    std::vector<uint8_t> head;
};

// The PTS of a PES header at `p` (`size` bytes of the first packet's
// payload) and the header's length; nullopt when it has none or is cut.
std::optional<std::pair<int64_t, size_t>> pesHeader(const uint8_t* p, size_t size) {
    if (size < 14 || p[0] != 0 || p[1] != 0 || p[2] != 1) return std::nullopt;
    const size_t length = 9 + size_t(p[8]);
    if (!(p[7] & 0x80) || length > size) return std::nullopt;
    const uint8_t* t = p + 9;
    int64_t pts = (int64_t(t[0] & 0x0E) << 29) | (int64_t(t[1]) << 22) | (int64_t(t[2] & 0xFE) << 14) |
                  (int64_t(t[3]) << 7) | (int64_t(t[4]) >> 1);
    return std::pair{pts, length};
}

// Reads the transport packets of one PID straight from the file: each PES
// starts an access unit whose NAL unit headers say whether it is a keyframe,
// as FFmpeg's parser would. Anything unusual (lost sync, a transport error,
// a continuity gap, a PES without a time or a picture, a time that wraps)
// leaves the file to the demuxer.
class Reader {
public:
    Reader(const VideoStream& video) : video_(video) {}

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
            pes_ = Pes{true, false, header->first, {}};
            return add(payload + header->second, size - header->second);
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
        if (!firstPts_) firstPts_ = pes_.pts;
        if (pes_.pts < *firstPts_ - kWrapMargin) return false;
        if (*key) {
            const double t = double(pes_.pts) / 90000.0 - video_.startSeconds;
            if (std::isfinite(t)) times_.push_back(t);
        }
        return true;
    }

    VideoStream video_;
    Pes pes_;
    int lastCounter_ = -1;
    std::optional<int64_t> firstPts_;
    std::vector<double> times_;
};

}  // namespace

std::optional<std::vector<double>> fromTransportStream(const QString& path, std::stop_token stop) {
    const int fd = openRegularFile(path);
    if (fd < 0) return std::nullopt;
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { ::close(*f); });
    auto video = looksLikeTransportStream(fd) ? probeVideo(path, stop) : std::nullopt;
    if (!video) return std::nullopt;
    Reader reader(*video);
    std::vector<uint8_t> chunk(kPacket * 5577);  // about 1 MiB
    bool fine = true;
    size_t filled = 0;
    while (fine) {
        throwIfCancelled(stop);
        const ssize_t n = ::read(fd, chunk.data() + filled, chunk.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fine = n == 0 && filled == 0;  // a file cut inside a packet goes to the demuxer
            break;
        }
        filled += size_t(n);
        const size_t whole = filled - filled % kPacket;
        for (size_t at = 0; at < whole && fine; at += kPacket) fine = reader.packet(chunk.data() + at);
        std::memmove(chunk.data(), chunk.data() + whole, filled - whole);
        filled -= whole;
    }
    if (!fine || !reader.finish()) return std::nullopt;
    return reader.times();
}

}  // namespace tessaly::SyncSampleIndex
