#include "platform/media/SyncSampleIndex.h"

#include "platform/media/AnnexB.h"
#include "platform/media/AviIndex.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/PresentationStamps.h"
#include "platform/media/SyncSampleIndexParts.h"
#include "platform/system/Cancellation.h"
#include "platform/system/RegularFile.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace tessaly::SyncSampleIndex {

namespace {

// Reads the first video stream's packets. With `inspectNalUnits` (H.264 or
// HEVC in MPEG-TS) FFmpeg's frame parser is switched off and each access
// unit is judged here, which reads the headers only; nullopt when a packet
// does not look like one whole access unit with its own timestamp.
std::optional<std::vector<double>> readKeyPackets(const QString& filePath, std::stop_token stop, bool allowNalInspection) {
    std::vector<double> times;
    ff::InputPtr input = ff::openInput(QFile::encodeName(filePath).toStdString(), stop);
    throwIfCancelled(stop);
    if (!input) return times;
    AVFormatContext* fmt = input.get();
    int video = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        bool isVideo = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                       !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
        if (video < 0 && isVideo) video = int(i);
    }
    if (video < 0) return times;
    const AVCodecID codec = fmt->streams[video]->codecpar->codec_id;
    const bool inspect = allowNalInspection && std::strcmp(fmt->iformat->name, "mpegts") == 0 &&
                         (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC);
    if (inspect) {
        // Start again from the first byte, without the parser, so that every
        // packet is one PES payload as written.
        if (av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BYTE) < 0) return std::nullopt;
        fmt->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    } else {
        ff::readMissingPresentationTimes(fmt);
    }
    // Only the other streams are discarded: keeping just key packets of the
    // video stream makes FFmpeg misplace B-frame composition offsets.
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        fmt->streams[i]->discard = int(i) == video ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const double base = av_q2d(fmt->streams[video]->time_base);
    const double offset = fmt->start_time != AV_NOPTS_VALUE ? double(fmt->start_time) / AV_TIME_BASE : 0.0;
    // AVI video with B-frames has decode times only; a keyframe's is its own
    // (see fromAviIndex).
    const bool decodeTimesOnly = lacksPresentationTimes(fmt, fmt->streams[video]);
    ff::PacketPtr packet = ff::makePacket();
    int sinceCheck = 0;
    while (ff::readFrame(fmt, packet.get()) >= 0) {
        if (++sinceCheck == 256) {
            sinceCheck = 0;
            throwIfCancelled(stop);
        }
        if (packet->stream_index != video) {
            av_packet_unref(packet.get());
            continue;
        }
        bool key = packet->flags & AV_PKT_FLAG_KEY;
        // A keyframe an edit list hides starts the copy of the first shown frame.
        const bool hidden = packet->flags & AV_PKT_FLAG_DISCARD;
        if (inspect) {
            auto judged = AnnexB::keyFrame(packet->data, size_t(packet->size), codec == AV_CODEC_ID_HEVC);
            if (!judged || packet->pts == AV_NOPTS_VALUE) return std::nullopt;
            key = *judged;
        }
        const int64_t pts = packet->pts == AV_NOPTS_VALUE && decodeTimesOnly ? packet->dts : packet->pts;
        if (key && pts != AV_NOPTS_VALUE) {
            double t = double(pts) * base - offset;
            if (hidden) t = t < 0 ? 0.0 : NAN;
            if (std::isfinite(t)) times.push_back(t);
        }
        av_packet_unref(packet.get());
    }
    throwIfCancelled(stop);
    return sortedUnique(std::move(times));
}

}  // namespace

std::vector<double> fromPackets(const QString& filePath, std::stop_token stop) {
    if (auto inspected = readKeyPackets(filePath, stop, true)) return *inspected;
    return readKeyPackets(filePath, stop, false).value_or(std::vector<double>{});
}

namespace {

// What FFmpeg's probe tells about the first video stream of an MPEG-TS file,
// for the files whose own tables leave it uncertain.
std::optional<TransportStreamVideo> probeTransportStream(const QString& path, std::stop_token stop) {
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
        TransportStreamVideo v;
        v.pid = st->id;
        v.hevc = codec == AV_CODEC_ID_HEVC;
        v.startSeconds = input->start_time != AV_NOPTS_VALUE ? double(input->start_time) / AV_TIME_BASE : 0.0;
        return v;
    }
    return std::nullopt;
}

// The transport packets answer when FFmpeg's probe names the video stream
// that the file's own tables left uncertain.
std::optional<std::vector<double>> fromProbedTransportStream(const QString& path, std::stop_token stop) {
    const int fd = openRegularFile(path);
    if (fd < 0) return std::nullopt;
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { ::close(*f); });
    if (!looksLikeTransportStream(fd) || transportStreamVideo(fd)) return std::nullopt;
    auto video = probeTransportStream(path, stop);
    if (!video) return std::nullopt;
    return transportStreamKeyframes(fd, *video, stop);
}

}  // namespace

std::optional<std::vector<double>> fromAviIndex(const QString& path, std::stop_token stop) {
    if (!hasAviIndex(path)) return std::nullopt;
    ff::InputPtr input = ff::openInput(QFile::encodeName(path).toStdString(), stop);
    throwIfCancelled(stop);
    if (!input || std::strcmp(input->iformat->name, "avi") != 0) return std::nullopt;
    const AVFormatContext* fmt = input.get();
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        const int count = avformat_index_get_entries_count(st);
        if (count == 0) return std::nullopt;
        const double base = av_q2d(st->time_base);
        const double offset = fmt->start_time != AV_NOPTS_VALUE ? double(fmt->start_time) / AV_TIME_BASE : 0.0;
        std::vector<double> times;
        for (int k = 0; k < count; ++k) {
            const AVIndexEntry* entry = avformat_index_get_entry(st, k);
            if (entry->flags & AVINDEX_KEYFRAME) times.push_back(double(entry->timestamp) * base - offset);
        }
        return sortedUnique(std::move(times));
    }
    return std::vector<double>{};
}

std::vector<double> load(const QString& filePath, std::stop_token stop) {
    if (auto fast = fromOwnReaders(filePath, stop)) return *fast;
    throwIfCancelled(stop);
    if (auto probed = fromProbedTransportStream(filePath, stop)) return *probed;
    if (auto indexed = fromAviIndex(filePath, stop)) return *indexed;
    return fromPackets(filePath, stop);
}

QFuture<std::vector<double>> loadAsync(const QString& filePath, std::stop_token stop) {
    return QtConcurrent::run([filePath, stop] {
        try {
            return load(filePath, stop);
        } catch (const CancelledError&) {
            return std::vector<double>{};
        }
    });
}

}  // namespace tessaly::SyncSampleIndex
