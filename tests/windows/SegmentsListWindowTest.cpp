/*
 * Drives the segments list window against a loaded view model and checks both directions: model
 * changes must reach the rows, and deletions and double clicks in the window must reach the model
 * or the player. Tests write segments into the model's selection, build the window over the active
 * window state, then act through its list, rows or actions. Row positions shift with each
 * deletion, so segments that must be recognised later are remembered by id. The window's selection
 * has to survive such shifts, and undo must not bring back the selection of a deleted segment.
 */
#include "windows/SegmentsListWindow.h"

#include "WindowTestSupport.h"
#include "widgets/ContentUnavailableView.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// Times in seconds. A resolved bound left out stays unset on the segment, which is not the same as
// one equal to the chosen bound.
struct Bounds {
    double in, out;
    std::optional<double> resolvedIn = std::nullopt;
    std::optional<double> resolvedOut = std::nullopt;
};

class SegmentsListWindowTest : public LoadedViewModelTest {
protected:
    // Replaces the segments but keeps the rest of the current selection. Ids are read back with
    // idAt afterwards, since the segments are made here.
    void setSegments(const std::vector<Bounds>& all) {
        TrimSelection selection = vm.editing.selection();
        selection.segments.clear();
        for (const Bounds& b : all) {
            TrimSegment s;
            s.inPoint = seconds(b.in);
            s.outPoint = seconds(b.out);
            if (b.resolvedIn) s.resolvedInPoint = seconds(*b.resolvedIn);
            if (b.resolvedOut) s.resolvedOutPoint = seconds(*b.resolvedOut);
            selection.segments.push_back(s);
        }
        // Set once with the full list, so observers never see it half filled.
        writable(vm.editing.selection).set(selection);
    }

    // Throws when the position is out of range, so a wrong row number fails the test instead of
    // reading past the end.
    QUuid idAt(int position) const { return vm.editing.selection().segments.at(position).id; }

    // Clears first, so the given rows are the whole selection whatever was selected before.
    static void select(SegmentsListWindow& window, const std::vector<int>& positions) {
        window.list()->clearSelection();
        for (int p : positions) window.list()->item(p)->setSelected(true);
    }

    static std::vector<int> selectedRows(const SegmentsListWindow& window) {
        std::vector<int> rows;
        for (int i = 0; i < window.list()->count(); ++i)
            if (window.list()->item(i)->isSelected()) rows.push_back(i);
        return rows;
    }

    // Asks isHidden and not isVisible: most of these windows are never shown, and a child of an
    // unshown window is never visible, even when its badge is switched on.
    static std::vector<int> currentRows(const SegmentsListWindow& window) {
        std::vector<int> rows;
        for (int i = 0; i < window.list()->count(); ++i)
            if (!window.row(i)->currentBadge()->isHidden()) rows.push_back(i);
        return rows;
    }
};

}  // namespace

TEST_F(SegmentsListWindowTest, CurrentFollowsThePlayheadOnTheFirstSegmentHoldingIt) {
    // The first two overlap from 0.4 to 0.6, and a gap from 0.9 to 1.0 belongs to no segment.
    setSegments({{0.2, 0.6}, {0.4, 0.9}, {1.0, 1.2}});
    SegmentsListWindow window(activeWindow);
    const struct {
        double playhead;
        std::vector<int> current;
    } cases[] = {
        {0.1, {}},
        {0.5, {0}},   // both overlapping segments hold it: the first only
        {0.6, {0}},   // exactly on the out point still counts
        {0.7, {1}},
        {0.95, {}},
        {1.2, {2}},
    };
    for (const auto& c : cases) {
        // The same window stays open for all cases, so the badge must also leave the row that had
        // it before.
        writable(vm.playback.currentTime).set(seconds(c.playhead));
        EXPECT_EQ(currentRows(window), c.current) << c.playhead;
    }
    // A row that takes another segment's place follows it too.
    writable(vm.playback.currentTime).set(seconds(0.5));
    vm.deleteSegments(std::vector<QUuid>{idAt(0)});
    // At 0.5 the deleted segment was the current one. The segment from 0.4 to 0.9 moves up to row
    // 0, holds 0.5 as well and so takes both the badge and the number 1.
    EXPECT_EQ(currentRows(window), std::vector<int>{0});
    EXPECT_EQ(window.row(0)->title()->text(), "Segment 1");
}

