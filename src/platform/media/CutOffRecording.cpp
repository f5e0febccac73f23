#include "platform/media/CutOffRecording.h"

#include "platform/media/Ebml.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FileTail.h"
#include "platform/media/InputFile.h"
#include "platform/media/PresentationStamps.h"
#include "platform/system/Cancellation.h"
#include "platform/system/RegularFile.h"

#include <QByteArray>
#include <QtEndian>
#include <algorithm>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace tessaly {

namespace {

// How a recording that stopped without finishing its file shows in it.
struct Unfinished {
    // Where the Matroska header says the file ends, when it says so.
    std::optional<int64_t> statedBytes;
    // An MPEG-TS file cut inside a packet: the last PES of each stream may
    // be short, with nothing to tell.
    bool cutTransportPacket = false;
    // An AVI file: the chunk the file ends in is cut short, and FFmpeg's
    // parser (MP3 sound) hands it over without its flag.
    bool cutChunk = false;
};

// Whether an element may stand at a segment's top level, where a cluster
// whose size was never written ends.
bool isSegmentChild(uint32_t id) {
    switch (id) {
    case ebml::kSeekHead:
    case ebml::kInfo:
    case ebml::kTracks:
    case ebml::kCluster:
    case ebml::kCues:
    case ebml::kAttachments:
    case ebml::kChapters:
    case ebml::kTags: return true;
    default: return false;
    }
}

// Whether a segment whose size was never written ends with its file on a
// whole element: from `pos`, its elements follow one another up to the
// file's last byte, those of a cluster whose size was never written
// either (it ends where the next top-level element begins). A recording
// stopped while it was written ends inside an element.
bool endsOnWholeElement(ebml::Reader& reader, uint64_t pos, uint64_t fileSize) {
    bool inOpenCluster = false;
    while (pos < fileSize) {
        const auto e = reader.element(pos);
        if (!e) return false;
        if (isSegmentChild(e->id)) inOpenCluster = false;
        if (e->size != ebml::kUnknownSize) {
            pos = e->end();
        } else if (e->id == ebml::kCluster && !inOpenCluster) {
            inOpenCluster = true;
            pos = e->dataStart;
        } else {
            return false;
        }
    }
    return true;
}

// The bytes of the file the check reads, through whoever has it open.
struct CheckedFile {
    ebml::File::ReadAt readAt;
    int64_t size = 0;

