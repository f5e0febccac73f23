#pragma once

// Builds tiny MP4/QuickTime box trees byte by byte, with every size computed,
// so tests can state both a movie and its expected patched form as trees.
// Standard library only: the sanitizer build of the patcher tests uses it too.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tessaly::movieboxes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes u16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
inline Bytes u32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
inline Bytes u64(std::uint64_t v) {
    Bytes b = u32(std::uint32_t(v >> 32));
    Bytes lo = u32(std::uint32_t(v));
    b.insert(b.end(), lo.begin(), lo.end());
    return b;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes cat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A box with a 32-bit size; `sizeOverride` writes another size field (0, 1, ...).
inline Bytes box(const std::string& type, const Bytes& payload, std::int64_t sizeOverride = -1) {
    std::uint32_t size = sizeOverride >= 0 ? std::uint32_t(sizeOverride) : std::uint32_t(8 + payload.size());
    return cat({u32(size), text(type), payload});
}
inline Bytes box(const std::string& type, std::initializer_list<Bytes> children) { return box(type, cat(children)); }
// A box with a 64-bit size.
inline Bytes largeBox(const std::string& type, std::initializer_list<Bytes> children) {
    const Bytes payload = cat(children);
    return cat({u32(1), text(type), u64(16 + payload.size()), payload});
}

inline Bytes pasp(std::uint32_t h, std::uint32_t v) { return box("pasp", cat({u32(h), u32(v)})); }

// A visual sample entry: 86 bytes of fixed fields (width at 32, height at 34), then children.
inline Bytes visualEntry(const std::string& type, std::uint16_t width, std::uint16_t height,
                         const Bytes& children = {}) {
    Bytes fixed(78, 0);
    fixed[7] = 1;  // data reference index
    Bytes w = u16(width), h = u16(height);
    fixed[24] = w[0]; fixed[25] = w[1];
    fixed[26] = h[0]; fixed[27] = h[1];
    return box(type, cat({fixed, children}));
}
inline Bytes audioEntry() { return box("mp4a", Bytes(28, 0)); }

inline Bytes stsd(const std::vector<Bytes>& entries, std::int64_t count = -1) {
    return box("stsd", cat({u32(0), u32(count >= 0 ? std::uint32_t(count) : std::uint32_t(entries.size())), cat(entries)}));
}
inline Bytes stco(const std::vector<std::uint32_t>& offsets) {
    Bytes b = cat({u32(0), u32(std::uint32_t(offsets.size()))});
    for (auto o : offsets) { Bytes e = u32(o); b.insert(b.end(), e.begin(), e.end()); }
    return box("stco", b);
}
inline Bytes co64(const std::vector<std::uint64_t>& offsets) {
    Bytes b = cat({u32(0), u32(std::uint32_t(offsets.size()))});
    for (auto o : offsets) { Bytes e = u64(o); b.insert(b.end(), e.begin(), e.end()); }
    return box("co64", b);
}

// trak > mdia > minf > stbl > (stsd, chunk offsets)
inline Bytes trak(const Bytes& sampleDescriptions, const Bytes& chunkOffsets) {
    return box("trak", {box("tkhd", Bytes(84, 0)),
                        box("mdia", {box("mdhd", Bytes(24, 0)),
                                     box("minf", {box("dinf", {box("dref", Bytes(8, 0))}),
                                                  box("stbl", {sampleDescriptions, chunkOffsets})})})});
}

inline Bytes ftyp() { return box("ftyp", cat({text("isom"), u32(512), text("isommp41")})); }
inline Bytes mdat(std::size_t payload, std::uint8_t fill = 0xAB) { return box("mdat", Bytes(payload, fill)); }

}  // namespace tessaly::movieboxes
