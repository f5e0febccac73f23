/*
 * Checks joining of playlist items with real media files, by probing what ends up on disk. One
 * part covers concatenate, which joins the largest group of compatible items and copies the others
 * beside it; the other covers exportCombinedSegments, which writes the chosen ranges of every item
 * into one file or throws. Items are built from fixture clips copied into temporary folders, so
 * inputs can be compared with outputs afterwards. Packet hashes show that media was carried over
 * unchanged and in order, while stream probes check duration, rotation, language and container.
 */
#include "export/VideoConcatenator.h"

#include "core/PlaylistViewModel.h"
#include "fixtures/PassthroughFixtures.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/SystemLog.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::VideoConcatenator;
using fixtures::ExportClip;

namespace {

// A playlist item of a copy of `clip` named `name` in `dir`, with the media
// facts the playlist reads.
PlaylistItem item(const QTemporaryDir& dir, ExportClip clip, const QString& name) {
    // An existing file of that name is kept and probed as it is, whatever clip is asked for, so
    // one folder needs a different name for each different clip.
    const QString path = dir.filePath(name);
    if (!QFile::exists(path)) QFile::copy(QString::fromStdString(fixtures::exportClip(clip).string()), path);
    const MediaAsset asset = MediaAsset::probe(path);
    PlaylistItem result = PlaylistItem::make(QUrl::fromLocalFile(path), asset.duration());
    const auto info = PlaylistViewModel::loadFormatInfo(asset);
    result.pixelSize = info.pixelSize;
    result.videoCodec = info.videoCodec;
    result.audioCodec = info.audioCodec;
    result.audioSampleRate = info.sampleRate;
    return result;
}

// Returns the hashes of one stream type's packets in probe order. Two equal lists mean the same
// packets in the same sequence, which a re-encode would not give.
std::vector<std::string> hashes(const QString& file, const std::string& type) {
    std::vector<std::string> result;
    for (const auto& p : fixtures::probePackets(file.toStdString()))
        if (p.type == type) result.push_back(p.hash);
    return result;
}

std::filesystem::path stdPath(const QString& path) { return path.toStdString(); }

// A file that cannot be opened reads as empty.
QByteArray bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(VideoConcatenator, JoinsTheLargestGroupAndCopiesTheRest) {
    QTemporaryDir in, out;
    // A and C share a codec and B does not, so the largest group is {A, C} although its members
    // are not adjacent.
    const std::vector<PlaylistItem> items{item(in, ExportClip::h264Aac, "A.mov"), item(in, ExportClip::hevcAac, "B.mov"),
                                          item(in, ExportClip::h264Aac, "C.mov")};
    QStringList logged;
    // The hook receives messages from every category, so it keeps only the concatenator's. It
    // captures the local list by reference and is removed once the first join is done.
    tessaly::testing::LogHook observer([&](SystemLog::Level, const QString& category, const QString& message) {
        if (category == "tessaly.Concatenator") logged << message;
    });
    const auto result = concatenate(items, out.path(), "combined");
    observer.remove();
    ASSERT_EQ(result.concatenatedURL, out.filePath("combined.mov"));
    ASSERT_EQ(result.separateURLs, std::vector<QString>{out.filePath("B.mov")});
    EXPECT_EQ(bytes(out.filePath("B.mov")), bytes(in.filePath("B.mov")));
    EXPECT_EQ(logged, (QStringList{"Concatenated 2 videos \u2192 combined.mov", "Copied incompatible: B"}));

    // The joined video must be A's packets followed directly by C's, in playlist order.
    auto expected = hashes(in.filePath("A.mov"), "video");
    const auto c = hashes(in.filePath("C.mov"), "video");
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(hashes(*result.concatenatedURL, "video"), expected);
    // Two clips of 6 s each give 12 s.
    EXPECT_NEAR(fixtures::probeDuration(stdPath(*result.concatenatedURL)), 12, 0.1);
    // Checked for each stream as well, since a container's duration could hide an audio track that
    // ends early.
    for (const auto& stream : fixtures::probeStreams(stdPath(*result.concatenatedURL)))
        EXPECT_NEAR(stream.duration, 12, 0.1) << stream.type;

    // Nothing is replaced: the next join gets the next free name.
    const auto again = concatenate(items, out.path(), "combined");
    // Numbering starts at 2, and the joined file and the copy are numbered independently of each
    // other.
    EXPECT_EQ(again.concatenatedURL, out.filePath("combined_2.mov"));
    EXPECT_EQ(again.separateURLs, std::vector<QString>{out.filePath("B_2.mov")});
}

TEST(VideoConcatenator, TrackLayoutAndOrientationDecideCompatibility) {
    QTemporaryDir in;
    const std::vector<PlaylistItem> items{
        item(in, ExportClip::h264Aac, "plain.mp4"),   item(in, ExportClip::twoAudio, "two.mp4"),
        item(in, ExportClip::rotatedMov, "turned.mov"), item(in, ExportClip::h264Aac, "plain2.mp4"),
        item(in, ExportClip::twoAudio, "two2.mp4"),   item(in, ExportClip::silentMp4, "silent.mp4"),
        item(in, ExportClip::hevcAac, "hevc.mp4"),    item(in, ExportClip::rotatedMov, "turned2.mov"),
    };
    // The playlist's own test calls the first three compatible.
    EXPECT_TRUE(items[0].isCompatibleForConcatenation(items[1]));
    // The item-level test passes these pairs, yet the grouping below separates them: it also looks
    // at the track layout and the rotation.
    EXPECT_TRUE(items[0].isCompatibleForConcatenation(items[2]));
    // Indices into items. Groups come in order of their first member and indices rise within a
    // group: plain.mp4 (0) pairs with plain2.mp4 (3) across the two files between them, while the
    // silent and HEVC clips (5 and 6) stay alone.
    const std::vector<std::vector<size_t>> expected{{0, 3}, {1, 4}, {2, 7}, {5}, {6}};
    EXPECT_EQ(groupCompatibleItems(items), expected);
}

TEST(VideoConcatenator, JoinsEachAudioTrackIntoItsOwnTrackAndKeepsTheOrientation) {
    QTemporaryDir in, out;
    // The second value is the length of the joined file, so each source clip runs for half of it:
    // 4 s and 3 s.
    for (const auto& [clip, seconds] : {std::pair{ExportClip::twoAudio, 8.0}, std::pair{ExportClip::rotatedMov, 6.0}}) {
        // The tag keeps the two passes' input names apart; without it the second pass would pick
        // up the first pass's files from the same folder.
        const QString tag = QString::number(int(clip));
        const std::vector<PlaylistItem> items{item(in, clip, "first" + tag + ".mp4"), item(in, clip, "second" + tag + ".mp4")};
        const auto result = concatenate(items, out.path(), "joined");
        ASSERT_TRUE(result.concatenatedURL);
        const auto streams = fixtures::probeStreams(stdPath(*result.concatenatedURL));
        const auto source = fixtures::probeStreams(fixtures::exportClip(clip));
        ASSERT_EQ(streams.size(), source.size());
        // Streams are matched by position, so a join that swapped the two audio tracks would fail
        // on the language where the source names one.
        for (size_t k = 0; k < streams.size(); ++k) {
            EXPECT_EQ(streams[k].type, source[k].type);
            if (!source[k].language.empty()) { EXPECT_EQ(streams[k].language, source[k].language); }
            EXPECT_EQ(streams[k].rotation, source[k].rotation);
            EXPECT_NEAR(streams[k].duration, seconds, 0.1) << k;
        }
        // Frees the output name for the next pass.
        QFile::remove(*result.concatenatedURL);
    }
}

TEST(VideoConcatenator, TheJoinedFileTakesItsGroupsContainer) {
    // A QuickTime first item outside the larger group of MPEG-4 files: the
    // joined file is named and written after the group's own first file.
    QTemporaryDir in, out;
    // First.mov is alone in its group, so the two MPEG-4 files win by two to one.
    const std::vector<PlaylistItem> items{item(in, ExportClip::hevcAac, "First.mov"),
                                          item(in, ExportClip::h264Aac, "A.mp4"), item(in, ExportClip::h264Aac, "B.mp4")};
    const auto result = concatenate(items, out.path(), "combined");
    ASSERT_EQ(result.concatenatedURL, out.filePath("combined.mp4"));
    // A major brand has four characters, so the QuickTime one is padded with two spaces.
    EXPECT_NE(fixtures::probeMajorBrand(stdPath(*result.concatenatedURL)), "qt  ");
    EXPECT_EQ(result.separateURLs, std::vector<QString>{out.filePath("First.mov")});

    // And a QuickTime group gives a QuickTime movie.
    const std::vector<PlaylistItem> movies{item(in, ExportClip::h264Aac, "C.mov"), item(in, ExportClip::h264Aac, "D.mov")};
    const auto joined = concatenate(movies, out.path(), "joined");
    ASSERT_EQ(joined.concatenatedURL, out.filePath("joined.mov"));
    EXPECT_EQ(fixtures::probeMajorBrand(stdPath(*joined.concatenatedURL)), "qt  ");
}

TEST(VideoConcatenator, CopiesKeepTheirOwnExtensionAndNeverReplaceAFile) {
    QTemporaryDir in, other, out;
    // The three items differ in track layout or codec, so no group reaches two members and nothing
    // is joined. They share the base name Clip but have different extensions, so the copies do not
    // collide.
    const std::vector<PlaylistItem> items{item(in, ExportClip::h264Aac, "Clip.MOV"),
                                          item(in, ExportClip::twoAudio, "Clip.mkv"),
                                          item(other, ExportClip::hevcAac, "Clip.m4v")};
    const auto result = concatenate(items, out.path(), "combined");
    EXPECT_FALSE(result.concatenatedURL);
    // The copy's extension is lowercased, from Clip.MOV to Clip.mov, while its base name keeps its
    // case.
    EXPECT_EQ(result.separateURLs, (std::vector<QString>{out.filePath("Clip.mov"), out.filePath("Clip.mkv"),
                                                         out.filePath("Clip.m4v")}));
    EXPECT_EQ(bytes(out.filePath("Clip.mkv")), bytes(in.filePath("Clip.mkv")));

    // A lone item is copied rather than joined, and Clip.mov from the previous call is still
    // there, so the copy becomes Clip_2.mov.
    const auto single = concatenate({items[0]}, out.path(), "combined");
    EXPECT_FALSE(single.concatenatedURL);
    EXPECT_EQ(single.separateURLs, std::vector<QString>{out.filePath("Clip_2.mov")});

    try {
        concatenate({}, out.path(), "combined");
        // Reached only if the empty list was accepted without throwing.
        ADD_FAILURE();
    } catch (const ConcatenationError& e) {
        EXPECT_EQ(e.description(), "No items to concatenate.");
    }
}

TEST(VideoConcatenator, CombinedSegmentsFollowThePlaylist) {
    QTemporaryDir in, out;
    // Sets only the requested bounds; the resolved ones stay at their defaults unless a test fills
    // them in.
    auto segment = [](double from, double to) {
        TrimSegment s;
        s.inPoint = MediaTime::fromSeconds(from);
        s.outPoint = MediaTime::fromSeconds(to);
        return s;
    };
    PlaylistItem a = item(in, ExportClip::h264Aac, "A.mp4");
    // Listed out of time order on purpose: the export is expected to write 0-1 before 3-5.
    a.segments = {segment(3, 5), segment(0, 1)};
    // With no segments of its own, an item contributes its whole duration.
    PlaylistItem b = item(in, ExportClip::h264Aac, "B.mp4");
    PlaylistItem c = item(in, ExportClip::h264Aac, "C.mp4");
    c.segments = {segment(1.5, 2)};
    // The resolved start replaces the requested 1.5, so this segment runs from 1 to 2 and adds a
    // full second.
    c.segments[0].resolvedInPoint = MediaTime::fromSeconds(1);  // keyframe-aligned bounds win
    const QString output = out.filePath("all.mp4");
    exportCombinedSegments({a, b, c}, output, OutputContainer::mpeg4);

    // A 0-1, A 3-5, B 0-6, C 1-2: ten seconds of 30 fps video.
    const auto source = hashes(in.filePath("A.mp4"), "video");
    const auto written = hashes(output, "video");
    // At 30 packets a second: 30 for A's first second, 60 for 3-5, 180 for all of B and 30 for C.
    ASSERT_EQ(written.size(), 300u);
    // All three items are copies of one clip, so A's hashes can stand for any of them. A range of
    // seconds maps to packets by multiplying by 30: 3-5 s is 90 up to, but not including, 150.
    std::vector<std::string> expected(source.begin(), source.begin() + 30);
    expected.insert(expected.end(), source.begin() + 90, source.begin() + 150);
    expected.insert(expected.end(), source.begin(), source.end());
    expected.insert(expected.end(), source.begin() + 30, source.begin() + 60);
    EXPECT_EQ(written, expected);
    EXPECT_NEAR(fixtures::probeDuration(stdPath(output)), 10, 0.1);

    // A silent first item decides: no audio, whatever the others hold.
    const QString silent = out.filePath("silent_first.mp4");
    exportCombinedSegments({item(in, ExportClip::silentMp4, "S.mp4"), b}, silent, OutputContainer::mpeg4);
    const auto streams = fixtures::probeStreams(stdPath(silent));
    // The second item does carry audio, so a single stream shows that its track was dropped.
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].type, "video");
    // 3 s of the silent clip plus the 6 s of B.
    EXPECT_NEAR(streams[0].duration, 9, 0.1);
}

