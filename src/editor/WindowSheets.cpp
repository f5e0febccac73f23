/*
 * Turns a view model's presentation flags into window-modal dialogs. The table from
 * windowSheetBindings() pairs a flag with a dialog factory and a dismiss command, and WindowSheets
 * runs such a table: a change of a flag calls follow(), which opens or closes the dialog. A close
 * by the user travels the other way, from the dialog's finished signal to the dismiss command.
 * Callbacks handed to the sheets either call the view model at once or queue the work, so that it
 * starts after the sheet's own handler has returned.
 */
#include "editor/WindowSheets.h"

#include "core/TrimViewModel.h"
#include "editor/IncomingMedia.h"
#include "export/ui/ContactSheetDialog.h"
#include "scans/ui/FaceReferencePickerSheet.h"
#include "scans/ui/FaceSheetSheet.h"
#include "scans/ui/ObjectPromptFindSheet.h"
#include "scans/ui/ObjectReferencePickerSheet.h"
#include "scans/ui/ScanSheetCommands.h"
#include "scans/ui/SpeechSearchSheet.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace tessaly {

namespace {

QDialog* makeFileImporter(const SheetContext& context) {
    auto* dialog = new QFileDialog(context.window);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(importerNameFilters());
    // The router is copied into the connection, so the handler does not depend on the context
    // reference staying valid.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [open = context.openIncomingURL](const QString& path) { open(QUrl::fromLocalFile(path)); });
    return dialog;
}

QDialog* makeErrorAlert(const SheetContext& context) {
    const auto& message = context.viewModel.presentation.errorMessage();
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Error"), QStringLiteral("Error"),
                                  QMessageBox::NoButton, context.window);
    // The text is read once, while the alert is built, so the message has to be in place before
    // the error flag is raised. A later message does not change an open alert.
    alert->setInformativeText(message ? *message : QStringLiteral("Unknown error"));
    alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    return alert;
}

// Nothing raises it yet; the settings keep the choice it offers.
QDialog* makeFixedSegmentSuggestion(const SheetContext& context) {
    const QString title = QStringLiteral("Shot detection is taking a while");
    auto* alert = new QMessageBox(QMessageBox::Information, title, title, QMessageBox::NoButton, context.window);
    alert->setInformativeText(QStringLiteral("If you don\u2019t need precise shot boundaries, switch to Fixed Segments "
                                             "for instant results. You can change this anytime in Settings."));
    QPushButton* fixed = alert->addButton(QStringLiteral("Switch to Fixed Segments"), QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("Keep Waiting"), QMessageBox::RejectRole);
    // Only this button has an effect of its own; "Keep Waiting" just closes the alert. The
    // QPointer turns the click into a no-op once the view model is gone.
    QObject::connect(fixed, &QPushButton::clicked, alert,
                     [model = QPointer<TrimViewModel>(&context.viewModel)] {
                         if (model) model->switchToFixedSegments();
                     });
    return alert;
}

QDialog* makeFaceSheet(const SheetContext& context) {
    // Takes its values by copy into the queued call, since the references passed to the handler
    // may be gone by the time the event loop runs it. Note that header and interval change places
    // in the call to exportContactSheet().
    auto onExport = [model = QPointer<TrimViewModel>(&context.viewModel)](
                        const ContactSheetGenerator::Configuration& configuration, double interval, bool header) {
        // The save panel opens once the sheet has closed.
        QMetaObject::invokeMethod(
            model.data(),
            [model, configuration, interval, header] {
                if (model) (void)model->exportContactSheet(configuration, true, header, interval);
            },
            Qt::QueuedConnection);
    };
    return new FaceSheetSheet(context.viewModel.exporting.isExportingContactSheet, onExport, context.window);
}

}  // namespace

