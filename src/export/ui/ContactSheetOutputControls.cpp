/*
 * Supplies the output controls and the export button row that the sheet dialogs are built from.
 * Edits to the size field are kept as a number, while format, quality and header are read from
 * their widgets when asked for; configuration() combines them with the caller's grid. Format
 * changes show or hide the quality row. The export button mirrors an observable flag, so its busy
 * state follows the export and not the click.
 */
#include "export/ui/ContactSheetOutputControls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>

#include <algorithm>

namespace tessaly {

namespace {

// The slider counts steps of 0.05 of quality.
constexpr int kQualitySteps = 20;

QPushButton* segment(const QString& title) {
    auto* button = new QPushButton(title);
    button->setCheckable(true);
    // Push buttons in a QDialog are auto-default otherwise, and a focused segment would then take
    // the Enter key from Export.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

ContactSheetOutputControls::ContactSheetOutputControls(QWidget* parent) : QObject(parent) {
    output_ = new QGroupBox(tr("Output"), parent);
    outputForm_ = new QFormLayout(output_);
    maxDimensionField_ = new QLineEdit(QLocale().toString(maxDimension_));
    maxDimensionField_->setObjectName("maxDimension");
    maxDimensionField_->setFixedWidth(80);
    maxDimensionField_->setAlignment(Qt::AlignRight);
    // A text that is not a number leaves the last valid value in force.
    connect(maxDimensionField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        // Parsing uses the same locale that formatted the field, so a grouped "1,920" reads back
        // where the comma groups digits. Limits are not applied while typing, as "1200" has to
        // pass through "12".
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
    // A button group is exclusive by default, so exactly one format stays checked.
    auto* group = new QButtonGroup(this);
    group->addButton(jpegButton_);
    group->addButton(pngButton_);
    // Checked before `toggled` is connected: updateFormat uses the quality row, which does not
    // exist yet.
    jpegButton_->setChecked(true);
    for (auto* button : {jpegButton_, pngButton_}) {
        button->setToolTip(tr("Output image format"));
        formats->addWidget(button);
        connect(button, &QPushButton::toggled, this, &ContactSheetOutputControls::updateFormat);
    }
    formats->addStretch();
    outputForm_->addRow(tr("Format"), formats);

    qualityRow_ = new QWidget;
    auto* qualityLayout = new QHBoxLayout(qualityRow_);
    qualityLayout->setContentsMargins(0, 0, 0, 0);
    quality_ = new QSlider(Qt::Horizontal);
    quality_->setObjectName("quality");
    // Steps 2 to 20 stand for 10 % to 100 %, and the starting step 16 for 80 %.
    quality_->setRange(2, kQualitySteps);
    quality_->setValue(16);
    quality_->setFixedWidth(140);
    quality_->setToolTip(tr("JPEG compression quality"));
    qualityText_ = new QLabel;
    qualityText_->setObjectName("qualityText");
    qualityText_->setFixedWidth(40);
    qualityText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(quality_, &QSlider::valueChanged, this, &ContactSheetOutputControls::updateQuality);
    updateQuality();
    qualityLayout->addWidget(quality_);
    qualityLayout->addWidget(qualityText_);
    outputForm_->addRow(tr("Quality"), qualityRow_);

    showFileInfo_ = new QCheckBox(tr("Show File Info Header"), parent);
    showFileInfo_->setObjectName("showFileInfo");
    showFileInfo_->setChecked(true);
    showFileInfo_->setToolTip(tr("Include filename and duration at the top of the sheet"));
    // Runs last because the quality row must already be in the form for its visibility to be set.
    updateFormat();
}

ContactSheetGenerator::Configuration ContactSheetOutputControls::configuration(int columns, int rows) const {
    ContactSheetGenerator::Configuration configuration;
    configuration.columns = columns;
    configuration.rows = rows;
    // The clamp acts only on the result: a typed 300 yields 640 and 9000 yields 7680, while the
    // field keeps the typed text.
    configuration.maxLongestDimension = std::clamp(maxDimension_, kMinimumDimension, kMaximumDimension);
    // The quality is filled in for PNG too, although its row is hidden then.
    configuration.compressionQuality = double(quality_->value()) / kQualitySteps;
    configuration.format = pngButton_->isChecked() ? ContactSheetGenerator::Configuration::ImageFormat::png
                                                   : ContactSheetGenerator::Configuration::ImageFormat::jpeg;
    return configuration;
}

bool ContactSheetOutputControls::showsFileInfo() const { return showFileInfo_->isChecked(); }

// Hiding the row leaves the slider's value alone, so going back to JPEG finds the earlier quality.
void ContactSheetOutputControls::updateFormat() { outputForm_->setRowVisible(qualityRow_, jpegButton_->isChecked()); }

void ContactSheetOutputControls::updateQuality() {
    // Step 17 gives 17 / 20 * 100, shown as "85%".
    qualityText_->setText(QString::number(static_cast<long long>(double(quality_->value()) / kQualitySteps * 100)) +
                          QLatin1Char('%'));
}

ExportProgressButton::ExportProgressButton(const QString& toolTip, QWidget* parent) : QPushButton(parent) {
    setObjectName("exportButton");
    setToolTip(toolTip);
    setDefault(true);
    progress_ = new QProgressBar(this);
    // An empty range turns the bar into a busy indicator without a percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(8);
    auto* inside = new QHBoxLayout(this);
    inside->setContentsMargins(8, 0, 8, 0);
    inside->addWidget(progress_);
    // Sets the title and hides the bar, so it has to follow the creation of `progress_`.
    setRunning(false);
}

void ExportProgressButton::setRunning(bool running) {
    // Disabling the button keeps a second click from starting another export.
    setEnabled(!running);
    setText(running ? QString() : tr("Export"));
    progress_->setVisible(running);
}

ExportProgressButton* addExportButtonRow(QDialog& dialog, QBoxLayout& layout, const QString& exportToolTip,
                                         const Observable<bool>& exporting, std::function<void()> onExport) {
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    layout.addWidget(divider);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 12, 12, 12);
    buttons->addStretch();
    auto* cancel = new QPushButton(QObject::tr("Cancel"));
    cancel->setObjectName("cancelButton");
    cancel->setToolTip(QObject::tr("Close without exporting"));
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* exportButton = new ExportProgressButton(exportToolTip);
    // With the dialog as context, the callback is disconnected when the dialog is destroyed, so it
    // may capture the dialog.
    QObject::connect(exportButton, &QPushButton::clicked, &dialog, std::move(onExport));
    buttons->addWidget(exportButton);
    layout.addLayout(buttons);

    // `exporting` is held by reference and must outlive the button; the connection itself ends
    // with the button.
    auto follow = [exportButton, &exporting] { exportButton->setRunning(exporting()); };
    QObject::connect(&exporting, &ObservableBase::changed, exportButton, follow);
    // A dialog opened while an export is already running shows the busy state at once.
    follow();
    return exportButton;
}

}  // namespace tessaly
