#include "export/ui/ContactSheetDialog.h"

#include "core/TrimViewModel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaly {

namespace {

// The slider counts steps of 0.05 of quality.
constexpr int kQualitySteps = 20;

QSpinBox* stepper(const QString& prefix, int value, const QString& tip) {
    auto* box = new QSpinBox;
    box->setPrefix(prefix);
    box->setRange(1, 8);
    box->setValue(value);
    box->setToolTip(tip);
    return box;
}

QPushButton* segment(const QString& title) {
    auto* button = new QPushButton(title);
    button->setCheckable(true);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

ContactSheetDialog::ContactSheetDialog(TrimViewModel& viewModel, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel) {
    setWindowTitle(tr("Contact Sheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(makeForm());
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName("cancelButton");
    cancel->setToolTip(tr("Close without exporting"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    exportButton_ = new QPushButton;
    exportButton_->setObjectName("exportButton");
    exportButton_->setToolTip(tr("Generate and save the contact sheet"));
    exportButton_->setDefault(true);
    exportProgress_ = new QProgressBar(exportButton_);
    exportProgress_->setRange(0, 0);
    exportProgress_->setTextVisible(false);
    exportProgress_->setMaximumHeight(8);
    auto* inside = new QHBoxLayout(exportButton_);
    inside->setContentsMargins(8, 0, 8, 0);
    inside->addWidget(exportProgress_);
    connect(exportButton_, &QPushButton::clicked, this, &ContactSheetDialog::exportSheet);
    buttons->addWidget(exportButton_);
    layout->addLayout(buttons);

    connect(&viewModel_.exporting.isExportingContactSheet, &ObservableBase::changed, this,
            &ContactSheetDialog::updateExportButton);
    updateExportButton();
    updateFormat();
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
    updateTotal();
    gridForm->addRow(columns_);
    gridForm->addRow(rows_);
    gridForm->addRow(tr("Total Screenshots"), total_);
    sections->addWidget(grid);

    auto* output = new QGroupBox(tr("Output"));
    outputForm_ = new QFormLayout(output);
    maxDimensionField_ = new QLineEdit(QLocale().toString(maxDimension_));
    maxDimensionField_->setObjectName("maxDimension");
    maxDimensionField_->setFixedWidth(80);
    maxDimensionField_->setAlignment(Qt::AlignRight);
    // A text that is not a number leaves the last valid value in force.
    connect(maxDimensionField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        const int value = QLocale().toInt(text, &ok);
        if (ok) maxDimension_ = value;
    });
    auto* dimensionRow = new QHBoxLayout;
    dimensionRow->addWidget(maxDimensionField_);
    auto* pixels = new QLabel(tr("px"));
    pixels->setEnabled(false);
    dimensionRow->addWidget(pixels);
    dimensionRow->addStretch();
    outputForm_->addRow(tr("Max Dimension"), dimensionRow);

    auto* formats = new QHBoxLayout;
    formats->setSpacing(0);
    jpegButton_ = segment(ContactSheetGenerator::rawValue(ContactSheetGenerator::Configuration::ImageFormat::jpeg).toUpper());
    pngButton_ = segment(ContactSheetGenerator::rawValue(ContactSheetGenerator::Configuration::ImageFormat::png).toUpper());
    jpegButton_->setObjectName("jpegFormat");
    pngButton_->setObjectName("pngFormat");
    auto* group = new QButtonGroup(this);
    group->addButton(jpegButton_);
    group->addButton(pngButton_);
    jpegButton_->setChecked(true);
    for (auto* button : {jpegButton_, pngButton_}) {
        button->setToolTip(tr("Output image format"));
        formats->addWidget(button);
        connect(button, &QPushButton::toggled, this, &ContactSheetDialog::updateFormat);
    }
    formats->addStretch();
    outputForm_->addRow(tr("Format"), formats);

    qualityRow_ = new QWidget;
    auto* qualityLayout = new QHBoxLayout(qualityRow_);
    qualityLayout->setContentsMargins(0, 0, 0, 0);
    quality_ = new QSlider(Qt::Horizontal);
    quality_->setObjectName("quality");
    quality_->setRange(2, kQualitySteps);
    quality_->setValue(16);
    quality_->setFixedWidth(140);
    quality_->setToolTip(tr("JPEG compression quality"));
    qualityText_ = new QLabel;
    qualityText_->setObjectName("qualityText");
    qualityText_->setFixedWidth(40);
    qualityText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(quality_, &QSlider::valueChanged, this, &ContactSheetDialog::updateQuality);
    updateQuality();
    qualityLayout->addWidget(quality_);
    qualityLayout->addWidget(qualityText_);
    outputForm_->addRow(tr("Quality"), qualityRow_);
    sections->addWidget(output);

    auto* options = new QGroupBox(tr("Options"));
    auto* optionsLayout = new QVBoxLayout(options);
    showFileInfo_ = new QCheckBox(tr("Show File Info Header"));
    showFileInfo_->setObjectName("showFileInfo");
    showFileInfo_->setChecked(true);
    showFileInfo_->setToolTip(tr("Include filename and duration at the top of the sheet"));
    optionsLayout->addWidget(showFileInfo_);
    sections->addWidget(options);
    return form;
}

ContactSheetGenerator::Configuration ContactSheetDialog::configuration() const {
    ContactSheetGenerator::Configuration configuration;
    configuration.columns = columns_->value();
    configuration.rows = rows_->value();
    configuration.maxLongestDimension = std::clamp(maxDimension_, kMinimumDimension, kMaximumDimension);
    configuration.compressionQuality = double(quality_->value()) / kQualitySteps;
    configuration.format = pngButton_->isChecked() ? ContactSheetGenerator::Configuration::ImageFormat::png
                                                   : ContactSheetGenerator::Configuration::ImageFormat::jpeg;
    return configuration;
}

bool ContactSheetDialog::showsFileInfo() const { return showFileInfo_->isChecked(); }

void ContactSheetDialog::updateFormat() { outputForm_->setRowVisible(qualityRow_, jpegButton_->isChecked()); }

void ContactSheetDialog::updateQuality() {
    qualityText_->setText(QString::number(static_cast<long long>(double(quality_->value()) / kQualitySteps * 100)) +
                          QLatin1Char('%'));
}

void ContactSheetDialog::updateExportButton() {
    const bool running = viewModel_.exporting.isExportingContactSheet();
    exportButton_->setEnabled(!running);
    exportButton_->setText(running ? QString() : tr("Export"));
    exportProgress_->setVisible(running);
}

void ContactSheetDialog::exportSheet() {
    if (viewModel_.exporting.isExportingContactSheet()) return;
    const auto chosen = configuration();
    const bool header = showsFileInfo();
    accept();
    // The save panel opens once the dialog has closed.
    QPointer<TrimViewModel> model(&viewModel_);
    QMetaObject::invokeMethod(
        &viewModel_,
        [model, chosen, header] {
            if (model) (void)model->exportContactSheet(chosen, false, header, std::nullopt);
        },
        Qt::QueuedConnection);
}

}  // namespace tessaly
