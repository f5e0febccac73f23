/*
 * Converts one shortcut record between key presses, stored JSON, Qt key sequences and display
 * text. The specialKeys table ties each named key to its stored word and its Qt key, and the
 * conversions of special keys in both directions go through it. A press enters through
 * fromKeyEvent, which tries the table first, then the platform's keyboard layout, then the bare Qt
 * key code. On the way out, keySequence and displayString both let the special key win over the
 * character.
 */
#include "app/StoredShortcut.h"

#include "app/KeyboardLayout.h"

#include <QHashFunctions>
#include <QJsonValue>
#include <QKeyEvent>

namespace tessaly {

namespace {

using SpecialKey = StoredShortcut::SpecialKey;

struct SpecialKeyInfo {
    SpecialKey key;
    // The word written to JSON; changing one makes fromJson refuse records saved with the old
    // word.
    const char* raw;
    Qt::Key qtKey;
};

// The rows must follow the order of the SpecialKey enumerators, because info() uses the enumerator
// as the index: delete_ is 4, and row 4 counted from zero is Backspace.
constexpr SpecialKeyInfo specialKeys[] = {
    {SpecialKey::space, "space", Qt::Key_Space},
    {SpecialKey::return_, "return", Qt::Key_Return},
    {SpecialKey::tab, "tab", Qt::Key_Tab},
    {SpecialKey::escape, "escape", Qt::Key_Escape},
    {SpecialKey::delete_, "delete", Qt::Key_Backspace},
    {SpecialKey::forwardDelete, "forwardDelete", Qt::Key_Delete},
    {SpecialKey::upArrow, "upArrow", Qt::Key_Up},
    {SpecialKey::downArrow, "downArrow", Qt::Key_Down},
    {SpecialKey::leftArrow, "leftArrow", Qt::Key_Left},
    {SpecialKey::rightArrow, "rightArrow", Qt::Key_Right},
    {SpecialKey::home, "home", Qt::Key_Home},
    {SpecialKey::end, "end", Qt::Key_End},
    {SpecialKey::pageUp, "pageUp", Qt::Key_PageUp},
    {SpecialKey::pageDown, "pageDown", Qt::Key_PageDown},
};

const SpecialKeyInfo& info(SpecialKey key) { return specialKeys[int(key)]; }

// Keys that record as special keys besides the ones named in the table.
std::optional<SpecialKey> specialKeyForQtKey(int key) {
    // The keypad's Enter has a Qt code of its own and records as Return.
    if (key == Qt::Key_Enter) return SpecialKey::return_;
    // Qt reports Shift+Tab as Backtab. The Shift flag is recorded separately, so the record
    // becomes Tab with shift.
    if (key == Qt::Key_Backtab) return SpecialKey::tab;
    for (const SpecialKeyInfo& k : specialKeys)
        if (k.qtKey == key) return k.key;
    return std::nullopt;
}

// Where the platform cannot say what a key gives unshifted, a Shift press is
// read as the US layout's.
QChar unshiftedOnUsLayout(QChar c) {
    // The two strings run in step, position by position: "!" is at index 1 of the first, and index
    // 1 of the second is "1".
    static const QString shifted = QStringLiteral("~!@#$%^&*()_+{}|:\"<>?");
    static const QString unshifted = QStringLiteral("`1234567890-=[]\\;',./");
    qsizetype i = shifted.indexOf(c);
    return i < 0 ? c : unshifted[i];
}

// The text of a non-special key from its Qt key code alone.
QString textFromQtKey(const QKeyEvent& event) {
    const int key = event.key();
    // Codes from Key_Escape up are function, modifier and dead keys.
    if (key <= 0x20 || key >= Qt::Key_Escape) return {};
    // Qt's codes for letter keys are the upper-case code points, so Key_O (0x4f) becomes "o".
    const char32_t code = QChar::toLower(char32_t(key));
    // A code point above 0xffff does not fit one QChar and is returned as a surrogate pair.
    if (code > 0xffff) return QString::fromUcs4(&code, 1);
    QChar c{char16_t(code)};
    if (event.modifiers() & Qt::ShiftModifier) c = unshiftedOnUsLayout(c);
    return QString(c);
}

// Qt's own words for the modifiers on this platform, in its order, each
// followed by "+" ("Meta+Ctrl+Alt+Shift+").
QString modifierPrefix(Qt::KeyboardModifiers modifiers) {
    // The letter A only completes the sequence and is cut off again: "Ctrl+A" leaves "Ctrl+", and
    // "A" without modifiers leaves an empty prefix.
    QString text = QKeySequence(QKeyCombination(modifiers, Qt::Key_A)).toString(QKeySequence::NativeText);
    text.chop(1);
    return text;
}

}  // namespace

const std::array<SpecialKey, 14>& StoredShortcut::allSpecialKeys() {
    static const std::array<SpecialKey, 14> keys = [] {
        std::array<SpecialKey, 14> all{};
        for (size_t i = 0; i < all.size(); ++i) all[i] = specialKeys[i].key;
        return all;
    }();
    return keys;
}

QString StoredShortcut::rawValue(SpecialKey key) { return QString::fromLatin1(info(key).raw); }

std::optional<SpecialKey> StoredShortcut::specialKeyFromRawValue(const QString& raw) {
    for (const SpecialKeyInfo& k : specialKeys)
        if (raw == QLatin1String(k.raw)) return k.key;
    return std::nullopt;
}

QString StoredShortcut::glyph(SpecialKey key) {
    return QKeySequence(info(key).qtKey).toString(QKeySequence::NativeText);
}

Qt::Key StoredShortcut::qtKey(SpecialKey key) { return info(key).qtKey; }

StoredShortcut StoredShortcut::characterKey(QString character, bool command, bool shift, bool option, bool control) {
    // The braces fill the members in the order they are declared, so reordering the fields would
    // silently change what this and special() build.
    return {std::move(character), std::nullopt, command, shift, option, control};
}

StoredShortcut StoredShortcut::special(SpecialKey key, bool command, bool shift, bool option, bool control) {
    return {std::nullopt, key, command, shift, option, control};
}

bool StoredShortcut::isEmpty() const { return *this == StoredShortcut{}; }

// The reverse of the flag reading in fromKeyEvent; the two pairings must stay the same or a
// recorded key would come back as another.
Qt::KeyboardModifiers StoredShortcut::modifiers() const {
    Qt::KeyboardModifiers m;
    m.setFlag(Qt::ControlModifier, command);
    m.setFlag(Qt::ShiftModifier, shift);
    m.setFlag(Qt::AltModifier, option);
    m.setFlag(Qt::MetaModifier, control);
    return m;
}

std::optional<Qt::Key> StoredShortcut::keyEquivalent() const {
    if (specialKey) return qtKey(*specialKey);
    if (!character || character->isEmpty()) return std::nullopt;
    // Qt names a character key by its upper-case code point.
    const char32_t first = character->toUcs4().front();
    return Qt::Key(QChar::toUpper(first));
}

QKeySequence StoredShortcut::keySequence() const {
    std::optional<Qt::Key> key = keyEquivalent();
    // Modifiers without a key give an empty sequence, not a shortcut made of modifiers.
    if (!key) return {};
    return QKeySequence(QKeyCombination(modifiers(), *key));
}

QString StoredShortcut::displayString() const {
    QString prefix = modifierPrefix(modifiers());
    if (specialKey) return prefix + glyph(*specialKey);
    if (character && !character->isEmpty()) return prefix + character->toUpper();
    // Without a key the last "+" has nothing to join, so "Ctrl+" becomes "Ctrl"; an empty prefix
    // stays empty.
    prefix.chop(1);
    return prefix;
}

std::optional<StoredShortcut> StoredShortcut::fromKeyEvent(const QKeyEvent& event) {
    const Qt::KeyboardModifiers m = event.modifiers();
    StoredShortcut s;
    s.command = m.testFlag(Qt::ControlModifier);
    s.shift = m.testFlag(Qt::ShiftModifier);
    s.option = m.testFlag(Qt::AltModifier);
    s.control = m.testFlag(Qt::MetaModifier);
    // Special keys are settled before any text is asked for, so Space or Return is not stored as a
    // character.
    if (std::optional<SpecialKey> special = specialKeyForQtKey(event.key())) {
        s.specialKey = special;
        return s;
    }
    std::optional<QString> layoutText = unshiftedKeyText(event);
    // Only a missing answer from the layout falls back to the Qt key code; an empty text is an
    // answer and ends without a record. In the fallback, Shift+1 arriving as "!" is stored as "1"
    // with the shift flag.
    QString text = layoutText ? *layoutText : textFromQtKey(event);
    if (text.isEmpty()) return std::nullopt;
    s.character = text.toLower();
    return s;
}

QJsonObject StoredShortcut::toJson() const {
    QJsonObject o;
    if (character) o.insert(QStringLiteral("character"), *character);
    if (specialKey) o.insert(QStringLiteral("specialKey"), rawValue(*specialKey));
    o.insert(QStringLiteral("command"), command);
    o.insert(QStringLiteral("shift"), shift);
    o.insert(QStringLiteral("option"), option);
    o.insert(QStringLiteral("control"), control);
    return o;
}

std::optional<StoredShortcut> StoredShortcut::fromJson(const QJsonObject& o) {
    StoredShortcut s;
    // Each name is paired with a pointer to its flag in `s`, so one loop checks and fills all
    // four.
    for (auto [name, flag] : {std::pair{"command", &s.command}, std::pair{"shift", &s.shift},
                              std::pair{"option", &s.option}, std::pair{"control", &s.control}}) {
        QJsonValue v = o.value(QLatin1String(name));
        if (!v.isBool()) return std::nullopt;
        *flag = v.toBool();
    }
    QJsonValue character = o.value(QStringLiteral("character"));
    if (character.isString()) s.character = character.toString();
    else if (!character.isNull() && !character.isUndefined()) return std::nullopt;
    // Absent and null both mean no special key, while any other non-string value fails the whole
    // record.
    QJsonValue special = o.value(QStringLiteral("specialKey"));
    if (special.isString()) {
        s.specialKey = specialKeyFromRawValue(special.toString());
        // Failing here matters: with all flags false, dropping an unknown name could leave the
        // empty record, which stands for a deliberate choice of no shortcut.
        if (!s.specialKey) return std::nullopt;
    } else if (!special.isNull() && !special.isUndefined()) {
        return std::nullopt;
    }
    return s;
}

size_t qHash(const StoredShortcut& s, size_t seed) {
    // No special key hashes as -1, because 0 is already `space`.
    const int special = s.specialKey ? int(*s.specialKey) : -1;
    // Each flag has its own bit: command with shift gives 1 + 2 = 3.
    const int flags = int(s.command) | int(s.shift) << 1 | int(s.option) << 2 | int(s.control) << 3;
    // Whether a character is present is hashed as well, since equality tells an absent character
    // from an empty one.
    return qHashMulti(seed, s.character.has_value(), s.character.value_or(QString()), special, flags);
}

}  // namespace tessaly
