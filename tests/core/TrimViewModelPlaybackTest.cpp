/*
 * Checks how the view model turns playback input into player commands and state, without decoding
 * any video. Tests feed in clock ticks, scrubs, toggles or the end signal, then compare the
 * strings the fixture's player records in `calls`, such as "seek 2 tol 0/0", where order counts.
 * State a test needs but does not exercise is set directly through `writable`. The expected values
 * rest on a 10 s timeline, so a fraction of 0.4 means 4 s.
 */
#include "TrimViewModelTestSupport.h"
#include "support/TrimViewModelTestAccess.h"

#include "platform/system/Preferences.h"

#include <QTest>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

class PlaybackTest : public ViewModelTest {
protected:
    // The player's status is set before the handler runs, because the handler is given the player
    // and not a status. Looping is forced on here, so a test that wants it off must turn it off
    // after this call.
    void playing() {
        writable(vm.playback.isLooping).set(true);
        player->setStatus(PlayerControl::TimeControlStatus::playing);
        vm.handleTimeControlStatus(player.get());
    }
    // The seek the loop rule issued for a tick, or an empty string.
    QString tick(double seconds) {
        // Clearing first keeps a seek from an earlier tick from being taken for this one's.
        player->calls.clear();
        vm.handlePeriodicTime(sec(seconds));
        return player->calls.isEmpty() ? QString() : player->calls.last();
    }
};

}  // namespace

TEST_F(PlaybackTest, LoopBackInsideSegments) {
    struct Case {
        std::vector<Span> segments;
        double tick;
        QString seek;
    };
    // With an out point of 5, a tick 0.05 past it loops and one 0.20 past it does not. At 5.0 the
    // touching segments {2, 5} and {5, 8} both match, and the first sends playback to 2. At 5.06
    // both overlapping segments have just ended, so their order in the list decides: the same pair
    // gives 1 or 3 when swapped.
    const std::vector<Case> cases{
        {{{2, 5}}, 5.05, "seek 2 tol 0/0"},
        {{{2, 5}}, 5.20, ""},
        {{{2, 5}, {5, 8}}, 5.0, "seek 2 tol 0/0"},
        {{{1, 5}, {3, 5.05}}, 5.06, "seek 1 tol 0/0"},
        {{{3, 5.05}, {1, 5}}, 5.06, "seek 3 tol 0/0"},
        {{{2, 5}}, 4.9, ""},
    };
    playing();
    for (const auto& c : cases) {
        setSegments(c.segments);
        EXPECT_EQ(tick(c.tick), c.seek) << c.tick;
    }
}

// A tick that comes late (the main thread was busy) steps further past the
// out point than the loop window; the tick before it was inside the
// segment, and playing on covers the step. A jump no playing covers is the
// user's seek.
TEST_F(PlaybackTest, ALateTickStillLoopsBack) {
    setSegments({{2, 5}});
    playing();
    EXPECT_EQ(tick(4.97), "");
    // Real time has to pass here, as the rule weighs the step against the time since the last
    // tick. The step of 0.33 s ends 0.30 past the out point, beyond the window, so only the 0.3 s
    // wait explains it as playing.
    QTest::qSleep(300);
    EXPECT_EQ(tick(5.30), "seek 2 tol 0/0");
    // Puts the last tick back inside the segment, so the next jump of 3.03 s, with no wait before
    // it, is refused for its size alone.
    EXPECT_EQ(tick(4.97), "");
    EXPECT_EQ(tick(8.0), "");
}

// The player's time may run a moment past the file's end with its last
// sound packet; the playhead stops at the end.
TEST_F(PlaybackTest, ThePlayheadNeverPassesTheEnd) {
    for (double t : {9.99, 10.0, 10.008, 12.0}) {
        vm.handlePeriodicTime(sec(t));
        EXPECT_DOUBLE_EQ(vm.playback.currentTime().seconds(), std::min(t, 10.0)) << t;
    }
    // Without a known duration there is no end to hold the playhead at, so 12 stays 12.
    writable(vm.source.duration).set(MediaTime::indefinite());
    vm.handlePeriodicTime(sec(12));
    EXPECT_DOUBLE_EQ(vm.playback.currentTime().seconds(), 12);
}

