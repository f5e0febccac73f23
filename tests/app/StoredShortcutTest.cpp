/*
 * Tests the record of one keyboard shortcut: its display text, its Qt key and sequence, equality
 * and hashing, its JSON form and its making from a key event. A record holds an optional
 * character, an optional special key and four modifier flags. The helpers build records, parse
 * JSON text and make key events, and the larger tests walk a table whose failing row is named by
 * the trace.
 */
#include "app/StoredShortcut.h"
#include "app/PrintShortcut.h"

#include <QJsonDocument>
#include <QKeyEvent>
#include <QSet>
#include <gtest/gtest.h>

using namespace tessaly;
using Key = StoredShortcut::SpecialKey;

namespace {

// The flags come in the order command, shift, option, control, and show as Ctrl, Shift, Alt and
// Meta. So charKey("l", true, false, true) is Ctrl+Alt+L, and the flag named control is not the
// Ctrl key.
StoredShortcut charKey(const char* c, bool command = false, bool shift = false, bool option = false,
                   bool control = false) {
    return StoredShortcut::characterKey(QString::fromUtf8(c), command, shift, option, control);
}

// Text that does not hold a JSON object gives an empty object in Qt, and so reaches the reader as
// a record with no keys at all.
std::optional<StoredShortcut> fromJsonText(const char* json) {
    return StoredShortcut::fromJson(QJsonDocument::fromJson(json).object());
}

// The event is handed straight to the converter, so no widget or keyboard focus is needed.
std::optional<StoredShortcut> press(int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    return StoredShortcut::fromKeyEvent(event);
}

}  // namespace

