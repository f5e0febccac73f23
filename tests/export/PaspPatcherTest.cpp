/*
 * Checks the patcher that gives an MP4 a display aspect by setting a pasp box in its video sample
 * entries. Small movies are assembled in memory from box builders, run through patchMovieData and
 * compared whole with a second movie assembled the way the result must look. A pasp box takes 16
 * bytes, so inserting one lengthens the boxes around it and moves any media that lies behind moov,
 * and the expected chunk offsets follow from that. Further tests cover refusals by error kind, the
 * search for top-level boxes and the message texts.
 */
#include "export/PaspPatcher.h"
#include "export/MovieBoxBuilder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tessaly;
using namespace tessaly::movieboxes;
namespace W = tessaly::MP4DisplayAspectMetadataWriter;
using Kind = W::WriterError::Kind;

namespace {

Bytes avcC() { return box("avcC", Bytes(11, 0x42)); }
Bytes mvhd() { return box("mvhd", Bytes(100, 0)); }
// mvhd goes ahead of the given children, so a walk over moov has to step past a box it leaves
// alone before it meets a trak.
Bytes moov(std::initializer_list<Bytes> children) { return box("moov", cat({mvhd(), cat(children)})); }

// A movie laid out as ftyp, moov, mdat when moovFirst, else ftyp, mdat, moov.
// `moovFor(base)` builds moov for a first mdat whose payload starts at `base`.
Bytes layout(bool moovFirst, const std::function<Bytes(std::uint32_t)>& moovFor, std::size_t mdatPayload = 64) {
    if (!moovFirst) {
        // The 8 is the mdat header: the payload starts right behind it, and moov comes too late in
        // the file to move it.
        std::uint32_t base = std::uint32_t(ftyp().size() + 8);
        return cat({ftyp(), mdat(mdatPayload), moovFor(base)});
    }
    // The offsets depend on the size of moov, and moov contains the offsets. Building it once with
    // base 0 breaks the circle, which works only while `moovFor` returns the same size for every
    // base: it may change offset values, but not how many there are.
    std::size_t moovSize = moovFor(0).size();
    std::uint32_t base = std::uint32_t(ftyp().size() + moovSize + 8);
    return cat({ftyp(), moovFor(base), mdat(mdatPayload)});
}

// `expected` is the complete output file, so a stray change to ftyp, mdat or an untouched box
// fails a case just as a wrong pasp does.
struct ExactCase {
    const char* name;
    int aspectWidth, aspectHeight;
    Bytes input, expected;
};

std::vector<ExactCase> exactCases() {
    std::vector<ExactCase> cases;
    const Bytes hd = visualEntry("avc1", 1440, 1080, avcC());
    // A new pasp goes ahead of the entry's existing child boxes. Its value for 16:9 is (16 * 1080)
    // : (9 * 1440) = 17280 : 12960 = 4 : 3.
    const Bytes hdPasp = visualEntry("avc1", 1440, 1080, cat({pasp(4, 3), avcC()}));

    // Movie header behind the media: sizes grow, offsets stay.
    cases.push_back({"InsertMoovLast", 16, 9,
                     layout(false, [&](std::uint32_t b) { return moov({trak(stsd({hd}), stco({b, b + 20}))}); }),
                     layout(false, [&](std::uint32_t b) { return moov({trak(stsd({hdPasp}), stco({b, b + 20}))}); })});

    // An existing pasp is rewritten where it stands, here behind avcC. No size changes, so both
    // layouts arrive at the same base and the chunk offset has to stay as it was.
    cases.push_back({"OverwriteExisting", 16, 9,
                     layout(true, [&](std::uint32_t b) {
                         return moov({trak(stsd({visualEntry("avc1", 1440, 1080, cat({avcC(), pasp(1, 1)}))}), stco({b}))});
                     }),
                     layout(true, [&](std::uint32_t b) {
                         return moov({trak(stsd({visualEntry("avc1", 1440, 1080, cat({avcC(), pasp(4, 3)}))}), stco({b}))});
                     })});

    // Two video tracks, stco and co64, moov first: offsets into the media grow by 32, smaller ones stay.
    auto twoTracks = [&](bool patched, std::uint32_t b) {
        // Two entries gain a 16-byte pasp each, hence 32. `b` is the base in the unpatched file,
        // and the shift is added to it here.
        std::uint32_t d = patched ? 32 : 0;
        std::uint32_t shifted = b == 0 ? 0 : b + d;
        Bytes e1 = patched ? hdPasp : hd;
        // 720x576 shown at 16:9 needs (16 * 576) : (9 * 720) = 9216 : 6480 = 64 : 45, so each
        // track gets a spacing worked out from its own size.
        Bytes e2 = visualEntry("hvc1", 720, 576, patched ? pasp(64, 45) : Bytes{});
        return moov({trak(stsd({e1}), stco({4, shifted, shifted + 30})),
                     trak(stsd({audioEntry()}), stco({shifted + 10})),
                     trak(stsd({e2}), co64({8, std::uint64_t(shifted) + 40}))});
    };
    // The expected file is put together by hand because layout() would measure the patched moov,
    // whose base already includes the 32 bytes, and twoTracks would then add them a second time.
    cases.push_back({"TwoTracksMoovFirst", 16, 9, layout(true, [&](std::uint32_t b) { return twoTracks(false, b); }),
                     cat({ftyp(), twoTracks(true, std::uint32_t(ftyp().size() + twoTracks(false, 0).size() + 8)),
                          mdat(64)})});
    // With moov last the media stays put although both entries grow. The offsets written out below
    // repeat those of twoTracks without the shift, so a change to one list has to be made in the
    // other.
    cases.push_back({"TwoTracksMoovLast", 16, 9, layout(false, [&](std::uint32_t b) { return twoTracks(false, b); }),
                     cat({ftyp(), mdat(64), [&] {
                              // Same tree with pasp boxes but unchanged offsets.
                              std::uint32_t b = std::uint32_t(ftyp().size() + 8);
                              return moov({trak(stsd({hdPasp}), stco({4, b, b + 30})),
                                           trak(stsd({audioEntry()}), stco({b + 10})),
                                           trak(stsd({visualEntry("hvc1", 720, 576, pasp(64, 45))}), co64({8, std::uint64_t(b) + 40}))});
                          }()})});

    // moov between two media boxes: data in the second one moves too.
    {
        // Start of the first payload, which lies ahead of moov and therefore keeps its offset in
        // the patched file.
        std::size_t first = ftyp().size() + 8;
        auto m = [&](std::uint32_t secondBase) { return moov({trak(stsd({hd}), stco({std::uint32_t(first), secondBase}))}); };
        // Counted on from the first payload: its 16 bytes, then moov, then the 8-byte header of
        // the second mdat. m(0) serves only to measure moov. One inserted pasp moves this payload
        // by 16, while `first` is expected unchanged.
        std::uint32_t second = std::uint32_t(first + 16 + m(0).size() + 8);
        cases.push_back({"MoovBetweenTwoMdats", 16, 9, cat({ftyp(), mdat(16), m(second), mdat(16)}),
                         cat({ftyp(), mdat(16),
                              moov({trak(stsd({hdPasp}), stco({std::uint32_t(first), second + 16}))}), mdat(16)})});
    }

    // One stsd with a patched and an unpatched entry: ancestors grow by 16 once.
    cases.push_back({"MixedEntriesOneStsd", 16, 9,
                     layout(true, [&](std::uint32_t b) {
                         return moov({trak(stsd({visualEntry("avc1", 1440, 1080, pasp(1, 1)), hd}), stco({b}))});
                     }),
                     cat({ftyp(),
                          moov({trak(stsd({visualEntry("avc1", 1440, 1080, pasp(4, 3)), hdPasp}),
                                     stco({std::uint32_t(ftyp().size() + moov({trak(stsd({visualEntry("avc1", 1440, 1080, pasp(1, 1)), hd}), stco({0}))}).size() + 8 + 16)}))}),
                          mdat(64)})});

    // An entry of exactly 86 bytes gets the box at its end.
    cases.push_back({"BareEntry", 4, 3, layout(false, [&](std::uint32_t) { return moov({trak(stsd({visualEntry("mp4v", 720, 576)}), stco({}))}); }),
                     layout(false, [&](std::uint32_t) { return moov({trak(stsd({visualEntry("mp4v", 720, 576, pasp(16, 15))}), stco({}))}); })});

    // Boxes the walk must pass over or enter: udta and edts containers, an
    // unknown box inside stbl, an entry count larger than the entries present.
    auto nested = [&](bool patched) {
        Bytes entry = patched ? hdPasp : hd;
        // stsd claims five entries but holds two, so the walk has to end with the box and not with
        // the count. The audio entry behind the patched one must come through unchanged.
        return moov({box("udta", {box("meta", Bytes(12, 0))}),
                     box("trak", {box("edts", {box("elst", Bytes(16, 0))}),
                                  box("mdia", {box("minf", {box("stbl", {box("sgpd", Bytes(8, 0)), stsd({entry, audioEntry()}, 5)})})})})});
    };
    cases.push_back({"NestedBoxes", 16, 9, layout(false, [&](std::uint32_t) { return nested(false); }),
                     layout(false, [&](std::uint32_t) { return nested(true); })});

    // 64-bit sizes on moov, stbl and the chunk-offset table grow as 64-bit
    // sizes, and the children are read behind the longer header.
    auto large = [&](const Bytes& entry, std::uint32_t b) {
        // The chunk-offset table is spelled out field by field: version and flags, the count of
        // two, then the two offsets. Its 64-bit header is 16 bytes long, so reading the count 8
        // bytes in would hit the size field.
        return largeBox("moov", {mvhd(), box("trak", {box("mdia", {box("minf", {largeBox("stbl", {
                                     stsd({entry}), largeBox("stco", {u32(0), u32(2), u32(b), u32(b + 20)})})})})})});
    };
    // Every offset here is relative to `b`, so layout() can build the expected file as well: it
    // measures a moov that is 16 bytes longer and hands out a base that is 16 higher.
    cases.push_back({"LargeSizes", 16, 9, layout(true, [&](std::uint32_t b) { return large(hd, b); }),
                     layout(true, [&](std::uint32_t b) { return large(hdPasp, b); })});
    return cases;
}

}  // namespace