TEST_F(PlaybackTest, NoLoopBackWhenPausedOrNotLooping) {
    setSegments({{2, 5}});
    EXPECT_EQ(tick(5.05), "");
    playing();
    // Must follow `playing()`, which turns looping on.
    writable(vm.playback.isLooping).set(false);
    EXPECT_EQ(tick(5.05), "");
}

TEST_F(PlaybackTest, LoopStartAtTheEndOfTheFile) {
    struct Case {
        std::vector<Span> segments;
        double start;
    };
    // A segment counts as reaching the end when it stops 0.03 s short of it (9.97), but not 0.1 s
    // short (9.9), which falls back to 0. Of two segments that both end at 10, the start at 4 is
    // taken.
    const std::vector<Case> cases{
        {{{0, 3}, {8, 10}}, 8}, {{{8, 9.97}}, 8}, {{{8, 9.9}}, 0}, {{{4, 10}, {7, 10}}, 4}, {{}, 0},
    };
    for (const auto& c : cases) {
        setSegments(c.segments);
        EXPECT_DOUBLE_EQ(vm.loopStartTime().seconds(), c.start);
    }
    writable(vm.source.duration).set(MediaTime::indefinite());
    EXPECT_EQ(vm.loopStartTime(), MediaTime::zero());
}

TEST_F(PlaybackTest, EndOfVideoRestartsOnlyWhenLooping) {
    // The signal reaches the view model only once this has connected it, so it comes before the
    // first emit.
    vm.observeEndOfVideo(player.get());
    setSegments({{8, 10}});
    writable(vm.playback.isLooping).set(false);
    Q_EMIT player->playedToEnd();
    EXPECT_TRUE(player->calls.isEmpty());
    writable(vm.playback.isLooping).set(true);
    writable(vm.playback.playbackRate).set(TrimViewModel::PlaybackRate::x0_5);
    Q_EMIT player->playedToEnd();
    // The seek goes out before the play, so playback resumes from 8 and not from the end. The
    // chosen rate is handed over again in between.
    EXPECT_EQ(player->calls, (QStringList{"seek 8 tol 0/0", "defaultRate 0.5", "play"}));
}

TEST_F(PlaybackTest, VolumeLevelsRememberTheLastAudibleOne) {
    vm.setPlaybackVolumeLevel(TrimViewModel::PlaybackVolumeLevel::half);
    vm.setPlaybackVolumeLevel(TrimViewModel::PlaybackVolumeLevel::mute);
    EXPECT_EQ(vm.playback.lastAudiblePlaybackVolumeLevel(), TrimViewModel::PlaybackVolumeLevel::half);
    EXPECT_EQ(player->volume(), 0.0f);
    // Dropping the calls so far lets the next check show that choosing the level already set sends
    // nothing to the player.
    player->calls.clear();
    vm.setPlaybackVolumeLevel(TrimViewModel::PlaybackVolumeLevel::mute);
    EXPECT_TRUE(player->calls.isEmpty());
    vm.setPlaybackVolumeLevel(vm.playback.lastAudiblePlaybackVolumeLevel());
    EXPECT_EQ(player->volume(), 0.5f);
}

TEST_F(PlaybackTest, RateChangeWhilePausedWaitsForThePlay) {
    writable(vm.playback.playbackRate).set(TrimViewModel::PlaybackRate::x2);
    vm.applyPlaybackRate();
    // Only the default rate is sent while paused. A playing player also gets "rate", as the next
    // test shows.
    EXPECT_EQ(player->calls, QStringList{"defaultRate 2"});
    vm.togglePlayPause();
    EXPECT_EQ(player->calls.last(), "play");
    vm.togglePlayPause();
    EXPECT_EQ(player->calls.last(), "pause");
}

