/*
 * Checks how TrimViewModel edits its list of segments and how undo, redo, keyframe snapping and a
 * running edge drag follow those edits. A typical test seeds the list with setSegments(), places
 * the playhead by writing playback.currentTime, calls an edit, and compares spans(), the notices
 * of editing.selection and undoSteps(). Seeding leaves no undo step, so the history holds just
 * what the edits registered. Spans are pairs of seconds, and the fixture's media lasts 10 s, which
 * is where open-ended ranges stop.
 */
#include "core/TrimViewModelTestSupport.h"
#include "support/TrimViewModelTestAccess.h"

#include <QSignalSpy>
#include <cmath>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

struct PointCase {
    const char* name;
    std::vector<Span> before;
    double playhead;
    std::vector<Span> after;  // equal to `before` when nothing may happen
};

class TrimViewModelEditing : public ViewModelTest {
protected:
    // Takes the edit as a member pointer so that in points and out points go through the same
    // checks. The rows share one view model, so the history is emptied before each; a step left by
    // an earlier row would raise undoSteps() to 2.
    void runPointCases(const std::vector<PointCase>& cases, void (TrimViewModel::*operation)()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            vm.editing.undoManager.removeAllActions();
            setSegments(c.before);
            writable(vm.playback.currentTime).set(sec(c.playhead));
            QSignalSpy notices(&vm.editing.selection, &ObservableBase::changed);
            (vm.*operation)();
            EXPECT_EQ(spans(), c.after);
            const bool changed = c.after != c.before;
            // A change must arrive as one notice and one undo step; a row whose spans stay the
            // same must produce neither.
            EXPECT_EQ(notices.count(), changed ? 1 : 0);
            EXPECT_EQ(undoSteps(), changed ? 1 : 0);
            if (changed) {
                EXPECT_EQ(vm.undoMenuTitle(), "Undo Set Segment");
                EXPECT_EQ(vm.editing.selection().inPoint, std::nullopt);
            }
        }
    }
};

}  // namespace

TEST_F(TrimViewModelEditing, SetInPointBranches) {
    // A new segment runs from the playhead to the next segment's start, or to the media end when
    // none follows: 5.5 gives 5.5-6, and 9 gives 9-10. An out point counts as outside its segment,
    // so 5 gives 5-6 instead of an empty 5-5. At 10 the range would be 10-10 and is dropped.
    runPointCases(
        {
            {"no segments: new segment to the end", {}, 2, {{2, 10}}},
            {"before every segment: first one extended back", {{3, 5}, {6, 8}}, 1, {{1, 5}, {6, 8}}},
            {"in a gap: new segment touching the next", {{3, 5}, {6, 8}}, 5.5, {{3, 5}, {5.5, 6}, {6, 8}}},
            {"on an out point: not inside, new segment", {{3, 5}, {6, 8}}, 5, {{3, 5}, {5, 6}, {6, 8}}},
            {"inside a segment: its in point moves", {{3, 5}, {6, 8}}, 4, {{4, 5}, {6, 8}}},
            {"after every segment: new segment to the end", {{3, 5}, {6, 8}}, 9, {{3, 5}, {6, 8}, {9, 10}}},
            {"at the media end: empty range", {}, 10, {}},
        },
        &TrimViewModel::setInPoint);
}

TEST_F(TrimViewModelEditing, SetOutPointBranches) {
    // Here a new range runs backwards, to the previous out point or to zero: 5.5 gives 5-5.5 and 2
    // gives 0-2. The edges differ from setInPoint: a playhead on 6 or on 8 leaves 6-8 as it is,
    // and no segment fills the gap 5-6.
    runPointCases(
        {
            {"after every segment: last one extended", {{3, 5}, {6, 8}}, 9, {{3, 5}, {6, 9}}},
            {"in a gap: new segment from the previous out point", {{3, 5}, {6, 8}}, 5.5, {{3, 5}, {5, 5.5}, {6, 8}}},
            {"before every segment: new segment from zero", {{3, 5}, {6, 8}}, 2, {{0, 2}, {3, 5}, {6, 8}}},
            {"on a segment's start: nothing", {{3, 5}, {6, 8}}, 6, {{3, 5}, {6, 8}}},
            {"on a segment's end without keyframes: nothing", {{3, 5}, {6, 8}}, 8, {{3, 5}, {6, 8}}},
            {"inside a segment: its out point moves", {{3, 5}, {6, 8}}, 4, {{3, 4}, {6, 8}}},
            {"at zero: empty range", {}, 0, {}},
        },
        &TrimViewModel::setOutPoint);
}

