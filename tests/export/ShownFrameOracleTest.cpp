// What the user sees is what is cut: for every kind of file users bring, the
// player after an exact seek, the grabber and an export from a keyframe show
// the frame ffmpeg's decoder shows at that time.

#include "fixtures/PassthroughFixtures.h"
#include "fixtures/ViewFixtures.h"
#include "core/TrimModel.h"
#include "core/TrimViewModel.h"
#include "support/TrimViewModelTestAccess.h"
#include "platform/media/FrameGrabber.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/StartKeyframeRule.h"
#include "platform/media/SyncSampleIndex.h"
#include "platform/media/Player.h"
#include "support/ShownFrameOracle.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

class ShownFrameOracle : public ::testing::TestWithParam<fixtures::ViewFixtureClass> {};

// The first frame, the keyframes after it, a frame inside a group of
// pictures and one near the end.
std::vector<double> timesToCheck(const oracle::ShownFrames& truth) {
    std::vector<double> times{0.0};
    int keyframes = 0;
    for (const auto& frame : truth.frames())
        if (frame.key && frame.time > 0.01 && keyframes++ < 2) times.push_back(frame.time);
    times.push_back(1.55);
    times.push_back(truth.frames().back().time - 0.05);
    return times;
}

}  // namespace

TEST_P(ShownFrameOracle, PlayerGrabberAndExportShowTheDecodersFrame) {
    const std::filesystem::path file = GetParam().make();
    const oracle::ShownFrames truth(file);
    ASSERT_TRUE(truth.error().empty()) << truth.error();
    ASSERT_GT(truth.frames().size(), 20u);

    Player player;
    ASSERT_TRUE(player.isUsable());
    QSignalSpy ready(&player, &Player::itemReady);
    player.load(QFile::decodeName(file.c_str()));
    ASSERT_TRUE(ready.wait(20000));
    for (double t : timesToCheck(truth)) {
        const oracle::ShownFrameCheck check = oracle::checkShownFrame(player, truth, file, t, true);
        EXPECT_TRUE(check.ok()) << check.text();
    }
}

INSTANTIATE_TEST_SUITE_P(FileClasses, ShownFrameOracle, ::testing::ValuesIn(fixtures::viewFixtureClasses()),
                         [](const auto& info) { return info.param.name; });

namespace {

class ShownFrameOracleWithSound : public ::testing::TestWithParam<fixtures::ViewFixtureClass> {};

// Loads `file` into a player that plays its sound, as users' players do:
// true once the item is ready and mpv has opened an output for the sound.
bool loadedWithSound(Player& player, const std::filesystem::path& file) {
    QSignalSpy ready(&player, &Player::itemReady);
    player.load(QFile::decodeName(file.c_str()));
    return ready.wait(20000) && QTest::qWaitFor([&] { return !player.audioOutput().isEmpty(); }, 20000);
}

// The frame the player shows now and its readout name the same frame,
// once the picture has settled on the frame the readout names.
std::string shownAgainstReadout(Player& player, const oracle::ShownFrames& truth, const std::string& when) {
    int seen = -1, named = -1;
    const QSize size(240, 160);
    (void)QTest::qWaitFor([&] {
        named = truth.indexAt(player.currentTime().seconds());
        seen = truth.match(player.renderFrame(size));
        return seen == named;
    }, 20000);
    const double now = player.currentTime().seconds();
    std::string problems;
    if (seen != named)
        problems += when + ": the player shows frame " + std::to_string(seen) + " while its time reads " +
                    std::to_string(now) + "\n";
    else if (named >= 0 && std::abs(now - truth.readoutAt(now)) > 1.0 / 600)
        problems += when + ": the time reads " + std::to_string(now) + " on the frame from " +
                    std::to_string(truth.frames()[named].time) + "\n";
    return problems;
}

}  // namespace

