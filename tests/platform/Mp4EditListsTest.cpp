#include "platform/media/Mp4EditLists.h"

#include "platform/media/Mp4Boxes.h"

#include "fixtures/Fixtures.h"
#include "fixtures/PassthroughFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using fixtures::ExportClip;

std::string trackIds(const fs::path& file) {
    return fixtures::runTool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=id", "-of", "csv=p=0",
                                                  QString::fromStdString(file.string())});
}

// A track cut short by its edit list reads back as written, keeps its id
// and its media, and the file lasts what the edits show; on the movie's own
// clock, or taken to another one with every edit carried over.
TEST(Mp4EditLists, CutsATrackShortAndReadsItBack) {
    for (const std::uint32_t clock : {0u, 90000u}) {
        SCOPED_TRACE(clock == 0 ? "the muxer's clock" : "a clock of 90 kHz");
        QTemporaryDir dir;
        const fs::path file = fs::path(dir.path().toStdString()) / "cut.mp4";
        fs::copy_file(fixtures::exportClip(ExportClip::h264Aac), file);
        const auto before = fixtures::probeStreams(file);
        const std::string ids = trackIds(file);

        auto movie = Mp4EditLists::read(file);
        ASSERT_TRUE(movie);
        ASSERT_EQ(movie->tracks.size(), 2u);
        if (clock != 0) {
            for (auto& track : movie->tracks) {
                for (auto& edit : track.edits) edit.duration = edit.duration * clock / movie->timescale;
            }
            movie->timescale = clock;
        }
        // Two seconds from the media's first second on; the audio loses nothing.
        movie->tracks[0].edits = {{2 * std::int64_t(movie->timescale), movie->tracks[0].timescale}};
        ASSERT_TRUE(Mp4EditLists::write(file, *movie));

        auto again = Mp4EditLists::read(file);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->timescale, movie->timescale);
        ASSERT_EQ(again->tracks[0].edits.size(), 1u);
        EXPECT_EQ(again->tracks[0].edits[0].duration, 2 * std::int64_t(movie->timescale));
        EXPECT_EQ(again->tracks[0].edits[0].mediaTime, movie->tracks[0].timescale);
        EXPECT_EQ(again->tracks[0].mediaDuration, movie->tracks[0].mediaDuration);
        EXPECT_EQ(again->tracks[1].edits, movie->tracks[1].edits);

        EXPECT_EQ(trackIds(file), ids);
        const auto after = fixtures::probeStreams(file);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_NEAR(after[0].duration, 2.0, 0.05);
        EXPECT_NEAR(after[1].duration, before[1].duration, 0.001);
        EXPECT_NEAR(fixtures::probeDuration(file), before[1].duration, 0.05);
    }
}

// The movie and track headers as written: size, version and duration.
struct HeaderBox {
    std::int64_t size = 0;
    int version = 0;
    std::uint64_t duration = 0;
};

