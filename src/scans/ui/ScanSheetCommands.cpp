#include "scans/ui/ScanSheetCommands.h"

#include "core/TrimViewModel.h"

namespace tessaly::ScanSheetCommands {

void confirmFaceReferencePick(TrimViewModel& viewModel) { (void)viewModel.confirmFaceReferencePick(); }

// The object picker's and the prompt's commands come with the object scan;
// until then these leave their sheets up.
void confirmObjectReferencePick(TrimViewModel&) {}

void findObjectFromPrompt(TrimViewModel&) {}

void startSpeechSearch(TrimViewModel& viewModel, const QString& query, const std::optional<QLocale>& locale) {
    (void)viewModel.startSpeechSearch(query, locale);
}

}  // namespace tessaly::ScanSheetCommands
