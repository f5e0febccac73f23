#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace tessaly {

class TrimViewModel;

// What decides whether quitting needs the user's word: an export, contact
// sheet, batch export or batch contact sheet running in any live view model
// (open windows and closed ones still finishing their work).
namespace QuitGuard {

inline const QString kTitle = QStringLiteral("Export in Progress");
inline const QString kText =
    QStringLiteral("An export is currently running. Quitting now will cancel it and may produce an incomplete file.");
inline const QString kCancel = QStringLiteral("Cancel");
inline const QString kQuitAnyway = QStringLiteral("Quit Anyway");

bool isExportRunning(const TrimViewModel& viewModel);
bool isExportRunning(const QList<TrimViewModel*>& viewModels);

// The modal warning over `parent`: true only for "Quit Anyway".
bool askToQuitDuringExport(QWidget* parent);

}  // namespace QuitGuard

}  // namespace tessaly
