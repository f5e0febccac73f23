#include "scans/ui/ScanSheetCommands.h"

#include "core/TrimViewModel.h"

namespace tessaly::ScanSheetCommands {

// The view model's picker, prompt and speech-search commands are not in
// place yet; until they are, confirming leaves the sheet up.
void confirmFaceReferencePick(TrimViewModel&) {}

void confirmObjectReferencePick(TrimViewModel&) {}

void findObjectFromPrompt(TrimViewModel&) {}

void startSpeechSearch(TrimViewModel&, const QString&, const std::optional<QLocale>&) {}

}  // namespace tessaly::ScanSheetCommands