// The point edits need both a player and a usable duration, and each row takes away at least one
// of them. A fresh view model is used because the fixture's own already has both.
TEST_F(TrimViewModelEditing, WithoutAFileOrADurationNothingHappens) {
    struct Case {
        const char* name;
        bool hasPlayer;
        MediaTime duration;
    };
    // Without a file: no player and a zero duration. Clearing then finds
    // nothing to clear either.
    for (const auto& c : {Case{"no file", false, MediaTime::zero()}, Case{"no player (an audio file)", false, sec(10)},
                          Case{"zero duration", true, MediaTime::zero()},
                          Case{"invalid duration", true, MediaTime::invalid()},
                          Case{"indefinite duration", true, MediaTime::indefinite()}}) {
        SCOPED_TRACE(c.name);
        TrimViewModel fresh;
        if (c.hasPlayer) writable(fresh.playback.player).set(player);
        writable(fresh.source.duration).set(c.duration);
        QSignalSpy notices(&fresh.editing.selection, &ObservableBase::changed);
        fresh.setInPoint();
        fresh.setOutPoint();
        // An audio file has no player but a duration, so it can be inverted.
        if (!fresh.hasValidDuration()) fresh.invertSelection();
        if (fresh.source.duration() == MediaTime::zero()) fresh.clearSegments();
        fresh.deleteSegments(std::vector<QUuid>{QUuid::createUuid()});
        fresh.replaceSegmentsWithDetectedShots({});
        EXPECT_TRUE(fresh.editing.selection().segments.empty());
        EXPECT_FALSE(fresh.editing.undoManager.canUndo());
    }
}

// The requested points and the resolved ones are kept apart: the segment stays 2.5-3.5 while it
// resolves outwards to 2-4, its in point to the keyframe before and its out point to the one
// after.
TEST_F(TrimViewModelEditing, SnappingAlignsNewSegmentsAndOnlyTheChangedOne) {
    writable(vm.source.keyframeTimes).set({0, 2, 4, 6});
    writable(vm.playback.currentTime).set(sec(2.5));
    vm.setInPoint();  // 2.5-10
    writable(vm.playback.currentTime).set(sec(3.5));
    vm.setOutPoint();  // 2.5-3.5
    ASSERT_EQ(spans(), (std::vector<Span>{{2.5, 3.5}}));
    EXPECT_EQ(vm.editing.selection().segments[0].resolvedInPoint, sec(2));
    EXPECT_EQ(vm.editing.selection().segments[0].resolvedOutPoint, sec(4));

    // A second segment whose resolved points are deliberately stale: moving
    // the first segment's in point must leave them alone.
    TrimSelection s = vm.editing.selection();
    // With these keyframes a new snap would take the in point 7 back to 6, so a resolved point
    // still at 7 proves that this segment was not snapped again.
    TrimSegment other = segment({7, 8});
    other.resolvedInPoint = sec(7);
    other.resolvedOutPoint = sec(8);
    s.segments.push_back(other);
    writable(vm.editing.selection).set(s);
    writable(vm.playback.currentTime).set(sec(3));
    vm.setInPoint();
    EXPECT_EQ(spans(), (std::vector<Span>{{3, 3.5}, {7, 8}}));
    EXPECT_EQ(vm.editing.selection().segments[0].resolvedInPoint, sec(2));
    EXPECT_EQ(vm.editing.selection().segments[1].resolvedInPoint, sec(7));
    EXPECT_EQ(vm.editing.selection().segments[1].resolvedOutPoint, sec(8));
}

