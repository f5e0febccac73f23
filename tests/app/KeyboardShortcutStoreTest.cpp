/*
 * Exercises the table of per-command shortcut overrides over the shared preferences: which entry a
 * change leaves, what bytes are saved, how damaged or unknown stored data is carried along, and
 * which commands collide. Tests on stored data first seed raw JSON, then build a store, which
 * reads it on construction. Changes go in through the store and are checked both through its own
 * answers and through the preference value. A second store built over the same preferences stands
 * for a restart of the application.
 */
#include "app/KeyboardShortcutStore.h"
#include "app/PrintShortcut.h"
#include "platform/system/Preferences.h"
#include "support/LogCapture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tessaly;
using Key = StoredShortcut::SpecialKey;

namespace {

// Option and control keep the defaults of characterKey. The case of c is kept as given, which the
// tests on "E" and "S" rely on.
StoredShortcut chr(const char* c, bool command = false, bool shift = false) {
    return StoredShortcut::characterKey(QString::fromUtf8(c), command, shift);
}

// Has neither braces nor a leading comma, so that {%1} alone gives the empty record and a key
// member can be put in front of it.
const QString flagsOff = R"("command":false,"shift":false,"option":false,"control":false)";

// Gives access to the raw preference value beside the store, so a test can tell what was saved
// from what the store merely holds in memory.
class KeyboardShortcutStoreTest : public ::testing::Test {
protected:
    // The preferences are one shared instance, so entries left by an earlier test would otherwise
    // be loaded by the next store.
    void SetUp() override { prefs.removeAll(); }

    QByteArray stored() const { return prefs.value(KeyboardShortcutStore::preferenceKey).toByteArray(); }
    // Text that doesn't parse also gives an empty object here; tests that care about the exact
    // content compare stored() instead.
    QJsonObject storedObject() const { return QJsonDocument::fromJson(stored()).object(); }
    // Writes behind the store's back, so call it before building the store under test.
    void store(const QString& json) { prefs.setValue(KeyboardShortcutStore::preferenceKey, json.toUtf8()); }

    Preferences& prefs = Preferences::shared();
};

}  // namespace

