/*
 * Tests the application menus against real view models, a fake player and the shared preferences:
 * which items are enabled, what they are called, what they do and which keys they carry. The
 * fixture hands the menus a callback that reads focused, so a test arranges a model, points
 * focused at it and calls refresh before looking at the items. Later changes to the model, the
 * preferences or the shortcut store are often checked without another refresh, as the menus have
 * to follow those themselves. Expected sets of enabled items are built from the shared name lists
 * by adding and removing entries.
 */
#include "app/AppMenus.h"
#include "support/MediaTimes.h"

#include "app/KeyboardShortcutStore.h"
#include "core/ActiveTrimWindowState.h"
#include "core/FakePlayer.h"
#include "core/TrimViewModel.h"
#include "editor/ScanEntryPoints.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "support/TrimViewModelTestAccess.h"
#include "widgets/WindowRegistry.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

using tessaly::testing::sec;

// The menus over a view model the test chooses as the focused one.
class AppMenusTest : public ::testing::Test {
public:
    // The preferences are shared by the whole process, so they are emptied before and after each
    // test. A jump length or curve setting stored by one test would otherwise change the titles
    // and check marks seen by the next.
    void SetUp() override { Preferences::shared().removeAll(); }
    void TearDown() override { Preferences::shared().removeAll(); }

    // A 10 s file in a fake player, no segments, the playhead at 0.
    void load(TrimViewModel& model) {
        // writable lets a test put a view model straight into a state, such as a running scan or
        // export, without doing the work that leads there.
        writable(model.playback.player).set(player);
        writable(model.source.duration).set(sec(10));
        TrimSelection selection;
        // The selection carries its own copy of the duration, so it is set along with the
        // source's.
        selection.videoDuration = sec(10);
        writable(model.editing.selection).set(selection);
    }

    // Appends the spans, given in seconds, to the segments already there and stores the selection
    // in one write, so the other fields, such as the duration, are kept.
    void setSegments(TrimViewModel& model, std::initializer_list<std::pair<double, double>> spans) {
        TrimSelection selection = model.editing.selection();
        for (auto [from, to] : spans) {
            TrimSegment segment;
            segment.inPoint = sec(from);
            segment.outPoint = sec(to);
            selection.segments.push_back(segment);
        }
        writable(model.editing.selection).set(selection);
    }

    // Collects the object names of the enabled actions below the menus, submenu entries included.
    // Actions without a name are skipped, and sorting makes the result independent of menu order.
    QStringList enabledItems() {
        QStringList names;
        for (QMenu* menu : menus.menus())
            for (QAction* action : menu->findChildren<QAction*>())
                if (!action->objectName().isEmpty() && action->isEnabled()) names << action->objectName();
        names.sort();
        return names;
    }

    QString text(const char* name) { return menus.action(name)->text(); }

    // Declared before the menus, which may still read it while they go.
    TrimViewModel model;
    // Read through the callback each time the menus ask. Null stands for no focused view model.
    TrimViewModel* focused = nullptr;
    // Members are constructed in declaration order, so these three exist before the menus that are
    // built from them.
    ActiveTrimWindowState active;
    WindowRegistry windows;
    KeyboardShortcutStore shortcuts{Preferences::shared()};
    AppMenus menus{FocusedViewModel([this] { return focused; }), active, windows, shortcuts};
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
};

// Items reached through the scan entry table stay disabled until their
// operation is connected there.
const std::map<QString, ScanEntry> scanItems{
    {"detectCurrentShot", ScanEntry::detectCurrentShot},   {"detectAllShots", ScanEntry::detectAllShots},
    {"findVisualFromFrame", ScanEntry::findVisualFromFrame}, {"findVisualFromFile", ScanEntry::findVisualFromFile},
    {"findPersonFromFrame", ScanEntry::findPersonFromFrame}, {"findPersonFromFile", ScanEntry::findPersonFromFile},
    {"findObjectFromFrame", ScanEntry::findObjectFromFrame}, {"findObjectFromFile", ScanEntry::findObjectFromFile},
    {"findObjectFromPrompt", ScanEntry::findObjectFromPrompt}, {"findAllPersons", ScanEntry::findAllPersons},
    {"findSpeech", ScanEntry::findSpeech},                   {"removeSilence", ScanEntry::removeSilence},
    {"removeBlackScreens", ScanEntry::removeBlackScreens},   {"cancelScan", ScanEntry::cancelScan},
};