// The badge depends on whether a resolved bound is set at all, the orange line on whether it
// differs from the chosen one. A resolved out of 0.6 for an out of 0.6 therefore gives a badge but
// no line.
TEST_F(SegmentsListWindowTest, KeyframeAlignedBadgeAndResolvedLines) {
    const struct {
        Bounds bounds;
        bool badge;
        QString resolvedIn, resolvedOut;  // empty: no orange line
    } cases[] = {
        {{0.2, 0.6}, false, "", ""},
        {{0.2, 0.6, std::nullopt, 1.0}, true, "", "→ 00:00:01.000"},
        {{0.2, 0.6, std::nullopt, 0.6}, true, "", ""},
        {{0.2, 0.6, 0.2, std::nullopt}, true, "", ""},
        {{0.25, 0.6, 0.0, 1.0}, true, "→ 00:00:00.000", "→ 00:00:01.000"},
    };
    std::vector<Bounds> all;
    for (const auto& c : cases) all.push_back(c.bounds);
    // All cases go into one list, so each row must also show its own values and number, not those
    // of a neighbour.
    setSegments(all);
    SegmentsListWindow window(activeWindow);
    ASSERT_EQ(window.list()->count(), int(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const SegmentRow* row = window.row(i);
        EXPECT_EQ(row->title()->text(), QString("Segment %1").arg(i + 1));
        EXPECT_EQ(!row->alignedBadge()->isHidden(), cases[i].badge) << i;
        EXPECT_EQ(row->resolvedInTime()->isHidden(), cases[i].resolvedIn.isEmpty()) << i;
        EXPECT_EQ(row->resolvedOutTime()->isHidden(), cases[i].resolvedOut.isEmpty()) << i;
        if (!cases[i].resolvedIn.isEmpty()) { EXPECT_EQ(row->resolvedInTime()->text(), cases[i].resolvedIn); }
        if (!cases[i].resolvedOut.isEmpty()) { EXPECT_EQ(row->resolvedOutTime()->text(), cases[i].resolvedOut); }
    }
    EXPECT_EQ(window.row(4)->inTime()->text(), "00:00:00.250");
    EXPECT_EQ(window.row(4)->outTime()->text(), "00:00:00.600");
    // The duration comes from the chosen bounds, 0.6 - 0.25 = 0.35, although the resolved ones run
    // from 0.0 to 1.0.
    EXPECT_EQ(window.row(4)->durationTime()->text(), "00:00:00.350");
    EXPECT_EQ(window.row(4)->inTime()->font().family(), "DejaVu Sans Mono");
}

TEST_F(SegmentsListWindowTest, AnInvalidBoundShowsThePlaceholderTime) {
    TrimSelection selection = vm.editing.selection();
    TrimSegment s;
    // Built by hand because the helper turns plain seconds into times and has no way to give an
    // invalid one.
    s.inPoint = MediaTime::invalid();
    s.outPoint = seconds(1);
    selection.segments = {s};
    writable(vm.editing.selection).set(selection);
    SegmentsListWindow window(activeWindow);
    EXPECT_EQ(window.row(0)->inTime()->text(), "--:--:--.---");
    // One invalid bound is enough to leave the duration without a value, even with a valid out
    // point.
    EXPECT_EQ(window.row(0)->durationTime()->text(), "--:--:--.---");
}

TEST_F(SegmentsListWindowTest, DeleteSelectedIsOneUndoStepNamedByItsCount) {
    setSegments({{0.0, 0.2}, {0.3, 0.5}, {0.6, 0.8}, {0.9, 1.1}, {1.2, 1.4}});
    SegmentsListWindow window(activeWindow);
    // Counted after the setup, so only the steps added by the deletions matter.
    const int before = undoSteps();

    select(window, {1});
    window.deleteSelectedAction()->trigger();
    EXPECT_EQ(vm.editing.undoManager.undoMenuItemTitle(), "Undo Delete Segment");
    EXPECT_EQ(window.list()->count(), 4);
    // The rows that move up must not inherit the selection of the deleted one.
    EXPECT_TRUE(window.selectedSegmentIDs().isEmpty());
    EXPECT_FALSE(window.deleteSelectedAction()->isEnabled());

    const std::vector<QUuid> kept{idAt(0)};
    // Four rows are left, so this takes all but the first.
    select(window, {1, 2, 3});
    EXPECT_TRUE(window.deleteSelectedAction()->isEnabled());
    window.deleteSelectedAction()->trigger();
    EXPECT_EQ(vm.editing.undoManager.undoMenuItemTitle(), "Undo Delete Segments");
    // Four segments are gone in two steps: one for the single deletion and one for the three
    // together.
    EXPECT_EQ(undoSteps(), before + 2);
    ASSERT_EQ(window.list()->count(), 1);
    EXPECT_EQ(idAt(0), kept[0]);

    vm.editing.undoManager.undo();
    // Undo takes back the second deletion only: 1 + 3 = 4 rows, not the original five.
    EXPECT_EQ(window.list()->count(), 4);
    EXPECT_TRUE(selectedRows(window).empty()) << "segments that come back are not selected again";
}

TEST_F(SegmentsListWindowTest, TheDeleteKeyInTheListDeletesTheSelection) {
    setSegments({{0.0, 0.2}, {0.3, 0.5}, {0.6, 0.8}});
    SegmentsListWindow window(activeWindow);
    window.show();
    // The key is handled by the list, so the window is shown and the list focused before keys are
    // sent.
    window.list()->setFocus();
    for (Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace}) {
        // Selected anew for each key, because the deletion before it left nothing selected. Two
        // keys take three rows down to one.
        select(window, {0});
        QTest::keyClick(window.list(), key);
    }
    EXPECT_EQ(window.list()->count(), 1);
    EXPECT_EQ(vm.editing.undoManager.undoMenuItemTitle(), "Undo Delete Segment");
}

