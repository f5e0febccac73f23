/*
 * Drives the shortcut recorder, alone and inside the settings pane, with mouse and key events in a
 * shown, active window. A click starts recording; the next usable key ends it and reports a value,
 * no value for a clear, or nothing for a cancel. In the pane a reported key goes to the store,
 * unless another command has it: then it waits behind an alert until the user answers. The pane's
 * labels, reset buttons and tool tips are then compared with what the store holds.
 */
#include "app/KeyboardShortcutsSettingsView.h"
#include "app/KeyboardShortcutStore.h"
#include "app/PrintShortcut.h"
#include "app/ShortcutRecorderView.h"
#include "platform/system/Preferences.h"

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tessaly;
using Key = StoredShortcut::SpecialKey;

namespace {

// Qt's Ctrl modifier corresponds to the command flag of a record, not to its control flag; a
// recorded Ctrl+O equals ctrl("o").
StoredShortcut ctrl(const char* c) { return StoredShortcut::characterKey(QString::fromUtf8(c), true); }

// A shown, active window holding the widget under test and a line edit to
// take the focus away, with a window shortcut Ctrl+O standing for the File
// menu's Open Media: it must never run while a recorder listens.
class RecorderWindow {
public:
    // The layout makes the window the parent of content, which the window then deletes, so content
    // must come from new and must not be deleted by the caller.
    explicit RecorderWindow(QWidget* content) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(content);
        layout->addWidget(elsewhere);
        openMedia->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
        // A window shortcut works only once its action belongs to a widget of that window.
        window.addAction(openMedia);
        QObject::connect(openMedia, &QAction::triggered, [this] { ++opened; });
        window.resize(680, 600);
        window.show();
        window.activateWindow();
        // An inactive window gives no widget the keyboard focus, and the recorder tests depend on
        // focus. EXPECT is used because gtest's ASSERT macros can't stand in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Must stay declared before openMedia, whose initializer already takes its address as parent.
    QWidget window;
    QLineEdit* elsewhere = new QLineEdit;
    QAction* openMedia = new QAction(&window);
    int opened = 0;
};

// Collects each report of the recorder in written. An element without a value is a reported clear,
// whereas an empty vector means that nothing was reported.
class ShortcutRecorderViewTest : public ::testing::Test {
protected:
    ShortcutRecorderViewTest() {
        recorder->setShortcut(ctrl("e"));
        recorder->onRecorded = [this](const std::optional<StoredShortcut>& value) { written.push_back(value); };
    }

    // Each recording needs its own click, because a recorded or cancelling key ends the listening
    // state.
    void record(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(recorder, Qt::LeftButton);
        ASSERT_TRUE(recorder->isRecording());
        ASSERT_TRUE(recorder->hasFocus());
        QTest::keyClick(recorder, key, modifiers);
    }

    // Declared before host, which takes the pointer in its initializer and whose window then owns
    // the recorder.
    ShortcutRecorderView* recorder = new ShortcutRecorderView;
    RecorderWindow host{recorder};
    std::vector<std::optional<StoredShortcut>> written;
};

TEST_F(ShortcutRecorderViewTest, LabelsFollowTheShortcutAndTheRecording) {
    EXPECT_EQ(recorder->text(), "Ctrl+E");
    recorder->setShortcut(std::nullopt);
    // The dash stands for no shortcut at all, the empty text below for a record that was
    // deliberately emptied.
    EXPECT_EQ(recorder->text(), "—");
    recorder->setShortcut(StoredShortcut{});
    EXPECT_EQ(recorder->text(), "");
    recorder->setShortcut(StoredShortcut::characterKey("&", true));
    // Qt reads a single ampersand in such a text as a mnemonic mark, so the label has to double it
    // to show one.
    EXPECT_EQ(recorder->text(), "Ctrl+&&");
    QTest::mouseClick(recorder, Qt::LeftButton);
    EXPECT_EQ(recorder->text(), "Press shortcut…");
    EXPECT_GE(recorder->width(), 80);
}

// Because Escape cancels with modifiers too, no combination tried here can be recorded. Nothing at
// all may be reported, since a report without a value would clear the shortcut.
TEST_F(ShortcutRecorderViewTest, EscapeWithAnyModifiersCancels) {
    for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier),
                                            Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier)}) {
        record(Qt::Key_Escape, modifiers);
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_EQ(recorder->text(), "Ctrl+E");
    }
    EXPECT_TRUE(written.empty());
}