// Ranges merge when they share some time, not when they just meet at a point: 2-6 joins 1-3 and
// 5-7 into 1-7, whereas 3-5 between the same two stays a segment of its own.
TEST_F(TrimViewModelEditing, AddSegmentMergesOverlapsButKeepsTouchingSegmentsApart) {
    struct Case {
        const char* name;
        std::vector<Span> before;
        Span added;
        std::vector<Span> after;
    };
    for (const auto& c : {
             Case{"overlapping two", {{1, 3}, {5, 7}}, {2, 6}, {{1, 7}}},
             Case{"touching both", {{1, 3}, {5, 7}}, {3, 5}, {{1, 3}, {3, 5}, {5, 7}}},
             Case{"widened range reaches a later segment", {{1, 3}, {3.5, 4}}, {2, 3.6}, {{1, 4}}},
             Case{"inside one", {{1, 9}}, {2, 3}, {{1, 9}}},
         }) {
        SCOPED_TRACE(c.name);
        setSegments(c.before);
        // True means that the range was accepted, not that the list changed: 2-3 inside 1-9
        // returns true and leaves 1-9. Empty and reversed ranges return false below.
        EXPECT_TRUE(vm.addSegment(TimeRange::fromStartEnd(sec(c.added.first), sec(c.added.second)), "Set Segment"));
        EXPECT_EQ(spans(), c.after);
    }
    setSegments({{1, 2}});
    EXPECT_FALSE(vm.addSegment(TimeRange::fromStartEnd(sec(4), sec(4)), "Set Segment"));
    EXPECT_FALSE(vm.addSegment(TimeRange::fromStartEnd(sec(5), sec(4)), "Set Segment"));
    EXPECT_EQ(spans(), (std::vector<Span>{{1, 2}}));
}

TEST_F(TrimViewModelEditing, InvertUndoRedoRoundTrip) {
    setSegments({{2, 4}});
    // Ids are compared besides the spans, because undo has to bring back the same segments, not
    // new ones with equal times.
    const auto originalIds = ids();
    vm.invertSelection();
    EXPECT_EQ(spans(), (std::vector<Span>{{0, 2}, {4, 10}}));
    const auto invertedIds = ids();
    EXPECT_NE(invertedIds[0], originalIds[0]);
    EXPECT_EQ(vm.undoMenuTitle(), "Undo Invert Selection");

    // The second round shows that a step survives its use: the same ids and titles must come back
    // again.
    for (int round = 0; round < 2; ++round) {
        vm.editing.undoManager.undo();
        EXPECT_EQ(spans(), (std::vector<Span>{{2, 4}}));
        EXPECT_EQ(ids(), originalIds);
        EXPECT_EQ(vm.redoMenuTitle(), "Redo Invert Selection");
        EXPECT_EQ(vm.undoMenuTitle(), "Undo");
        vm.editing.undoManager.redo();
        EXPECT_EQ(ids(), invertedIds);
        EXPECT_EQ(vm.undoMenuTitle(), "Undo Invert Selection");
        EXPECT_EQ(vm.redoMenuTitle(), "Redo");
    }

    setSegments({{0, 10}});
    vm.invertSelection();
    EXPECT_TRUE(vm.editing.selection().segments.empty());
}

// The step restores the segments but not the old duration: it is registered at 10 s, the duration
// then becomes 12 s, and the undone selection must carry 12 s.
TEST_F(TrimViewModelEditing, UndoRestoresTheCurrentDurationAndAnimates) {
    setSegments({{2, 4}});
    vm.clearSegments();
    writable(vm.source.duration).set(sec(12));
    std::optional<TrimViewModel::Animation> seen;
    // Read inside the notice because the animation is set just while the change is applied; after
    // undo() returns it is gone.
    QObject::connect(&vm.editing.selection, &ObservableBase::changed, &vm, [&] { seen = vm.transactionAnimation(); });
    vm.editing.undoManager.undo();
    EXPECT_EQ(spans(), (std::vector<Span>{{2, 4}}));
    EXPECT_EQ(vm.editing.selection().videoDuration, sec(12));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->duration, TrimViewModel::editAnimation().duration);
    EXPECT_FALSE(vm.transactionAnimation());
}