std::vector<HeaderBox> movieHeaders(const fs::path& file) {
    QFile f(QString::fromStdString(file.string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = f.readAll();
    const Mp4Boxes::ByteView bytes(reinterpret_cast<const std::uint8_t*>(data.data()), std::size_t(data.size()));
    const auto top = Mp4Boxes::topLevel(bytes);
    const auto moov = top ? Mp4Boxes::first(*top, "moov") : std::nullopt;
    if (!moov) return {};
    std::vector<HeaderBox> headers;
    auto add = [&](const Mp4Boxes::Box& b) {
        const int version = bytes[std::size_t(b.payload())];
        const std::int64_t at = b.payload() + (version == 1 ? 24 : 16) + (b.is("tkhd") ? 4 : 0);
        headers.push_back({b.size, version,
                           version == 1 ? Mp4Boxes::readUInt64(bytes, at) : Mp4Boxes::readUInt32(bytes, at)});
    };
    Mp4Boxes::walk(bytes, moov->payload(), moov->end(), [&](const Mp4Boxes::Box& b) {
        if (b.is("mvhd")) add(b);
        if (b.is("trak")) {
            if (auto tkhd = Mp4Boxes::find(bytes, b.payload(), b.end(), "tkhd")) add(*tkhd);
        }
        return true;
    });
    return headers;
}

// What FFmpeg reads of a movie: its length, each track's, and every packet
// (its time, its bytes, and where they lie, moved by `moved` bytes).
void expectTheSameMovie(const fs::path& file, const fs::path& original, std::int64_t moved) {
    EXPECT_DOUBLE_EQ(fixtures::probeDuration(file), fixtures::probeDuration(original));
    const auto streams = fixtures::probeStreams(file), streamsBefore = fixtures::probeStreams(original);
    ASSERT_EQ(streams.size(), streamsBefore.size());
    for (std::size_t i = 0; i < streams.size(); ++i) EXPECT_DOUBLE_EQ(streams[i].duration, streamsBefore[i].duration);
    const auto packets = fixtures::probePackets(file), packetsBefore = fixtures::probePackets(original);
    ASSERT_EQ(packets.size(), packetsBefore.size());
    int misplaced = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto &now = packets[i], &then = packetsBefore[i];
        misplaced += now.stream != then.stream || now.pts != then.pts || now.dts != then.dts ||
                     now.hash != then.hash || now.pos != then.pos + moved;
    }
    EXPECT_EQ(misplaced, 0) << "packets of " << packets.size() << " read elsewhere or otherwise";
}

// On a clock of 2 GHz a 6 s movie lasts 12e9 ticks, past the 32 bits of a
// version-0 header (as a 90 kHz clock does after 13 h): the movie and track
// headers take their 64-bit form, 12 bytes longer each, and the file reads
// as before. A movie box in front of the media moves it, and every chunk
// offset follows; the edit lists shrink again on the way back.
TEST(Mp4EditLists, HeadersTakeTheir64BitFormWhereADurationNeedsIt) {
    constexpr std::uint32_t kFastClock = 2'000'000'000;
    for (const ExportClip clip : {ExportClip::h264Aac, ExportClip::faststart}) {
        const bool inFront = clip == ExportClip::faststart;
        SCOPED_TRACE(inFront ? "the movie box in front" : "the movie box at the end");
        QTemporaryDir dir;
        const fs::path original = fixtures::exportClip(clip);
        const fs::path file = fs::path(dir.path().toStdString()) / "long.mp4";
        fs::copy_file(original, file);
        const auto headersBefore = movieHeaders(file);
        ASSERT_GE(headersBefore.size(), 2u);
        const auto muxed = Mp4EditLists::read(file);
        ASSERT_TRUE(muxed);
        ASSERT_TRUE(std::all_of(headersBefore.begin(), headersBefore.end(), [](auto& h) { return h.version == 0; }));

        Mp4EditLists::Movie fast = *muxed;
        for (auto& track : fast.tracks) {
            for (auto& edit : track.edits) edit.duration = edit.duration * (kFastClock / muxed->timescale);
        }
        fast.timescale = kFastClock;
        ASSERT_TRUE(Mp4EditLists::write(file, fast));
        const auto headers = movieHeaders(file);
        ASSERT_EQ(headers.size(), headersBefore.size());
        for (std::size_t i = 0; i < headers.size(); ++i) {
            SCOPED_TRACE(i == 0 ? "the movie header" : "track header " + std::to_string(i));
            EXPECT_EQ(headers[i].version, 1);
            EXPECT_EQ(headers[i].size, headersBefore[i].size + 12);
            EXPECT_NEAR(double(headers[i].duration) / kFastClock, double(headersBefore[i].duration) / muxed->timescale,
                        1.0 / muxed->timescale);
        }
        const auto again = Mp4EditLists::read(file);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->timescale, kFastClock);
        for (std::size_t i = 0; i < fast.tracks.size(); ++i) EXPECT_EQ(again->tracks[i].edits, fast.tracks[i].edits);
        const auto grown = std::int64_t(fs::file_size(file)) - std::int64_t(fs::file_size(original));
        expectTheSameMovie(file, original, inFront ? grown : 0);

        // Back on the muxer's clock the edits take 32 bits again; the headers
        // keep their form.
        ASSERT_TRUE(Mp4EditLists::write(file, *muxed));
        EXPECT_LT(fs::file_size(file), std::uintmax_t(grown) + fs::file_size(original));
        EXPECT_EQ(movieHeaders(file)[0].version, 1);
        const auto back = Mp4EditLists::read(file);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->timescale, muxed->timescale);
        const auto moved = std::int64_t(fs::file_size(file)) - std::int64_t(fs::file_size(original));
        expectTheSameMovie(file, original, inFront ? moved : 0);
    }
}

// What is not a movie is refused.
TEST(Mp4EditLists, RefusesAFileThatIsNoMovie) {
    QTemporaryDir dir;
    const fs::path text = fs::path(dir.path().toStdString()) / "text.mp4";
    std::FILE* f = std::fopen(text.c_str(), "wb");
    std::fputs("not a movie", f);
    std::fclose(f);
    EXPECT_FALSE(Mp4EditLists::read(text));
}

// A damaged box header inside the movie box ends the walk early: the file
// is refused rather than rewritten without the boxes after it.
TEST(Mp4EditLists, RefusesADamagedMovieBox) {
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "damaged.mp4";
    fs::copy_file(fixtures::exportClip(ExportClip::h264Aac), file);
    const auto movie = Mp4EditLists::read(file);
    ASSERT_TRUE(movie);

    QFile f(QString::fromStdString(file.string()));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // The user data box after the tracks claims more bytes than are left.
    const qsizetype udta = bytes.indexOf("udta", bytes.lastIndexOf("moov"));
    ASSERT_GT(udta, 4);
    bytes[udta - 4] = char(0x7f);
    ASSERT_TRUE(f.seek(0));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();

    EXPECT_FALSE(Mp4EditLists::read(file));
    EXPECT_FALSE(Mp4EditLists::write(file, *movie));
    EXPECT_EQ(fs::file_size(file), std::uintmax_t(bytes.size()));
}

}  // namespace
}  // namespace tessaly
