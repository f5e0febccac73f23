/*
 * Builds the contact-sheet options dialog and hands the choices to the view model. The grid
 * steppers belong to this dialog, while the size, format, quality and header controls come from
 * ContactSheetOutputControls and are only placed here. On export the choices are read first, then
 * the dialog closes, and the view model's export starts from the event loop.
 */
#include "export/ui/ContactSheetDialog.h"

#include "core/TrimViewModel.h"
#include "export/ui/ContactSheetOutputControls.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tessaly {

namespace {

QSpinBox* stepper(const QString& prefix, int value, const QString& tip) {
    auto* box = new QSpinBox;
    box->setPrefix(prefix);
    // With both steppers held to 1...8, a sheet has between 1 and 64 screenshots.
    box->setRange(1, 8);
    box->setValue(value);
    box->setToolTip(tip);
    return box;
}

}  // namespace

ContactSheetDialog::ContactSheetDialog(TrimViewModel& viewModel, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel) {
    setWindowTitle(tr("Contact Sheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(makeForm());
    // The dialog keeps references into the view model, which therefore has to outlive it.
    addExportButtonRow(*this, *layout, tr("Generate and save the contact sheet"),
                       viewModel_.exporting.isExportingContactSheet, [this] { exportSheet(); });
}

QWidget* ContactSheetDialog::makeForm() {
    auto* form = new QWidget;
    form->setFixedWidth(380);
    auto* sections = new QVBoxLayout(form);

    auto* grid = new QGroupBox(tr("Grid Layout"));
    auto* gridForm = new QFormLayout(grid);
    columns_ = stepper(tr("Columns: "), 4, tr("Number of columns in the contact sheet grid"));
    rows_ = stepper(tr("Rows: "), 3, tr("Number of rows in the contact sheet grid"));
    columns_->setObjectName("columns");
    rows_->setObjectName("rows");
    total_ = new QLabel;
    total_->setObjectName("totalScreenshots");
    total_->setFont(QFont(QStringLiteral("DejaVu Sans Mono")));
    auto updateTotal = [this] { total_->setText(QString::number(columns_->value() * rows_->value())); };
    connect(columns_, &QSpinBox::valueChanged, this, updateTotal);
    connect(rows_, &QSpinBox::valueChanged, this, updateTotal);
    // The signals report later changes only, so the first total, 4 * 3 = 12, is set by hand. The
    // label and both steppers must exist by now.
    updateTotal();
    gridForm->addRow(columns_);
    gridForm->addRow(rows_);
    gridForm->addRow(tr("Total Screenshots"), total_);
    sections->addWidget(grid);

    // The form is the parent of these controls, so they are destroyed along with it.
    output_ = new ContactSheetOutputControls(form);
    sections->addWidget(output_->outputSection());

    auto* options = new QGroupBox(tr("Options"));
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->addWidget(output_->showFileInfoToggle());
    sections->addWidget(options);
    return form;
}

ContactSheetGenerator::Configuration ContactSheetDialog::configuration() const {
    return output_->configuration(columns_->value(), rows_->value());
}

bool ContactSheetDialog::showsFileInfo() const { return output_->showsFileInfo(); }

void ContactSheetDialog::exportSheet() {
    // The button is disabled during an export; this check also stops a call that arrives some
    // other way.
    if (viewModel_.exporting.isExportingContactSheet()) return;
    const auto chosen = configuration();
    const bool header = showsFileInfo();
    accept();
    // The save panel opens once the dialog has closed.
    QPointer<TrimViewModel> model(&viewModel_);
    // The queued call captures copies and no `this`, so it does not depend on the dialog still
    // existing. The guarded pointer covers a view model that goes away first.
    QMetaObject::invokeMethod(
        &viewModel_,
        [model, chosen, header] {
            if (model) (void)model->exportContactSheet(chosen, false, header, std::nullopt);
        },
        Qt::QueuedConnection);
}

}  // namespace tessaly