// Files with a sound track, played with sound as users play them: a click
// inside a frame, steps of one frame, playing and pausing, and the last
// frame each show the frame the readout names, the one an export starts
// from.
TEST_P(ShownFrameOracleWithSound, ThePictureIsTheFrameTheReadoutNames) {
    const std::filesystem::path file = GetParam().make();
    const oracle::ShownFrames truth(file);
    ASSERT_TRUE(truth.error().empty()) << truth.error();
    const auto& frames = truth.frames();
    ASSERT_GT(frames.size(), 20u);
    const int last = static_cast<int>(frames.size()) - 1;

    Player player(Player::Options{.sound = true});
    ASSERT_TRUE(player.isUsable());
    ASSERT_TRUE(loadedWithSound(player, file));

    // Clicks 40 ms into frames, the last two among them.
    for (int k : {7, 15, last - 5, last - 1, last}) {
        const oracle::ShownFrameCheck check = oracle::checkShownFrame(player, truth, file, frames[k].time + 0.04, false);
        EXPECT_TRUE(check.ok()) << "inside frame " << k << ": " << check.text();
    }
    // Steps of one frame back from the last and forward again, past it.
    for (double step : {-0.1, -0.1, 0.1, 0.1, 0.1}) {
        const double t = player.currentTime().seconds() + step;
        const oracle::ShownFrameCheck check = oracle::checkShownFrame(player, truth, file, t, false);
        EXPECT_TRUE(check.ok()) << "step to " << t << ": " << check.text();
    }
    // Playing, then pausing.
    bool done = false;
    player.seekExact(MediaTime::fromSeconds(frames[last - 12].time, 600), [&](bool) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    player.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.currentTime().seconds() >= frames[last - 7].time; }, 20000));
    player.pause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.timeControlStatus() == Player::TimeControlStatus::paused; }, 20000));
    EXPECT_EQ(shownAgainstReadout(player, truth, "paused"), "");
    // Playing to the end: the picture stays on the last frame while the
    // time runs on to the end of the file (within the last sound packet).
    QSignalSpy end(&player, &Player::playedToEnd);
    player.play();
    ASSERT_TRUE(end.wait(20000) || end.count() > 0);
    EXPECT_EQ(shownAgainstReadout(player, truth, "at the end"), "");
    const double duration = MediaAsset::probe(QFile::decodeName(file.c_str())).duration().seconds();
    EXPECT_NEAR(player.currentTime().seconds(), duration, 0.025);
}

INSTANTIATE_TEST_SUITE_P(CountersWithSound, ShownFrameOracleWithSound,
                         ::testing::ValuesIn(fixtures::soundCounterClasses()),
                         [](const auto& info) { return info.param.name; });

// AVI with H.264 B-frames stores no presentation times: its keyframes come
// from its index, and at each of them the player (with sound), the grabber
// and an export from there show the frame a straight decode shows there, as
// they do inside groups of pictures.
TEST(ShownFrameOracleAvi, KeyframesShowTheDecodersFrame) {
    const auto file = fixtures::exportClip(fixtures::ExportClip::aviH264Mp3);
    const oracle::ShownFrames truth(file);
    ASSERT_TRUE(truth.error().empty()) << truth.error();
    ASSERT_EQ(truth.frames().size(), 200u);
    std::vector<double> keyframes;
    for (const auto& frame : truth.frames())
        if (frame.key) keyframes.push_back(frame.time);
    const std::vector<double> listed = SyncSampleIndex::load(QFile::decodeName(file.c_str()));
    ASSERT_EQ(listed.size(), keyframes.size());
    for (size_t i = 0; i < listed.size(); ++i) EXPECT_NEAR(listed[i], keyframes[i], 1e-6) << "keyframe " << i;

    Player player(Player::Options{.sound = true});
    ASSERT_TRUE(player.isUsable());
    ASSERT_TRUE(loadedWithSound(player, file));
    for (double t : listed) {
        const oracle::ShownFrameCheck check = oracle::checkShownFrame(player, truth, file, t, true);
        EXPECT_TRUE(check.ok()) << "keyframe at " << t << ": " << check.text();
    }
    for (double t : {0.55, 2.93, 7.97}) {
        const oracle::ShownFrameCheck check = oracle::checkShownFrame(player, truth, file, t, false);
        EXPECT_TRUE(check.ok()) << "at " << t << ": " << check.text();
    }
}