TEST(VideoConcatenator, CombinedExportRefusesBeforeTouchingAnything) {
    QTemporaryDir in, out;
    const QString existing = out.filePath("existing.mp4");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    PlaylistItem indefinite = item(in, ExportClip::h264Aac, "A.mp4");
    // Without segments or a definite length, this item has no range to export.
    indefinite.duration = MediaTime::indefinite();
    const PlaylistItem plain = item(in, ExportClip::h264Aac, "B.mp4");
    struct Case {
        std::vector<PlaylistItem> items;
        QString output;
        QString error;
    };
    // The mismatch errors name the offending item and the first item, both without extension. In
    // the last case, plain supplies a usable range, so the call gets as far as the check that the
    // destination is not also an input.
    const std::vector<Case> cases{
        {{}, existing, "No items to concatenate."},
        {{indefinite}, existing, "No segments to combine across the playlist."},
        {{plain, item(in, ExportClip::hevcAac, "H.mp4")}, existing,
         "Concatenation failed: Insert failed for H: its tracks or orientation do not match those of B."},
        {{plain, item(in, ExportClip::rotatedMov, "R.mov")}, existing,
         "Concatenation failed: Insert failed for R: its tracks or orientation do not match those of B."},
        {{plain, indefinite}, in.filePath("B.mp4"),
         "Concatenation failed: The destination B.mp4 is one of the files being exported."},
    };
    // Taken before the loop, because the last case aims its output at this very file.
    const QByteArray input = bytes(in.filePath("B.mp4"));
    for (const Case& c : cases) {
        try {
            exportCombinedSegments(c.items, c.output, OutputContainer::mpeg4);
            ADD_FAILURE() << c.error.toStdString();
        } catch (const ConcatenationError& e) {
            EXPECT_EQ(e.description(), c.error);
        }
        EXPECT_EQ(bytes(existing), "keep me");
        EXPECT_EQ(bytes(in.filePath("B.mp4")), input);
        // Hidden files are listed too, so a temporary file left behind by a refused export would
        // be noticed.
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"existing.mp4"});
    }
}
