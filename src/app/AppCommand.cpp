/*
 * Keeps the fixed facts about each menu command in one static table: raw name, title, category and
 * default shortcut. Lookups by command index the table with the enum value, so the rows have to
 * stand in enum order. Lookups by raw name or by category scan it from the top instead, which
 * makes row order the order of their results as well. Categories work the same way on a smaller
 * scale, with a name array indexed by the category's enum value. Nothing here changes after it is
 * first built, and user overrides are not consulted.
 */
#include "app/AppCommand.h"

namespace tessaly {

namespace {

using Category = AppCommandCategory;
using Key = StoredShortcut::SpecialKey;

// One table row. The text members point at string literals, so rows own no text of their own,
// while an empty defaultShortcut means the command ships without a key.
struct CommandInfo {
    AppCommand command;
    const char* raw;
    const char* title;
    Category category;
    std::optional<StoredShortcut> defaultShortcut;
};

// The flags are positional, in the order command, shift, option. For example key("s", false, true)
// is Shift with S and no command modifier, and key("l", true, false, true) is command and option
// with L.
StoredShortcut key(const char* character, bool command = false, bool shift = false, bool option = false) {
    return StoredShortcut::characterKey(QString::fromUtf8(character), command, shift, option);
}

StoredShortcut special(Key k, bool command = false) { return StoredShortcut::special(k, command); }

// The table is a function-local static, so it is built on the first call and the references handed
// out stay valid until the program ends.
const std::array<CommandInfo, appCommandCount>& table() {
    using C = AppCommand;
    // A row's position is its index, so a new command needs its row at the same place as its enum
    // case. Extra rows fail to compile, but a missing one does compile and leaves the last row
    // with null text pointers. The size comes from openHelp, which therefore has to stay the last
    // case.
    static const std::array<CommandInfo, appCommandCount> commands{{
        {C::openMedia, "openMedia", "Open Media", Category::file, key("o", true)},
        {C::playPause, "playPause", "Play / Pause", Category::playback, special(Key::space)},
        {C::jumpBack, "jumpBack", "Jump Back", Category::playback, special(Key::leftArrow)},
        {C::jumpForward, "jumpForward", "Jump Forward", Category::playback, special(Key::rightArrow)},
        {C::toggleLoop, "toggleLoop", "Toggle Loop", Category::playback, key("l")},
        {C::toggleMute, "toggleMute", "Toggle Mute", Category::playback, key("m")},
        {C::setInPoint, "setInPoint", "Set In Point", Category::edit, key("i")},
        {C::setOutPoint, "setOutPoint", "Set Out Point", Category::edit, key("o")},
        {C::invertSelection, "invertSelection", "Invert Selection", Category::edit, std::nullopt},
        {C::detectCurrentShot, "detectCurrentShot", "Detect Current Shot", Category::edit, key("s")},
        {C::detectAllShots, "detectAllShots", "Detect All Shots", Category::edit, key("s", false, true)},
        {C::screenshotSaveAs, "screenshotSaveAs", "Screenshot Save As…", Category::edit, std::nullopt},
        {C::screenshotCopy, "screenshotCopy", "Screenshot Copy to Clipboard", Category::edit, std::nullopt},
        {C::cancelScan, "cancelScan", "Cancel Scan", Category::edit, std::nullopt},
        {C::goToInPoint, "goToInPoint", "Go to In Point", Category::edit, key("[", true)},
        {C::goToOutPoint, "goToOutPoint", "Go to Out Point", Category::edit, key("]", true)},
        {C::deleteCurrentSegment, "deleteCurrentSegment", "Delete Current Segment", Category::edit, std::nullopt},
        {C::clearAll, "clearAll", "Clear All", Category::edit, special(Key::delete_, true)},
        {C::findVisualFromFrame, "findVisualFromFrame", "Find Visually Similar from Current Frame", Category::find,
         key("f")},
        {C::findVisualFromFile, "findVisualFromFile", "Find Visually Similar from File", Category::find,
         std::nullopt},
        {C::findPersonFromFrame, "findPersonFromFrame", "Find Person from Current Frame", Category::find, key("g")},
        {C::findPersonFromFile, "findPersonFromFile", "Find Person from File", Category::find, std::nullopt},
        {C::findObjectFromFrame, "findObjectFromFrame", "Find Object from Current Frame", Category::find,
         std::nullopt},
        {C::findObjectFromFile, "findObjectFromFile", "Find Object from File", Category::find, std::nullopt},
        {C::findObjectFromPrompt, "findObjectFromPrompt", "Find Object from Text Prompt…", Category::find,
         std::nullopt},
        {C::findAllPersons, "findAllPersons", "Find All Persons", Category::find, std::nullopt},
        {C::findSpeech, "findSpeech", "Find Speech", Category::find, std::nullopt},
        {C::removeSilence, "removeSilence", "Remove Silence", Category::find, std::nullopt},
        {C::removeBlackScreens, "removeBlackScreens", "Remove Black Screens", Category::find, std::nullopt},
        {C::toggleZoomMode, "toggleZoomMode", "Toggle Zoom Mode", Category::view, std::nullopt},
        {C::resetPreviewZoom, "resetPreviewZoom", "Actual Size", Category::view, std::nullopt},
        {C::setAspect16x9, "setAspect16x9", "Set Aspect 16:9", Category::view, std::nullopt},
        {C::setAspect4x3, "setAspect4x3", "Set Aspect 4:3", Category::view, std::nullopt},
        {C::exportVideo, "exportVideo", "Export Merged", Category::export_, key("e", true)},
        {C::exportAudio, "exportAudio", "Export Audio", Category::export_, std::nullopt},
        {C::exportProxy, "exportProxy", "Export Proxy", Category::export_, std::nullopt},
        {C::exportSeparateFiles, "exportSeparateFiles", "Export as Separate Files", Category::export_, std::nullopt},
        {C::exportScreenshot, "exportScreenshot", "Export Screenshot", Category::export_, std::nullopt},
        {C::exportContactSheet, "exportContactSheet", "Export Contact Sheet", Category::export_,
         key("e", true, true)},
        {C::exportFaceSheet, "exportFaceSheet", "Export Face Sheet", Category::export_, std::nullopt},
        {C::openSegments, "openSegments", "Open Segments", Category::window, std::nullopt},
        {C::openFaces, "openFaces", "Open Faces", Category::window, std::nullopt},
        {C::openAudioTracks, "openAudioTracks", "Open Audio Tracks", Category::window, std::nullopt},
        {C::openPlaylist, "openPlaylist", "Open Playlist", Category::window, key("p", true, true)},
        {C::openLogs, "openLogs", "Show Logs", Category::window, key("l", true, false, true)},
        {C::openFileInfo, "openFileInfo", "File Info", Category::window, key("i", true, false, true)},
        {C::openHelp, "openHelp", "Help", Category::window, key("/", true, true)},
    }};
    return commands;
}

// The index is not range-checked. AppCommand::toggleLoop has the value 4, for instance, and so
// reads the fifth row.
const CommandInfo& info(AppCommand command) { return table()[size_t(command)]; }

// Indexed by the enum value, so the order must match AppCommandCategory: export_ is 5 and gives
// "Export". These strings are also what the reverse lookup compares against.
constexpr const char* categoryNames[] = {"File", "Playback", "Edit", "Find", "View", "Export", "Window"};

}  // namespace

const std::array<AppCommand, appCommandCount>& allAppCommands() {
    // Copied out of the table once, so both share one order and element i is the command of row i.
    static const std::array<AppCommand, appCommandCount> all = [] {
        std::array<AppCommand, appCommandCount> commands{};
        for (size_t i = 0; i < commands.size(); ++i) commands[i] = table()[i].command;
        return commands;
    }();
    return all;
}

// Raw names are plain ASCII, which makes Latin-1 enough here. Titles contain characters such as
// the ellipsis and need UTF-8.
QString rawValue(AppCommand command) { return QString::fromLatin1(info(command).raw); }

// The comparison is exact and case-sensitive, so "openmedia" finds nothing. Callers get nullopt
// for a name no row has, for example one read from stored data.
std::optional<AppCommand> appCommandFromRawValue(const QString& raw) {
    for (const CommandInfo& c : table())
        if (raw == QLatin1String(c.raw)) return c.command;
    return std::nullopt;
}

QString title(AppCommand command) { return QString::fromUtf8(info(command).title); }

AppCommandCategory category(AppCommand command) { return info(command).category; }

// Gives the built-in key only. An empty result is a normal answer, as for invertSelection, and not
// an error.
std::optional<StoredShortcut> defaultShortcut(AppCommand command) { return info(command).defaultShortcut; }

const std::array<AppCommandCategory, 7>& allAppCommandCategories() {
    // Has to list each category once. One left out here would no longer be found by its raw value,
    // even with a name in categoryNames.
    static const std::array<AppCommandCategory, 7> all{Category::file,    Category::playback, Category::edit,
                                                       Category::find,    Category::view,     Category::export_,
                                                       Category::window};
    return all;
}

QString rawValue(AppCommandCategory category) { return QString::fromLatin1(categoryNames[int(category)]); }

std::optional<AppCommandCategory> appCommandCategoryFromRawValue(const QString& raw) {
    for (AppCommandCategory c : allAppCommandCategories())
        if (raw == rawValue(c)) return c;
    return std::nullopt;
}

// Scans the whole table, since a category's rows need not be adjacent. The playback category gives
// playPause, jumpBack, jumpForward, toggleLoop, toggleMute, in that order.
std::vector<AppCommand> commands(AppCommandCategory category) {
    std::vector<AppCommand> result;
    for (const CommandInfo& c : table())
        if (c.category == category) result.push_back(c.command);
    return result;
}

}  // namespace tessaly
