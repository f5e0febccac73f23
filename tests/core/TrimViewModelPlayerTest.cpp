// The view model driving the real libmpv player on a frame-coded clip.

#include "core/TrimViewModel.h"
#include "support/TrimViewModelTestAccess.h"
#include "fixtures/Fixtures.h"
#include "fixtures/PassthroughFixtures.h"
#include "fixtures/ViewFixtures.h"
#include "platform/media/Player.h"
#include "support/LogCapture.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

constexpr int kPlayerWaitMs = 20000;

struct Loaded {
    TrimViewModel vm;
    std::shared_ptr<Player> player = std::make_shared<Player>();

    explicit Loaded(double seconds) {
        auto clip = fixtures::frameCodedClip({.seconds = seconds, .gop = 60});
        QSignalSpy ready(player.get(), &Player::itemReady);
        vm.makePlayer(player, QString::fromStdString(clip.string()));
        EXPECT_TRUE(ready.wait(kPlayerWaitMs));
        writable(vm.source.duration).set(MediaTime::fromSeconds(seconds, 600));
        TrimSelection s;
        s.videoDuration = vm.source.duration();
        writable(vm.editing.selection).set(s);
    }

    int shownFrame() {
        int index = -1;
        (void)QTest::qWaitFor([&] {
            index = fixtures::readFrameIndex(player->renderFrame(QSize(320, 240)));
            return index == static_cast<int>(std::lround(player->currentTime().seconds() * 30));
        }, kPlayerWaitMs);
        return index;
    }
};

// Plays the last half second of the item shown and checks the playhead
// stops within a frame or two of the timeline's end.
void playsToTheEndOfTheTimeline(TrimViewModel& vm, Player* player, const MediaTime& duration) {
    bool done = false;
    player->seekExact(duration - MediaTime::fromSeconds(0.5, 600), [&](bool) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kPlayerWaitMs));
    QSignalSpy end(player, &Player::playedToEnd);
    vm.togglePlayPause();
    ASSERT_TRUE(end.wait(kPlayerWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return vm.playback.currentTime().seconds() > duration.seconds() - 0.07; }, kPlayerWaitMs))
        << vm.playback.currentTime().seconds() << " of " << duration.seconds();
}

}  // namespace

TEST(TrimViewModelPlayer, ScrubBurstEndsOnTheExactLastPosition) {
    Loaded f(4.0);
    for (double fraction : {0.1, 0.35, 0.2, 0.8, 0.55})
        f.vm.scrubTimeline(fraction, false);
    f.vm.scrubTimeline(37.0 / 120.0, true);  // frame 37 of 120
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.vm.playback.currentTime() == MediaTime::fromSeconds(37.0 / 30.0, 600); }, kPlayerWaitMs));
    EXPECT_EQ(f.shownFrame(), 37);
}

TEST(TrimViewModelPlayer, PlayStateFollowsThePlayerAndLoopsAtTheEnd) {
    Loaded f(2.0);
    writable(f.vm.playback.isLooping).set(true);
    f.player->seekExact(MediaTime::fromSeconds(1.8));
    QSignalSpy end(f.player.get(), &Player::playedToEnd);
    f.vm.togglePlayPause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.vm.playback.isPlaying(); }, kPlayerWaitMs));
    ASSERT_TRUE(end.wait(kPlayerWaitMs));
    // The end of the file sends playback back to the start, still playing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.vm.playback.currentTime().seconds() < 1.0 && f.vm.playback.isPlaying(); }, kPlayerWaitMs));
    f.vm.togglePlayPause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.vm.playback.isPlaying(); }, kPlayerWaitMs));
}

TEST(TrimViewModelPlayer, LoopReturnsFromTheEndOfASegment) {
    Loaded f(4.0);
    TrimSelection s = f.vm.editing.selection();
    TrimSegment segment;
    segment.inPoint = MediaTime::fromSeconds(1.0, 600);
    segment.outPoint = MediaTime::fromSeconds(1.5, 600);
    s.segments.push_back(segment);
    writable(f.vm.editing.selection).set(s);
    writable(f.vm.playback.isLooping).set(true);
    f.player->seekExact(MediaTime::fromSeconds(1.2));
    f.vm.togglePlayPause();
    double latest = 0;
    bool wentBack = QTest::qWaitFor([&] {
        double t = f.vm.playback.currentTime().seconds();
        bool back = latest >= 1.45 && t < 1.3;
        latest = std::max(latest, t);
        return back;
    }, kPlayerWaitMs);
    // How far playback runs past the out point depends on how soon the main
    // thread sees the playhead there, which no player bounds on a busy
    // machine: only the return is checked.
    EXPECT_TRUE(wentBack) << "latest " << latest;
}

// Values no camera writes either open and play, upright or not, or give the
// open error; none crashes or hangs the player.
TEST(TrimViewModelPlayer, StrangeFilesPlayOrShowTheOpenError) {
    for (const auto& file : fixtures::strangeViewFiles()) {
        SCOPED_TRACE(file.name);
        TrimViewModel vm;
        const QFuture<void> load = vm.loadVideo(QUrl::fromLocalFile(QString::fromStdString(file.path.string())));
        ASSERT_TRUE(QTest::qWaitFor([&] { return load.isFinished(); }, kPlayerWaitMs));
        if (vm.presentation.showError()) {
            ASSERT_TRUE(vm.presentation.errorMessage());
            EXPECT_TRUE(vm.presentation.errorMessage()->startsWith("Failed to load video: "));
            continue;
        }
        auto* player = dynamic_cast<Player*>(vm.playback.player().get());
        ASSERT_TRUE(player);
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->isItemReady() || !player->hasItem(); }, kPlayerWaitMs));
        bool done = false;
        player->seekExact(MediaTime::fromSeconds(1.0, 600), [&](bool) { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kPlayerWaitMs));
        vm.togglePlayPause();
        EXPECT_TRUE(QTest::qWaitFor([&] { return vm.playback.currentTime().seconds() > 1.2; }, kPlayerWaitMs))
            << vm.playback.currentTime().seconds();
        EXPECT_FALSE(player->renderFrame(QSize(160, 160)).isNull());
    }
}

