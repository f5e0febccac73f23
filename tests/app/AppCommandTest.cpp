/*
 * Checks the application's command table (raw names, titles, categories and default shortcuts)
 * against a hand-written copy in rows. The first test walks rows and allAppCommands() in step, so
 * order is checked along with content. The second checks that the categories cut the same command
 * list into consecutive runs. A command that is added, moved or renamed therefore needs its row
 * changed here, and where they are affected also the number of defaults and the category sizes.
 */
#include "app/AppCommand.h"
#include "app/PrintShortcut.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace tessaly;
using Category = AppCommandCategory;

namespace {

// One expected command. A null display means that no default shortcut may exist; keys is then left
// empty and not compared.
struct Row {
    const char* raw;
    const char* title;
    Category category;
    const char* display;  // nullptr: no default
    QKeySequence keys;
};

// The whole command table in declaration order: every default in Linux words
// and as the key sequence a menu item gets.
const Row rows[] = {
    {"openMedia", "Open Media", Category::file, "Ctrl+O", QKeySequence(Qt::CTRL | Qt::Key_O)},
    {"playPause", "Play / Pause", Category::playback, "Space", QKeySequence(Qt::Key_Space)},
    {"jumpBack", "Jump Back", Category::playback, "Left", QKeySequence(Qt::Key_Left)},
    {"jumpForward", "Jump Forward", Category::playback, "Right", QKeySequence(Qt::Key_Right)},
    {"toggleLoop", "Toggle Loop", Category::playback, "L", QKeySequence(Qt::Key_L)},
    {"toggleMute", "Toggle Mute", Category::playback, "M", QKeySequence(Qt::Key_M)},
    {"setInPoint", "Set In Point", Category::edit, "I", QKeySequence(Qt::Key_I)},
    {"setOutPoint", "Set Out Point", Category::edit, "O", QKeySequence(Qt::Key_O)},
    {"invertSelection", "Invert Selection", Category::edit, nullptr, {}},
    {"detectCurrentShot", "Detect Current Shot", Category::edit, "S", QKeySequence(Qt::Key_S)},
    {"detectAllShots", "Detect All Shots", Category::edit, "Shift+S", QKeySequence(Qt::SHIFT | Qt::Key_S)},
    {"screenshotSaveAs", "Screenshot Save As…", Category::edit, nullptr, {}},
    {"screenshotCopy", "Screenshot Copy to Clipboard", Category::edit, nullptr, {}},
    {"cancelScan", "Cancel Scan", Category::edit, nullptr, {}},
    {"goToInPoint", "Go to In Point", Category::edit, "Ctrl+[", QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)},
    {"goToOutPoint", "Go to Out Point", Category::edit, "Ctrl+]", QKeySequence(Qt::CTRL | Qt::Key_BracketRight)},
    {"deleteCurrentSegment", "Delete Current Segment", Category::edit, nullptr, {}},
    {"clearAll", "Clear All", Category::edit, "Ctrl+Backspace", QKeySequence(Qt::CTRL | Qt::Key_Backspace)},
    {"findVisualFromFrame", "Find Visually Similar from Current Frame", Category::find, "F",
     QKeySequence(Qt::Key_F)},
    {"findVisualFromFile", "Find Visually Similar from File", Category::find, nullptr, {}},
    {"findPersonFromFrame", "Find Person from Current Frame", Category::find, "G", QKeySequence(Qt::Key_G)},
    {"findPersonFromFile", "Find Person from File", Category::find, nullptr, {}},
    {"findObjectFromFrame", "Find Object from Current Frame", Category::find, nullptr, {}},
    {"findObjectFromFile", "Find Object from File", Category::find, nullptr, {}},
    {"findObjectFromPrompt", "Find Object from Text Prompt…", Category::find, nullptr, {}},
    {"findAllPersons", "Find All Persons", Category::find, nullptr, {}},
    {"findSpeech", "Find Speech", Category::find, nullptr, {}},
    {"removeSilence", "Remove Silence", Category::find, nullptr, {}},
    {"removeBlackScreens", "Remove Black Screens", Category::find, nullptr, {}},
    {"toggleZoomMode", "Toggle Zoom Mode", Category::view, nullptr, {}},
    {"resetPreviewZoom", "Actual Size", Category::view, nullptr, {}},
    {"setAspect16x9", "Set Aspect 16:9", Category::view, nullptr, {}},
    {"setAspect4x3", "Set Aspect 4:3", Category::view, nullptr, {}},
    {"exportVideo", "Export Merged", Category::export_, "Ctrl+E", QKeySequence(Qt::CTRL | Qt::Key_E)},
    {"exportAudio", "Export Audio", Category::export_, nullptr, {}},
    {"exportProxy", "Export Proxy", Category::export_, nullptr, {}},
    {"exportSeparateFiles", "Export as Separate Files", Category::export_, nullptr, {}},
    {"exportScreenshot", "Export Screenshot", Category::export_, nullptr, {}},
    {"exportContactSheet", "Export Contact Sheet", Category::export_, "Ctrl+Shift+E",
     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)},
    {"exportFaceSheet", "Export Face Sheet", Category::export_, nullptr, {}},
    {"openSegments", "Open Segments", Category::window, nullptr, {}},
    {"openFaces", "Open Faces", Category::window, nullptr, {}},
    {"openAudioTracks", "Open Audio Tracks", Category::window, nullptr, {}},
    {"openPlaylist", "Open Playlist", Category::window, "Ctrl+Shift+P",
     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
    {"openLogs", "Show Logs", Category::window, "Ctrl+Alt+L", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L)},
    {"openFileInfo", "File Info", Category::window, "Ctrl+Alt+I", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I)},
    {"openHelp", "Help", Category::window, "Ctrl+Shift+/", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash)},
};

}  // namespace