// Applied to expected lists: it drops a scan item whose entry is not available yet and keeps other
// names, such as "openMedia", which scanItems does not hold. The expectations thus stay right when
// a scan gets connected. The result is sorted to match enabledItems.
QStringList withoutUnconnectedScans(QStringList names) {
    names.removeIf([](const QString& name) {
        const auto scan = scanItems.find(name);
        return scan != scanItems.end() && !ScanEntryPoints::isAvailable(scan->second);
    });
    names.sort();
    return names;
}

// Enabled even without a focused view model. Objects in one source file are initialised in order,
// so this list and the two after it must stay above withPlayer, which adds them up.
const QStringList alwaysEnabled{"openMedia",    "closeWindow",  "quit",           "setInPoint", "setOutPoint",
                                "settings",     "openSegments", "openFaces",      "openAudioTracks",
                                "openPlaylist", "openLogs",     "openHelp",       "about"};
// The submenus have names of their own and are expected to switch together with their entries.
const QStringList findEntries{"findVisuallySimilarMenu", "findVisualFromFrame", "findVisualFromFile",
                              "findPersonMenu",          "findPersonFromFrame", "findPersonFromFile",
                              "findObjectMenu",          "findObjectFromFrame", "findObjectFromFile",
                              "findObjectFromPrompt"};
const QStringList removeEntries{"removeMenu", "removeSilence", "removeBlackScreens"};
// With a file open and nothing running.
const QStringList withPlayer =
    alwaysEnabled + findEntries + removeEntries +
    QStringList{"exportScreenshot", "exportVideo",    "exportAudio",     "exportProxy",    "invertSelection", "detectCurrentShot", "detectAllShots", "screenshotMenu",
                "screenshotSaveAs", "screenshotCopy", "aspectMenu",      "setAspect16x9",  "setAspect4x3",
                "findAllPersons",   "findSpeech",     "toggleZoomMode",  "showDetectionCurve", "playPause",
                "jumpBack",         "jumpForward",    "toggleLoop",      "toggleMute",
                "exportContactSheet", "exportFaceSheet"};

// Removes each occurrence of the given names; a name that is not in the list is ignored.
QStringList minus(QStringList names, const QStringList& removed) {
    for (const QString& name : removed) names.removeAll(name);
    return names;
}

}  // namespace

