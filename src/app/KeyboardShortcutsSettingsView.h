#pragma once

#include "app/AppCommand.h"
#include "app/StoredShortcut.h"

#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QUuid>
#include <map>
#include <optional>
#include <vector>

class QAbstractButton;


namespace tessaly {

class KeyboardShortcutStore;
class ShortcutRecorderView;

// The Keyboard Shortcuts tab of the settings window: every command under its
// category with its shortcut in force, a recorder and, while the store holds
// an entry for it, a reset button; then "Reset All to Defaults". A recorded
// key that another command has waits in the "Shortcut Conflict" alert until
// the user reassigns it or cancels. The rows show the store as it is at every
// moment, whoever changes it.
class KeyboardShortcutsSettingsView : public QScrollArea {
    Q_OBJECT
public:
    struct ConflictAlert {
        QUuid id;
        StoredShortcut newShortcut;
        AppCommand targetCommand;
        AppCommand conflictingCommand;
    };

    explicit KeyboardShortcutsSettingsView(KeyboardShortcutStore& store, QWidget* parent = nullptr);

    // What a row's recorder hands over: none clears the command; a key that
    // another command has raises the alert, any other is stored.
    void recordShortcut(const std::optional<StoredShortcut>& shortcut, AppCommand command);

    const std::optional<ConflictAlert>& conflictAlert() const { return conflictAlert_; }
    // The alert on show, if any.
    QMessageBox* conflictAlertBox() const { return alertBox_; }
    ShortcutRecorderView* recorder(AppCommand command) const;
    QAbstractButton* resetButton(AppCommand command) const;

    // "Ctrl+O" is already used by "Open Media". Reassign it?
    static QString conflictMessage(const StoredShortcut& shortcut, AppCommand conflicting);

private:
    struct Row {
        QAbstractButton* reset;
        ShortcutRecorderView* recorder;
    };

    QWidget* categorySection(AppCommandCategory category);
    void showConflictAlert();
    void answerConflictAlert(bool reassign);
    void refresh();
    // Who keeps the key of a command the menus leave without it.
    QString shadowedReason(AppCommand command, const std::vector<AppCommand>& shadowed) const;

    KeyboardShortcutStore& store_;
    std::map<AppCommand, Row> rows_;
    std::optional<ConflictAlert> conflictAlert_;
    QPointer<QMessageBox> alertBox_;
};

}  // namespace tessaly
