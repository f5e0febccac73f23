#pragma once

#include "core/TrimViewModelState.h"
#include "editor/ScanEntryPoints.h"

#include <QString>
#include <optional>
#include <vector>

// What the control bar shows for a state of the view model, apart from the
// widgets, so that every label and enabling rule can be tested on its own.
namespace tessaly::ControlBarRules {

using VolumeLevel = TrimViewModelState::PlaybackVolumeLevel;
using PlaybackRate = TrimViewModelState::PlaybackRate;

QString playPauseSymbol(bool isPlaying);
QString playPauseHelp(bool isPlaying);
QString aspectHelp(const QString& title);

// Clear is enabled with segments, or with a pending range that is not empty.
bool canClear(const TrimSelection& selection);

QString rateLabel(PlaybackRate rate);

// The slider shows a level at 0, 0.25, ... 1; any value it reports maps to
// the level whose half-step band holds it.
double sliderValue(VolumeLevel level);
VolumeLevel volumeLevel(double sliderValue);
QString muteSymbol(VolumeLevel level);
QString muteHelp(VolumeLevel level);
// The level the mute button sets: the last audible one when muted.
VolumeLevel muteToggleTarget(VolumeLevel level, VolumeLevel lastAudible);

// A button of the scan group in its present form.
struct ButtonLook {
    QString symbol;
    QString title;
    QString help;
    bool busy = false;  // shows the small progress indicator
    bool enabled = true;
    ScanEntry action = ScanEntry::cancelScan;
};
ButtonLook detectShotButton(const TrimViewModel& model);
ButtonLook detectAllButton(const TrimViewModel& model);

// Whether a find operation (a find scan, a reference being prepared, a
// transcription, the collection of all persons) or a remove scan runs.
bool findScanBusy(const TrimViewModel& model);
bool removeScanBusy(const TrimViewModel& model);

// The Find or Remove slot: a menu while idle, a cancel button while busy.
struct SlotLook {
    bool busy = false;
    bool enabled = true;
    QString help;
    QString busyText;                // the cancel button's text
    std::optional<QString> percent;  // shown after it where the scan allows
};
SlotLook findSlot(const TrimViewModel& model);
SlotLook removeSlot(const TrimViewModel& model);

// One item of the Find or Remove menu: a submenu (children), a divider, or
// an item that runs an entry.
struct MenuEntry {
    QString title;
    QString symbol;
    QString help;
    std::optional<ScanEntry> entry;
    std::vector<MenuEntry> children;
    bool isDivider() const { return title.isEmpty(); }
};
const std::vector<MenuEntry>& findMenu();
const std::vector<MenuEntry>& removeMenu();

// The export slot: a progress indicator while exporting, the split button
// when separate files are possible, else the plain Export button.
enum class ExportForm { busy, splitButton, plainButton };
struct ExportLook {
    ExportForm form = ExportForm::plainButton;
    bool separateFiles = false;  // what the primary action exports
    QString title;
    QString help;
};
// The stored preference selects separate files only when it reads "separate".
bool prefersSeparateFiles(const std::optional<QString>& storedPreference);
ExportLook exportSlot(bool isExporting, bool canExportSeparateFiles, const std::optional<QString>& storedPreference);

}  // namespace tessaly::ControlBarRules
