/*
 * Checks an undo history in which each step is a callback that registers its own inverse when run.
 * UndoableValue plays the edited document: a change stores the new value and registers a change
 * back, and the same code run by undo or redo supplies the opposite step. The tests follow the
 * value, the menu titles and the emitted signals through that cycle.
 */
#include "platform/system/UndoManager.h"

#include <QSignalSpy>
#include <functional>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

// A value whose every change registers the inverse change, as an edit does.
struct UndoableValue {
    UndoManager& manager;
    int value = 0;

    void change(int newValue, const QString& name) {
        const int old = value;
        value = newValue;
        // Going from 0 to 1 registers change(0); undoing runs it with old = 1 and so registers
        // change(1) for redo. The callback holds this, so the value must stay in place for as long
        // as the manager may call it.
        manager.registerUndo([this, old, name] { change(old, name); });
        // The name is passed along with each inverse and set again, which is why a redo carries
        // the same name as its undo.
        manager.setActionName(name);
    }
};

}  // namespace

TEST(UndoManager, UndoAndRedoAlternateUnderOneName) {
    UndoManager manager;
    UndoableValue v{manager};
    EXPECT_EQ(manager.undoMenuItemTitle(), "Undo");
    EXPECT_EQ(manager.redoMenuItemTitle(), "Redo");

    v.change(1, "Set Segment");
    v.change(2, "Invert Selection");
    EXPECT_EQ(manager.undoMenuItemTitle(), "Undo Invert Selection");

    manager.undo();
    EXPECT_EQ(v.value, 1);
    EXPECT_EQ(manager.undoMenuItemTitle(), "Undo Set Segment");
    EXPECT_EQ(manager.redoMenuItemTitle(), "Redo Invert Selection");

    manager.undo();
    EXPECT_EQ(v.value, 0);
    EXPECT_FALSE(manager.canUndo());
    EXPECT_EQ(manager.undoMenuItemTitle(), "Undo");

    manager.redo();
    manager.redo();
    EXPECT_EQ(v.value, 2);
    EXPECT_FALSE(manager.canRedo());

    // Each pass relies on the inverse registered by the one before, so repeating shows that steps
    // are renewed and do not pile up: the count stays at 2.
    for (int round = 0; round < 3; ++round) {
        manager.undo();
        EXPECT_EQ(v.value, 1);
        manager.redo();
        EXPECT_EQ(v.value, 2);
    }
    EXPECT_EQ(manager.stack().count(), 2);
}

TEST(UndoManager, StepWithoutInverseLeavesTheHistory) {
    UndoManager manager;
    int calls = 0;
    // With no inverse registered there is nothing to redo, so the step disappears instead of
    // moving across.
    manager.registerUndo([&] { ++calls; });  // registers nothing in return
    manager.setActionName("Set Segment");
    manager.undo();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
    EXPECT_EQ(manager.redoMenuItemTitle(), "Redo");
}

TEST(UndoManager, NewEditDropsRedoAndClearingEmptiesEverything) {
    UndoManager manager;
    UndoableValue v{manager};
    v.change(1, "A");
    v.change(2, "B");
    manager.undo();
    // At this point B waits to be redone and the value is 1. The new edit discards B, and C
    // becomes the step to undo.
    v.change(3, "C");
    EXPECT_FALSE(manager.canRedo());
    EXPECT_EQ(manager.undoActionName(), "C");

    manager.removeAllActions();
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
    manager.undo();  // nothing to undo: no effect, no notice
    EXPECT_EQ(v.value, 3);
}

TEST(UndoManager, Notices) {
    UndoManager manager;
    UndoableValue v{manager};
    // The spies have to be connected before the first change, as they count only later emissions.
    QSignalSpy opened(&manager, &UndoManager::didOpenUndoGroup);
    QSignalSpy closed(&manager, &UndoManager::didCloseUndoGroup);
    QSignalSpy undone(&manager, &UndoManager::didUndoChange);
    QSignalSpy redone(&manager, &UndoManager::didRedoChange);

    v.change(1, "A");
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(closed.count(), 1);
    manager.undo();
    manager.redo();
    // An empty redo emits nothing, so the count below stays at 1.
    manager.redo();  // nothing left to redo
    EXPECT_EQ(undone.count(), 1);
    EXPECT_EQ(redone.count(), 1);
    // Registrations made while undoing or redoing belong to that step.
    EXPECT_EQ(opened.count(), 1);
}