TEST_F(PlaybackTest, SelectPlaybackRateTouchesThePlayerOnlyOnAChange) {
    vm.selectPlaybackRate(TrimViewModel::PlaybackRate::x1);
    EXPECT_TRUE(player->calls.isEmpty());
    player->setStatus(PlayerControl::TimeControlStatus::playing);
    vm.selectPlaybackRate(TrimViewModel::PlaybackRate::x0_5);
    EXPECT_EQ(vm.playback.playbackRate(), TrimViewModel::PlaybackRate::x0_5);
    EXPECT_EQ(player->calls, (QStringList{"defaultRate 0.5", "rate 0.5"}));
}

TEST_F(PlaybackTest, ToggleLoopWritesThePreference) {
    const bool before = vm.playback.isLooping();
    vm.toggleLoop();
    EXPECT_EQ(vm.playback.isLooping(), !before);
    EXPECT_EQ(Preferences::shared().boolValue("playback.loopEnabled"), !before);
}

TEST_F(PlaybackTest, ScrubBurstSeeksOnlyTheNewestPositionThenEndsExactly) {
    vm.scrubTimeline(0.1, false);
    // The first seek has to be in flight before the burst: 0.2, 0.3 and 0.4 then wait behind it,
    // each replacing the last, and completing it releases only the seek to 4.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->pendingCompletions.empty(); }, 20000));
    for (double f : {0.2, 0.3, 0.4}) vm.scrubTimeline(f, false);
    player->completeNextSeek();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->pendingCompletions.empty(); }, 20000));
    EXPECT_EQ(player->calls, (QStringList{"seek 1 tol 0.05/0.05", "seek 4 tol 0.05/0.05"}));
    // The seek to 4 is still pending, so the final scrub cancels it and then seeks exactly. The
    // fraction 1.7 is held to 1, which is 10 s.
    vm.scrubTimeline(1.7, true);
    EXPECT_EQ(player->calls.mid(2), (QStringList{"cancelSeeks", "seek 10 tol 0/0"}));
    EXPECT_FALSE(internals(vm).timelineScrubTask().isActive());
    EXPECT_FALSE(vm.playback.pendingTimelineScrubFraction().has_value());
}

TEST_F(PlaybackTest, SeeksClampToTheFile) {
    player->now = sec(3);
    vm.jumpPlayhead(-5);
    player->now = sec(8);
    vm.jumpPlayhead(5);
    player->now = sec(3);
    // From 3 s, the same 4 units move the playhead 0.2 s with the flag set and 1 s without it,
    // that is 0.05 s or 0.25 s a unit. `now` is put back to 3 in between so both start from the
    // same place.
    vm.scrubPreviewHorizontally(4, true);
    player->now = sec(3);
    vm.scrubPreviewHorizontally(4, false);
    EXPECT_EQ(player->calls, (QStringList{"seek 0 tol 0/0", "seek 10 tol 0/0", "cancelSeeks", "seek 3.2 tol 0.12/0.12",
                                          "cancelSeeks", "seek 4 tol 0.12/0.12"}));
}

TEST_F(PlaybackTest, NothingSeeksWithoutPlayerOrDuration) {
    writable(vm.source.duration).set(MediaTime::indefinite());
    vm.scrubTimeline(0.5, true);
    vm.jumpPlayhead(1);
    // Only the view model lets go of the player; the fixture's own pointer keeps it alive, so its
    // calls can still be read.
    writable(vm.playback.player).set(nullptr);
    vm.scrubPreviewHorizontally(1, true);
    vm.seekToSegment(QUuid::createUuid());
    EXPECT_TRUE(player->calls.isEmpty());
}