TEST_F(ShortcutRecorderViewTest, KeysThatRecordOrClear) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // No value here means that the callback ran with no shortcut, not that it stayed silent;
        // the size check below tells the two apart.
        std::optional<StoredShortcut> written;
    };
    // Only a bare Backspace clears. With Ctrl or Shift it is recorded as the special key delete_,
    // while the keypad state is ignored and leaves it bare.
    const Case cases[] = {
        {"Backspace clears", Qt::Key_Backspace, Qt::NoModifier, std::nullopt},
        {"the keypad state is not a modifier", Qt::Key_Backspace, Qt::KeypadModifier, std::nullopt},
        {"Ctrl+Backspace records", Qt::Key_Backspace, Qt::ControlModifier, StoredShortcut::special(Key::delete_, true)},
        {"Shift+Backspace records", Qt::Key_Backspace, Qt::ShiftModifier,
         StoredShortcut::special(Key::delete_, false, true)},
        {"an application key is recorded, not run", Qt::Key_O, Qt::ControlModifier, ctrl("o")},
        {"Tab is a key like any other", Qt::Key_Tab, Qt::NoModifier, StoredShortcut::special(Key::tab)},
        {"a letter", Qt::Key_K, Qt::NoModifier, StoredShortcut::characterKey("k")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        written.clear();
        record(c.key, c.modifiers);
        EXPECT_FALSE(recorder->isRecording());
        // Stops the test before written[0] is read from an empty vector.
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0], c.written);
    }
    // Covers the Ctrl+O case: the window's own shortcut must not have fired while the recorder
    // took the key.
    EXPECT_EQ(host.opened, 0);
}

TEST_F(ShortcutRecorderViewTest, KeysThatMakeNoRecordKeepItRecording) {
    record(Qt::Key_Control, Qt::ControlModifier);
    // Sent without another click, as the recorder must still be listening after the lone modifier.
    // F13 has no record form either and leaves it listening.
    QTest::keyClick(recorder, Qt::Key_Shift, Qt::ShiftModifier | Qt::ControlModifier);
    QTest::keyClick(recorder, Qt::Key_F13);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(written.empty());
    // Losing the focus ends it without a change.
    host.elsewhere->setFocus();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->text(), "Ctrl+E");
    EXPECT_TRUE(written.empty());
}

// The pane over its own store, in an active window.
class KeyboardShortcutsSettingsViewTest : public ::testing::Test {
protected:
    KeyboardShortcutsSettingsViewTest() { Preferences::shared().removeAll(); }

    void record(AppCommand command, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        ShortcutRecorderView* recorder = pane->recorder(command);
        // The pane scrolls, so the row is brought into view before it is clicked.
        pane->ensureWidgetVisible(recorder);
        // After an alert, a window manager gives the window the focus back;
        // the offscreen platform does not.
        host.window.activateWindow();
        // The click gives the recorder focus only if the window is active, so activation has to be
        // complete first.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
        QTest::mouseClick(recorder, Qt::LeftButton);
        ASSERT_TRUE(recorder->hasFocus());
        QTest::keyClick(recorder, key, modifiers);
    }
    // Asks whether the button is hidden relative to the pane, so the answer doesn't depend on the
    // scroll position.
    bool resetShown(AppCommand command) { return pane->resetButton(command)->isVisibleTo(pane); }
    // Matches the whole text and gives null if no button has it. The alert must exist when this is
    // called.
    QAbstractButton* alertButton(const QString& text) {
        for (QAbstractButton* button : pane->conflictAlertBox()->buttons())
            if (button->text() == text) return button;
        return nullptr;
    }

