#include "platform/media/CutOffRecording.h"

#include "platform/media/Ebml.h"
#include "platform/media/FFmpeg.h"
#include "platform/system/Cancellation.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <optional>
#include <vector>

namespace tessaly {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// Reads an EBML variable-length number at `at` and moves past it: absent
// when it does not fit. `unknown` is set for the reserved all-ones value
// (a size the writer never filled in).
std::optional<uint64_t> ebmlNumber(const QByteArray& bytes, qsizetype& at, bool keepMarker, bool* unknown = nullptr) {
    const auto byteAt = [&](uint64_t p) { return p < uint64_t(bytes.size()) ? int(uint8_t(bytes[qsizetype(p)])) : -1; };
    const auto number = ebml::read(byteAt, uint64_t(std::max<qsizetype>(at, 0)), keepMarker);
    if (!number) return std::nullopt;
    if (unknown) *unknown = number->allOnes;
    at += number->length;
    return number->value;
}

// How a recording that stopped without finishing its file shows in it.
struct Unfinished {
    // Where the Matroska header says the file ends, when it says so.
    std::optional<int64_t> statedBytes;
    // An MPEG-TS file cut inside a packet: the last PES of each stream may
    // be short, with nothing to tell.
    bool cutTransportPacket = false;
};

// A Matroska file whose segment ends after the file does, or whose writer
// never filled in the segment's size (killed while recording, or writing
// where it could not go back): either way its length was never written.
std::optional<Unfinished> unfinishedMatroska(QFile& file) {
    const QByteArray head = file.read(4096);
    qsizetype at = 0;
    if (ebmlNumber(head, at, true) != 0x1A45DFA3) return std::nullopt;
    const auto headerSize = ebmlNumber(head, at, false);
    if (!headerSize || *headerSize > uint64_t(head.size())) return std::nullopt;
    at += qsizetype(*headerSize);
    if (ebmlNumber(head, at, true) != 0x18538067) return std::nullopt;
    bool unknown = false;
    const auto segmentSize = ebmlNumber(head, at, false, &unknown);
    if (!segmentSize) return std::nullopt;
    if (unknown) return Unfinished{};
    if (*segmentSize > uint64_t(INT64_MAX / 2)) return std::nullopt;
    const int64_t stated = int64_t(at) + int64_t(*segmentSize);
    if (stated <= file.size()) return std::nullopt;
    return Unfinished{.statedBytes = stated};
}

// A fragmented MP4 recording whose last box runs past the end of the file:
// its last fragment was being written when the recording stopped. Only the
// top-level box headers are read.
std::optional<Unfinished> unfinishedFragmentedMp4(QFile& file) {
    const int64_t size = file.size();
    int64_t at = 0;
    bool fragmented = false;
    while (at < size) {
        if (!file.seek(at)) return std::nullopt;
        const QByteArray box = file.read(16);
        if (box.size() < 8) return fragmented ? std::optional(Unfinished{}) : std::nullopt;
        int64_t length = qFromBigEndian<quint32>(box.constData());
        const QByteArray type = box.mid(4, 4);
        if (at == 0 && type != "ftyp" && type != "styp") return std::nullopt;
        if (length == 1) {
            if (box.size() < 16) return fragmented ? std::optional(Unfinished{}) : std::nullopt;
            length = int64_t(qFromBigEndian<quint64>(box.constData() + 8));
        } else if (length == 0) {
            length = size - at;  // the last box, to the end of the file
        }
        if (length < 8) return std::nullopt;
        fragmented = fragmented || type == "moof";
        if (length > size - at) return fragmented ? std::optional(Unfinished{}) : std::nullopt;
        at += length;
    }
    return std::nullopt;
}

// An MPEG-TS file (188-, 192- or 204-byte packets) that ends inside a packet.
std::optional<Unfinished> unfinishedTransportStream(QFile& file) {
    const QByteArray head = file.read(4 * 204 + 4);
    for (const int packet : {188, 192, 204}) {
        const int sync = packet == 192 ? 4 : 0;
        bool synced = head.size() >= sync + 3 * packet + 1;
        for (int k = 0; synced && k < 4; ++k) synced = uint8_t(head[sync + k * packet]) == 0x47;
        if (synced) {
            if (file.size() % packet == 0) return std::nullopt;
            return Unfinished{.cutTransportPacket = true};
        }
    }
    return std::nullopt;
}

std::optional<Unfinished> unfinishedRecording(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return std::nullopt;
    for (auto kind : {unfinishedMatroska, unfinishedFragmentedMp4, unfinishedTransportStream}) {
        if (!file.seek(0)) return std::nullopt;
        if (auto found = kind(file)) return found;
    }
    return std::nullopt;
}

// One packet of a track's tail: presentation time, duration and decode
// time, in stream ticks.
struct TailPacket {
    int64_t pts = 0;
    int64_t duration = 0;
    int64_t dts = AV_NOPTS_VALUE;
};

// Where a track's whole frames read from its tail end (stream ticks), on
// past the gaps the recording itself left and up to the first frame lost at
// the cut. A frame lost at the cut would have come after the last packet
// kept, in decode order: it is shown no earlier than that packet is
// decoded. A missing frame shown before then was never recorded; one
// shown after it may be lost (B-frames whose packets followed the cut), and
// the track ends before it. Without decode times (none known for the
// packets read) every missing frame counts as lost.
int64_t wholeFramesEnd(std::vector<TailPacket>& list, int64_t nominal, std::vector<int64_t>* frameEnds) {
    int64_t lastDecoded = AV_NOPTS_VALUE;
    for (const auto& p : list)
        if (p.dts != AV_NOPTS_VALUE && (lastDecoded == AV_NOPTS_VALUE || p.dts > lastDecoded)) lastDecoded = p.dts;
    std::sort(list.begin(), list.end(), [](const TailPacket& a, const TailPacket& b) { return a.pts < b.pts; });
    int64_t end = list.front().pts;
    for (const auto& p : list) {
        const int64_t length = p.duration > 0 ? p.duration : nominal;
        if (p.pts > end + length / 2 && (lastDecoded == AV_NOPTS_VALUE || end > lastDecoded)) break;
        end = std::max(end, p.pts + length);
        if (frameEnds) frameEnds->push_back(p.pts + length);
    }
    return end;
}

// Where the picture and sound of an unfinished file end: for each track the
// end of its whole frames, read from the file's last seconds (the whole
// file when it states no length); the earliest of these ends, since past it
// some track has nothing left, brought back to the end of the last whole
// picture before it. Packets the demuxer found cut short are not whole, nor
// the last of each stream of a transport stream cut inside a packet.
// FFmpeg's microseconds; AV_NOPTS_VALUE when nothing could be read.
int64_t usableEndOfCutOff(AVFormatContext* fmt, const Unfinished& unfinished, int64_t bytesKept,
                          std::stop_token stop) {
    const int64_t start = fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time : 0;
    const bool knownLength = fmt->duration > 0;
    // The share of the stated length the bytes kept would hold at an even
    // rate, else the length the file states or FFmpeg estimates.
    int64_t guess = start;
    if (knownLength) {
        guess += unfinished.statedBytes && bytesKept > 0
                     ? av_rescale(fmt->duration, bytesKept, *unfinished.statedBytes)
                     : fmt->duration;
    }
    ff::PacketPtr pkt = ff::makePacket();
    for (int64_t back = 2 * AV_TIME_BASE; back <= 64 * AV_TIME_BASE; back *= 2) {
        std::vector<std::vector<TailPacket>> packets(fmt->nb_streams);
        // A file that states no length is read whole, from where its
        // opening left the reader: at its first packets.
        if (knownLength && av_seek_frame(fmt, -1, std::max(start, guess - back), AVSEEK_FLAG_BACKWARD) < 0) break;
        int read = 0;
        while (av_read_frame(fmt, pkt.get()) >= 0) {
            if (++read % 256 == 0) throwIfCancelled(stop);
            const unsigned i = unsigned(pkt->stream_index);
            if (i < packets.size() && pkt->pts != AV_NOPTS_VALUE && !(pkt->flags & AV_PKT_FLAG_CORRUPT))
                packets[i].push_back({pkt->pts, pkt->duration, pkt->dts});
            av_packet_unref(pkt.get());
        }
        int64_t usable = AV_NOPTS_VALUE;
        std::vector<int64_t> frameEnds;  // of the picture, microseconds
        bool all = true;
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            AVStream* st = fmt->streams[i];
            if (!ff::isPictureOrSound(st)) continue;
            auto& list = packets[i];
            if (unfinished.cutTransportPacket && !list.empty()) {
                // The packet read last in the file was being written at the cut.
                list.pop_back();
            }
            if (list.empty()) {
                all = false;
                continue;
            }
            const AVRational rate = av_guess_frame_rate(fmt, st, nullptr);
            const int64_t nominal = rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), st->time_base) : 1;
            std::vector<int64_t> ends;
            const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            const int64_t end = wholeFramesEnd(list, nominal, video ? &ends : nullptr);
            for (int64_t e : ends) frameEnds.push_back(av_rescale_q(e, st->time_base, kMicroseconds));
            const int64_t us = av_rescale_q(end, st->time_base, kMicroseconds);
            usable = usable == AV_NOPTS_VALUE ? us : std::min(usable, us);
        }
        if (all && usable != AV_NOPTS_VALUE) {
            // Where the last whole frame before it ends: no frame is cut short.
            int64_t snapped = AV_NOPTS_VALUE;
            for (int64_t e : frameEnds)
                if (e <= usable && (snapped == AV_NOPTS_VALUE || e > snapped)) snapped = e;
            return snapped != AV_NOPTS_VALUE ? snapped : usable;
        }
        if (!knownLength || guess - back <= start) break;
    }
    return AV_NOPTS_VALUE;
}

}  // namespace

bool isCutOffRecording(const QString& path) { return unfinishedRecording(path).has_value(); }

std::optional<MediaTime> cutOffRecordingEnd(AVFormatContext* fmt, const QString& path, std::stop_token stop) {
    const auto unfinished = unfinishedRecording(path);
    if (!unfinished) return std::nullopt;
    const int64_t end = usableEndOfCutOff(fmt, *unfinished, avio_size(fmt->pb), stop);
    if (end == AV_NOPTS_VALUE) return MediaTime::invalid();
    const int64_t start = fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time : 0;
    return MediaTime::make(end - start, AV_TIME_BASE);
}

MediaTime unfinishedRecordingEnd(const QString& path, std::stop_token stop) {
    if (!isCutOffRecording(path)) return MediaTime::invalid();
    ff::InputPtr input = ff::openInput(QFile::encodeName(path).toStdString(), stop);
    throwIfCancelled(stop);
    if (!input) return MediaTime::invalid();
    return cutOffRecordingEnd(input.get(), path, stop).value_or(MediaTime::invalid());
}

}  // namespace tessaly