TEST_F(PlaybackTest, PreviewZoomClampsAndResets) {
    vm.setZoomModeEnabled(true);
    vm.setPreviewZoomScale(6);
    EXPECT_EQ(vm.playback.previewZoomScale(), 4.0);
    vm.setPreviewZoomCenter(1.5, -1);
    EXPECT_EQ(vm.playback.previewZoomCenter(), QPointF(1, 0));
    // Going to 1 or below ends the zoom: the scale stops at 1, the centre returns to the middle
    // and zoom mode switches off.
    vm.setPreviewZoomScale(0.5);
    EXPECT_EQ(vm.playback.previewZoomScale(), 1.0);
    EXPECT_EQ(vm.playback.previewZoomCenter(), QPointF(0.5, 0.5));
    EXPECT_FALSE(vm.playback.isZoomModeEnabled());
    vm.setZoomModeEnabled(true);
    // The scale is already 1 here, yet setting it must still switch zoom mode off.
    vm.setPreviewZoomScale(1);
    EXPECT_FALSE(vm.playback.isZoomModeEnabled());
}

TEST_F(PlaybackTest, DisplayAspectToggle) {
    writable(vm.source.sourceDisplayAspectRatio).set(1.5);
    vm.toggleDisplayAspect(TrimViewModel::DisplayAspect::ratio16x9);
    EXPECT_DOUBLE_EQ(*vm.effectiveDisplayAspectRatio(), 16.0 / 9.0);
    vm.toggleDisplayAspect(TrimViewModel::DisplayAspect::ratio4x3);
    EXPECT_DOUBLE_EQ(*vm.effectiveDisplayAspectRatio(), 4.0 / 3.0);
    // Choosing the ratio already in force clears the choice, so the source's own 1.5 shows again;
    // choosing a different one just replaces it.
    vm.toggleDisplayAspect(TrimViewModel::DisplayAspect::ratio4x3);
    EXPECT_DOUBLE_EQ(*vm.effectiveDisplayAspectRatio(), 1.5);
}

TEST_F(PlaybackTest, EdgeDragIsOneUndoStepAndReturnsThePlayhead) {
    setSegments({{3, 5}});
    const QUuid id = ids()[0];
    player->now = sec(1);
    player->setStatus(PlayerControl::TimeControlStatus::playing);
    const int stepsBefore = undoSteps();
    vm.moveSegmentEdge(id, TrimViewModel::SegmentEdge::inPoint, 0.4, false);
    // 0.6 is 6 s, past the out point at 5, so the edge keeps its last good place at 4 and is not
    // pushed up to 5.
    vm.moveSegmentEdge(id, TrimViewModel::SegmentEdge::inPoint, 0.6, false);  // would pass the out point
    EXPECT_EQ(spans(), (std::vector<Span>{{4, 5}}));
    // The last argument ends the drag: -0.2 is held to 0, and the three moves become one undo step
    // that leads back to 3.
    vm.moveSegmentEdge(id, TrimViewModel::SegmentEdge::inPoint, -0.2, true);
    EXPECT_EQ(spans(), (std::vector<Span>{{0, 5}}));
    EXPECT_EQ(undoSteps(), stepsBefore + 1);
    EXPECT_EQ(vm.undoMenuTitle(), "Undo Adjust Segment");
    // Only the last four calls matter: the playhead goes back to 1, where it was before the drag,
    // and play resumes because the player was playing then.
    EXPECT_EQ(player->calls.mid(player->calls.size() - 4),
              (QStringList{"cancelSeeks", "seek 1 tol 0/0", "defaultRate 1", "play"}));
    vm.editing.undoManager.undo();
    EXPECT_EQ(spans(), (std::vector<Span>{{3, 5}}));
}

TEST_F(PlaybackTest, EdgeDragThatChangesNothingLeavesNoUndoStep) {
    setSegments({{3, 5}});
    const int stepsBefore = undoSteps();
    // 0.2 is 2 s, before the in point at 3, so the move is refused; the drag still ends and must
    // clear its preview state.
    vm.moveSegmentEdge(ids()[0], TrimViewModel::SegmentEdge::outPoint, 0.2, true);
    EXPECT_EQ(spans(), (std::vector<Span>{{3, 5}}));
    EXPECT_EQ(undoSteps(), stepsBefore);
    EXPECT_FALSE(vm.editing.edgeDragPreviewState().has_value());
}
