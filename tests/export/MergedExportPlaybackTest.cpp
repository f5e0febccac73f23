#include "export/VideoTrimExporter.h"

#include "fixtures/Fixtures.h"
#include "fixtures/PassthroughFixtures.h"
#include "platform/media/Player.h"
#include "support/ExportOracle.h"
#include "support/ShownFrameOracle.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace tessaly {
namespace {

constexpr int kWaitMs = 20000;

TimeRange range(double from, double to) {
    return TimeRange::fromStartEnd(MediaTime::fromSeconds(from, 90000), MediaTime::fromSeconds(to, 90000));
}

// The frame index the player shows once it settles on `expected`, or the last
// one it showed.
int shownFrame(Player& player, int expected) {
    int index = -1;
    (void)QTest::qWaitFor([&] {
        index = fixtures::readFrameIndex(player.renderFrame(QSize(320, 240)));
        return index == expected;
    }, kWaitMs);
    return index;
}

int seekAndReadFrame(Player& player, double seconds, int expected) {
    bool done = false, finished = false;
    player.seekExact(MediaTime::fromSeconds(seconds), [&](bool f) { done = true; finished = f; });
    if (!QTest::qWaitFor([&] { return done; }, kWaitMs) || !finished) return -1;
    return shownFrame(player, expected);
}

// The program's own player reads a merged export as the oracle does: the
// first range starts at its own frame (the frames from the keyframe before it
// are hidden), and each join shows the last frame of one range and then the
// first of the next. A later range off a keyframe starts at its keyframe.
TEST(MergedExportInPlayer, ShowsTheKeptRangesBackToBack) {
    // 30 fps, a keyframe every second, B-frames; each frame shows its index.
    std::filesystem::path source = fixtures::frameCodedClip({.seconds = 6.0, .gop = 30});
    QTemporaryDir dir;
    QString out = dir.filePath("out.mp4");
    MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
    VideoTrimExporter::exportMovie(asset, {range(0.5, 1.5), range(2.0, 2.5), range(3.4, 4.0), range(5.0, 5.5)},
                                   std::nullopt, out, OutputContainer::mpeg4);

    Player player;
    ASSERT_TRUE(player.isUsable());
    QSignalSpy ready(&player, &Player::itemReady);
    player.load(out);
    ASSERT_TRUE(ready.wait(kWaitMs));
    EXPECT_EQ(shownFrame(player, 15), 15) << "after loading";
    // Output second -> source frame. The third range shows from 3.0 s.
    const std::pair<double, int> checks[] = {
        {0.0, 15},          {0.5, 30},  {0.9, 42}, {1.0, 60},  {1.5 - 1.0 / 30, 74},
        {1.5, 90},          {2.0, 105}, {2.5 - 1.0 / 30, 119}, {2.5, 150}, {2.8, 159},
    };
    for (const auto& [seconds, frame] : checks) {
        EXPECT_EQ(seekAndReadFrame(player, seconds, frame), frame) << "at " << seconds << " s of the output";
    }
}

// Ranges in the first group of pictures of a file that hides its lead-in
// are written with an edit each, the later one decoded from that hidden
// keyframe too. Seeks into the first range stay there: the player and the
// grabber show the frame ffmpeg's decoder shows (which the export oracle
// checks against the source), at the start, in the first range and at the
// join.
TEST(MergedExportInPlayer, EditsOfAHiddenLeadInShowAsTheDecoderShowsThem) {
    const std::filesystem::path source = fixtures::exportClip(fixtures::ExportClip::editListLongGop);
    QTemporaryDir dir;
    QString out = dir.filePath("out.mp4");
    MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
    VideoTrimExporter::exportMovie(asset, {range(0.2, 0.6), range(1.0, 1.5)}, std::nullopt, out,
                                   OutputContainer::mpeg4);
    const std::filesystem::path file = out.toStdString();
    const oracle::ShownFrames truth(file);
    ASSERT_TRUE(truth.error().empty()) << truth.error();

    Player player;
    ASSERT_TRUE(player.isUsable());
    QSignalSpy ready(&player, &Player::itemReady);
    player.load(out);
    ASSERT_TRUE(ready.wait(kWaitMs));
    for (double t : {0.0, 0.4 - 1.0 / 30, 0.4, 0.45, 0.9 - 1.0 / 30}) {
        const oracle::ShownFrameCheck check = oracle::checkShownFrame(player, truth, file, t, false);
        EXPECT_TRUE(check.ok()) << check.text();
    }
}

// Two groups of pictures of an open-GOP HEVC file joined as the editor
// aligns them: the player shows every frame up to the join and the next
// keyframe after it, as ffmpeg's decoder does (the oracle checks those).
TEST(MergedExportInPlayer, OpenGopJoinsShowTheLastFramesBeforeTheJoin) {
    // 25 fps, CRA keyframes every 48 frames; each frame shows its index.
    const std::filesystem::path source = fixtures::exportClip(fixtures::ExportClip::hevcOpenGopPhoto);
    const double group = 48 / 25.0, frame = 1 / 25.0;
    const std::vector<oracle::Range> ranges{{0, group}, {3 * group, 4 * group}};
    QTemporaryDir dir;
    const QString out = dir.filePath("out.mp4");
    MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
    VideoTrimExporter::exportMovie(asset, {range(ranges[0].start, ranges[0].end), range(ranges[1].start, ranges[1].end)},
                                   std::nullopt, out, OutputContainer::mpeg4);
    const oracle::Report report = oracle::checkExport(source, ranges, out.toStdString(), 0);
    EXPECT_TRUE(report.ok()) << report.text();

    Player player;
    ASSERT_TRUE(player.isUsable());
    QSignalSpy ready(&player, &Player::itemReady);
    player.load(out);
    ASSERT_TRUE(ready.wait(kWaitMs));
    // Output second -> source frame.
    const std::pair<double, int> checks[] = {{group - 3 * frame, 45}, {group - 2 * frame, 46},
                                             {group - frame, 47},     {group, 144},
                                             {group + frame, 145}};
    for (const auto& [seconds, index] : checks) {
        EXPECT_EQ(seekAndReadFrame(player, seconds, index), index) << "at " << seconds << " s of the output";
    }
}

}  // namespace
}  // namespace tessaly