TEST(PaspPatcher, PatchesByteExactly) {
    for (const ExactCase& c : exactCases()) {
        SCOPED_TRACE(c.name);
        Bytes out = W::patchMovieData(c.input, c.aspectWidth, c.aspectHeight);
        // Comparing sizes first tells a missing or surplus box apart from a wrong value inside a
        // file of the right length.
        EXPECT_EQ(out.size(), c.expected.size());
        EXPECT_EQ(out, c.expected);
    }
}

TEST(PaspPatcher, SpacingStretchesPictureToAspect) {
    struct Row { std::uint16_t w, h; int aw, ah; std::uint32_t hs, vs; };
    // The spacing is (aw * h) : (ah * w) in lowest terms. For 720x480 at 16:9 that is 7680 : 6480,
    // divided by 240 to give 32 : 27. Pixels that come out square still get a 1 : 1 box, and a
    // picture wider than the wanted aspect gets a ratio below one, such as 3 : 4.
    const Row rows[] = {{1440, 1080, 16, 9, 4, 3}, {1920, 1080, 16, 9, 1, 1}, {720, 480, 16, 9, 32, 27},
                        {720, 576, 4, 3, 16, 15}, {1920, 1080, 4, 3, 3, 4}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        Bytes in = layout(false, [&](std::uint32_t) { return moov({trak(stsd({visualEntry("avc1", r.w, r.h)}), stco({}))}); });
        Bytes want = layout(false, [&](std::uint32_t) { return moov({trak(stsd({visualEntry("avc1", r.w, r.h, pasp(r.hs, r.vs))}), stco({}))}); });
        EXPECT_EQ(W::patchMovieData(in, r.aw, r.ah), want);
    }
}