    // The order of these members matters. The pane is built on the store and handed to host; at
    // the end host goes first and its window deletes the pane while the store still exists.
    KeyboardShortcutStore store{Preferences::shared()};
    KeyboardShortcutsSettingsView* pane = new KeyboardShortcutsSettingsView(store);
    RecorderWindow host{pane};
};

// A clear from the recorder must end as a stored empty record even here, where there is no default
// to suppress. Passing no value to the store's set() would leave no entry for this command.
TEST_F(KeyboardShortcutsSettingsViewTest, BackspaceClearsACommandEvenWithoutADefault) {
    EXPECT_EQ(pane->recorder(AppCommand::invertSelection)->text(), "—");
    EXPECT_FALSE(resetShown(AppCommand::invertSelection));
    record(AppCommand::invertSelection, Qt::Key_Backspace);
    EXPECT_EQ(store.overrides().value("invertSelection"), StoredShortcut{});
    // The empty label, in place of the dash, shows that an empty record is stored rather than
    // nothing.
    EXPECT_EQ(pane->recorder(AppCommand::invertSelection)->text(), "");
    EXPECT_TRUE(resetShown(AppCommand::invertSelection));

    pane->resetButton(AppCommand::invertSelection)->click();
    EXPECT_FALSE(store.overrides().contains("invertSelection"));
    EXPECT_EQ(pane->recorder(AppCommand::invertSelection)->text(), "—");
    EXPECT_FALSE(resetShown(AppCommand::invertSelection));
}

TEST_F(KeyboardShortcutsSettingsViewTest, AKeyAnotherCommandHasWaitsForTheUsersAnswer) {
    enum class Answer { reassign, cancel, escape };
    // Reassign comes last because the checks after the loop start from the state it leaves behind.
    for (Answer answer : {Answer::cancel, Answer::escape, Answer::reassign}) {
        SCOPED_TRACE(int(answer));
        store.resetAll();
        record(AppCommand::exportVideo, Qt::Key_O, Qt::ControlModifier);
        EXPECT_EQ(host.opened, 0);  // recorded, not run
        // The key click has returned while the question is still open, so the alert must not block
        // its caller.
        QMessageBox* alert = pane->conflictAlertBox();
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(alert));
        EXPECT_EQ(alert->windowTitle(), "Shortcut Conflict");
        EXPECT_EQ(alert->text(), "\"Ctrl+O\" is already used by \"Open Media\". Reassign it?");
        ASSERT_TRUE(pane->conflictAlert());
        // The pending request names both sides: the command being recorded and the one that would
        // lose its key.
        EXPECT_EQ(pane->conflictAlert()->targetCommand, AppCommand::exportVideo);
        EXPECT_EQ(pane->conflictAlert()->conflictingCommand, AppCommand::openMedia);
        // Nothing is stored while the user decides.
        EXPECT_TRUE(store.overrides().isEmpty());
        EXPECT_FALSE(pane->recorder(AppCommand::exportVideo)->isRecording());
        EXPECT_EQ(pane->recorder(AppCommand::exportVideo)->text(), "Ctrl+E");

        // Escape must act like the Cancel button.
        if (answer == Answer::escape) QTest::keyClick(alert, Qt::Key_Escape);
        else alertButton(answer == Answer::reassign ? "Reassign" : "Cancel")->click();
        EXPECT_FALSE(pane->conflictAlert());
        if (answer == Answer::reassign) {
            // Open Media gets an empty record instead of losing its entry; without an entry its
            // default Ctrl+O would return and clash with the new owner.
            EXPECT_EQ(store.shortcut(AppCommand::openMedia), StoredShortcut{});
            EXPECT_EQ(store.shortcut(AppCommand::exportVideo), ctrl("o"));
            EXPECT_EQ(pane->recorder(AppCommand::openMedia)->text(), "");
            EXPECT_TRUE(resetShown(AppCommand::openMedia));
            EXPECT_TRUE(resetShown(AppCommand::exportVideo));
            EXPECT_TRUE(store.shortcut(AppCommand::openMedia)->keySequence().isEmpty());  // the menu drops its key
        } else {
            EXPECT_TRUE(store.overrides().isEmpty());
            EXPECT_EQ(pane->recorder(AppCommand::openMedia)->text(), "Ctrl+O");
        }
    }
    // A reset brings the default back, and with it the duplicate, which the
    // later command's row shows as not in force.
    pane->resetButton(AppCommand::openMedia)->click();
    // Both commands now hold Ctrl+O. Only the later row explains itself, by naming the earlier
    // command; the earlier row keeps the key and has no tool tip.
    EXPECT_EQ(store.conflict(ctrl("o"), AppCommand::exportVideo), AppCommand::openMedia);
    const QString tip = pane->recorder(AppCommand::exportVideo)->toolTip();
    EXPECT_TRUE(tip.contains("\"Open Media\"")) << tip.toStdString();
    EXPECT_TRUE(pane->recorder(AppCommand::openMedia)->toolTip().isEmpty());
}

