/*
 * Checks view models for four kinds of running export and asks the user, in a box that blocks
 * until answered, whether to quit all the same.
 */
#include "app/QuitGuard.h"

#include "core/TrimViewModel.h"

#include <QMessageBox>
#include <QPushButton>

namespace tessaly::QuitGuard {

bool isExportRunning(const TrimViewModel& viewModel) {
    return viewModel.exporting.isExporting() || viewModel.exporting.isExportingContactSheet() ||
           viewModel.playlist.isBatchExporting() || viewModel.playlist.isBatchExportingContactSheet();
}

bool isExportRunning(const QList<TrimViewModel*>& viewModels) {
    // Null entries count as idle, and an empty list gives false.
    return std::any_of(viewModels.begin(), viewModels.end(),
                       [](const TrimViewModel* model) { return model && isExportRunning(*model); });
}

bool askToQuitDuringExport(QWidget* parent) {
    QMessageBox alert(QMessageBox::Warning, kTitle, kTitle, QMessageBox::NoButton, parent);
    alert.setInformativeText(kText);
    alert.setWindowModality(Qt::ApplicationModal);
    // One role for both keeps them in the order they are added.
    QPushButton* cancel = alert.addButton(kCancel, QMessageBox::ActionRole);
    QPushButton* quit = alert.addButton(kQuitAnyway, QMessageBox::ActionRole);
    alert.setDefaultButton(cancel);
    // Neither button has a reject role from which Qt could pick an escape button. Naming Cancel
    // makes Escape and closing the box mean "do not quit".
    alert.setEscapeButton(cancel);
    alert.exec();
    return alert.clickedButton() == quit;
}

}  // namespace tessaly::QuitGuard
