/*
 * Forwards each confirming action of the scan sheets to one command of the view model. The cast to
 * void drops what the command returns, so a caller learns nothing of its outcome here.
 */
#include "scans/ui/ScanSheetCommands.h"

#include "core/TrimViewModel.h"

namespace tessaly::ScanSheetCommands {

void confirmFaceReferencePick(TrimViewModel& viewModel) { (void)viewModel.confirmFaceReferencePick(); }

void confirmObjectReferencePick(TrimViewModel& viewModel) { (void)viewModel.confirmObjectReferencePick(); }

void findObjectFromPrompt(TrimViewModel& viewModel) { (void)viewModel.findObjectFromPrompt(); }

void startSpeechSearch(TrimViewModel& viewModel, const QString& query, const std::optional<QLocale>& locale) {
    (void)viewModel.startSpeechSearch(query, locale);
}

}  // namespace tessaly::ScanSheetCommands