    QByteArray read(int64_t offset, int64_t count) const {
        QByteArray bytes(qsizetype(std::max<int64_t>(0, std::min(count, size - offset))), 0);
        const int64_t n = bytes.isEmpty() ? 0 : readAt(uint64_t(offset), reinterpret_cast<uint8_t*>(bytes.data()), size_t(bytes.size()));
        bytes.truncate(qsizetype(std::max<int64_t>(n, 0)));
        return bytes;
    }
};

// A Matroska file whose segment ends after the file does, or whose
// segment's size was never written and that ends inside an element (killed
// while recording). A writer that cannot go back (to a pipe, or live)
// never writes the segment's size, nor perhaps its clusters': such a file
// that ends on a whole element is finished.
std::optional<Unfinished> unfinishedMatroska(const CheckedFile& checked, const std::stop_token& stop) {
    ebml::File file(checked.readAt, uint64_t(checked.size), stop);
    ebml::Reader reader(file);
    const auto header = reader.element(0);
    if (!header || header->id != ebml::kEbmlHeader || header->size == ebml::kUnknownSize) return std::nullopt;
    uint64_t at = header->end();
    if (reader.vint(at, true) != ebml::kSegment) return std::nullopt;
    const auto segmentSize = reader.vint(at, false);
    if (!segmentSize) return std::nullopt;
    if (*segmentSize == ebml::kUnknownSize) {
        if (endsOnWholeElement(reader, at, file.size())) return std::nullopt;
        return Unfinished{};
    }
    if (*segmentSize > uint64_t(INT64_MAX / 2)) return std::nullopt;
    const int64_t stated = int64_t(at) + int64_t(*segmentSize);
    if (stated <= int64_t(file.size())) return std::nullopt;
    return Unfinished{.statedBytes = stated};
}

// A fragmented MP4 recording whose last box runs past the end of the file:
// its last fragment was being written when the recording stopped. Only the
// top-level box headers are read.
std::optional<Unfinished> unfinishedFragmentedMp4(const CheckedFile& file, const std::stop_token& stop) {
    const int64_t size = file.size;
    int64_t at = 0;
    bool fragmented = false;
    while (at < size) {
        throwIfCancelled(stop);
        const QByteArray box = file.read(at, 16);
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
std::optional<Unfinished> unfinishedTransportStream(const CheckedFile& file, const std::stop_token&) {
    const QByteArray head = file.read(0, 4 * 204 + 4);
    for (const int packet : {188, 192, 204}) {
        const int sync = packet == 192 ? 4 : 0;
        bool synced = head.size() >= sync + 3 * packet + 1;
        for (int k = 0; synced && k < 4; ++k) synced = uint8_t(head[sync + k * packet]) == 0x47;
        if (synced) {
            if (file.size % packet == 0) return std::nullopt;
            return Unfinished{.cutTransportPacket = true};
        }
    }
    return std::nullopt;
}

// An AVI recording whose RIFF chunk runs past the end of the file: its
// writer fills in the chunk's size, and appends the index, only when it
// finishes (until then the size is 0xFFFFFFFF), so a file cut off before
// that holds no index, or part of one.
std::optional<Unfinished> unfinishedAvi(const CheckedFile& file, const std::stop_token&) {
    const QByteArray head = file.read(0, 12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "AVI ") return std::nullopt;
    const int64_t stated = 8 + int64_t(qFromLittleEndian<quint32>(head.constData() + 4));
    if (stated <= file.size) return std::nullopt;
    return Unfinished{.cutChunk = true};
}

std::optional<Unfinished> unfinishedRecording(const CheckedFile& file, const std::stop_token& stop = {}) {
    if (!file.readAt || file.size <= 0) return std::nullopt;
    for (auto kind : {unfinishedMatroska, unfinishedFragmentedMp4, unfinishedTransportStream, unfinishedAvi}) {
        throwIfCancelled(stop);
        if (auto found = kind(file, stop)) return found;
    }
    return std::nullopt;
}

// Where a track's whole frames read from its tail end (stream ticks), on
// past the gaps the recording itself left and up to the first frame lost at
// the cut. A frame lost at the cut would have come after the last packet
// kept, in decode order: it is shown no earlier than that packet is
// decoded. A missing frame shown before then was never recorded; one
// shown after it may be lost (B-frames whose packets followed the cut), and
// the track ends before it. Without decode times (none known for the
// packets read) every missing frame counts as lost.
int64_t wholeFramesEnd(std::vector<TailPacket>& list, int64_t nominal) {
    int64_t lastDecoded = AV_NOPTS_VALUE;
    for (const auto& p : list)
        if (p.dts != AV_NOPTS_VALUE && (lastDecoded == AV_NOPTS_VALUE || p.dts > lastDecoded)) lastDecoded = p.dts;
    std::sort(list.begin(), list.end(), [](const TailPacket& a, const TailPacket& b) { return a.pts < b.pts; });
    int64_t end = list.front().pts;
    for (const auto& p : list) {
        const int64_t length = p.duration > 0 ? p.duration : nominal;
        if (p.pts > end + length / 2 && (lastDecoded == AV_NOPTS_VALUE || end > lastDecoded)) break;
        end = std::max(end, p.pts + length);
    }
    return end;
}

// Where each picture and sound track of an unfinished file ends (stream
// ticks, by stream; AV_NOPTS_VALUE for the other streams): the end of its
// own whole frames among the packets read. A track that ends before the
// others keeps all it holds, as a shorter track of a finished file does.
// Packets the demuxer found cut short are not whole; in a transport stream
// cut inside a packet, the last of each stream; in an AVI file, the one
// whose chunk the file ends in. Empty when some track has
// nothing whole among them.
std::vector<int64_t> wholeTrackEnds(AVFormatContext* fmt, const Unfinished& unfinished,
                                    const std::vector<TailPacket>& tail) {
    std::vector<std::vector<TailPacket>> packets(fmt->nb_streams);
    const int64_t fileSize = avio_size(fmt->pb);
    for (TailPacket p : tail) {
        if (unsigned(p.stream) >= packets.size()) continue;
        // AVI's reordered video has decode times only: its frames show at
        // those same ticks, in another order.
        if (p.pts == AV_NOPTS_VALUE && lacksPresentationTimes(fmt, fmt->streams[p.stream])) p.pts = p.dts;
        // A transport stream's demuxer flags each frame of a packet cut
        // short, all whole but the last, which goes below.
        // A chunk whose data runs to the file's end was being written at the
        // cut (or just ended there: one frame lost at most, never a broken
        // one kept).
        const bool whole = (!(p.flags & AV_PKT_FLAG_CORRUPT) || unfinished.cutTransportPacket) &&
                           !(unfinished.cutChunk && p.pos >= 0 && fileSize > 0 && p.pos + p.size >= fileSize);
        if (p.pts != AV_NOPTS_VALUE && whole) packets[p.stream].push_back(p);
    }
    std::vector<int64_t> ends(fmt->nb_streams, AV_NOPTS_VALUE);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        if (!ff::isPictureOrSound(st)) continue;
        auto& list = packets[i];
        // The packet read last in the file was being written at the cut.
        if (unfinished.cutTransportPacket && !list.empty()) list.pop_back();
        if (list.empty()) return {};
        const AVRational rate = av_guess_frame_rate(fmt, st, nullptr);
        const int64_t nominal = rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), st->time_base) : 1;
        ends[i] = wholeFramesEnd(list, nominal);
    }
    return ends;
}

