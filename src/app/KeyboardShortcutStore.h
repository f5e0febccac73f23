#pragma once

#include "app/AppCommand.h"
#include "app/StoredShortcut.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <optional>
#include <vector>

namespace tessaly {

class Preferences;

// The user's changes to the default shortcuts, keyed by command raw value,
// and the shortcut in force for each command. Only differences from the
// defaults are kept: no entry means the default, the empty record means no
// shortcut at all. Every change operation writes the whole set to the
// preference "customKeyboardShortcuts" at once and then emits `changed`,
// also when nothing changed. Main thread only.
//
// A stored member that cannot be read (a key written by a newer version, a
// hand edit) is logged, has no effect, and is written back unchanged by every
// save, so one bad member never costs the user the others.
class KeyboardShortcutStore : public QObject {
    Q_OBJECT
public:
    using Overrides = QMap<QString, StoredShortcut>;

    static inline const QString preferenceKey = QStringLiteral("customKeyboardShortcuts");
    // Where a stored value that is no JSON object at all is kept before the
    // first save replaces it.
    static inline const QString unreadablePreferenceKey = QStringLiteral("customKeyboardShortcuts.unreadable");

    // The one store of the process, loaded on first use.
    static KeyboardShortcutStore& shared();

    // Loads from the preferences at once and writes nothing. Tests make a
    // second store to see what a restart reads.
    explicit KeyboardShortcutStore(Preferences& preferences, QObject* parent = nullptr);

    const Overrides& overrides() const { return m_overrides; }

    // The entry for the command, the empty record included, else its default.
    std::optional<StoredShortcut> shortcut(AppCommand command) const;
    // No value suppresses the default; a value equal to the default removes
    // the entry.
    void set(const std::optional<StoredShortcut>& shortcut, AppCommand command);
    // Stores the empty record, whether or not the command has a default.
    void clear(AppCommand command);
    void reset(AppCommand command);
    void resetAll();

    // The first other command, in command order, whose shortcut in force
    // equals the given one (no shortcut matches no shortcut).
    std::optional<AppCommand> conflict(const std::optional<StoredShortcut>& shortcut, AppCommand leaveOut) const;

    // Commands that must get no key in the menus, in command order: those
    // whose key sequence an earlier command already has, or which is one of
    // the keys the menus keep fixed. Qt fires neither of two actions sharing
    // a key, so the first one keeps it.
    std::vector<AppCommand> shadowedCommands() const;
    static const std::vector<QKeySequence>& fixedMenuKeys();

Q_SIGNALS:
    void changed();

private:
    void load();
    void save();
    // Ends a change operation on one command's entry.
    void finishChange(AppCommand command);

    Preferences& m_preferences;
    Overrides m_overrides;
    QJsonObject m_unreadableMembers;
    bool m_keepUnreadableValue = false;
};

}  // namespace tessaly