// A step can find its target already in place. Undoing it then uses it up without a notice and
// without leaving a redo step.
TEST_F(TrimViewModelEditing, UndoOntoAnEqualSelectionLeavesNoStep) {
    setSegments({{2, 4}});
    const TrimSelection before = vm.editing.selection();
    vm.clearSegments();
    vm.applySelection(before, std::nullopt);  // back by a change that is not undoable
    EXPECT_EQ(undoSteps(), 1);
    QSignalSpy notices(&vm.editing.selection, &ObservableBase::changed);
    vm.editing.undoManager.undo();
    EXPECT_EQ(notices.count(), 0);
    EXPECT_FALSE(vm.editing.undoManager.canUndo());
    EXPECT_FALSE(vm.editing.undoManager.canRedo());
    EXPECT_EQ(vm.redoMenuTitle(), "Redo");
}

// An equal selection gives neither a notice nor a step, even with a title. Without a title a real
// change is stored and announced but cannot be undone.
TEST_F(TrimViewModelEditing, ApplySelectionStoresAndRegistersOnlyRealChanges) {
    setSegments({{2, 4}});
    QSignalSpy notices(&vm.editing.selection, &ObservableBase::changed);
    vm.applySelection(vm.editing.selection(), QStringLiteral("Set Segment"));
    EXPECT_EQ(notices.count(), 0);
    EXPECT_EQ(undoSteps(), 0);

    // A different resolved point alone counts as a real change, although the in and out points are
    // the same.
    TrimSelection resolved = vm.editing.selection();
    resolved.segments[0].resolvedOutPoint = sec(5);
    vm.applySelection(resolved, std::nullopt);
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(undoSteps(), 0);
}

// Singular or plural follows the number of distinct ids: position 1 given twice deletes one
// segment and is named as one. Ids that match nothing register no step.
TEST_F(TrimViewModelEditing, DeleteNamesTheStepByDistinctIds) {
    struct Case {
        const char* name;
        std::vector<int> positions;  // -1 = an id of no segment
        std::vector<Span> after;
        const char* title;
    };
    for (const auto& c : {
             Case{"two ids", {0, 2}, {{3, 4}}, "Undo Delete Segments"},
             Case{"one id twice", {1, 1}, {{1, 2}, {5, 6}}, "Undo Delete Segment"},
             Case{"unknown id", {-1}, {{1, 2}, {3, 4}, {5, 6}}, "Undo"},
             Case{"no id", {}, {{1, 2}, {3, 4}, {5, 6}}, "Undo"},
         }) {
        SCOPED_TRACE(c.name);
        vm.editing.undoManager.removeAllActions();
        setSegments({{1, 2}, {3, 4}, {5, 6}});
        std::vector<QUuid> chosen;
        for (int p : c.positions) chosen.push_back(p < 0 ? QUuid::createUuid() : ids()[p]);
        vm.deleteSegments(chosen);
        EXPECT_EQ(spans(), c.after);
        EXPECT_EQ(vm.undoMenuTitle(), c.title);
    }
}

TEST_F(TrimViewModelEditing, ClearTwiceRegistersOneStep) {
    setSegments({{1, 2}});
    vm.clearSegments();
    vm.clearSegments();
    EXPECT_TRUE(vm.editing.selection().segments.empty());
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(vm.undoMenuTitle(), "Undo Clear Segments");
}

// Contrasts two ways to replace the list. Kept ranges come out sorted, and an empty result clears
// the list with a step of its own. Detected shots keep the order they were given, and a result
// with no usable shot leaves the earlier segments in place.
TEST_F(TrimViewModelEditing, Replacements) {
    auto ranges = [](std::vector<Span> spans) {
        std::vector<TimeRange> r;
        for (auto [a, b] : spans) r.push_back(TimeRange::fromStartEnd(sec(a), sec(b)));
        return r;
    };
    setSegments({{0, 1}});
    vm.replaceSegmentsWithKeptRanges(ranges({{6, 8}, {1, 2}, {4, 4}}), "Replace Segments");
    EXPECT_EQ(spans(), (std::vector<Span>{{1, 2}, {6, 8}}));
    vm.replaceSegmentsWithKeptRanges({}, "Replace Segments");
    EXPECT_TRUE(spans().empty());
    EXPECT_EQ(vm.undoMenuTitle(), "Undo Replace Segments");
    EXPECT_EQ(undoSteps(), 2);

    vm.replaceSegmentsWithDetectedShots(ranges({{5, 6}, {1, 2}}));
    EXPECT_EQ(spans(), (std::vector<Span>{{5, 6}, {1, 2}}));
    EXPECT_EQ(vm.undoMenuTitle(), "Undo Detect All Shots");
    vm.replaceSegmentsWithDetectedShots({});
    EXPECT_EQ(spans(), (std::vector<Span>{{5, 6}, {1, 2}}));

    // Empty and reversed shots never become segments.
    vm.replaceSegmentsWithDetectedShots(ranges({{3, 4}, {7, 7}, {9, 8}}));
    EXPECT_EQ(spans(), (std::vector<Span>{{3, 4}}));
    vm.replaceSegmentsWithDetectedShots(ranges({{7, 7}}));
    EXPECT_EQ(spans(), (std::vector<Span>{{3, 4}}));
}

