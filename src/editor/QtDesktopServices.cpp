/*
 * Answers requests for file panels, alerts and clipboard access with Qt widgets. Each panel method
 * fills a QFileDialog from its request, runs it with exec and returns an empty optional when the
 * user cancels or no path comes back. Dialogs and message boxes are local objects with window_ as
 * parent, so a call blocks until the user has answered.
 */
#include "editor/QtDesktopServices.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>

namespace tessaly {

namespace {

// Builds one filter for all extensions, which are given without a dot: png and jpg become "PNG,
// JPG (*.png *.jpg)". An empty list would give a filter without patterns, so callers check for
// that first.
QStringList nameFilters(const QStringList& extensions) {
    QStringList patterns;
    for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
    return {QStringLiteral("%1 (%2)").arg(extensions.join(QStringLiteral(", ")).toUpper(), patterns.join(' '))};
}

void applyTexts(QFileDialog& dialog, const QString& message, const QString& prompt) {
    if (!message.isEmpty()) dialog.setWindowTitle(message);
    if (!prompt.isEmpty()) dialog.setLabelText(QFileDialog::Accept, prompt);
}

// Adds "label [pop-up]" below the dialog's own controls; picking an item
// rewrites the file name.
QComboBox* addChoice(QFileDialog& dialog, const DesktopServices::Choice& choice) {
    // A dialog whose layout is not a grid gets no pop-up, and runSavePanel then reports index -1.
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid) return nullptr;
    auto* label = new QLabel(choice.label, &dialog);
    auto* popUp = new QComboBox(&dialog);
    popUp->addItems(choice.items);
    popUp->setCurrentIndex(choice.selectedIndex);
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0);
    grid->addWidget(popUp, row, 1);
    // Connected after the initial index is set, so that building the pop-up does not rewrite the
    // file name. The name function is copied into the lambda; the dialog is captured by reference,
    // which holds because it is also the connection's context.
    QObject::connect(popUp, &QComboBox::currentIndexChanged, &dialog, [&dialog, nameFor = choice.nameForIndex](int i) {
        if (nameFor && i >= 0) dialog.selectFile(nameFor(i));
    });
    return popUp;
}

}  // namespace

std::optional<DesktopServices::SavePanelResult> QtDesktopServices::runSavePanel(const SavePanel& panel) {
    QFileDialog dialog(window_, QString(), panel.directory);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !panel.confirmsReplace);
    // The pop-up needs a Qt layout to go into, which a native dialog does not offer.
    if (panel.choice) dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!panel.allowedExtensions.isEmpty()) {
        dialog.setNameFilters(nameFilters(panel.allowedExtensions));
        // A name typed without a suffix gets the first allowed extension.
        dialog.setDefaultSuffix(panel.allowedExtensions.first());
    }
    applyTexts(dialog, panel.message, panel.prompt);
    // Comes after applyTexts because message and title share the window title, and the title wins
    // when both are given.
    if (!panel.title.isEmpty()) dialog.setWindowTitle(panel.title);
    QComboBox* popUp = panel.choice ? addChoice(dialog, *panel.choice) : nullptr;
    dialog.selectFile(panel.proposedName);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // value(0) yields an empty string for an empty list, so both cases end like a cancel.
    const QString path = dialog.selectedFiles().value(0);
    if (path.isEmpty()) return std::nullopt;
    return SavePanelResult{path, popUp ? popUp->currentIndex() : -1};
}

std::optional<QString> QtDesktopServices::runFolderPanel(const FolderPanel& panel) {
    QFileDialog dialog(window_, QString(), panel.directory);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    applyTexts(dialog, panel.message, panel.prompt);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QString path = dialog.selectedFiles().value(0);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QStringList> QtDesktopServices::runOpenPanel(const OpenPanel& panel) {
    QFileDialog dialog(window_, QString(), panel.directory);
    // Both modes accept only files that exist; they differ in how many may be picked.
    dialog.setFileMode(panel.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!panel.allowedExtensions.isEmpty()) dialog.setNameFilters(nameFilters(panel.allowedExtensions));
    applyTexts(dialog, panel.message, panel.prompt);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList paths = dialog.selectedFiles();
    if (paths.isEmpty()) return std::nullopt;
    return paths;
}

bool QtDesktopServices::confirmReplace(const QString& path) {
    // The question and answers of the file dialog's own.
    const QString text = QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName());
    QMessageBox box(QMessageBox::Warning, QFileDialog::tr("Save As"), text, QMessageBox::Yes | QMessageBox::No, window_);
    // Pressing Enter keeps the existing file, and so does closing the box, since only an explicit
    // Yes returns true.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void QtDesktopServices::showWarningAlert(const QString& title, const QString& informativeText) {
    // The title is also the main text, so it can be read where message boxes show no window title,
    // as on macOS.
    QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Ok, window_);
    box.setInformativeText(informativeText);
    box.exec();
}

void QtDesktopServices::clearClipboard() {
    if (QClipboard* clipboard = QApplication::clipboard()) clipboard->clear();
}

bool QtDesktopServices::writeImageToClipboard(const QImage& image) {
    QClipboard* clipboard = QApplication::clipboard();
    // A null image is refused before the clipboard is touched, so its earlier content stays.
    if (!clipboard || image.isNull()) return false;
    clipboard->setImage(image);
    return true;
}

}  // namespace tessaly