// An entry is kept only where it says something the default doesn't. For openMedia, whose default
// is Ctrl+O, "no value" must be saved as an empty record, since removing the entry would bring
// Ctrl+O back. invertSelection has no default, so there removal is enough.
TEST_F(KeyboardShortcutStoreTest, SetRules) {
    struct Case {
        const char* name;
        AppCommand command;
        std::optional<StoredShortcut> before;  // entry present before the change
        std::optional<StoredShortcut> value;
        // No value means that no entry may exist; StoredShortcut{} means that an entry exists and
        // holds the empty record.
        std::optional<StoredShortcut> entryAfter;
    };
    const Case cases[] = {
        {"no value suppresses a default", AppCommand::openMedia, std::nullopt, std::nullopt, StoredShortcut{}},
        {"no value and no default removes", AppCommand::invertSelection, chr("v"), std::nullopt, std::nullopt},
        {"the default removes", AppCommand::exportVideo, chr("k", true), chr("e", true), std::nullopt},
        {"another key replaces a default", AppCommand::openMedia, std::nullopt, chr("k", true), chr("k", true)},
        {"a key without a default", AppCommand::invertSelection, std::nullopt, chr("v"), chr("v")},
        {"the empty record without a default", AppCommand::invertSelection, std::nullopt, StoredShortcut{},
         StoredShortcut{}},
        {"a case change is not the default", AppCommand::exportVideo, std::nullopt, chr("E", true),
         chr("E", true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, not for each case of the table.
        prefs.removeAll();
        KeyboardShortcutStore store(prefs);
        if (c.before) store.set(c.before, c.command);
        // Created after the preparing set(), so that only the change under test is counted.
        QSignalSpy spy(&store, &KeyboardShortcutStore::changed);
        store.set(c.value, c.command);
        EXPECT_EQ(spy.count(), 1);
        const QString raw = rawValue(c.command);
        EXPECT_EQ(store.overrides().contains(raw), c.entryAfter.has_value());
        if (c.entryAfter) {
            EXPECT_EQ(store.overrides().value(raw), *c.entryAfter);
        }
        // Without an entry the default applies, and that may itself be no shortcut, as for
        // invertSelection.
        EXPECT_EQ(store.shortcut(c.command), c.entryAfter ? c.entryAfter : defaultShortcut(c.command));
        EXPECT_EQ(KeyboardShortcutStore(prefs).overrides(), store.overrides());
    }
}

// Saving and notifying don't depend on a difference: a reset of a command that has no entry still
// writes "{}" and emits changed once.
TEST_F(KeyboardShortcutStoreTest, ChangeOperationsSaveAndNotifyEvenWithoutAChange) {
    KeyboardShortcutStore store(prefs);
    EXPECT_FALSE(prefs.contains(KeyboardShortcutStore::preferenceKey));  // creation writes nothing
    QSignalSpy spy(&store, &KeyboardShortcutStore::changed);

    store.reset(AppCommand::invertSelection);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(stored(), "{}");

    store.clear(AppCommand::invertSelection);
    EXPECT_EQ(spy.count(), 2);
    // The empty record is written with its four flags and no key member.
    EXPECT_EQ(storedObject(), QJsonDocument::fromJson(QString(R"({"invertSelection":{%1}})").arg(flagsOff).toUtf8()).object());
    EXPECT_FALSE(stored().contains(' ') || stored().contains('\n'));  // compact
    EXPECT_EQ(store.shortcut(AppCommand::invertSelection), StoredShortcut{});

    store.clear(AppCommand::openMedia);
    EXPECT_EQ(store.shortcut(AppCommand::openMedia), StoredShortcut{});
    EXPECT_TRUE(store.shortcut(AppCommand::openMedia)->keySequence().isEmpty());

    store.resetAll();
    // The fourth signal: one reset, two clears and this call, each counted once.
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(stored(), "{}");
    store.resetAll();
    EXPECT_EQ(spy.count(), 5);
    EXPECT_EQ(stored(), "{}");
    EXPECT_EQ(store.shortcut(AppCommand::openMedia), chr("o", true));
}

TEST_F(KeyboardShortcutStoreTest, Conflict) {
    KeyboardShortcutStore store(prefs);
    // The search leaves out the command being asked for. Once openMedia and exportAudio both hold
    // Ctrl+K, asking for openMedia finds exportAudio, while asking for exportVideo finds
    // openMedia, the earlier of the two.
    store.set(chr("k", true), AppCommand::openMedia);
    EXPECT_EQ(store.conflict(chr("k", true), AppCommand::exportVideo), AppCommand::openMedia);
    EXPECT_EQ(store.conflict(chr("k", true), AppCommand::openMedia), std::nullopt);
    store.set(chr("k", true), AppCommand::exportAudio);
    EXPECT_EQ(store.conflict(chr("k", true), AppCommand::openMedia), AppCommand::exportAudio);
    EXPECT_EQ(store.conflict(chr("k", true), AppCommand::exportVideo), AppCommand::openMedia);
    // Defaults count; flags and case must match exactly.
    EXPECT_EQ(store.conflict(chr("s", false, true), AppCommand::openHelp), AppCommand::detectAllShots);
    EXPECT_EQ(store.conflict(chr("S", false, true), AppCommand::openHelp), std::nullopt);
    // No shortcut matches the first command without one; the empty record only an empty entry.
    EXPECT_EQ(store.conflict(std::nullopt, AppCommand::openMedia), AppCommand::invertSelection);
    // No entry is empty yet, so nothing matches. After toggleMute is cleared below, the same
    // question finds it.
    EXPECT_EQ(store.conflict(StoredShortcut{}, AppCommand::openMedia), std::nullopt);
    store.clear(AppCommand::toggleMute);
    EXPECT_EQ(store.conflict(StoredShortcut{}, AppCommand::openMedia), AppCommand::toggleMute);
}

TEST_F(KeyboardShortcutStoreTest, OverridesAndUnknownMembersSurviveARestart) {
    store(QString(R"({"futureCommand":{"character":"x",%1},"openMedia":{"character":"k","command":true,)"
                  R"("shift":false,"option":false,"control":false}})")
              .arg(flagsOff));
    {
        KeyboardShortcutStore store(prefs);
        // The member with the unknown command name counts as an override too, under its raw name.
        EXPECT_EQ(store.overrides().size(), 2);
        EXPECT_EQ(store.shortcut(AppCommand::openMedia), chr("k", true));
        // A save writes the whole object anew, so futureCommand has to be carried through both
        // changes to be found after the restart.
        store.clear(AppCommand::clearAll);
        store.set(chr("p"), AppCommand::exportProxy);
    }
    KeyboardShortcutStore restarted(prefs);
    EXPECT_EQ(restarted.overrides().value("futureCommand"), chr("x"));
    EXPECT_EQ(restarted.shortcut(AppCommand::openMedia), chr("k", true));
    EXPECT_EQ(restarted.shortcut(AppCommand::clearAll), StoredShortcut{});
    EXPECT_EQ(restarted.shortcut(AppCommand::exportProxy), chr("p"));
    EXPECT_EQ(restarted.shortcut(AppCommand::exportVideo), chr("e", true));
}

TEST_F(KeyboardShortcutStoreTest, AnUnreadableMemberCostsNoOtherAndIsKept) {
    const QString bad = R"({"character":"j","command":true,"option":false,"control":false})";  // no "shift"
    // The members around the broken one are a plain key, an empty record and a special key, so
    // each readable form is seen to load beside it.
    store(QString(R"({"openMedia":{"character":"k","command":true,"shift":false,"option":false,"control":false},)"
                  R"("toggleLoop":%1,"clearAll":{%2},"exportProxy":{"specialKey":"home",%2}})")
              .arg(bad, flagsOff));
    tessaly::testing::LogCapture log;
    KeyboardShortcutStore store(prefs);
    EXPECT_EQ(log.count("toggleLoop"), 1);
    EXPECT_EQ(store.shortcut(AppCommand::openMedia), chr("k", true));
    EXPECT_EQ(store.shortcut(AppCommand::clearAll), StoredShortcut{});
    EXPECT_EQ(store.shortcut(AppCommand::exportProxy), StoredShortcut::special(Key::home));
    EXPECT_EQ(store.shortcut(AppCommand::toggleLoop), chr("l"));  // the default

    store.set(chr("m", true), AppCommand::exportAudio);
    // Compared as parsed objects, so member order and spacing don't matter.
    EXPECT_EQ(storedObject().value("toggleLoop").toObject(), QJsonDocument::fromJson(bad.toUtf8()).object());
    // Four seeded members, the unreadable one included, plus exportAudio.
    EXPECT_EQ(storedObject().size(), 5);
    EXPECT_EQ(KeyboardShortcutStore(prefs).shortcut(AppCommand::exportAudio), chr("m", true));

    // A new choice for the command replaces the unreadable member.
    store.set(chr("y"), AppCommand::toggleLoop);
    EXPECT_EQ(StoredShortcut::fromJson(storedObject().value("toggleLoop").toObject()), chr("y"));
    store.resetAll();
    EXPECT_EQ(stored(), "{}");
}

TEST_F(KeyboardShortcutStoreTest, AValueThatIsNoObjectIsCopiedAsideBeforeTheFirstSave) {
    // One value doesn't parse at all; the other is valid JSON whose root is an array.
    for (const char* value : {"not json", "[1,2]"}) {
        SCOPED_TRACE(value);
        prefs.removeAll();
        store(value);
        tessaly::testing::LogCapture log;
        KeyboardShortcutStore store(prefs);
        EXPECT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(store.overrides().isEmpty());
        EXPECT_EQ(stored(), value);  // untouched until a change
        EXPECT_FALSE(prefs.contains(KeyboardShortcutStore::unreadablePreferenceKey));

        // The first change copies the old bytes to the second key before the new object takes
        // their place.
        store.set(chr("k", true), AppCommand::openMedia);
        EXPECT_EQ(prefs.value(KeyboardShortcutStore::unreadablePreferenceKey).toByteArray(), value);
        EXPECT_EQ(storedObject().keys(), QStringList{"openMedia"});
        // A later save must leave the copy alone; copying again would replace the user's old bytes
        // with the object just written.
        store.reset(AppCommand::openMedia);
        EXPECT_EQ(prefs.value(KeyboardShortcutStore::unreadablePreferenceKey).toByteArray(), value);
    }
}

// A command is listed when its key is already held by an earlier command or by a fixed menu entry,
// so that its choice is not in force.
TEST_F(KeyboardShortcutStoreTest, ShadowedCommands) {
    KeyboardShortcutStore store(prefs);
    EXPECT_TRUE(store.shadowedCommands().empty());

    // "Reassign": Export Merged takes Ctrl+O, Open Media gives it up.
    store.set(chr("o", true), AppCommand::exportVideo);
    store.clear(AppCommand::openMedia);
    EXPECT_TRUE(store.shadowedCommands().empty());
    // Resetting Open Media brings its default back: the earlier command keeps it.
    store.reset(AppCommand::openMedia);
    EXPECT_EQ(store.shadowedCommands(), std::vector<AppCommand>{AppCommand::exportVideo});

    // A key the menus keep fixed, and a record differing only in case (the same key for Qt).
    store.set(chr("z", true), AppCommand::toggleLoop);
    // conflict() compares records exactly and would tell "S" from "s"; this check goes by the key
    // that Qt sees.
    store.set(chr("S"), AppCommand::exportAudio);
    store.set(StoredShortcut::special(Key::space), AppCommand::openHelp);
    // The result follows command order, not the order of the changes: exportVideo was shadowed
    // first, yet toggleLoop leads.
    EXPECT_EQ(store.shadowedCommands(), (std::vector<AppCommand>{AppCommand::toggleLoop, AppCommand::exportVideo,
                                                                 AppCommand::exportAudio, AppCommand::openHelp}));
    // The store keeps what the user chose.
    EXPECT_EQ(store.shortcut(AppCommand::toggleLoop), chr("z", true));
}