// Streams that all start at 2 s: the file lasts as long as they do, and the
// timeline, the playlist, File Info, the whole-file range and the player's
// end all say so.
TEST(TrimViewModelPlayer, LateStreamsLastAsLongAsTheyPlay) {
    TrimViewModel vm;
    const QString path = QString::fromStdString(fixtures::offsetViewClip().string());
    const QFuture<void> load = vm.loadVideo(QUrl::fromLocalFile(path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return load.isFinished(); }, kPlayerWaitMs));
    ASSERT_FALSE(vm.presentation.showError());
    const MediaTime duration = vm.source.duration();
    EXPECT_NEAR(duration.seconds(), 3.02, 0.03);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.playlist.items().size() == 1; }, kPlayerWaitMs));
    EXPECT_EQ(vm.playlist.items()[0].duration, duration);
    ASSERT_TRUE(vm.source.fileDetails());
    EXPECT_EQ(vm.source.fileDetails()->duration, duration);
    const std::vector<TimeRange> whole = vm.exportTimeRanges(&TrimSelection::timeRanges);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].end(), duration);

    auto* player = dynamic_cast<Player*>(vm.playback.player().get());
    ASSERT_TRUE(player);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->isItemReady(); }, kPlayerWaitMs));
    playsToTheEndOfTheTimeline(vm, player, duration);
}

// Recordings that stopped without finishing their files, their length
// stated longer than what they hold or never written: each opens with the
// length of its longest track's last whole frame, which the timeline, the
// playlist and the whole-file range share, and plays, with sound, up to
// that end; a gap in the pictures plays through as the gap it is, a
// picture that runs on past the sound plays on. Finished recordings whose
// writer could not go back to write their sizes (a pipe, or live) open
// with their whole length, and are not said to be incomplete.
TEST(TrimViewModelPlayer, CutOffRecordingsOpenAndPlayToTheirLastWholeFrame) {
    using fixtures::ExportClip;
    const std::tuple<const char*, ExportClip, int> clips[] = {
        {"gap, cut off", ExportClip::mkvGapCutOff, 1},
        {"killed Matroska", ExportClip::mkvKilled, 1},
        {"fragmented MP4, cut", ExportClip::mp4FragmentsCut, 1},
        {"fragmented MP4, cut in its sound", ExportClip::mp4FragmentsCutApart, 1},
        {"MPEG-TS, cut", ExportClip::mpegTsCut, 1},
        {"finished, written to a pipe", ExportClip::mkvPiped, 0},
        {"finished, written live", ExportClip::mkvLive, 0},
        {"AVI, cut off", ExportClip::aviCutOff, 1},
        {"AVI, cut in its index", ExportClip::aviIndexCut, 1},
        // A whole AVI file whose header states more sound (8.124 s) than it
        // holds (8.046 s): it lasts as long as what it holds.
        {"AVI, its sound shorter than its header says", ExportClip::aviH264Mp3, 0},
    };
    for (const auto& [name, clip, saidIncomplete] : clips) {
        SCOPED_TRACE(name);
        const QString path = QString::fromStdString(fixtures::exportClip(clip).string());
        const MediaTime probed = MediaAsset::probe(path).duration();
        ASSERT_TRUE(probed.isNumeric());
        TrimViewModel vm;
        tessaly::testing::LogCapture log;
        const QFuture<void> load = vm.loadVideo(QUrl::fromLocalFile(path));
        ASSERT_TRUE(QTest::qWaitFor([&] { return load.isFinished(); }, kPlayerWaitMs));
        ASSERT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
        auto* player = dynamic_cast<Player*>(vm.playback.player().get());
        ASSERT_TRUE(player);
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->isItemReady(); }, kPlayerWaitMs));
        // Said once, by the load, though the player reads the end as well.
        EXPECT_EQ(log.count("is incomplete"), saidIncomplete);
        // Playback stops at the end (a loop, as an earlier test may have
        // left the setting, would start it again).
        writable(vm.playback.isLooping).set(false);
        const MediaTime duration = vm.source.duration();
        EXPECT_EQ(duration, probed);
        EXPECT_EQ(vm.editing.selection().videoDuration, duration);
        EXPECT_FALSE(vm.source.keyframeTimes().empty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm.playlist.items().size() == 1; }, kPlayerWaitMs));
        EXPECT_EQ(vm.playlist.items()[0].duration, duration);
        const std::vector<TimeRange> whole = vm.exportTimeRanges(&TrimSelection::timeRanges);
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_EQ(whole[0].end(), duration);

        if (clip == ExportClip::mkvGapCutOff) {
            bool before = false;
            player->seekExact(MediaTime::fromSeconds(16.8, 600), [&](bool) { before = true; });
            ASSERT_TRUE(QTest::qWaitFor([&] { return before; }, kPlayerWaitMs));
            vm.togglePlayPause();
            EXPECT_TRUE(QTest::qWaitFor([&] { return vm.playback.currentTime().seconds() > 17.4; }, kPlayerWaitMs))
                << vm.playback.currentTime().seconds();
            vm.togglePlayPause();
        }
        playsToTheEndOfTheTimeline(vm, player, duration);
        if (HasFatalFailure()) return;
        EXPECT_LE(vm.playback.currentTime().seconds(), duration.seconds() + 0.001);
    }
}