// The number of MPEG-4 part 2 pictures (VOPs) a file holds: more than its
// video packets where B-frames are packed, each with the frame stored
// before it.
size_t mpeg4PictureCount(const std::filesystem::path& file) {
    QFile in(QFile::decodeName(file.c_str()));
    if (!in.open(QIODevice::ReadOnly)) return 0;
    const QByteArray bytes = in.readAll();
    return size_t(bytes.count(QByteArray("\0\0\1\xB6", 4)));
}

// MPEG-4 part 2 with B-frames in AVI, stored as they are decoded (open
// groups of pictures, the keyframe stored before two frames it follows)
// or packed (each B-frame stored with the frame before it): the decoder
// gives each frame out one packet late, and the player (with sound) and
// the grabber show, inside groups of pictures and at their starts, the
// frame a straight decode shows there.
TEST(ShownFrameOracleAvi, MpegFourPartTwoShowsTheDecodersFrame) {
    for (const auto clip : {fixtures::ExportClip::aviMpeg4BFrames, fixtures::ExportClip::aviXvidPacked}) {
        const auto file = fixtures::exportClip(clip);
        SCOPED_TRACE(file.filename().string());
        const oracle::ShownFrames truth(file);
        ASSERT_TRUE(truth.error().empty()) << truth.error();
        ASSERT_GT(truth.frames().size(), 100u);
        size_t packets = 0;
        for (const auto& p : fixtures::probePackets(file, "v")) packets += p.type == "video";
        EXPECT_EQ(mpeg4PictureCount(file) > packets, clip == fixtures::ExportClip::aviXvidPacked) << "packed";

        // Every frame, read on forward as a scan reads them.
        FrameGrabber grabber(QFile::decodeName(file.c_str()));
        for (size_t i = 0; i < truth.frames().size(); ++i) {
            const double t = truth.frames()[i].time;
            const FrameGrabber::Frame grabbed = grabber.grab(MediaTime::fromSeconds(t, 600));
            EXPECT_EQ(truth.match(grabbed.image), int(i)) << "at " << t;
            EXPECT_NEAR(grabbed.time.seconds(), t, 1.0 / 600) << "at " << t;
        }

        Player player(Player::Options{.sound = true});
        ASSERT_TRUE(player.isUsable());
        ASSERT_TRUE(loadedWithSound(player, file));
        for (double t : {0.5, 1.55, 2.1, 2.55, 3.0, 3.9}) {
            const oracle::ShownFrameCheck check = oracle::checkShownFrame(player, truth, file, t, false);
            EXPECT_TRUE(check.ok()) << "at " << t << ": " << check.text();
        }
    }
}

// A cut whose edit list hides the frames from its keyframe exports from its
// first shown frame: the export starts at the hidden keyframe and hides the
// same lead-in, so it starts with the frame shown at 0.
TEST(ShownFrameOracleEditList, ExportFromZeroStartsWithTheFirstShownFrame) {
    const auto file = fixtures::editListCutClip();
    const oracle::ShownFrames truth(file);
    const oracle::ShownFrameCheck check = oracle::checkExportStart(truth, file, 0.0);
    EXPECT_TRUE(check.ok()) << check.text();
}

// An all-intra file whose picture starts after zero: an in point on a frame
// exports from that frame, as from the same file without the offset.
TEST(ShownFrameOracleAllIntra, ExportFromAnInPointStartsWithTheFrameShownThere) {
    for (auto clip : {fixtures::ExportClip::allIntraOffset, fixtures::ExportClip::allIntraMpegTs}) {
        const auto file = fixtures::exportClip(clip);
        SCOPED_TRACE(file.filename().string());
        const oracle::ShownFrames truth(file);
        ASSERT_TRUE(truth.error().empty()) << truth.error();
        for (double t : {0.3, 0.7, 1.1, 1.5, 2.3}) {
            const oracle::ShownFrameCheck check = oracle::checkExportStart(truth, file, t);
            EXPECT_TRUE(check.ok()) << "in " << t << ": " << check.text();
        }
    }
}