TEST(PaspPatcher, RejectsWhatItCannotPatch) {
    const Bytes hd = visualEntry("avc1", 1440, 1080);
    // The media comes first here, so no chunk offset needs to move and the error can only stem
    // from the moov under test.
    auto withMoov = [](const Bytes& m) { return cat({ftyp(), mdat(8), m}); };
    struct Row { const char* name; Bytes input; Kind kind; };
    // A box of size 0 runs to the end of the file, so a moov behind one is never reached, and a
    // trak or moov of that kind is refused as a layout. The overflow rows put moov first so that
    // 16 has to be added: 0xFFFFFFF8 + 16 no longer fits in 32 bits, and 0x7FFFFFFFFFFFFFF8 + 16
    // passes the largest signed 64-bit value. An entry that is too short or has no width counts as
    // no video at all.
    const std::vector<Row> rows = {
        {"Empty", {}, Kind::moovNotFound},
        {"Png", cat({Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Bytes(40, 0)}), Kind::moovNotFound},
        {"SizeZeroBoxBeforeMoov", cat({ftyp(), box("free", Bytes(8, 0), 0), moov({trak(stsd({hd}), stco({}))}), mdat(8)}), Kind::moovNotFound},
        {"NoMdat", cat({ftyp(), moov({trak(stsd({hd}), stco({}))})}), Kind::invalidLayout},
        {"MotionJpegOnly", withMoov(moov({trak(stsd({visualEntry("jpeg", 640, 480)}), stco({}))})), Kind::noVideoTrack},
        {"AudioOnly", withMoov(moov({trak(stsd({audioEntry()}), stco({}))})), Kind::noVideoTrack},
        {"ZeroWidth", withMoov(moov({trak(stsd({visualEntry("avc1", 0, 480)}), stco({}))})), Kind::noVideoTrack},
        {"ShortEntry", withMoov(moov({trak(stsd({box("avc1", Bytes(20, 1))}), stco({}))})), Kind::noVideoTrack},
        // A size that would damage or cannot hold the insertion.
        {"TrakRunsToEnd", withMoov(moov({box("trak", box("mdia", {box("minf", {box("stbl", {stsd({hd})})})}), 0)})), Kind::invalidLayout},
        {"MoovRunsToEnd", cat({ftyp(), mdat(8), box("moov", trak(stsd({hd}), stco({})), 0)}), Kind::invalidLayout},
        {"StcoOverflow", cat({ftyp(), moov({trak(stsd({hd}), stco({0xFFFFFFF8u}))}), mdat(8)}), Kind::invalidLayout},
        {"Co64Overflow", cat({ftyp(), moov({trak(stsd({hd}), co64({0x7FFFFFFFFFFFFFF8ull}))}), mdat(8)}), Kind::invalidLayout},
        {"ShortPasp", withMoov(moov({trak(stsd({visualEntry("avc1", 1440, 1080, cat({box("pasp", Bytes{}), avcC()}))}), stco({}))})), Kind::invalidLayout},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        try {
            W::patchMovieData(r.input, 16, 9);
            // Reached only when the call returns normally; without it a row that is wrongly
            // accepted would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const W::WriterError& e) {
            EXPECT_EQ(e.kind(), r.kind) << e.what();
        }
    }
}