const std::vector<SheetBinding>& windowSheetBindings() {
    using VM = TrimViewModel;
    // WindowSheets keeps pointers to these elements, so the table is static and const: it outlives
    // the windows and its elements never move. The "-> auto&" on the flag functions matters too,
    // as follow() connects to the property itself and not to a copy. The position in the list is
    // the index that WindowSheets::dialog() takes.
    static const std::vector<SheetBinding> bindings{
        {[](const VM& vm) -> auto& { return vm.presentation.isFileImporterPresented; }, makeFileImporter,
         [](VM& vm) { vm.fileImporterDidClose(); }},
        {[](const VM& vm) -> auto& { return vm.presentation.showError; }, makeErrorAlert, [](VM& vm) { vm.dismissError(); }},
        {[](const VM& vm) -> auto& { return vm.presentation.showFixedSegmentSuggestion; }, makeFixedSegmentSuggestion,
         [](VM& vm) { vm.dismissFixedSegmentSuggestion(); }},
        {[](const VM& vm) -> auto& { return vm.faces.isFaceReferencePickerPresented; },
         [](const SheetContext& context) -> QDialog* {
             // This callback runs directly, inside the sheet's handler. It refers to the view
             // model itself, not to the context, and so needs the view model to outlive the sheet.
             return new FaceReferencePickerSheet(
                 context.viewModel, [&vm = context.viewModel] { ScanSheetCommands::confirmFaceReferencePick(vm); },
                 context.window);
         },
         [](VM& vm) { vm.dismissFaceReferencePicker(); }},
        {[](const VM& vm) -> auto& { return vm.speech.isSpeechSearchPresented; },
         [](const SheetContext& context) -> QDialog* {
             // Queued like the face sheet's export, with the query and locale copied, so the
             // search begins only after the sheet's handler has returned.
             auto search = [model = QPointer<TrimViewModel>(&context.viewModel)](const QString& query,
                                                                                  const std::optional<QLocale>& locale) {
                 QMetaObject::invokeMethod(
                     model.data(),
                     [model, query, locale] {
                         if (model) ScanSheetCommands::startSpeechSearch(*model, query, locale);
                     },
                     Qt::QueuedConnection);
             };
             return new SpeechSearchSheet(context.viewModel, SpeechLanguages::of(context.viewModel), search, context.window);
         },
         [](VM& vm) { vm.dismissSpeechSearch(); }},
        {[](const VM& vm) -> auto& { return vm.objects.isObjectReferencePickerPresented; },
         [](const SheetContext& context) -> QDialog* {
             return new ObjectReferencePickerSheet(
                 context.viewModel, [&vm = context.viewModel] { ScanSheetCommands::confirmObjectReferencePick(vm); },
                 context.window);
         },
         [](VM& vm) { vm.dismissObjectReferencePicker(false); }},
        {[](const VM& vm) -> auto& { return vm.objects.isObjectPromptFindSheetPresented; },
         [](const SheetContext& context) -> QDialog* {
             return new ObjectPromptFindSheet(
                 context.viewModel, [&vm = context.viewModel] { ScanSheetCommands::findObjectFromPrompt(vm); },
                 context.window);
         },
         [](VM& vm) { vm.dismissObjectPromptFindSheet(); }},
        {[](const VM& vm) -> auto& { return vm.presentation.isContactSheetPresented; },
         [](const SheetContext& context) -> QDialog* {
             return new ContactSheetDialog(context.viewModel, context.window);
         },
         [](VM& vm) { vm.dismissContactSheet(); }},
        {[](const VM& vm) -> auto& { return vm.presentation.isFaceSheetPresented; }, makeFaceSheet,
         [](VM& vm) { vm.dismissFaceSheet(); }},
    };
    return bindings;
}

WindowSheets::WindowSheets(SheetContext context, const std::vector<SheetBinding>& bindings, QObject* parent)
    : QObject(parent), context_(std::move(context)) {
    // The list is completed before the first follow() and does not grow afterwards, because
    // follow() holds a reference to an entry while it calls code that may re-enter. The bindings
    // are kept by address and must outlive this object.
    for (const SheetBinding& binding : bindings) presented_.push_back({&binding, nullptr});
    for (size_t i = 0; i < presented_.size(); ++i) {
        connect(&presented_[i].binding->flag(context_.viewModel), &ObservableBase::changed, this,
                [this, i] { follow(i); });
        // A flag that was raised before this object existed sends no change, so its dialog is
        // opened here, in table order.
        follow(i);
    }
}

WindowSheets::~WindowSheets() {
    // The window is going: its dialogs go without reporting a dismissal.
    for (Presented& entry : presented_)
        if (entry.dialog) {
            // Cutting the connection first keeps a finished signal from running the dismiss
            // command during destruction.
            entry.dialog->disconnect(this);
            delete entry.dialog;
        }
}

// Null while nothing shows for that binding; an index past the table throws std::out_of_range.
QDialog* WindowSheets::dialog(size_t index) const { return presented_.at(index).dialog; }

void WindowSheets::follow(size_t index) {
    Presented& entry = presented_[index];
    const bool raised = entry.binding->flag(context_.viewModel)();
    if (!raised) {
        // Lowered by the view model: close without dismissing again.
        if (QDialog* open = entry.dialog) {
            // The entry is cleared and the connection cut before done(), whose finished signal
            // would otherwise reach the handler below as if the user had closed the dialog.
            entry.dialog = nullptr;
            open->disconnect(this);
            open->done(QDialog::Rejected);
            open->deleteLater();
        }
        return;
    }
    // A flag reported again while its dialog is open does not build a second one.
    if (entry.dialog || !entry.binding->makeDialog) return;
    QDialog* dialog = entry.binding->makeDialog(context_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    entry.dialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, index] {
        Presented& closed = presented_[index];
        // Cleared before dismiss(), since lowering the flag there calls follow() again: it must
        // find no dialog, or it would close the one that is just finishing. If the flag is already
        // down, there is nothing left to dismiss.
        closed.dialog = nullptr;
        if (closed.binding->flag(context_.viewModel)()) closed.binding->dismiss(context_.viewModel);
    });
    // Unlike exec(), open() returns at once, so the view model can still lower the flag and close
    // the dialog while it shows.
    dialog->open();
}

}  // namespace tessaly