TEST(AppCommand, TableOfAllCommands) {
    // Fatal on a mismatch, since the loop indexes both tables with the same i.
    ASSERT_EQ(allAppCommands().size(), std::size(rows));
    int defaults = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const AppCommand command = allAppCommands()[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(rawValue(command), row.raw);
        // The raw name has to lead back to the same command, so a name shared by two commands
        // would fail for one of them.
        EXPECT_EQ(appCommandFromRawValue(row.raw), command);
        // Some titles end in a non-ASCII ellipsis, so the bytes are decoded explicitly as UTF-8.
        EXPECT_EQ(title(command), QString::fromUtf8(row.title));
        EXPECT_EQ(category(command), row.category);
        std::optional<StoredShortcut> fallback = defaultShortcut(command);
        // Fatal as well: past this point a present fallback guarantees a non-null display to
        // compare with.
        ASSERT_EQ(fallback.has_value(), row.display != nullptr);
        if (!fallback) continue;
        ++defaults;
        EXPECT_EQ(fallback->displayString(), row.display);
        // Compared apart from the display text, because the words shown and the sequence given to
        // a menu item are separate results of the same shortcut.
        EXPECT_EQ(fallback->keySequence(), row.keys);
        // Stored lower-case, or as a special key with no character.
        EXPECT_NE(fallback->character.has_value(), fallback->specialKey.has_value());
        if (fallback->character) {
            // Shift has to be kept apart from the character: the default shown as "Shift+S" must
            // store "s", not "S".
            EXPECT_EQ(*fallback->character, fallback->character->toLower());
        }
    }
    // By category: 1 file, 5 playback, 7 edit, 2 find, 0 view, 2 export and 4 window defaults, 21
    // together.
    EXPECT_EQ(defaults, 21);
    // The look-up is case-sensitive: this differs from "openMedia" only in its first letter and
    // must find nothing.
    EXPECT_EQ(appCommandFromRawValue("OpenMedia"), std::nullopt);
    EXPECT_EQ(appCommandFromRawValue(""), std::nullopt);
}

// Walks the categories with a running offset into the command table, so a command listed under the
// wrong category, or out of order, shows up as a mismatch at its position.
TEST(AppCommandCategory, ListsItsCommandsInCommandOrder) {
    const char* names[] = {"File", "Playback", "Edit", "Find", "View", "Export", "Window"};
    // Commands per category, in the order of names. They add up to 47, the number of rows above.
    const size_t sizes[] = {1, 5, 12, 11, 4, 7, 7};
    ASSERT_EQ(allAppCommandCategories().size(), std::size(names));
    size_t first = 0;
    for (size_t i = 0; i < std::size(names); ++i) {
        const AppCommandCategory c = allAppCommandCategories()[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(rawValue(c), names[i]);
        EXPECT_EQ(appCommandCategoryFromRawValue(names[i]), c);
        std::vector<AppCommand> listed = commands(c);
        // Fatal, so that a category of the wrong length does not shift the offset for those after
        // it.
        ASSERT_EQ(listed.size(), sizes[i]);
        // Categories cover consecutive rows of the command table.
        for (size_t j = 0; j < listed.size(); ++j) EXPECT_EQ(listed[j], allAppCommands()[first + j]);
        // The offset runs 0, 1, 6, 18, 29, 33, 40 and ends at 47. Edit, for example, covers
        // indexes 6 to 17.
        first += listed.size();
    }
    // The runs start at 0 and leave no gaps, so reaching the full count proves that each command
    // belongs to exactly one category.
    EXPECT_EQ(first, size_t(appCommandCount));
}
