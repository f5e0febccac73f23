#pragma once

#include <QJsonObject>
#include <QKeySequence>
#include <QString>
#include <array>
#include <cstddef>
#include <optional>

class QKeyEvent;

namespace tessaly {

// One keyboard shortcut as the user's preferences hold it: one key (a
// character or a named special key) and four modifier flags. The flags keep
// the names of the stored form, which is the same on every platform; here
// `command` is Ctrl, `option` is Alt and `control` is Meta.
//
// A record with no key and no flag is the empty record: an explicit choice of
// no shortcut. A record with flags but no key (only stored JSON makes one)
// acts like the empty record wherever a key is needed.
struct StoredShortcut {
    // Raw values are the case names; `return_` and `delete_` are "return" and
    // "delete" (the names are keywords). `delete_` is Backspace,
    // `forwardDelete` is Delete.
    enum class SpecialKey {
        space,
        return_,
        tab,
        escape,
        delete_,
        forwardDelete,
        upArrow,
        downArrow,
        leftArrow,
        rightArrow,
        home,
        end,
        pageUp,
        pageDown,
    };
    static const std::array<SpecialKey, 14>& allSpecialKeys();
    static QString rawValue(SpecialKey key);
    static std::optional<SpecialKey> specialKeyFromRawValue(const QString& raw);
    // The key's name in shortcut texts ("Space", "Backspace", "Left").
    static QString glyph(SpecialKey key);
    static Qt::Key qtKey(SpecialKey key);

    std::optional<QString> character;  // lower-case when recorded from a key press
    std::optional<SpecialKey> specialKey;
    bool command = false;
    bool shift = false;
    bool option = false;
    bool control = false;

    static StoredShortcut characterKey(QString character, bool command = false, bool shift = false,
                                       bool option = false, bool control = false);
    static StoredShortcut special(SpecialKey key, bool command = false, bool shift = false, bool option = false,
                                  bool control = false);

    friend bool operator==(const StoredShortcut&, const StoredShortcut&) = default;

    bool isEmpty() const;
    Qt::KeyboardModifiers modifiers() const;

    // The key a menu item is given: the special key, else the first character
    // of `character` as stored; none without a key. The flags play no part.
    std::optional<Qt::Key> keyEquivalent() const;
    // The key with the four modifiers; empty without a key.
    QKeySequence keySequence() const;
    // "Ctrl+O", "Meta+Ctrl+Alt+Shift+E", "Space"; only the modifiers when
    // there is no key; the empty text for the empty record.
    QString displayString() const;

    // The record a key press gives: none for a key that gives no character
    // and for a modifier key pressed alone.
    static std::optional<StoredShortcut> fromKeyEvent(const QKeyEvent& event);

    // "character" and "specialKey" are written only when present; the four
    // flags always.
    QJsonObject toJson() const;
    // Fails on a missing or non-boolean flag and on an unknown special key;
    // a null key reads as absent, other members are ignored.
    static std::optional<StoredShortcut> fromJson(const QJsonObject& object);
};

size_t qHash(const StoredShortcut& shortcut, size_t seed = 0);

}  // namespace tessaly

template <>
struct std::hash<tessaly::StoredShortcut> {
    size_t operator()(const tessaly::StoredShortcut& s) const noexcept { return tessaly::qHash(s); }
};
