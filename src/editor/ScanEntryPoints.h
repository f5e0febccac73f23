#pragma once

namespace tessaly {

class TrimViewModel;

// Everything the control bar's scan group and the Edit menu can start or stop.
enum class ScanEntry {
    detectCurrentShot,
    detectAllShots,
    cancelShotDetection,
    findVisualFromFrame,
    findVisualFromFile,
    findPersonFromFrame,
    findPersonFromFile,
    findObjectFromFrame,
    findObjectFromPrompt,
    findObjectFromFile,
    findAllPersons,
    findSpeech,
    removeSilence,
    removeBlackScreens,
    cancelScan,
};

// The one table from scan entries to the view model's operations, shared by
// every control and menu item that reaches them. An entry whose operation is
// not built yet has none, and its control shows disabled.
namespace ScanEntryPoints {

using Operation = void (*)(TrimViewModel&);

// The entry's operation, or null while there is none.
Operation operation(ScanEntry entry);
bool isAvailable(ScanEntry entry);
// Starts the entry's operation without waiting for it; the view model
// decides whether the work may start. Does nothing without an operation.
void run(ScanEntry entry, TrimViewModel& model);

}  // namespace ScanEntryPoints

}  // namespace tessaly
