/*
 * Turns a scan entry into a call on the view model through one constant table of captureless
 * lambdas, each stored as a plain function pointer. operation() searches the table, and both
 * isAvailable() and run() go through it, so whether an entry counts as available and whether
 * running it does anything cannot disagree. A new entry needs an enumerator and one line in the
 * table.
 */
#include "editor/ScanEntryPoints.h"

#include "core/TrimViewModel.h"

#include <utility>

namespace tessaly::ScanEntryPoints {

namespace {

// One line per built operation. Asynchronous operations return a future that
// nobody here waits for: their outcome lands in the view model's state.
constexpr std::pair<ScanEntry, Operation> table[] = {
    {ScanEntry::detectCurrentShot, [](TrimViewModel& model) { model.detectCurrentShot(); }},
    {ScanEntry::detectAllShots, [](TrimViewModel& model) { model.detectAllShots(); }},
    {ScanEntry::cancelShotDetection, [](TrimViewModel& model) { model.cancelShotDetection(); }},
    {ScanEntry::findVisualFromFrame,
     [](TrimViewModel& model) { model.startScan(TrimViewModel::ScanKind::similarShot); }},
    {ScanEntry::findVisualFromFile, [](TrimViewModel& model) { model.findVisualFromFile(); }},
    {ScanEntry::findPersonFromFrame, [](TrimViewModel& model) { model.findPersonFromFrame(); }},
    {ScanEntry::findPersonFromFile, [](TrimViewModel& model) { model.findPersonFromFile(); }},
    {ScanEntry::findObjectFromFrame, [](TrimViewModel& model) { model.findObjectFromFrame(); }},
    {ScanEntry::findObjectFromPrompt, [](TrimViewModel& model) { model.presentObjectPromptFindSheet(); }},
    {ScanEntry::findObjectFromFile, [](TrimViewModel& model) { model.findObjectFromFile(); }},
    {ScanEntry::findAllPersons, [](TrimViewModel& model) { model.findAllPersons(); }},
    {ScanEntry::findSpeech, [](TrimViewModel& model) { model.presentSpeechSearch(); }},
    {ScanEntry::removeSilence, [](TrimViewModel& model) { model.removeSilence(); }},
    {ScanEntry::removeBlackScreens, [](TrimViewModel& model) { model.removeBlackScreens(); }},
    {ScanEntry::cancelScan, [](TrimViewModel& model) { model.cancelScan(); }},
};

}  // namespace

// Searches from the top, so if an entry were listed twice its first line would win.
Operation operation(ScanEntry entry) {
    for (const auto& [key, op] : table)
        if (key == entry) return op;
    // An enumerator without a line in the table ends here, which makes isAvailable() false and
    // run() a no-op.
    return nullptr;
}

bool isAvailable(ScanEntry entry) { return operation(entry) != nullptr; }

// Looks the entry up itself, so callers need not ask isAvailable() first.
void run(ScanEntry entry, TrimViewModel& model) {
    if (const auto op = operation(entry)) op(model);
}

}  // namespace tessaly::ScanEntryPoints
