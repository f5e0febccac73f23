// Randomised mutation test of the box patcher. Built as its own small program
// from the patcher source alone, with AddressSanitizer, so that any read or
// write outside a buffer fails the run (see PaspPatcherFuzz.cmake).

#include "export/PaspPatcher.h"
#include "export/MovieBoxBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace tessaly::movieboxes;
namespace W = tessaly::MP4DisplayAspectMetadataWriter;

namespace {

// Returns five intact movies that place moov before, after and between mdat boxes. Together they
// mix 32-bit and 64-bit chunk offsets, an audio track, entries with and without pasp, and a moov
// and stbl with 64-bit sizes.
std::vector<Bytes> seeds() {
    Bytes avcC = box("avcC", Bytes(11, 0x42));
    Bytes hd = visualEntry("avc1", 1440, 1080, avcC);
    Bytes withPasp = visualEntry("hvc1", 720, 576, cat({avcC, pasp(1, 1)}));
    auto stbl = [](const Bytes& sd, const Bytes& co) { return trak(sd, co); };
    Bytes moovA = box("moov", {box("mvhd", Bytes(100, 0)), stbl(stsd({hd}), stco({200, 300})),
                               stbl(stsd({withPasp, visualEntry("mp4v", 320, 240)}), co64({250})),
                               stbl(stsd({audioEntry()}), stco({210}))});
    // The stsd here declares three entries but holds two, and the growth check on every seed means
    // such a count must still be patched.
    Bytes moovB = box("moov", {box("udta", {box("meta", Bytes(8, 0))}),
                               box("trak", {box("edts", {box("elst", Bytes(16, 0))}),
                                            box("mdia", {box("minf", {box("stbl", {stsd({hd, hd}, 3), stco({64})})})})})});
    Bytes moovC = largeBox("moov", {box("mvhd", Bytes(100, 0)),
                                    box("trak", {box("mdia", {box("minf", {largeBox("stbl", {stsd({hd}), stco({64})})})})})});
    return {cat({ftyp(), moovA, mdat(96)}), cat({ftyp(), mdat(96), moovA}), cat({ftyp(), mdat(16), moovB, mdat(16)}),
            cat({ftyp(), box("free", Bytes(4, 0)), moovB, mdat(32)}), cat({ftyp(), moovC, mdat(32)})};
}

// Damaged entries placed at the very end of moov, where reading past them
// leaves the buffer.
std::vector<Bytes> edgeSeeds() {
    // Each box is the last child of its parent, so the last byte of the entry is also the last
    // byte of the buffer.
    auto lastInMoov = [](const Bytes& entry) {
        return cat({ftyp(), mdat(8), box("moov", box("trak", box("mdia", box("minf", box("stbl", stsd({entry}))))))});
    };
    // In turn: an avc1 of 32 bytes where the fixed fields need 86, a pasp with no payload, and a
    // pasp of 12 bytes that holds one of its two values.
    return {lastInMoov(box("avc1", Bytes(24, 1))), lastInMoov(visualEntry("avc1", 640, 480, box("pasp", Bytes{}))),
            lastInMoov(visualEntry("avc1", 640, 480, cat({u32(12), text("pasp"), u32(1)})))};
}

// Offsets of the size fields of every box-like type in a buffer.
std::vector<std::size_t> sizeFieldOffsets(const Bytes& b) {
    static const char* types[] = {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts", "udta", "stsd",
                                  "stco", "co64", "avc1", "hvc1", "mp4v", "pasp", "avcC", "mdat", "ftyp", "free"};
    std::vector<std::size_t> out;
    // Matching raw bytes instead of walking the tree still finds boxes after earlier mutations
    // broke the sizes. Starting at 4 keeps i - 4 from wrapping, and all four size bytes lie inside
    // the buffer.
    for (std::size_t i = 4; i + 4 <= b.size(); ++i)
        for (const char* t : types)
            if (std::memcmp(b.data() + i, t, 4) == 0) out.push_back(i - 4);
    return out;
}

// Applies one of five equally likely mutations in place. Enclosing sizes and chunk offsets are not
// adjusted, so they may disagree with the bytes afterwards.
void mutate(Bytes& b, std::mt19937& rng) {
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    static const std::uint32_t special[] = {0, 1, 2, 7, 8, 15, 16, 17, 36, 85, 86, 87, 0x7FFFFFFF, 0xFFFFFFF0, 0xFFFFFFFF};
    switch (pick(5)) {
    case 0:  // a random byte
        if (!b.empty()) b[pick(b.size())] = std::uint8_t(rng());
        break;
    case 1: {  // a box size field set to an edge value or nudged
        auto fields = sizeFieldOffsets(b);
        if (fields.empty()) break;
        std::size_t at = fields[pick(fields.size())];
        std::uint32_t old = std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
        // The nudge runs from -16 to +16 in unsigned arithmetic, so an old size of 8 with a draw
        // of 0 wraps to 0xFFFFFFF8.
        std::uint32_t v = pick(2) ? special[pick(std::size(special))] : old + std::uint32_t(pick(33)) - 16;
        Bytes f = u32(v);
        std::copy(f.begin(), f.end(), b.begin() + at);
        break;
    }
    case 2:  // truncation
        b.resize(pick(b.size() + 1));
        break;
    case 3: {  // inserted bytes
        std::size_t at = pick(b.size() + 1);
        Bytes junk(pick(24) + 1);
        for (auto& x : junk) x = std::uint8_t(rng());
        b.insert(b.begin() + at, junk.begin(), junk.end());
        break;
    }
    default: {  // a removed range
        if (b.empty()) break;
        std::size_t at = pick(b.size());
        std::size_t n = std::min(b.size() - at, pick(24) + 1);
        b.erase(b.begin() + at, b.begin() + at + n);
    }
    }
}

}  // namespace

TEST(PaspPatcherFuzz, SeedsPatchAndRepatchStably) {
    for (const Bytes& seed : seeds()) {
        Bytes once = W::patchMovieData(seed, 16, 9);
        EXPECT_GT(once.size(), seed.size());
        // A second pass must return identical bytes, so a pasp that is already there may not be
        // added again.
        EXPECT_EQ(W::patchMovieData(once, 16, 9), once);
    }
}

TEST(PaspPatcherFuzz, CorruptedHeadersNeverCrashOrTouchInput) {
    // The fixed seed repeats the same run with a given standard library; distributions may draw
    // differently in another.
    std::mt19937 rng(20261214);
    auto corpus = seeds();
    for (Bytes& edge : edgeSeeds()) corpus.push_back(std::move(edge));
    int patched = 0, refused = 0;
    for (int i = 0; i < 20000; ++i) {
        Bytes input = corpus[i % corpus.size()];
        for (int m = 0, n = 1 + int(rng() % 4); m < n; ++m) mutate(input, rng);
        const Bytes copy = input;
        try {
            Bytes out = W::patchMovieData(input, 16, 9);
            EXPECT_GE(out.size(), input.size());
            // A full pasp box is 8 header bytes plus two 4-byte values, so two added boxes grow
            // the output by 32.
            EXPECT_EQ((out.size() - input.size()) % 16, 0u);
            ++patched;
        } catch (const W::WriterError&) {
            // Only WriterError counts as a refusal; any other exception escapes and fails the
            // test.
            ++refused;
        }
        ASSERT_EQ(input, copy) << "input changed at iteration " << i;
    }
    // Both outcomes must be exercised, or the mutations miss the structure.
    EXPECT_GT(patched, 1000);
    EXPECT_GT(refused, 1000);
}
