#include "export/VideoTrimExporter.h"

#include "fixtures/PassthroughFixtures.h"
#include "support/ExportOracle.h"
#include "support/MediaTimes.h"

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
        std::vector<TimeRange> ranges;
        double total = 0;
        for (const auto& r : c.ranges) {
            ranges.push_back(TimeRange::fromStartEnd(sec(r.start), sec(r.end)));
            total += r.end - r.start;
        }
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

}  // namespace
}  // namespace tessaly
