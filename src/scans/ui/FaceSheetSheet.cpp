/*
 * Asks for the settings of a face sheet and passes them to the export callback; it neither scans
 * nor exports by itself. The scan interval is held by an integer slider, loaded from the
 * preferences when the sheet is built and saved only when an export starts. The remaining settings
 * are read from the shared output controls at that moment, after which the sheet closes and the
 * callback runs.
 */
#include "scans/ui/FaceSheetSheet.h"

#include "export/ui/ContactSheetOutputControls.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "widgets/WindowStyle.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

// The slider counts quarter seconds: 0.5 s is 2, 5 s is 20.
constexpr double kIntervalStep = 0.25;
// Both limits should be whole multiples of kIntervalStep, because the slider's range is cut to
// integers: a minimum of 0.7 would become position 2, which is 0.5 s.
constexpr double kMinimumInterval = 0.5;
constexpr double kMaximumInterval = 5.0;
constexpr double kDefaultInterval = 2.0;

}  // namespace

// Zero counts as nothing stored, and a value that is not finite is dropped as well, so both give
// the default of 2 s. Others are brought into range: 0.1 becomes 0.5 and 9 becomes 5.
double FaceSheetSheet::storedScanInterval() {
    const double stored = Preferences::shared().doubleValue(PreferenceKeys::ContactSheet::faceScanInterval);
    if (stored == 0 || !std::isfinite(stored)) return kDefaultInterval;
    return std::clamp(stored, kMinimumInterval, kMaximumInterval);
}

FaceSheetSheet::FaceSheetSheet(const Observable<bool>& isExporting, OnExport onExport, QWidget* parent)
    : QDialog(parent), isExporting_(isExporting), onExport_(std::move(onExport)) {
    setWindowTitle(tr("Face Sheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    auto* form = new QWidget;
    form->setFixedWidth(380);
    auto* sections = new QVBoxLayout(form);

    auto* scan = new QGroupBox(tr("Scan"));
    auto* scanForm = new QFormLayout(scan);
    auto* intervalRow = new QHBoxLayout;
    intervalRow->setSpacing(4);
    interval_ = new QSlider(Qt::Horizontal);
    interval_->setObjectName("scanInterval");
    interval_->setRange(int(kMinimumInterval / kIntervalStep), int(kMaximumInterval / kIntervalStep));
    interval_->setFixedWidth(120);
    interval_->setToolTip(tr("Time between sampled frames when scanning for faces"));
    // A stored value between two steps goes to the nearest: 1.3 s is 5.2 steps, so the slider
    // stands at 5, or 1.25 s.
    interval_->setValue(int(std::lround(storedScanInterval() / kIntervalStep)));
    intervalText_ = new QLabel;
    intervalText_->setObjectName("scanIntervalText");
    intervalText_->setFont(WindowStyle::monospacedFont(intervalText_->font()));
    intervalText_->setFixedWidth(48);
    intervalText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    intervalRow->addWidget(interval_, 0, Qt::AlignVCenter);
    intervalRow->addWidget(intervalText_, 0, Qt::AlignVCenter);
    scanForm->addRow(tr("Scan Interval"), intervalRow);
    sections->addWidget(scan);
    // Connected after the starting value is set, so that value does not reach the label by itself;
    // the call at the end of the constructor fills it in.
    connect(interval_, &QSlider::valueChanged, this, &FaceSheetSheet::showInterval);

    output_ = new ContactSheetOutputControls(form);
    sections->addWidget(output_->outputSection());

    auto* header = new QGroupBox;
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->addWidget(output_->showFileInfoToggle());
    sections->addWidget(header);
    auto* footer = new QLabel(tr(
        "Scans the video for all visible people and shows each person once. The grid size adapts to the number of "
        "unique faces found. Lower scan intervals find more faces but take longer. How similar faces are merged "
        "follows Face match flexibility in Settings \u2192 General \u2192 AI Scanner."));
    footer->setObjectName("footer");
    footer->setWordWrap(true);
    footer->setFont(WindowStyle::captionFont(footer->font()));
    WindowStyle::useSecondaryStyle(footer);
    sections->addWidget(footer);
    layout->addWidget(form);

    addExportButtonRow(*this, *layout, tr("Generate and save the face sheet"), isExporting_,
                       [this] { exportSheet(); });
    showInterval();
}

// Position 5 reads "1.25s"; asprintf writes a decimal point whatever the user's locale.
void FaceSheetSheet::showInterval() {
    intervalText_->setText(QString::asprintf("%.2fs", interval_->value() * kIntervalStep));
}

void FaceSheetSheet::exportSheet() {
    // Asked again at the click itself, since an export may have begun while the sheet was open.
    if (isExporting_()) return;
    const double interval = interval_->value() * kIntervalStep;
    const auto configuration = output_->configuration(1, 1);
    const bool header = output_->showsFileInfo();
    accept();
    // The interval is saved only on this path, so closing the sheet without exporting leaves the
    // stored one as it was.
    Preferences::shared().setValue(PreferenceKeys::ContactSheet::faceScanInterval, interval);
    onExport_(configuration, interval, header);
}

}  // namespace tessaly