// Table-driven: each case arranges a fresh view model and compares the complete set of enabled
// items. An item that is wrongly enabled fails just as one that is wrongly disabled.
TEST_F(AppMenusTest, RulesFollowTheFocusedViewModel) {
    struct Case {
        const char* state;
        bool hasViewModel;
        std::function<void(AppMenusTest&, TrimViewModel&)> arrange;
        QStringList enabled;
    };
    using T = AppMenusTest;
    using VM = TrimViewModel;
    const Case cases[] = {
        {"no focused view model", false, {}, alwaysEnabled},
        {"nothing loaded", true, {}, alwaysEnabled},
        {"a player", true, [](T& t, VM& m) { t.load(m); }, withPlayer},
        {"a content scan running", true,
         [](T& t, VM& m) {
             t.load(m);
             // A content scan blocks the find and remove entries and brings in Cancel Scan, while
             // the two shot detections stay enabled.
             writable(m.scan.activeScanKind).set(VM::ScanKind::similarShot);
         },
         minus(withPlayer, findEntries + removeEntries + QStringList{"findAllPersons", "findSpeech"}) +
             QStringList{"cancelScan"}},
        {"Detect Current Shot running", true,
         [](T& t, VM& m) {
             t.load(m);
             // Detecting a single shot blocks the content searches as well as both detections.
             // Detecting all shots, in the next case, blocks just the two detections.
             writable(m.scan.isDetectingShot).set(true);
         },
         minus(withPlayer, findEntries + removeEntries +
                               QStringList{"findAllPersons", "findSpeech", "detectCurrentShot", "detectAllShots"})},
        {"Detect All Shots running", true,
         [](T& t, VM& m) {
             t.load(m);
             writable(m.scan.isDetectingAllShots).set(true);
         },
         minus(withPlayer, {"detectCurrentShot", "detectAllShots"})},
        {"all persons being collected", true,
         [](T& t, VM& m) {
             t.load(m);
             // The visual, person and object searches stay available here; the remove entries and
             // Find All Persons do not.
             writable(m.faces.isFindingAllPersons).set(true);
         },
         minus(withPlayer, removeEntries + QStringList{"findAllPersons"})},
        {"a merged export running", true,
         [](T& t, VM& m) {
             t.load(m);
             // Blocks the three exports that write media. The screenshot and the two sheets stay
             // available.
             writable(m.exporting.isExporting).set(true);
         },
         minus(withPlayer, {"exportVideo", "exportAudio", "exportProxy"})},
        {"a batch contact sheet running", true,
         [](T& t, VM& m) {
             t.load(m);
             m.playlist.isBatchExportingContactSheet.set(true);
         },
         minus(withPlayer, {"exportContactSheet", "exportFaceSheet"})},
        {"a contact sheet being written", true,
         [](T& t, VM& m) {
             t.load(m);
             writable(m.exporting.isExportingContactSheet).set(true);
         },
         minus(withPlayer, {"exportContactSheet", "exportFaceSheet"})},
        {"a pending in point without segments", true,
         [](T& t, VM& m) {
             t.load(m);
             TrimSelection selection = m.editing.selection();
             // An in point at 2 s with no out point makes both "go to" items usable, as the file's
             // end at 10 s serves as the out point. Clear All and Delete Current Segment stay
             // disabled.
             selection.inPoint = sec(2);
             writable(m.editing.selection).set(selection);
         },
         // A pending in point ends at the file's end.
         withPlayer + QStringList{"goToInPoint", "goToOutPoint"}},
        {"two segments touching at the playhead", true,
         [](T& t, VM& m) {
             t.load(m);
             // Segments 1 to 5 s and 5 to 9 s with the playhead at 5 s, the bound they share. This
             // enables the items that need a segment under the playhead, and the zoom of 2.0
             // enables Actual Size.
             t.setSegments(m, {{1, 5}, {5, 9}});
             writable(m.playback.currentTime).set(sec(5));
             writable(m.playback.previewZoomScale).set(2.0);
         },
         withPlayer + QStringList{"deleteCurrentSegment", "clearAll", "goToInPoint", "goToOutPoint",
                                  "resetPreviewZoom"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        TrimViewModel state;
        // The first two cases have no arrange function, and calling an empty std::function would
        // throw.
        if (c.arrange) c.arrange(*this, state);
        focused = c.hasViewModel ? &state : nullptr;
        menus.refresh();
        // Joined into one string, so a failure prints both complete lists.
        EXPECT_EQ(enabledItems().join(" ").toStdString(),
                  withoutUnconnectedScans(c.enabled).join(" ").toStdString());
        // state is destroyed at the end of this pass, so the menus are moved off it first.
        focused = nullptr;
        menus.refresh();
    }
}

TEST_F(AppMenusTest, TitlesFollowTheViewModelAndTheJumpLength) {
    // No view model is focused yet, so these are the titles used without one.
    menus.refresh();
    EXPECT_EQ(text("toggleLoop"), "Enable Loop");
    EXPECT_EQ(text("toggleMute"), "Mute");
    EXPECT_EQ(text("undo"), "Undo");
    EXPECT_EQ(text("redo"), "Redo");
    EXPECT_EQ(text("jumpBack"), "Jump Back 5 Seconds");

    struct Jump {
        // A QVariant, so that a value of the wrong type can be stored too.
        QVariant stored;
        const char* back;
        const char* forward;
        const char* help;
    };
    // A stored 30 is used as it is, while 7 and the text "x" both fall back to 5 seconds.
    for (const Jump& jump : {Jump{7, "Jump Back 5 Seconds", "Jump Forward 5 Seconds", "Move the playhead back by 5 seconds"},
                             Jump{30, "Jump Back 30 Seconds", "Jump Forward 30 Seconds",
                                  "Move the playhead back by 30 seconds"},
                             Jump{"x", "Jump Back 5 Seconds", "Jump Forward 5 Seconds",
                                  "Move the playhead back by 5 seconds"}}) {
        SCOPED_TRACE(jump.stored.toString().toStdString());
        Preferences::shared().setValue(PreferenceKeys::Playback::jumpSeconds, jump.stored);
        // Read right after the preference is written, with no refresh between: the menus have to
        // notice the change themselves.
        EXPECT_EQ(text("jumpBack"), jump.back);
        EXPECT_EQ(text("jumpForward"), jump.forward);
        EXPECT_EQ(menus.action("jumpBack")->toolTip(), jump.help);
    }

    load(model);
    setSegments(model, {{1, 4}});
    // Installed after the segment is in place, because the checks below expect the deletion to be
    // the one step that can be undone.
    model.installUndoObservers();
    focused = &model;
    menus.refresh();
    // Changed on the model, not through the menu, so the new title shows that the menus observe
    // it.
    model.toggleLoop();
    EXPECT_EQ(text("toggleLoop"), "Disable Loop");
    menus.action("toggleMute")->trigger();
    EXPECT_EQ(text("toggleMute"), "Unmute");

    // 2 s lies inside the segment from 1 to 4 s, which makes it the current one to delete.
    writable(model.playback.currentTime).set(sec(2));
    menus.action("deleteCurrentSegment")->trigger();
    EXPECT_TRUE(model.editing.selection().segments.empty());
    EXPECT_EQ(text("undo"), "Undo Delete Segment");
    EXPECT_FALSE(menus.action("redo")->isEnabled());
    // Undo moves the action's name over to the redo title. With nothing left to undo, the undo
    // item returns to its plain title and is disabled, and the segment is back.
    menus.action("undo")->trigger();
    EXPECT_EQ(text("redo"), "Redo Delete Segment");
    EXPECT_EQ(text("undo"), "Undo");
    EXPECT_FALSE(menus.action("undo")->isEnabled());
    EXPECT_EQ(model.editing.selection().segments.size(), 1u);
}

TEST_F(AppMenusTest, ItemsActOnTheFocusedViewModel) {
    load(model);
    setSegments(model, {{1, 5}, {5, 9}});
    // Remembered by id, since the second segment moves to index 0 once the first is deleted.
    const QUuid second = model.editing.selection().segments[1].id;
    focused = &model;
    menus.refresh();

    // Unmuting goes back to the last audible level, not to full volume.
    model.setPlaybackVolumeLevel(TrimViewModel::PlaybackVolumeLevel::half);
    menus.action("toggleMute")->trigger();
    EXPECT_EQ(model.playback.playbackVolumeLevel(), TrimViewModel::PlaybackVolumeLevel::mute);
    menus.action("toggleMute")->trigger();
    EXPECT_EQ(model.playback.playbackVolumeLevel(), TrimViewModel::PlaybackVolumeLevel::half);

    // Of two segments touching at the playhead, the first goes.
    writable(model.playback.currentTime).set(sec(5));
    menus.action("deleteCurrentSegment")->trigger();
    ASSERT_EQ(model.editing.selection().segments.size(), 1u);
    EXPECT_EQ(model.editing.selection().segments[0].id, second);

    // Emptied so that the list compared next holds just the calls made by Go to In Point.
    player->calls.clear();
    menus.action("goToInPoint")->trigger();
    // The segment from 5 to 9 s is the one left, so its in point is 5. The seek is exact, with
    // zero tolerance on both sides.
    EXPECT_EQ(player->calls, QStringList{"seek 5 tol 0/0"});

    // The sheet items only present their sheets.
    menus.action("exportContactSheet")->trigger();
    EXPECT_TRUE(model.presentation.isContactSheetPresented());
    menus.action("exportFaceSheet")->trigger();
    EXPECT_TRUE(model.presentation.isFaceSheetPresented());
    EXPECT_FALSE(model.exporting.isExportingContactSheet());

    menus.action("setAspect16x9")->trigger();
    EXPECT_EQ(model.source.selectedDisplayAspect(), TrimViewModel::DisplayAspect::ratio16x9);
    menus.action("setAspect4x3")->trigger();
    EXPECT_EQ(model.source.selectedDisplayAspect(), TrimViewModel::DisplayAspect::ratio4x3);
    // Choosing the aspect that is already set removes it again, so the item works as a toggle.
    menus.action("setAspect4x3")->trigger();
    EXPECT_EQ(model.source.selectedDisplayAspect(), std::nullopt);

    // Zoom Mode shows the view model's value; the curve the stored preference.
    menus.action("toggleZoomMode")->trigger();
    EXPECT_TRUE(model.playback.isZoomModeEnabled());
    EXPECT_TRUE(menus.action("toggleZoomMode")->isChecked());
    menus.action("showDetectionCurve")->trigger();
    EXPECT_TRUE(Preferences::shared().boolValue(PreferenceKeys::UI::showDetectionCurve));
    focused = nullptr;
    menus.refresh();
    // Without a focused view model the zoom check mark goes. The curve's mark comes from the
    // preferences and stays, although the item itself is disabled.
    EXPECT_FALSE(menus.action("toggleZoomMode")->isChecked());
    EXPECT_TRUE(menus.action("showDetectionCurve")->isChecked());
    EXPECT_FALSE(menus.action("showDetectionCurve")->isEnabled());

    // A disabled item does nothing even when triggered from code.
    menus.action("openMedia")->trigger();
    menus.action("playPause")->trigger();
    EXPECT_FALSE(player->calls.contains("play"));
    // Open Media stays enabled without a focused view model, so this checks that triggering it
    // leaves the model that lost the focus untouched.
    EXPECT_FALSE(model.presentation.isFileImporterPresented());
}

// Runs the four combinations of the two conditions. An available update decides the title and is
// enough to enable the item; without one, the item is enabled when a check is possible.
TEST_F(AppMenusTest, UpdateItem) {
    struct Case {
        bool canCheck;
        bool available;
        const char* title;
        bool enabled;
    };
    const QString check = QStringLiteral("Check for Updates") + QChar(0x2026);
    const QString restart = QStringLiteral("Restart to Install Update") + QChar(0x2026);
    for (const Case& c : {Case{false, false, "check", false}, Case{true, false, "check", true},
                          Case{false, true, "restart", true}, Case{true, true, "restart", true}}) {
        int checks = 0;
        // The callbacks are, in order, whether an update is available, whether a check is
        // possible, and the action. The first two stand the other way round in Case.
        menus.setUpdates({[&] { return c.available; }, [&] { return c.canCheck; }, [&] { ++checks; }});
        QAction* item = menus.action("checkForUpdates");
        EXPECT_EQ(item->text(), QString(c.title) == "check" ? check : restart);
        EXPECT_EQ(item->isEnabled(), c.enabled);
        item->trigger();
        // Triggering a disabled action does nothing, so the count stays 0 in the first case. Both
        // titles run the same callback.
        EXPECT_EQ(checks, c.enabled ? 1 : 0);
    }
}

// A key two commands hold goes to the first in command order; a fixed menu
// key goes to no command at all.
TEST_F(AppMenusTest, ShortcutsFollowTheStore) {
    shortcuts.resetAll();
    EXPECT_EQ(menus.action("exportVideo")->shortcut(), QKeySequence("Ctrl+E"));
    EXPECT_EQ(menus.action("undo")->shortcut(), QKeySequence("Ctrl+Z"));
    EXPECT_TRUE(menus.action("invertSelection")->shortcut().isEmpty());

    // The second argument stands for Ctrl: "k" with true appears as Ctrl+K. The menu item follows
    // the store without a refresh.
    shortcuts.set(StoredShortcut::characterKey("k", true), AppCommand::exportVideo);
    EXPECT_EQ(menus.action("exportVideo")->shortcut(), QKeySequence("Ctrl+K"));

    shortcuts.set(StoredShortcut::characterKey("o", true), AppCommand::exportAudio);  // Open Media's key
    EXPECT_EQ(menus.action("openMedia")->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_TRUE(menus.action("exportAudio")->shortcut().isEmpty());

    // Ctrl+Z belongs to Undo, which is a fixed menu item and not a command in the store, so Invert
    // Selection ends up without a key.
    shortcuts.set(StoredShortcut::characterKey("z", true), AppCommand::invertSelection);
    EXPECT_TRUE(menus.action("invertSelection")->shortcut().isEmpty());
    EXPECT_EQ(menus.action("undo")->shortcut(), QKeySequence("Ctrl+Z"));

    shortcuts.clear(AppCommand::openMedia);
    EXPECT_TRUE(menus.action("openMedia")->shortcut().isEmpty());
    // Export Audio's own setting was kept while Open Media held the key, so it takes effect as
    // soon as the key is free.
    EXPECT_EQ(menus.action("exportAudio")->shortcut(), QKeySequence("Ctrl+O"));
    shortcuts.resetAll();
}