TEST(StoredShortcut, DisplayStringInLinuxWords) {
    struct Case {
        StoredShortcut shortcut;
        const char* text;
    };
    StoredShortcut modifiersOnly;
    // Flags without a key still have a text: the modifier names joined by plus signs, with no plus
    // at the end.
    modifiersOnly.command = modifiersOnly.shift = true;
    const Case cases[] = {
        {charKey("o", true), "Ctrl+O"},
        {charKey("l", true, false, true), "Ctrl+Alt+L"},
        {StoredShortcut::special(Key::delete_, true), "Ctrl+Backspace"},
        {StoredShortcut::special(Key::space), "Space"},
        {charKey("s", false, true), "Shift+S"},
        {charKey("e", true, true, true, true), "Meta+Ctrl+Alt+Shift+E"},
        {StoredShortcut::special(Key::forwardDelete), "Del"},
        {charKey("ab", true), "Ctrl+AB"},  // every character, upper-cased
        {modifiersOnly, "Ctrl+Shift"},
        {StoredShortcut{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.shortcut.displayString(), c.text);
        // Where Qt can show the record, the texts agree.
        if (c.shortcut.keyEquivalent() && c.shortcut.character.value_or("x").size() == 1) {
            // The "ab" record is left out because its key comes from the first character alone:
            // the text is Ctrl+AB but the sequence is Ctrl+A. The fallback "x" has length one, so
            // special keys, which have no character, are still compared.
            EXPECT_EQ(c.shortcut.keySequence().toString(QKeySequence::NativeText), c.text);
        }
    }
}

TEST(StoredShortcut, KeyEquivalentAndKeySequence) {
    EXPECT_EQ(charKey("ab", true).keyEquivalent(), Qt::Key_A);
    EXPECT_EQ(charKey("[", true).keySequence(), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
    EXPECT_EQ(StoredShortcut::special(Key::return_, false, true).keySequence(),
              QKeySequence(Qt::SHIFT | Qt::Key_Return));
    EXPECT_EQ(StoredShortcut::special(Key::pageDown).keyEquivalent(), Qt::Key_PageDown);
    // No key: no equivalent whatever the flags.
    StoredShortcut modifiersOnly;
    modifiersOnly.command = true;
    EXPECT_EQ(modifiersOnly.keyEquivalent(), std::nullopt);
    EXPECT_TRUE(modifiersOnly.keySequence().isEmpty());
    EXPECT_EQ(StoredShortcut{}.keyEquivalent(), std::nullopt);
    // An empty character is present but has nothing to map, so it gives no key, just like an
    // absent one.
    EXPECT_EQ(charKey("").keyEquivalent(), std::nullopt);
}

TEST(StoredShortcut, EqualityAndHashUseAllSixFields) {
    const StoredShortcut base = charKey("k", true);
    EXPECT_EQ(base, charKey("k", true));
    // QSet needs equal records to have equal hashes. Unequal records may collide, so no test asks
    // for different hashes.
    EXPECT_EQ(qHash(base), qHash(charKey("k", true)));
    // The first six differ from the base in letter case, command, shift, option, control and the
    // kind of key, in that order; the last is the empty record.
    const StoredShortcut others[] = {charKey("K", true), charKey("k"), charKey("k", true, true), charKey("k", true, false, true),
                                     charKey("k", true, false, false, true),
                                     StoredShortcut::special(Key::space, true), StoredShortcut{}};
    QSet<StoredShortcut> set{base};
    for (const StoredShortcut& other : others) {
        EXPECT_NE(base, other);
        set.insert(other);
    }
    // Seven others and the base make eight. A smaller set would mean that two of the others equal
    // each other, which the loop does not compare.
    EXPECT_EQ(set.size(), qsizetype(std::size(others) + 1));
    // An empty character is present, unlike an absent one.
    EXPECT_NE(charKey(""), StoredShortcut{});
}

TEST(StoredShortcut, JsonRoundTrips) {
    const StoredShortcut cases[] = {charKey("o", true), StoredShortcut::special(Key::leftArrow),
                                    StoredShortcut::special(Key::forwardDelete, true, true, true, true),
                                    charKey("/", true, true), StoredShortcut{}};
    for (const StoredShortcut& s : cases) {
        SCOPED_TRACE(s.displayString().toStdString());
        QJsonObject json = s.toJson();
        // The record passes through serialised text and a new parse, not just through the object
        // in memory.
        EXPECT_EQ(fromJsonText(QJsonDocument(json).toJson()), s);
    }
    // Absent keys are left out, never written as null.
    EXPECT_EQ(StoredShortcut{}.toJson(),
              QJsonDocument::fromJson(R"({"command":false,"shift":false,"option":false,"control":false})").object());
    // Special keys are stored by name, so renaming one breaks records already written: an unknown
    // name makes the whole read fail.
    EXPECT_EQ(StoredShortcut::special(Key::leftArrow).toJson().value("specialKey").toString(), "leftArrow");
    EXPECT_FALSE(StoredShortcut::special(Key::leftArrow).toJson().contains("character"));
    // Walking the full list also covers keys added to it later. If two keys shared a raw name, one
    // of them would come back as the other and fail here.
    for (Key k : StoredShortcut::allSpecialKeys())
        EXPECT_EQ(StoredShortcut::specialKeyFromRawValue(StoredShortcut::rawValue(k)), k);
    // The enumerators end in an underscore because return and delete are C++ keywords; the stored
    // names do not carry it.
    EXPECT_EQ(StoredShortcut::rawValue(Key::return_), "return");
    EXPECT_EQ(StoredShortcut::rawValue(Key::delete_), "delete");
}

TEST(StoredShortcut, JsonReading) {
    StoredShortcut commandOnly;
    commandOnly.command = true;
    StoredShortcut shiftOnly;
    shiftOnly.shift = true;
    struct Case {
        const char* json;
        std::optional<StoredShortcut> expected;
    };
    // Character and special key may be absent or null, unknown names such as "extra" are ignored,
    // and the order is free. A flag must be there and be a real boolean, so 1 does not pass for
    // true. One bad field rejects the whole record instead of being replaced by a default.
    const Case cases[] = {
        {R"({"command":true,"shift":false,"option":false,"control":false})", commandOnly},
        {R"({"character":null,"specialKey":null,"command":false,"shift":true,"option":false,"control":false})",
         shiftOnly},
        {R"({"control":false,"character":"k","extra":[1],"command":true,"shift":false,"option":false})",
         charKey("k", true)},
        {R"({"character":"o","command":true,"shift":false,"option":false})", std::nullopt},  // no "control"
        {R"({"specialKey":"numpadEnter","command":false,"shift":false,"option":false,"control":false})",
         std::nullopt},
        {R"({"character":"o","command":1,"shift":false,"option":false,"control":false})", std::nullopt},
        {R"({"character":5,"command":true,"shift":false,"option":false,"control":false})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(fromJsonText(c.json), c.expected);
    }
}

TEST(StoredShortcut, FromKeyEvent) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::optional<StoredShortcut> expected;
    };
    // Letters are kept in lower case with Shift as a flag, and a shifted symbol goes back to its
    // base key, so Question with Shift becomes "/". Ctrl+O carries the control character 0x0f as
    // its text, so the letter cannot be taken from there. Backtab is Tab with Shift, and keypad
    // and group switch modifiers are dropped. Modifiers pressed alone, F5 and unknown keys give no
    // record.
    const Case cases[] = {
        {"Shift+S", Qt::Key_S, Qt::ShiftModifier, "S", charKey("s", false, true)},
        {"Ctrl+Shift+/", Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier, "?", charKey("/", true, true)},
        {"Ctrl+O", Qt::Key_O, Qt::ControlModifier, "\x0f", charKey("o", true)},
        {"Meta+Alt+1", Qt::Key_1, Qt::MetaModifier | Qt::AltModifier, "1", charKey("1", false, false, true, true)},
        {"Shift+Escape", Qt::Key_Escape, Qt::ShiftModifier, "\x1b", StoredShortcut::special(Key::escape, false, true)},
        {"keypad 5", Qt::Key_5, Qt::KeypadModifier, "5", charKey("5")},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", StoredShortcut::special(Key::return_)},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, "", StoredShortcut::special(Key::tab, false, true)},
        {"Ctrl+Backspace", Qt::Key_Backspace, Qt::ControlModifier, "", StoredShortcut::special(Key::delete_, true)},
        {"Delete", Qt::Key_Delete, Qt::NoModifier, "", StoredShortcut::special(Key::forwardDelete)},
        {"Page Up", Qt::Key_PageUp, Qt::GroupSwitchModifier, "", StoredShortcut::special(Key::pageUp)},
        {"e acute", 0xc9, Qt::NoModifier, "é", charKey("é")},
        {"Shift alone", Qt::Key_Shift, Qt::ShiftModifier, "", std::nullopt},
        {"Ctrl alone", Qt::Key_Control, Qt::ControlModifier, "", std::nullopt},
        {"F5", Qt::Key_F5, Qt::NoModifier, "", std::nullopt},
        {"unknown", Qt::Key_unknown, Qt::NoModifier, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(press(c.key, c.modifiers, c.text), c.expected);
    }
    // The recorded Ctrl+Shift+/ is the default of the help command.
    EXPECT_EQ(press(Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier)->displayString(), "Ctrl+Shift+/");
}
