#include "platform/media/Mp4EditLists.h"

#include "fixtures/Fixtures.h"
#include "fixtures/PassthroughFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

// The movie box must come last: one in front would be moved by a rewrite.
TEST(Mp4EditLists, LeavesAMovieBoxInFrontAlone) {
    EXPECT_FALSE(Mp4EditLists::read(fixtures::exportClip(ExportClip::faststart)));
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
