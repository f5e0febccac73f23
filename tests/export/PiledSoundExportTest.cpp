#include "export/VideoTrimExporter.h"

#include "fixtures/PassthroughFixtures.h"
#include "support/ExportOracle.h"
#include "support/MediaTimes.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
namespace VTE = VideoTrimExporter;
using fixtures::ExportClip;

using tessaly::testing::sec;

struct PiledCase {
    const char* name;
    ExportClip clip;
    std::vector<oracle::Range> ranges;  // later ranges start on a keyframe, so none is widened
    bool mayRefuse = false;  // where a read lands amid the shared stamps, refusing is the safe answer
};

// A recorder that stamped its first 150 sound packets (3.48 s) all at zero:
// they play one after the other from the start, and every later packet is
// stamped where they end. The export keeps each packet where it plays, from
// any range, as a movie and as sound alone; never a hole or a pile. Where
// such packets lie mid-file and a read starts amid them, their place is
// unknown: the export is refused with the reason, never written wrong.
TEST(VideoTrimExporter, PlacesSoundWhoseFirstPacketsShareOneTime) {
    const std::vector<PiledCase> cases{
        {"Matroska, whole", ExportClip::soundPiledMkv, {{0, 4}}},
        {"Matroska, inside the pile", ExportClip::soundPiledMkv, {{1, 2}}},
        {"Matroska, across the pile's end", ExportClip::soundPiledMkv, {{3.1, 3.9}}},
        {"Matroska, two ranges", ExportClip::soundPiledMkv, {{0.5, 1.5}, {3.023, 3.9}}},
        {"MPEG-4, whole", ExportClip::soundPiledMp4, {{0, 4}}},
        {"MPEG-4, across the pile's end", ExportClip::soundPiledMp4, {{3.1, 3.9}}},
        {"MPEG-4, two ranges", ExportClip::soundPiledMp4, {{0.4, 1.2}, {2.023, 3.6}}},
        {"MPEG-4, piled mid-file", ExportClip::soundPiledMidMp4, {{3, 3.5}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = fixtures::exportClip(c.clip);
        ASSERT_TRUE(fs::exists(source));
        std::vector<TimeRange> ranges;
        for (const auto& r : c.ranges) ranges.push_back(TimeRange::fromStartEnd(sec(r.start), sec(r.end)));
        MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
        QTemporaryDir dir;
        const fs::path movie = fs::path(dir.path().toStdString()) / "out.mp4";
        const fs::path sound = fs::path(dir.path().toStdString()) / "out.m4a";
        const std::vector<std::pair<fs::path, std::function<void()>>> exports{
            {movie, [&] { VTE::exportMovie(asset, ranges, std::nullopt, QString::fromStdString(movie.string()),
                                           OutputContainer::mpeg4); }},
            {sound, [&] { VTE::exportAudio(asset, ranges, std::nullopt, QString::fromStdString(sound.string())); }},
        };
        for (const auto& [out, run] : exports) {
            try {
                run();
            } catch (const VTE::ExportError& e) {
                const std::string text = e.description().toStdString();
                EXPECT_TRUE(c.mayRefuse) << out.filename() << ": " << text;
                EXPECT_NE(text.find("several of its packets are stamped at one time"), std::string::npos) << text;
                EXPECT_FALSE(fs::exists(out));
                continue;
            }
            oracle::Report placed = oracle::checkSoundPlacement(source, c.ranges, out);
            EXPECT_TRUE(placed.ok()) << out.filename() << "\n" << placed.text();
        }
        // (The picture oracle counts a range's frames from its start; this
        // picture starts a moment after the file's.)
        if (c.ranges.front().start > 0 && fs::exists(movie)) {
            oracle::Report shown = oracle::checkExport(source, c.ranges, movie);
            EXPECT_TRUE(shown.ok()) << shown.text();
        }
    }
}

}  // namespace
}  // namespace tessaly