// Clearing, undoing and inverting must close a running edge drag, which sends the playhead back to
// its return time and resumes playback if the drag had interrupted it.
TEST_F(TrimViewModelEditing, EditsEndADragFirst) {
    auto startDrag = [&](double returnSeconds) {
        TrimViewModel::EdgeDragPreviewState drag;
        drag.returnTime = MediaTime::fromSeconds(returnSeconds, 600);
        drag.resumePlayback = true;
        writable(vm.editing.edgeDragPreviewState).set(drag);
        player->calls.clear();
    };
    QStringList order;
    QObject::connect(&vm.editing.selection, &ObservableBase::changed, &vm, [&] { order << "selection"; });

    setSegments({{2, 4}});
    order.clear();
    startDrag(1.5);
    writable(vm.playback.playbackRate).set(TrimViewModel::PlaybackRate::x2);
    player->calls.clear();
    vm.clearSegments();
    EXPECT_FALSE(vm.editing.edgeDragPreviewState());
    // Pending seeks are cancelled first so that none of them lands after the exact seek back to
    // 1.5. The chosen rate is set before play, so playback resumes at double speed.
    EXPECT_EQ(player->calls, (QStringList{"cancelSeeks", "seek 1.5 tol 0/0", "defaultRate 2", "play"}));
    EXPECT_EQ(order, QStringList{"selection"});

    startDrag(1.5);
    vm.editing.undoManager.undo();
    EXPECT_FALSE(vm.editing.edgeDragPreviewState());
    EXPECT_EQ(player->calls.first(), "cancelSeeks");

    // A return time that is not a number: the drag ends where it is.
    startDrag(NAN);
    vm.invertSelection();
    EXPECT_FALSE(vm.editing.edgeDragPreviewState());
    // resumePlayback is set here too, yet no play is sent: without a usable return time the player
    // is left alone.
    EXPECT_TRUE(player->calls.isEmpty());

    // Replacing with detected shots does not end a drag.
    startDrag(1.5);
    vm.replaceSegmentsWithDetectedShots(std::vector<TimeRange>{TimeRange::fromStartEnd(sec(1), sec(2))});
    EXPECT_TRUE(vm.editing.edgeDragPreviewState());
}

TEST_F(TrimViewModelEditing, ReadOuts) {
    EXPECT_EQ(vm.effectiveInPoint(), std::nullopt);
    EXPECT_EQ(vm.effectiveOutPoint(), std::nullopt);
    EXPECT_EQ(vm.selectedDuration(), sec(10));

    setSegments({{6, 8}, {3, 5}});
    EXPECT_EQ(vm.effectiveInPoint(), sec(3));
    EXPECT_EQ(vm.effectiveOutPoint(), sec(8));

    setSegments({{0, 4}, {2, 6}});
    // Overlaps are counted twice: 0-4 and 2-6 give 4 + 4 = 8, not the 6 s they cover together.
    EXPECT_EQ(vm.selectedDuration(), sec(8));

    setSegments({{1, 3}, {3, 5}});
    const auto segmentIds = ids();
    struct Case {
        double playhead;
        std::optional<QUuid> expected;
    };
    // Both ends belong to a segment here, and the first match wins: 3 is the end of 1-3 and the
    // start of 3-5, and yields the first.
    for (const auto& c : {Case{1, segmentIds[0]}, Case{3, segmentIds[0]}, Case{5, segmentIds[1]}, Case{5.5, {}}}) {
        SCOPED_TRACE(c.playhead);
        writable(vm.playback.currentTime).set(sec(c.playhead));
        EXPECT_EQ(vm.segmentAtPlayhead(), c.expected);
    }

    // A pending in point takes precedence over the segments. The range is then open to the end, so
    // the out point becomes 10 instead of the last segment's 5.
    TrimSelection pending = vm.editing.selection();
    pending.inPoint = sec(2);
    writable(vm.editing.selection).set(pending);
    EXPECT_EQ(vm.effectiveInPoint(), sec(2));
    EXPECT_EQ(vm.effectiveOutPoint(), sec(10));  // the selection's video duration
}