// The conflict search skips the command itself, so Ctrl+E for exportVideo raises no alert, and as
// it is the default no entry is stored.
TEST_F(KeyboardShortcutsSettingsViewTest, ACommandsOwnKeyRaisesNothing) {
    record(AppCommand::exportVideo, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(pane->conflictAlertBox(), nullptr);
    EXPECT_TRUE(store.overrides().isEmpty());

    record(AppCommand::exportVideo, Qt::Key_K, Qt::ControlModifier);
    // Ctrl+K belongs to no other command, so it is stored at once and the row offers a reset.
    EXPECT_TRUE(resetShown(AppCommand::exportVideo));
    // Recording the default again removes the entry.
    record(AppCommand::exportVideo, Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(store.overrides().isEmpty());
    EXPECT_FALSE(resetShown(AppCommand::exportVideo));
}

TEST_F(KeyboardShortcutsSettingsViewTest, ResetAllRemovesEveryEntry) {
    // Mixes emptied commands with a key given to a command that has no default, so the reset has
    // to remove both kinds of entry.
    store.clear(AppCommand::openMedia);
    store.set(ctrl("k"), AppCommand::invertSelection);
    store.clear(AppCommand::findSpeech);
    // Found by its object name, which must stay the same in the pane.
    pane->findChild<QAbstractButton*>("resetAllToDefaults")->click();
    EXPECT_TRUE(store.overrides().isEmpty());
    for (AppCommand command : allAppCommands()) EXPECT_FALSE(resetShown(command)) << rawValue(command).toStdString();
    EXPECT_EQ(pane->recorder(AppCommand::openMedia)->text(), "Ctrl+O");
}

// The change goes straight to the store, so the pane has to follow the store and not just its own
// recorders.
TEST_F(KeyboardShortcutsSettingsViewTest, KeysTheMenusCannotGiveAreMarked) {
    // Only set from elsewhere (a stored preference) can two commands share a key.
    store.set(ctrl("q"), AppCommand::invertSelection);
    const QString tip = pane->recorder(AppCommand::invertSelection)->toolTip();
    EXPECT_TRUE(tip.contains("\"Quit\"")) << tip.toStdString();
    // The row still shows the user's choice; only the tool tip says that the menu's Quit has the
    // key.
    EXPECT_EQ(pane->recorder(AppCommand::invertSelection)->text(), "Ctrl+Q");
    store.reset(AppCommand::invertSelection);
    EXPECT_TRUE(pane->recorder(AppCommand::invertSelection)->toolTip().isEmpty());
}

}  // namespace