TEST(PaspPatcher, FindsTopLevelBoxes) {
    // A size field of 1 means that the real size follows the type as 64 bits: 4 + 4 + 8 + 8 bytes
    // of payload make 24.
    Bytes large = cat({u32(1), text("free"), u64(24), Bytes(8, 0)});
    Bytes file = cat({ftyp(), large, mdat(4), mdat(8)});
    EXPECT_EQ(W::findTopLevelBox(file, "free"), (W::BoxLocation{24, 24}));
    EXPECT_EQ(W::findTopLevelBox(file, "mdat"), (W::BoxLocation{48, 12}));  // the first one
    EXPECT_EQ(W::findTopLevelBox(file, "moov"), std::nullopt);
    // The lost byte belongs to the second mdat, whose declared size now runs past the end. The
    // first one, at 48, must still be found.
    Bytes truncated(file.begin(), file.end() - 1);
    EXPECT_EQ(W::findTopLevelBox(truncated, "mdat"), (W::BoxLocation{48, 12}));
    // The declared size is 2^63, one more than a signed 64-bit integer can hold, so adding it to a
    // position or casting it carelessly would go wrong. The box must be reported as absent.
    Bytes huge = cat({u32(1), text("free"), u64(0x8000000000000000ull), text("moov")});
    EXPECT_EQ(W::findTopLevelBox(huge, "free"), std::nullopt);
}

TEST(PaspPatcher, ErrorTexts) {
    EXPECT_STREQ(W::WriterError::moovNotFound().what(), "No moov atom found \u2014 not a supported MP4.");
    EXPECT_STREQ(W::WriterError::noVideoTrack().what(), "No video sample description found to patch.");
    EXPECT_STREQ(W::WriterError::invalidLayout().what(), "Could not safely patch this file layout.");
    EXPECT_STREQ(W::WriterError::readFailed("x").what(), "Could not read file: x");
    EXPECT_STREQ(W::WriterError::writeFailed("x").what(), "Could not write file: x");
    EXPECT_STREQ(W::WriterError::ffmpegFailed("x").what(), "ffmpeg could not apply the aspect ratio: x");
}