// The same, read from the file's last seconds (all of a file that states
// no length): from where the bytes kept would end at an even rate, else
// from the length the file states or FFmpeg estimates.
std::vector<int64_t> readWholeTrackEnds(AVFormatContext* fmt, const Unfinished& unfinished, std::stop_token stop) {
    const int64_t start = fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time : 0;
    int64_t guess = AV_NOPTS_VALUE;
    if (fmt->duration > 0) {
        const int64_t bytesKept = avio_size(fmt->pb);
        guess = start + (unfinished.statedBytes && bytesKept > 0
                             ? av_rescale(fmt->duration, bytesKept, *unfinished.statedBytes)
                             : fmt->duration);
    }
    std::vector<int64_t> ends;
    readFileTail(fmt, guess, 64 * AV_TIME_BASE, [&](const std::vector<TailPacket>& tail) {
        ends = wholeTrackEnds(fmt, unfinished, tail);
        return !ends.empty();
    }, stop);
    return ends;
}

}  // namespace

bool isCutOffRecording(const QString& path) {
    const int fd = openRegularFile(path);
    if (fd < 0) return false;
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { ::close(*f); });
    const CheckedFile file{[fd](uint64_t offset, uint8_t* to, size_t count) { return int64_t(::pread(fd, to, count, off_t(offset))); },
                           int64_t(std::max<off_t>(::lseek(fd, 0, SEEK_END), 0))};
    return unfinishedRecording(file).has_value();
}

std::optional<std::vector<int64_t>> cutOffTrackEnds(AVFormatContext* fmt, std::stop_token stop) {
    InputFile* input = ff::inputFile(fmt);
    if (!input) return std::nullopt;
    const CheckedFile file{[input](uint64_t offset, uint8_t* to, size_t count) { return input->readAt(int64_t(offset), to, int64_t(count)); },
                           input->size()};
    const auto unfinished = unfinishedRecording(file, stop);
    if (!unfinished) return std::nullopt;
    return readWholeTrackEnds(fmt, *unfinished, stop);
}

}  // namespace tessaly
