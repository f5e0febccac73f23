#pragma once

#include "app/StoredShortcut.h"

#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace tessaly {

// The sections of the Keyboard Shortcuts pane, in listing order. The raw
// value is the section heading (`export_` is "Export": the name is a keyword).
enum class AppCommandCategory { file, playback, edit, find, view, export_, window };

// Every menu command whose shortcut the user may change, in the order of the
// pane's rows and of the conflict search. The raw value is the case name and
// keys the user's override in the preferences, so it must never change.
enum class AppCommand {
    openMedia,
    playPause,
    jumpBack,
    jumpForward,
    toggleLoop,
    toggleMute,
    setInPoint,
    setOutPoint,
    invertSelection,
    detectCurrentShot,
    detectAllShots,
    screenshotSaveAs,
    screenshotCopy,
    cancelScan,
    goToInPoint,
    goToOutPoint,
    deleteCurrentSegment,
    clearAll,
    findVisualFromFrame,
    findVisualFromFile,
    findPersonFromFrame,
    findPersonFromFile,
    findObjectFromFrame,
    findObjectFromFile,
    findObjectFromPrompt,
    findAllPersons,
    findSpeech,
    removeSilence,
    removeBlackScreens,
    toggleZoomMode,
    resetPreviewZoom,
    setAspect16x9,
    setAspect4x3,
    exportVideo,
    exportAudio,
    exportProxy,
    exportSeparateFiles,
    exportScreenshot,
    exportContactSheet,
    exportFaceSheet,
    openSegments,
    openFaces,
    openAudioTracks,
    openPlaylist,
    openLogs,
    openFileInfo,
    openHelp,
};

inline constexpr int appCommandCount = int(AppCommand::openHelp) + 1;

const std::array<AppCommand, appCommandCount>& allAppCommands();
QString rawValue(AppCommand command);
std::optional<AppCommand> appCommandFromRawValue(const QString& raw);
// The row title of the Keyboard Shortcuts pane; menu items carry their own.
QString title(AppCommand command);
AppCommandCategory category(AppCommand command);
std::optional<StoredShortcut> defaultShortcut(AppCommand command);

const std::array<AppCommandCategory, 7>& allAppCommandCategories();
QString rawValue(AppCommandCategory category);
std::optional<AppCommandCategory> appCommandCategoryFromRawValue(const QString& raw);
// The commands of one category, in command order.
std::vector<AppCommand> commands(AppCommandCategory category);

}  // namespace tessaly