TEST_F(SegmentsListWindowTest, TheRowButtonDeletesOnlyItsRowAndKeepsTheOthersSelected) {
    setSegments({{0.0, 0.2}, {0.3, 0.5}, {0.6, 0.8}, {0.9, 1.1}});
    const QUuid first = idAt(0), last = idAt(3);
    SegmentsListWindow window(activeWindow);
    select(window, {0, 1, 3});
    QTest::mouseClick(window.row(1)->deleteButton(), Qt::LeftButton);
    // The singular title shows that one segment went, although three rows were selected.
    EXPECT_EQ(vm.editing.undoManager.undoMenuItemTitle(), "Undo Delete Segment");
    ASSERT_EQ(window.list()->count(), 3);
    EXPECT_EQ(window.selectedSegmentIDs(), (QSet<QUuid>{first, last}));
    // The last segment moved from row 3 to row 2 and kept its selection, so the selection follows
    // ids and not positions.
    EXPECT_EQ(selectedRows(window), (std::vector<int>{0, 2}));

    // An unselected row's button leaves the selection alone.
    QTest::mouseClick(window.row(1)->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(window.selectedSegmentIDs(), (QSet<QUuid>{first, last}));
    // Row 1 was now the unselected segment from 0.6 to 0.8. With it gone the last segment moves up
    // once more, to row 1.
    EXPECT_EQ(selectedRows(window), (std::vector<int>{0, 1}));
}

TEST_F(SegmentsListWindowTest, DeletingRowsByPositionSkipsPositionsOutsideTheList) {
    setSegments({{0.0, 0.2}, {0.3, 0.5}, {0.6, 0.8}});
    const QUuid middle = idAt(1);
    SegmentsListWindow window(activeWindow);
    select(window, {0, 1});
    // Positions refer to the list as it is before the call: 2 and 0 are the outer segments in
    // either order, and 7 matches no row. Removing them one by one with shifting positions, row 0
    // first, would miss the last segment.
    window.deleteRowsAt({2, 0, 7});
    EXPECT_EQ(vm.editing.undoManager.undoMenuItemTitle(), "Undo Delete Segments");
    ASSERT_EQ(window.list()->count(), 1);
    EXPECT_EQ(idAt(0), middle);
    // The middle segment stays selected while moving from row 1 to row 0.
    EXPECT_EQ(window.selectedSegmentIDs(), QSet<QUuid>{middle});
}

TEST_F(SegmentsListWindowTest, ASegmentDeletedInTheMainWindowLeavesTheSelection) {
    setSegments({{0.0, 0.2}, {0.3, 0.5}, {0.6, 0.8}});
    const QUuid first = idAt(0), second = idAt(1);
    SegmentsListWindow window(activeWindow);
    select(window, {0, 1});
    // Goes straight to the model, past the window, which has to drop the id from its selection by
    // itself.
    vm.deleteSegments(std::vector<QUuid>{second});
    EXPECT_EQ(window.selectedSegmentIDs(), QSet<QUuid>{first});
    vm.editing.undoManager.undo();
    // The second segment is back in the list, but its earlier selection is forgotten, and the
    // first keeps its own.
    EXPECT_EQ(window.selectedSegmentIDs(), QSet<QUuid>{first});
    EXPECT_EQ(selectedRows(window), std::vector<int>{0});
}

TEST_F(SegmentsListWindowTest, ADoubleClickSeeksThePlayerToTheSegment) {
    setSegments({{0.2, 0.6}, {0.9, 1.3}});
    SegmentsListWindow window(activeWindow);
    window.show();
    // Waits until the window is on screen, so the mouse events meet rows that are laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Anywhere on the row, its labels included.
    QWidget* title = window.row(1)->title();
    // A real double click begins with a single press and release, so one is sent first.
    QTest::mouseClick(title, Qt::LeftButton);
    QTest::mouseDClick(title, Qt::LeftButton);
    // The target is the in point of the second segment, 0.9, with zero tolerance on both sides, so
    // the player may not settle on a nearby frame.
    EXPECT_TRUE(player->calls.contains("seek 0.9 tol 0/0")) << player->calls.join(", ").toStdString();
}

TEST_F(SegmentsListWindowTest, FollowsTheActiveViewModelAndShowsTheEmptyStateWithoutOne) {
    setSegments({{0.2, 0.6}});
    // Cleared before the window is built, to cover a start without a view model. The segment
    // itself stays in vm.
    activeWindow.activeViewModel.set(nullptr);
    SegmentsListWindow window(activeWindow);
    EXPECT_TRUE(window.showsEmptyState());
    EXPECT_EQ(window.emptyState()->title(), "No Segments Yet");
    EXPECT_FALSE(window.deleteSelectedAction()->isEnabled());

    // The window is already open, so it has to notice the change and load the rows of vm.
    activeWindow.activeViewModel.set(&vm);
    EXPECT_FALSE(window.showsEmptyState());
    select(window, {0});
    EXPECT_TRUE(window.deleteSelectedAction()->isEnabled());

    // Another main window without segments, then none at all.
    TrimViewModel other;
    // This model has no segments, so the rows and the selection of vm must disappear from the
    // window.
    activeWindow.activeViewModel.set(&other);
    EXPECT_TRUE(window.showsEmptyState());
    // Withdraws the local model while it still exists, leaving no active one.
    activeWindow.resignIfActive(&other);
    EXPECT_TRUE(window.showsEmptyState());
    EXPECT_FALSE(window.deleteSelectedAction()->isEnabled());
    // Triggering a disabled QAction does nothing, so the segment in vm, which was selected
    // earlier, must still be there.
    window.deleteSelectedAction()->trigger();
    EXPECT_EQ(vm.editing.selection().segments.size(), 1u);
}
