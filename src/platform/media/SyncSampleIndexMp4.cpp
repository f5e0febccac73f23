#include "platform/media/Mp4Boxes.h"
#include "platform/media/SyncSampleIndex.h"
#include "platform/media/SyncSampleIndexParts.h"
#include "platform/system/RegularFile.h"

#include <QFile>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <unistd.h>

namespace tessaly::SyncSampleIndex {

namespace {

constexpr uint32_t box(const char (&t)[5]) { return Mp4Boxes::fourCC(t); }

// A bounds-checked big-endian reader over a byte range. Reading past the end
// marks it failed and yields zeros; callers test ok() once at the end.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool ok() const { return ok_; }
    size_t left() const { return size_t(end_ - p_); }
    bool skip(size_t n) {
        if (!ok_ || left() < n) return ok_ = false;
        p_ += n;
        return true;
    }
    uint64_t read(int bytes) {
        if (!ok_ || left() < size_t(bytes)) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | *p_++;
        return v;
    }
    uint32_t u32() { return uint32_t(read(4)); }
    uint64_t u64() { return read(8); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool ok_ = true;
};

struct Box {
    uint32_t type = 0;
    const uint8_t* data = nullptr;  // payload
    size_t size = 0;
};

// The child boxes of a container payload; nullopt when a size is malformed.
std::optional<std::vector<Box>> children(const uint8_t* data, size_t size) {
    std::vector<Box> boxes;
    const Mp4Boxes::ByteView bytes(data, size);
    const bool whole = Mp4Boxes::walk(bytes, 0, int64_t(size), [&](const Mp4Boxes::Box& b) {
        boxes.push_back({b.type, data + b.payload(), size_t(b.payloadSize())});
        return true;
    });
    if (!whole) return std::nullopt;
    return boxes;
}

const Box* find(const std::vector<Box>& boxes, uint32_t type) {
    for (const auto& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

std::optional<Box> path(const Box& from, std::initializer_list<uint32_t> types) {
    Box current = from;
    for (uint32_t type : types) {
        auto kids = children(current.data, current.size);
        if (!kids) return std::nullopt;
        const Box* next = find(*kids, type);
        if (!next) return std::nullopt;
        current = *next;
    }
    return current;
}

// Reads the moov box of an MP4/QuickTime file; nullopt when the file does not
// start like one, has no moov, or is fragmented at the top level.
std::optional<QByteArray> readMovieBox(QFile& file) {
    static const uint32_t leading[] = {box("ftyp"), box("moov"), box("mdat"), box("free"),
                                       box("skip"), box("wide"), box("pnot"), box("uuid")};
    const Mp4Boxes::ByteReader read = [&](int64_t offset, std::span<uint8_t> out) -> size_t {
        if (!file.seek(offset)) return 0;
        const qint64 got = file.read(reinterpret_cast<char*>(out.data()), qint64(out.size()));
        return got > 0 ? size_t(got) : 0;
    };
    const auto boxes = Mp4Boxes::topLevel(read, file.size(), "moov", 10000);
    if (!boxes || boxes->empty() || Mp4Boxes::first(*boxes, "moof")) return std::nullopt;
    if (std::find(std::begin(leading), std::end(leading), boxes->front().type) == std::end(leading)) return std::nullopt;
    const std::optional<Mp4Boxes::Box> movie = Mp4Boxes::first(*boxes, "moov");
    constexpr int64_t kMaxMovieBox = 256 << 20;
    if (!movie || movie->payloadSize() > kMaxMovieBox || !file.seek(movie->payload())) return std::nullopt;
    QByteArray payload = file.read(movie->payloadSize());
    if (payload.size() != movie->payloadSize()) return std::nullopt;
    return payload;
}

struct Run {
    uint32_t count;
    int64_t value;
};

// stts or ctts: runs of (sample count, value). ctts offsets are read as
// signed, whatever the box version says, as writers disagree on it.
std::optional<std::vector<Run>> runs(const Box& b, bool signedValues) {
    Cursor c(b.data, b.size);
    c.u32();  // version and flags
    uint32_t entries = c.u32();
    if (!c.ok() || uint64_t(entries) * 8 > c.left()) return std::nullopt;
    std::vector<Run> result(entries);
    for (auto& r : result) {
        r.count = c.u32();
        uint32_t raw = c.u32();
        r.value = signedValues ? int64_t(int32_t(raw)) : int64_t(raw);
    }
    return result;
}

uint64_t totalCount(const std::vector<Run>& rs) {
    uint64_t n = 0;
    for (const auto& r : rs) n += r.count;
    return n;
}

std::optional<uint32_t> sampleCount(const std::vector<Box>& stbl) {
    if (const Box* b = find(stbl, box("stsz"))) {
        Cursor c(b->data, b->size);
        c.skip(8);
        uint32_t n = c.u32();
        return c.ok() ? std::optional(n) : std::nullopt;
    }
    if (const Box* b = find(stbl, box("stz2"))) {
        Cursor c(b->data, b->size);
        c.skip(8);
        uint32_t n = c.u32();
        return c.ok() ? std::optional(n) : std::nullopt;
    }
    return std::nullopt;
}

// The largest chunk offset, to tell a file whose media data was cut off.
std::optional<uint64_t> lastChunkOffset(const std::vector<Box>& stbl) {
    const Box* b = find(stbl, box("stco"));
    bool wide = false;
    if (!b) {
        b = find(stbl, box("co64"));
        wide = true;
    }
    if (!b) return std::nullopt;
    Cursor c(b->data, b->size);
    c.u32();
    uint32_t entries = c.u32();
    if (!c.ok() || uint64_t(entries) * (wide ? 8 : 4) > c.left()) return std::nullopt;
    uint64_t last = 0;
    for (uint32_t i = 0; i < entries; ++i) last = std::max(last, wide ? c.u64() : uint64_t(c.u32()));
    return last;
}

uint32_t fullBoxTimescale(const Box& b, int offsetV0, int offsetV1) {
    Cursor c(b.data, b.size);
    uint32_t version = c.u32() >> 24;
    c.skip(size_t(version == 1 ? offsetV1 : offsetV0));
    uint32_t scale = c.u32();
    return c.ok() ? scale : 0;
}

struct Edit {
    uint64_t duration = 0;  // movie timescale
    int64_t mediaTime = 0;  // track timescale
};

// The single edit the fast path accepts; nullopt for anything else (empty
// edits, several edits, rates other than 1).
std::optional<std::optional<Edit>> singleEdit(const Box& trak) {
    auto kids = children(trak.data, trak.size);
    if (!kids) return std::nullopt;
    if (!find(*kids, box("edts"))) return std::optional<Edit>();
    auto elst = path(trak, {box("edts"), box("elst")});
    if (!elst) return std::optional<Edit>();
    Cursor c(elst->data, elst->size);
    uint32_t version = c.u32() >> 24;
    uint32_t entries = c.u32();
    if (entries == 0 && c.ok()) return std::optional<Edit>();
    if (entries != 1) return std::nullopt;
    Edit e;
    e.duration = version == 1 ? c.u64() : c.u32();
    e.mediaTime = version == 1 ? int64_t(c.u64()) : int64_t(int32_t(c.u32()));
    uint32_t rate = c.u32();
    if (!c.ok() || e.mediaTime < 0 || e.duration == 0 || rate != 0x00010000) return std::nullopt;
    return std::optional<Edit>(e);
}

bool referencesChapters(const Box& trak) {
    auto tref = path(trak, {box("tref")});
    if (!tref) return false;
    auto refs = children(tref->data, tref->size);
    return !refs || find(*refs, box("chap"));
}

std::optional<uint32_t> handlerType(const Box& trak) {
    auto hdlr = path(trak, {box("mdia"), box("hdlr")});
    if (!hdlr) return std::nullopt;
    Cursor c(hdlr->data, hdlr->size);
    c.skip(8);
    uint32_t type = c.u32();
    return c.ok() ? std::optional(type) : std::nullopt;
}

std::optional<std::vector<double>> videoSyncTimes(const Box& trak, uint32_t movieScale, qint64 fileSize) {
    auto mdhd = path(trak, {box("mdia"), box("mdhd")});
    auto stblBox = path(trak, {box("mdia"), box("minf"), box("stbl")});
    auto edit = singleEdit(trak);
    if (!mdhd || !stblBox || !edit) return std::nullopt;
    uint32_t scale = fullBoxTimescale(*mdhd, 8, 16);
    auto stbl = children(stblBox->data, stblBox->size);
    if (scale == 0 || !stbl || find(*stbl, box("sbgp"))) return std::nullopt;

    const Box* stsd = find(*stbl, box("stsd"));
    Cursor sd(stsd ? stsd->data : nullptr, stsd ? stsd->size : 0);
    sd.u32();
    if (sd.u32() != 1 || !sd.ok()) return std::nullopt;

    auto count = sampleCount(*stbl);
    auto lastChunk = lastChunkOffset(*stbl);
    const Box* sttsBox = find(*stbl, box("stts"));
    // A count that no real file reaches would only make us allocate for it.
    constexpr uint32_t kMaxSamples = 100'000'000;
    if (!count || *count == 0 || *count > kMaxSamples || !lastChunk || *lastChunk >= uint64_t(fileSize) || !sttsBox) return std::nullopt;
    auto stts = runs(*sttsBox, false);
    if (!stts || totalCount(*stts) != *count) return std::nullopt;
    std::vector<Run> ctts;
    if (const Box* b = find(*stbl, box("ctts"))) {
        auto r = runs(*b, true);
        if (!r || totalCount(*r) != *count) return std::nullopt;
        ctts = std::move(*r);
    }

    // Sync flags: without an stss box every sample is a sync sample.
    std::vector<bool> sync(*count, true);
    if (const Box* b = find(*stbl, box("stss"))) {
        Cursor c(b->data, b->size);
        c.u32();
        uint32_t entries = c.u32();
        if (!c.ok() || entries == 0 || uint64_t(entries) * 4 > c.left()) return std::nullopt;
        std::fill(sync.begin(), sync.end(), false);
        for (uint32_t i = 0; i < entries; ++i) {
            uint32_t number = c.u32();
            if (number == 0 || number > *count) return std::nullopt;
            sync[number - 1] = true;
        }
    }

    // Presentation time = decode time + composition offset - the edit's
    // media time. Samples before the edit are not presented; the first
    // presented sample must sit at zero and none may run past the edit, else
    // the packet reader decides. A keyframe the edit hides still starts a
    // copy of the first shown frame: it counts as one at zero.
    const int64_t mediaStart = *edit ? (*edit)->mediaTime : 0;
    std::vector<double> times;
    bool hiddenKey = false;
    int64_t dts = 0;
    int64_t firstPresented = std::numeric_limits<int64_t>::max();
    int64_t lastPresented = std::numeric_limits<int64_t>::min();
    size_t sample = 0;
    size_t cttsRun = 0;
    uint32_t cttsLeft = ctts.empty() ? 0 : ctts[0].count;
    for (const auto& run : *stts) {
        for (uint32_t k = 0; k < run.count; ++k, ++sample) {
            while (!ctts.empty() && cttsLeft == 0 && cttsRun + 1 < ctts.size()) cttsLeft = ctts[++cttsRun].count;
            int64_t offset = ctts.empty() ? 0 : ctts[cttsRun].value;
            if (!ctts.empty()) --cttsLeft;
            int64_t cts = dts + offset;
            dts += run.value;
            if (cts < mediaStart) {
                hiddenKey = hiddenKey || sync[sample];
                continue;
            }
            firstPresented = std::min(firstPresented, cts);
            lastPresented = std::max(lastPresented, cts);
            if (sync[sample]) times.push_back(double(cts - mediaStart) / scale);
        }
    }
    if (firstPresented != mediaStart) return std::nullopt;
    if (*edit && movieScale > 0) {
        // lastPresented must lie before mediaStart + duration (movie scale).
        __int128 lhs = __int128(lastPresented - mediaStart) * movieScale;
        __int128 rhs = __int128((*edit)->duration) * scale;
        if (lhs >= rhs) return std::nullopt;
    } else if (*edit) {
        return std::nullopt;
    }
    if (hiddenKey) times.push_back(0.0);
    return sortedUnique(std::move(times));
}

}  // namespace

std::optional<std::vector<double>> fromSampleTables(const QString& filePath) {
    QFile file;
    const int fd = openRegularFile(filePath);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    auto movie = readMovieBox(file);
    if (!movie) return std::nullopt;
    Box moov{box("moov"), reinterpret_cast<const uint8_t*>(movie->constData()), size_t(movie->size())};
    auto kids = children(moov.data, moov.size);
    if (!kids || find(*kids, box("mvex"))) return std::nullopt;
    const Box* mvhd = find(*kids, box("mvhd"));
    uint32_t movieScale = mvhd ? fullBoxTimescale(*mvhd, 8, 16) : 0;

    const Box* video = nullptr;
    for (const auto& b : *kids) {
        if (b.type != box("trak")) continue;
        // A chapter track may be a picture track that FFmpeg hides as cover
        // art; then "the first video track" is not certain here.
        if (referencesChapters(b)) return std::nullopt;
        auto handler = handlerType(b);
        if (!handler) return std::nullopt;
        if (!video && *handler == box("vide")) video = &b;
    }
    if (!video) return std::vector<double>{};
    return videoSyncTimes(*video, movieScale, file.size());
}
}  // namespace tessaly::SyncSampleIndex
