#include "export/VideoTrimExporter.h"

#include "fixtures/PassthroughFixtures.h"
#include "support/ExportOracle.h"
#include "support/MediaTimes.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
namespace VTE = VideoTrimExporter;
using fixtures::ExportClip;

using tessaly::testing::sec;

// Where the packet of `type` nearest `seconds` is stored in the file.
int64_t storedAt(const std::vector<fixtures::ProbedPacket>& packets, const std::string& type, double seconds) {
    const fixtures::ProbedPacket* nearest = nullptr;
    for (const auto& p : packets) {
        if (p.type == type && (!nearest || std::abs(p.pts - seconds) < std::abs(nearest->pts - seconds))) nearest = &p;
    }
    return nearest ? nearest->pos : -1;
}

std::vector<TimeRange> timeRanges(const std::vector<oracle::Range>& ranges) {
    std::vector<TimeRange> out;
    for (const auto& r : ranges) out.push_back(TimeRange::fromStartEnd(sec(r.start), sec(r.end)));
    return out;
}

double totalSeconds(const std::vector<oracle::Range>& ranges) {
    double total = 0;
    for (const auto& r : ranges) total += r.end - r.start;
    return total;
}

struct SoundAheadCase {
    const char* name;
    std::vector<oracle::Range> ranges;  // a later range starts on a keyframe, so none is widened
};

// Sound a muxer stored well ahead of the picture of its time (Matroska
// written with an audio preload, as some tools and downloads are): a seek
// to a keyframe lands after the sound of the next moments. Every range
// keeps its picture and its sound, as a movie (one range alone is what
// Export Separate Files writes) and as sound alone.
TEST(VideoTrimExporter, KeepsSoundStoredAheadOfThePicture) {
    const fs::path source = fixtures::exportClip(ExportClip::soundAheadMkv);
    ASSERT_TRUE(fs::exists(source));
    const auto packets = fixtures::probePackets(source);
    ASSERT_LT(storedAt(packets, "audio", 1.0), storedAt(packets, "video", 0.0)) << "the sound of 1 s comes first";
    ASSERT_LT(storedAt(packets, "audio", 2.2), storedAt(packets, "video", 1.023)) << "so does that of 2.2 s";

    const std::vector<SoundAheadCase> cases{
        {"within the first second", {{0.5, 1.0}}},
        {"from the start", {{0, 1.0}}},
        {"whole", {{0, 4}}},
        {"after a later keyframe", {{2.2, 3.0}}},
        {"two ranges", {{0.5, 1.0}, {2.023, 3.0}}},
    };
    MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TimeRange> ranges = timeRanges(c.ranges);
        const double total = totalSeconds(c.ranges);
        QTemporaryDir dir;
        const fs::path movie = fs::path(dir.path().toStdString()) / "out.mp4";
        const fs::path sound = fs::path(dir.path().toStdString()) / "out.m4a";
        try {
            VTE::exportMovie(asset, ranges, std::nullopt, QString::fromStdString(movie.string()), OutputContainer::mpeg4);
            VTE::exportAudio(asset, ranges, std::nullopt, QString::fromStdString(sound.string()));
        } catch (const VTE::ExportError& e) {
            ADD_FAILURE() << e.description().toStdString();
            continue;
        }

        const auto streams = fixtures::probeStreams(movie);
        if (streams.size() != 2) {
            ADD_FAILURE() << "the movie has " << streams.size() << " tracks";
            continue;
        }
        // Both tracks last the ranges, to a frame and to an audio packet.
        EXPECT_NEAR(streams[0].duration, total, 1 / 30.0 + 0.002) << streams[0].type;
        EXPECT_NEAR(streams[1].duration, total, 1024 / 44100.0 + 0.002) << streams[1].type;
        EXPECT_NEAR(fixtures::probeStreams(sound).at(0).duration, total, 1024 / 44100.0 + 0.002);
        for (const fs::path& out : {movie, sound}) {
            oracle::Report placed = oracle::checkSoundPlacement(source, c.ranges, out);
            EXPECT_TRUE(placed.ok()) << out.filename() << "\n" << placed.text();
        }
        // (The picture oracle counts a range's frames from its start; this
        // picture starts a moment after the file's.)
        if (c.ranges.front().start > 0) {
            oracle::Report shown = oracle::checkExport(source, c.ranges, movie);
            EXPECT_TRUE(shown.ok()) << shown.text();
        }
    }
}

// Sound that starts late (a recorder that joined its sound after the
// picture, or a cut whose sound begins later): a range wholly before it is
// picture alone, a range reaching into it keeps the sound it covers from
// where that sound starts. Sound alone of a range with no sound is no export.
TEST(VideoTrimExporter, KeepsThePictureOfRangesBeforeTheSoundStarts) {
    struct LateCase {
        const char* name;
        std::vector<oracle::Range> ranges;  // a later range starts on a keyframe, so none is widened
        double soundStart;                  // in the movie; negative: no sound track
    };
    const std::vector<LateCase> cases{
        {"before the sound", {{0.5, 1.0}}, -1},
        {"before and after the sound starts", {{0.5, 1.0}, {5.0, 6.0}}, 0.5},
        {"across the sound's start", {{4.5, 5.5}}, 0.5},
    };
    for (ExportClip clip : {ExportClip::lateSoundMkv, ExportClip::lateSoundMp4, ExportClip::lateSoundTs}) {
        const fs::path source = fixtures::exportClip(clip);
        ASSERT_TRUE(fs::exists(source));
        MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
        const MediaTrack* soundTrack = asset.firstTrack(MediaType::audio);
        ASSERT_NE(soundTrack, nullptr);
        EXPECT_NEAR(soundTrack->timeRange.start.seconds(), 5.0, 0.03);
        EXPECT_NEAR(soundTrack->timeRange.end().seconds(), 7.0, 0.05);
        for (const auto& c : cases) {
            SCOPED_TRACE(source.filename().string() + ": " + c.name);
            const std::vector<TimeRange> ranges = timeRanges(c.ranges);
            const double total = totalSeconds(c.ranges);
            QTemporaryDir dir;
            const fs::path movie = fs::path(dir.path().toStdString()) / "out.mp4";
            try {
                VTE::exportMovie(asset, ranges, std::nullopt, QString::fromStdString(movie.string()),
                                 OutputContainer::mpeg4);
            } catch (const VTE::ExportError& e) {
                ADD_FAILURE() << e.description().toStdString();
                continue;
            }
            const auto streams = fixtures::probeStreams(movie);
            ASSERT_EQ(streams.size(), c.soundStart < 0 ? 1u : 2u);
            EXPECT_EQ(streams[0].type, "video");
            EXPECT_NEAR(streams[0].duration, total, 1 / 30.0 + 0.002);
            // The oracle wants the sound heard where the source's is: here
            // from where it starts (less the encoder's priming packet).
            const oracle::Report shown = oracle::checkExport(source, c.ranges, movie);
            EXPECT_TRUE(shown.ok()) << shown.text();
        }
        QTemporaryDir dir;
        const QString sound = dir.path() + "/out.m4a";
        EXPECT_THROW(VTE::exportAudio(asset, {TimeRange::fromStartEnd(sec(0.5), sec(1.0))}, std::nullopt, sound),
                     VTE::ExportError);
        EXPECT_FALSE(QFileInfo::exists(sound));
    }
}

}  // namespace
}  // namespace tessaly