// An in point marked on a frame of all-intra video whose picture starts
// after its sound (or after zero) starts the segment on that frame: the
// timeline's in bracket and the export both go by the writer's rule, so
// neither widens it to the frame before, whatever rounding the frame's time
// went through.
TEST(ShownFrameOracleAllIntra, AnInPointOnAFrameIsWhereTheSegmentStarts) {
    const std::vector<std::filesystem::path> files = {fixtures::soundCounterClasses()[2].make(),
                                                      fixtures::exportClip(fixtures::ExportClip::allIntraOffset)};
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const oracle::ShownFrames truth(file);
        ASSERT_TRUE(truth.error().empty()) << truth.error();
        const QString path = QFile::decodeName(file.c_str());
        const MediaAsset asset = MediaAsset::probe(path);
        const MediaTrack* video = asset.firstTrack(MediaType::video);
        ASSERT_NE(video, nullptr);
        const double tolerance = StartKeyframeRule::tolerance(1 / video->nominalFrameRate.value_or(1200));
        const std::vector<double> keyframes = SyncSampleIndex::load(path);
        ASSERT_EQ(keyframes.size(), truth.frames().size());
        for (int k : {1, 7, 12, 20}) {
            TrimSegment segment;
            // Marked where the player's readout names the frame.
            segment.inPoint = MediaTime::fromSeconds(truth.frames()[k].time, 600);
            segment.outPoint = MediaTime::fromSeconds(truth.frames()[k].time + 1, 600);
            segment.snapToKeyframes(keyframes, asset.duration().seconds(), tolerance);
            ASSERT_TRUE(segment.resolvedInPoint.has_value());
            EXPECT_EQ(*segment.resolvedInPoint, segment.inPoint) << "frame " << k;
            EXPECT_EQ(truth.indexAt(segment.resolvedInPoint->seconds()), k);
            const oracle::ShownFrameCheck check = oracle::checkExportStart(truth, file, segment.resolvedInPoint->seconds());
            EXPECT_TRUE(check.ok()) << "frame " << k << ": " << check.text();
        }
    }
}

// A click on the timeline (a press, then a release at the same place) shows
// the frame at the time under the pointer, and the readout names it, on
// files whose streams start after zero as on the others.
TEST(ShownFrameOracleTimeline, AClickShowsTheFrameAtItsTime) {
    for (const auto& fixture : fixtures::soundCounterClasses()) {
        SCOPED_TRACE(fixture.name);
        const auto file = fixture.make();
        const oracle::ShownFrames truth(file);
        ASSERT_TRUE(truth.error().empty()) << truth.error();
        const QString path = QFile::decodeName(file.c_str());
        const MediaAsset asset = MediaAsset::probe(path);
        TrimViewModel vm;
        auto player = std::make_shared<Player>(Player::Options{.sound = true});
        QSignalSpy ready(player.get(), &Player::itemReady);
        vm.makePlayer(player, path);
        ASSERT_TRUE(ready.wait(20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player->keyframeTimes().empty(); }, 20000));
        writable(vm.source.duration).set(asset.duration());
        const double duration = asset.duration().seconds();
        const int last = static_cast<int>(truth.frames().size()) - 1;
        for (int k : {6, 15, 19, last - 1}) {
            const double t = truth.frames()[k].time + 0.03;
            vm.scrubTimeline(t / duration, false);
            vm.scrubTimeline(t / duration, true);
            const double expected = truth.frames()[k].time;
            int seen = -1;
            const bool settled = QTest::qWaitFor([&] {
                seen = truth.match(player->renderFrame(QSize(240, 160)));
                return std::abs(player->currentTime().seconds() - expected) < 1.0 / 600 && seen == k;
            }, 20000);
            EXPECT_TRUE(settled) << "click at " << t << " shows frame " << seen << " not " << k << ", time reads "
                                 << player->currentTime().seconds();
        }
    }
}