TEST_F(TrimViewModelEditing, SnapSegmentInPlaceAlwaysNotifiesAndRegistersNothing) {
    setSegments({{2.5, 3.5}});
    QSignalSpy notices(&vm.editing.selection, &ObservableBase::changed);
    vm.snapSegmentInPlace(0);  // no keyframes: nothing changes, still a notice
    writable(vm.source.keyframeTimes).set({0, 2, 4});
    vm.snapSegmentInPlace(0);
    // Index 5 is out of range for a list of one segment; the call changes nothing and still
    // announces.
    vm.snapSegmentInPlace(5);
    EXPECT_EQ(notices.count(), 3);
    EXPECT_EQ(vm.editing.selection().segments[0].resolvedInPoint, sec(2));
    EXPECT_EQ(vm.editing.selection().segments[0].resolvedOutPoint, sec(4));
    EXPECT_EQ(undoSteps(), 0);
}

TEST_F(TrimViewModelEditing, UndoAndRedoWalkBackAndForthThroughEveryStep) {
    writable(vm.source.keyframeTimes).set({0, 2, 4, 6, 8});
    // snapshots[0] is the state before the first edit and snapshots[i + 1] the one after edits[i],
    // so undoing edit i must lead back to snapshots[i].
    std::vector<TrimSelection> snapshots{vm.editing.selection()};
    auto at = [&](double t, void (TrimViewModel::*op)()) {
        return [this, t, op] {
            writable(vm.playback.currentTime).set(sec(t));
            (vm.*op)();
        };
    };
    // The spans after each edit are: 2.5-10; 2.5-3.5; 2.5-3.5 and 6.5-10; 0-2.5 and 3.5-6.5;
    // 3.5-6.5; 1-9; none. Each result differs from the one before, as the step count below
    // requires.
    const std::vector<std::function<void()>> edits{
        at(2.5, &TrimViewModel::setInPoint),
        at(3.5, &TrimViewModel::setOutPoint),
        at(6.5, &TrimViewModel::setInPoint),
        [this] { vm.invertSelection(); },
        [this] { vm.deleteSegments(std::vector<QUuid>{ids().front()}); },
        [this] {
            vm.replaceSegmentsWithKeptRanges(std::vector<TimeRange>{TimeRange::fromStartEnd(sec(1), sec(9))},
                                             "Replace Segments");
        },
        [this] { vm.clearSegments(); },
    };
    for (const auto& edit : edits) {
        edit();
        snapshots.push_back(vm.editing.selection());
        for (const auto& s : vm.editing.selection().segments) EXPECT_LT(s.inPoint, s.outPoint);
    }
    ASSERT_EQ(undoSteps(), static_cast<int>(edits.size()));

    for (int step = static_cast<int>(edits.size()) - 1; step >= 0; --step) {
        vm.editing.undoManager.undo();
        // Whole selections are compared, not just spans, so resolved points have to return as
        // well.
        EXPECT_EQ(vm.editing.selection(), snapshots[step]) << "after undoing edit " << step;
    }
    EXPECT_FALSE(vm.editing.undoManager.canUndo());
    for (size_t step = 1; step < snapshots.size(); ++step) {
        vm.editing.undoManager.redo();
        EXPECT_EQ(vm.editing.selection(), snapshots[step]) << "after redoing edit " << step;
    }
    EXPECT_FALSE(vm.editing.undoManager.canRedo());
}
