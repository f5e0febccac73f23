/*
 * Resolves the shortcut in force for each command from a map of overrides laid over the defaults,
 * and keeps that map in one JSON preference. load() fills the map once, at construction; each
 * change then edits it, saves everything and emits changed, so listeners find the store and the
 * preference in agreement. Data that could not be read is carried beside the map until a save
 * writes it back or a change replaces it.
 */
#include "app/KeyboardShortcutStore.h"

#include "platform/system/Preferences.h"
#include "platform/system/SystemLog.h"

#include <QJsonDocument>
#include <QSet>

namespace tessaly {

namespace {

const QString logCategory = QStringLiteral("KeyboardShortcuts");

}  // namespace

KeyboardShortcutStore& KeyboardShortcutStore::shared() {
    // Held by a pointer that is never deleted, so no destructor runs during static teardown, when
    // Preferences might already be gone.
    static KeyboardShortcutStore* store = new KeyboardShortcutStore(Preferences::shared());  // lives until exit
    return *store;
}

KeyboardShortcutStore::KeyboardShortcutStore(Preferences& preferences, QObject* parent)
    : QObject(parent), m_preferences(preferences) {
    load();
}

// A suppressed shortcut comes back as an empty record, not as no value, so callers must handle
// both forms.
std::optional<StoredShortcut> KeyboardShortcutStore::shortcut(AppCommand command) const {
    auto it = m_overrides.constFind(rawValue(command));
    if (it != m_overrides.cend()) return *it;
    return defaultShortcut(command);
}

void KeyboardShortcutStore::set(const std::optional<StoredShortcut>& value, AppCommand command) {
    const QString key = rawValue(command);
    const std::optional<StoredShortcut> fallback = defaultShortcut(command);
    if (!value) {
        // With a default present, removing the entry would bring that default back, so an empty
        // record has to stand in its place. Without one, no entry already means no shortcut.
        if (fallback) m_overrides.insert(key, StoredShortcut{});
        else m_overrides.remove(key);
    } else if (value == fallback) {
        m_overrides.remove(key);
    } else {
        m_overrides.insert(key, *value);
    }
    finishChange(command);
}

void KeyboardShortcutStore::clear(AppCommand command) {
    m_overrides.insert(rawValue(command), StoredShortcut{});
    finishChange(command);
}

void KeyboardShortcutStore::reset(AppCommand command) {
    m_overrides.remove(rawValue(command));
    finishChange(command);
}

void KeyboardShortcutStore::resetAll() {
    m_overrides.clear();
    // Unreadable members go too, otherwise save() would write them back after the reset.
    m_unreadableMembers = {};
    save();
    Q_EMIT changed();
}

// The user's new choice for a command also replaces a member under its name
// that could not be read.
void KeyboardShortcutStore::finishChange(AppCommand command) {
    // Must come before save(), which starts from these members.
    m_unreadableMembers.remove(rawValue(command));
    save();
    Q_EMIT changed();
}

std::optional<AppCommand> KeyboardShortcutStore::conflict(const std::optional<StoredShortcut>& value,
                                                          AppCommand leaveOut) const {
    for (AppCommand command : allAppCommands()) {
        // Optionals compare by presence first: no value equals no value, but does not equal a
        // stored empty record.
        if (command != leaveOut && shortcut(command) == value) return command;
    }
    return std::nullopt;
}

const std::vector<QKeySequence>& KeyboardShortcutStore::fixedMenuKeys() {
    static const std::vector<QKeySequence> keys{
        QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
        QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_Q),
        QKeySequence(Qt::CTRL | Qt::Key_Comma)};
    return keys;
}

std::vector<AppCommand> KeyboardShortcutStore::shadowedCommands() const {
    // Starting with the fixed menu keys makes them win over every command. If two commands then
    // share a key, the first adds it here and the second is reported.
    QSet<QKeySequence> taken(fixedMenuKeys().begin(), fixedMenuKeys().end());
    std::vector<AppCommand> shadowed;
    for (AppCommand command : allAppCommands()) {
        std::optional<StoredShortcut> s = shortcut(command);
        QKeySequence keys = s ? s->keySequence() : QKeySequence();
        // Commands without a key must not count as sharing one.
        if (keys.isEmpty()) continue;
        if (taken.contains(keys)) shadowed.push_back(command);
        else taken.insert(keys);
    }
    return shadowed;
}

void KeyboardShortcutStore::load() {
    const QVariant stored = m_preferences.value(preferenceKey);
    if (!stored.isValid()) return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(stored.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        SystemLog::error(logCategory, QStringLiteral("The stored keyboard shortcuts are unreadable; every command "
                                                     "uses its default, and the next change keeps the old value "
                                                     "under %1")
                                          .arg(unreadablePreferenceKey));
        // Only noted here, because loading writes nothing; save() makes the copy.
        m_keepUnreadableValue = true;
        return;
    }
    const QJsonObject members = document.object();
    for (auto it = members.begin(); it != members.end(); ++it) {
        std::optional<StoredShortcut> shortcut =
            it->isObject() ? StoredShortcut::fromJson(it->toObject()) : std::nullopt;
        if (shortcut) {
            // The name is not checked against the known commands, so an entry for an unknown
            // command is kept and saved again.
            m_overrides.insert(it.key(), *shortcut);
        } else {
            SystemLog::error(logCategory, QStringLiteral("The stored keyboard shortcut of \"%1\" is unreadable and "
                                                         "has no effect; it is kept as stored")
                                              .arg(it.key()));
            m_unreadableMembers.insert(it.key(), *it);
        }
    }
}

void KeyboardShortcutStore::save() {
    QJsonObject members = m_unreadableMembers;
    for (auto it = m_overrides.cbegin(); it != m_overrides.cend(); ++it) members.insert(it.key(), it->toJson());
    if (m_keepUnreadableValue) {
        // The old value must be copied before the last line overwrites it. Clearing the flag
        // limits this to the first save; a second copy would replace the kept value with the new
        // JSON.
        m_preferences.setValue(unreadablePreferenceKey, m_preferences.value(preferenceKey));
        m_keepUnreadableValue = false;
    }
    m_preferences.setValue(preferenceKey, QJsonDocument(members).toJson(QJsonDocument::Compact));
}

}  // namespace tessaly
