#pragma once

#include <QLocale>
#include <QString>
#include <optional>

namespace tessaly {

class TrimViewModel;

// What the scan sheets' confirming buttons start on the view model. Each
// starts the command on the main thread and does not wait for it; the
// command lowers the sheet's flag, which closes the sheet.
namespace ScanSheetCommands {

void confirmFaceReferencePick(TrimViewModel& viewModel);
void confirmObjectReferencePick(TrimViewModel& viewModel);
void findObjectFromPrompt(TrimViewModel& viewModel);
void startSpeechSearch(TrimViewModel& viewModel, const QString& query, const std::optional<QLocale>& locale);

}  // namespace ScanSheetCommands

}  // namespace tessaly
