/*
 * Builds a scrolling settings form whose controls are tied to the stored preferences by two
 * one-way paths. A user's action writes through the Settings functions or straight to Preferences;
 * when Preferences reports a change, refresh() reads the stored values again and sets the
 * controls. User-only signals, and blocked ones for the sliders, keep refresh() from writing back
 * what it shows. The constructor has to run the section builders first, because refresh() uses the
 * widgets and slider rows they create. An event filter guards the sliders and the mode picker
 * against stray wheel turns.
 */
#include "app/GeneralSettingsView.h"

#include "app/GeneralSettings.h"
#include "core/ShotDetectionSettings.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "platform/system/SystemIcons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QScrollBar>
#include <QCoreApplication>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

namespace Keys = PreferenceKeys;
namespace Settings = GeneralSettings;

// A stored step value without the binary noise of min + i * step.
double onStep(double minimum, double step, int index) { return std::round((minimum + index * step) * 1e6) / 1e6; }

// The click only calls Settings::insertToken; the suffix field is not touched here and takes its
// text from Settings::suffix() in refresh(). The button has no parent until the caller puts it in
// a layout.
QPushButton* tokenButton(const QString& token, const QString& help) {
    auto* button = new QPushButton(token);
    button->setObjectName(token);
    button->setToolTip(help);
    QObject::connect(button, &QPushButton::clicked, button, [token] { Settings::insertToken(token); });
    return button;
}

// The row's title carries the control's help as well.
void addRow(QFormLayout* form, const QString& title, QWidget* field, const QString& help) {
    // The label is built by hand because the addRow overload that takes a string makes its own
    // label, which would then carry no tooltip.
    auto* label = new QLabel(title);
    label->setToolTip(help);
    field->setToolTip(help);
    form->addRow(label, field);
}

}  // namespace

// Takes over updatesSection: adding it to the column makes it a child of the content widget, which
// the scroll area owns after setWidget().
GeneralSettingsView::GeneralSettingsView(QWidget* updatesSection, QWidget* parent) : QScrollArea(parent) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->addWidget(exportSection());
    column->addWidget(detectionSection());
    column->addWidget(segmentSection());

    // addSection() points this at the new section's form each time, so rows land in the section
    // added last. Moving an addStoredSlider() call past the next addSection() call would move its
    // row to that section.
    QFormLayout* form = nullptr;
    column->addWidget(addSection(tr("AI Scanner"), form));
    addStoredSlider(form, tr("Scan interval"), Keys::ShotDetection::scanInterval, 0.25, 0.25, 3, 0.25, 80,
                    tr("Time between sampled frames when scanning for matches"), Settings::scanIntervalText);
    // The numbers after the key are fallback, minimum, maximum, step and least width of the value
    // column. Here 0.2 to 0.75 in steps of 0.05 gives positions 0 to 11, and the fallback 0.6 sits
    // at position 8. The 0.6 given to percentText is a separate literal that nothing ties to the
    // fallback.
    addStoredSlider(form, tr("Face match flexibility"), Keys::ShotDetection::faceMatchTolerance, 0.6, 0.2, 0.75, 0.05,
                    80,
                    tr("Used for Find Person. Move left to only match faces that look very close to your chosen "
                       "person. Move right to allow looser matches and find more results, but it can include the "
                       "wrong person."),
                    [](double v) { return Settings::percentText(v, 0.6, 0.01); });
    addStoredSlider(form, tr("Object match confidence"), Keys::ShotDetection::objectConfidenceThreshold, 0.4, 0.15,
                    0.8, 0.05, 80,
                    tr("Used for Find Object. Move left to show more possible matches, including weaker ones. Move "
                       "right to show fewer results, but they will usually be more reliable."),
                    [](double v) { return Settings::percentText(v, 0.4, 0.01); });

    column->addWidget(addSection(tr("Remove Black Screens"), form));
    addStoredSlider(form, tr("What counts as black"), Keys::BlackFrame::levelThreshold, 0.1, 0.03, 0.25, 0.01, 96,
                    tr("Move left to only remove very dark black screens. Move right if dark gray frames should also "
                       "count as black."),
                    [](double v) { return Settings::percentText(v, 0.1, 0.001); });
    addStoredSlider(form, tr("Minimum black length"), Keys::BlackFrame::minimumDuration, 0.3, 0.1, 5, 0.05, 96,
                    tr("Only remove black stretches that last at least this long."), Settings::blackLengthText);

    column->addWidget(addSection(tr("Remove Silence"), form));
    // The range may be negative, as positions count up from the minimum: -60 is position 0, the
    // fallback -38 is position 22 and -12 is position 48.
    addStoredSlider(form, tr("What counts as silence"), Keys::Silence::thresholdDB, -38, -60, -12, 1, 96,
                    tr("Move left to only remove very quiet gaps. Move right if low-volume audio should also count "
                       "as silence."),
                    Settings::silenceText);

    column->addWidget(addSection(tr("Playback"), form));
    // This slider works on an option index, not on seconds. With minimum 0 and step 1 the slider
    // position is the index itself, 0 to 6, and the Settings functions turn it into the stored
    // jump and its text.
    addSlider(
        form, tr("Arrow key jump"), Keys::Playback::jumpSeconds, 0, 6, 1, 80,
        tr("Number of seconds to skip when pressing the arrow keys"), [] { return Settings::jumpOptionIndex(); },
        Settings::setJumpOptionIndex, [](double index) { return Settings::jumpText(int(index)); });

    column->addWidget(updatesSection);

    auto* reset = new QPushButton(systemIcon(QStringLiteral("arrow.counterclockwise")), tr("Reset to Defaults"));
    reset->setObjectName(QStringLiteral("resetToDefaults"));
    reset->setToolTip(tr("Restore all settings on this window to their defaults"));
    // No control is reset here; they follow when the changed preferences bring refresh() round.
    connect(reset, &QPushButton::clicked, this, [] { Settings::resetToDefaults(); });
    column->addWidget(reset, 0, Qt::AlignLeft);
    column->addStretch();

    // One title column for every section, so the controls line up.
    int titleWidth = 0;
    // The search also finds form layouts inside updatesSection, so its titles join the same
    // column. The widest title must be known before any width is set, hence two passes. Rows that
    // span both columns, such as the token buttons, have no label item and are skipped.
    const auto forms = content->findChildren<QFormLayout*>();
    for (QFormLayout* f : forms)
        for (int row = 0; row < f->rowCount(); ++row)
            if (QLayoutItem* title = f->itemAt(row, QFormLayout::LabelRole))
                titleWidth = std::max(titleWidth, title->widget()->sizeHint().width());
    for (QFormLayout* f : forms)
        for (int row = 0; row < f->rowCount(); ++row)
            if (QLayoutItem* title = f->itemAt(row, QFormLayout::LabelRole)) title->widget()->setMinimumWidth(titleWidth);

    setWidget(content);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // Connected only after every section is built. addSlider() already calls the read functions,
    // and reading the sensitivity may write a preference; with an earlier connection that write
    // would run refresh() while some widget pointers are still unset.
    connect(&Preferences::shared(), &Preferences::changed, this, [this] { refresh(); });
    refresh();
}

// Returns the section without a parent, for the caller to add to a layout, and hands its form back
// through `form`.
QWidget* GeneralSettingsView::addSection(const QString& title, QFormLayout*& form) {
    auto* section = new QGroupBox(title);
    form = new QFormLayout(section);
    // The default growth policy depends on the platform style; this one lets the sliders fill the
    // row everywhere.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return section;
}

QWidget* GeneralSettingsView::exportSection() {
    QFormLayout* form = nullptr;
    QWidget* section = addSection(tr("Export Filename"), form);

    suffix_ = new QLineEdit;
    suffix_->setObjectName(QStringLiteral("suffix"));
    addRow(form, tr("Suffix"), suffix_, tr("Text appended to the original filename when exporting"));
    // textEdited fires for the user's typing but not for setText(), so refresh() can fill the
    // field without storing it again.
    connect(suffix_, &QLineEdit::textEdited, this, [](const QString& text) { Settings::setSuffix(text); });

    // The buttons share one container so that refresh() can hide the whole row once the suffix
    // holds both tokens.
    tokenRow_ = new QWidget;
    auto* tokens = new QHBoxLayout(tokenRow_);
    tokens->setContentsMargins(0, 0, 0, 0);
    tokens->setSpacing(8);
    tokens->setAlignment(Qt::AlignCenter);
    aspectToken_ = tokenButton(Settings::aspectToken, tr("Insert the aspect ratio token into the export suffix"));
    segmentsToken_ = tokenButton(Settings::segmentsToken, tr("Insert the segment count token into the export suffix"));
    tokens->addWidget(aspectToken_);
    tokens->addWidget(segmentsToken_);
    form->addRow(tokenRow_);

    preview_ = new QLineEdit;
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setEnabled(false);
    form->addRow(tr("Preview"), preview_);

    saveNextToOriginal_ = new QCheckBox(tr("Save next to original file"));
    saveNextToOriginal_->setObjectName(QStringLiteral("saveNextToOriginal"));
    saveNextToOriginal_->setToolTip(
        tr("When enabled, the save dialog opens in the same folder as the video you're exporting so you can save "
           "beside the original. When disabled, the system uses the usual default folder."));
    // clicked, unlike toggled, is not raised by setChecked(), so refresh() does not write the
    // value it has just read.
    connect(saveNextToOriginal_, &QCheckBox::clicked, this,
            [](bool on) { Preferences::shared().setValue(Keys::ExportNaming::saveNextToOriginal, on); });
    form->addRow(saveNextToOriginal_);
    return section;
}

QWidget* GeneralSettingsView::detectionSection() {
    QFormLayout* form = nullptr;
    QWidget* section = addSection(tr("Detection"), form);
    // Runs from 0.1 to 0.9 in steps of 0.05, which is positions 0 to 16. The exact threshold field
    // below shows the same setting as text and accepts values between these steps.
    addSlider(
        form, tr("Sensitivity"), Keys::ShotDetection::sensitivityPercent, 0.1, 0.9, 0.05, 44,
        tr("Higher catches more cuts; lower avoids false positives from motion and grain."),
        [] { return Settings::effectiveSensitivity(); }, Settings::setSensitivity, Settings::sensitivityText);

    exactThreshold_ = new QLineEdit;
    exactThreshold_->setObjectName(QStringLiteral("exactThreshold"));
    exactThreshold_->setPlaceholderText(QStringLiteral("0.10–0.90"));
    exactThreshold_->setFixedWidth(72);
    exactThreshold_->installEventFilter(this);
    connect(exactThreshold_, &QLineEdit::textEdited, this, [](const QString& text) { Settings::writeExactThreshold(text); });
    // The wrapper lets the field keep its fixed width at the left while the stretch takes up the
    // rest of the row.
    auto* field = new QWidget;
    auto* row = new QHBoxLayout(field);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(exactThreshold_);
    row->addStretch();
    addRow(form, tr("Exact threshold"), field,
           tr("Same as Sensitivity, as a decimal (comparable to the scene-detection threshold that other video "
              "tools ask for). Range matches this app’s adaptive detector (0.10–0.90)."));
    return section;
}

// The form is kept in a member, unlike those of the other sections, because refresh() shows and
// hides its rows as the mode changes.
QWidget* GeneralSettingsView::segmentSection() {
    QWidget* section = addSection(tr("Segment Selection"), segmentForm_);
    mode_ = new QComboBox;
    mode_->setObjectName(QStringLiteral("mode"));
    // Each item carries the mode's raw value as its data. That is what gets stored and what
    // refresh() looks up, so translating or reordering the items does not affect stored
    // preferences.
    mode_->addItem(tr("Shot Detection"), ShotDetectionSettings::rawValue(ShotDetectionSettings::SegmentMode::shotDetection));
    mode_->addItem(tr("Fixed Segment"), ShotDetectionSettings::rawValue(ShotDetectionSettings::SegmentMode::fixedSegment));
    mode_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    scrollPastWhenUnfocused(mode_);
    // activated fires only when the user picks an item, not on setCurrentIndex(), so showing the
    // fallback mode in refresh() stores nothing.
    connect(mode_, &QComboBox::activated, this, [this](int index) {
        Preferences::shared().setValue(Keys::ShotDetection::segmentMode, mode_->itemData(index).toString());
    });
    addRow(segmentForm_, tr("Mode"), mode_,
           tr("Shot Detection finds precise scene boundaries around matches. Fixed Segment creates a clip of a set "
              "duration centered on each match — faster but less precise."));
    duration_ = addStoredSlider(segmentForm_, tr("Duration"), Keys::ShotDetection::fixedSegmentDuration, 5, 1, 30, 0.5,
                                80, tr("Length of each fixed segment centered on the match"), Settings::durationText);
    searchWindow_ = addStoredSlider(segmentForm_, tr("Search window"), Keys::ShotDetection::searchWindowSeconds, 300,
                                    300, 1800, 60, 80,
                                    tr("How far ahead and behind the playhead to look for shot boundaries (and the "
                                       "width used when detecting all shots)."),
                                    Settings::searchWindowText);
    return section;
}

// The slider counts whole steps from 0 while read, write and text work on real values: a position
// becomes minimum + position * step. With minimum 0.1 and step 0.05, position 5 writes 0.35. The
// returned slider's parent is the row's field widget, which refresh() relies on to find the row.
QSlider* GeneralSettingsView::addSlider(QFormLayout* form, const QString& title, const QString& name, double minimum,
                                        double maximum, double step, int column, const QString& help,
                                        std::function<double()> read, std::function<void(double)> write,
                                        std::function<QString(double)> text) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(name);
    scrollPastWhenUnfocused(slider);
    // Rounded, not truncated: binary fractions can bring the quotient just under a whole number,
    // and truncating would then lose the last step.
    slider->setRange(0, int(std::lround((maximum - minimum) / step)));
    auto* value = new QLabel;
    value->setObjectName(name + QStringLiteral(".value"));
    value->setForegroundRole(QPalette::PlaceholderText);
    // The column is wide enough for the row's longest text at this font.
    int width = column;
    // A fixed width keeps the slider from changing length as the text changes. The current value
    // is sampled as well because a stored value may lie off the steps or outside the range.
    for (double sample : {minimum, minimum + step, maximum, read()})
        width = std::max(width, value->fontMetrics().horizontalAdvance(text(sample)) + 4);
    value->setFixedWidth(width);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* field = new QWidget;
    auto* row = new QHBoxLayout(field);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(slider, 1);
    row->addWidget(value);
    addRow(form, title, field, help);

    // Only the user's moves write: a stored 0.33 shown at the 0.35 step, or a
    // value outside the range, stays as stored until then.
    connect(slider, &QSlider::valueChanged, this,
            [write, minimum, step](int index) { write(onStep(minimum, step, index)); });
    // The functions are moved only here, after the width loop has called them and the connection
    // has copied `write`; an earlier move could leave those uses with empty functions.
    sliders_.push_back({minimum, step, std::move(read), std::move(write), std::move(text), slider, value});
    return slider;
}

// The key serves as both preference key and object name. The fallback is shown while the key is
// absent but is not stored; the first write comes from the user's move.
QSlider* GeneralSettingsView::addStoredSlider(QFormLayout* form, const QString& title, const QString& key,
                                              double fallback, double minimum, double maximum, double step, int column,
                                              const QString& help, std::function<QString(double)> text) {
    return addSlider(
        form, title, key, minimum, maximum, step, column, help,
        [key, fallback] { return Settings::storedNumber(key, fallback); },
        [key](double value) { Preferences::shared().setValue(key, value); }, std::move(text));
}

// Runs on every show, not once at construction, so a search window stored while the pane was
// hidden is normalized before it is seen again.
void GeneralSettingsView::showEvent(QShowEvent* event) {
    Settings::normalizeSearchWindow();
    QScrollArea::showEvent(event);
}

void GeneralSettingsView::scrollPastWhenUnfocused(QWidget* control) {
    // StrongFocus takes focus by Tab or click but not from the wheel. With WheelFocus the first
    // wheel turn would itself focus the control and defeat the check in eventFilter().
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(this);
    wheelGuarded_.insert(control);
}

bool GeneralSettingsView::eventFilter(QObject* watched, QEvent* event) {
    // Scrolling the pane must not change the slider or picker that passes
    // under the pointer: the wheel moves a control only once it has the focus.
    if (event->type() == QEvent::Wheel && wheelGuarded_.contains(watched) &&
        !static_cast<QWidget*>(watched)->hasFocus()) {
        // The pane's scroll bar gets the event instead, and returning true keeps it from the
        // control.
        QCoreApplication::sendEvent(verticalScrollBar(), event);
        return true;
    }
    // Typing stores on every key; the field takes its tidy form when left.
    if (watched == exactThreshold_ && event->type() == QEvent::FocusOut)
        exactThreshold_->setText(Settings::exactThresholdText());
    return QScrollArea::eventFilter(watched, event);
}

void GeneralSettingsView::refresh() {
    // Reading the sensitivity may migrate it, which writes and comes back here.
    if (refreshing_) return;
    // From here on the function must not return before the flag is cleared, or every later refresh
    // would be ignored.
    refreshing_ = true;

    const QString suffix = Settings::suffix();
    // Each typed key is stored and leads back here. Setting equal text again would move the cursor
    // to the end while the user edits in the middle.
    if (suffix_->text() != suffix) suffix_->setText(suffix);
    const bool lacksAspect = !suffix.contains(Settings::aspectToken);
    const bool lacksSegments = !suffix.contains(Settings::segmentsToken);
    aspectToken_->setVisible(lacksAspect);
    segmentsToken_->setVisible(lacksSegments);
    tokenRow_->setVisible(lacksAspect || lacksSegments);
    preview_->setText(Settings::previewName(suffix));
    saveNextToOriginal_->setChecked(Settings::saveNextToOriginal());
    // While the user types, the field keeps the raw text; otherwise an unfinished entry such as
    // "0." would be replaced under the cursor. The FocusOut branch of eventFilter() catches up
    // later.
    if (!exactThreshold_->hasFocus()) exactThreshold_->setText(Settings::exactThresholdText());

    // Stored text that names no mode shows as shot detection; it stays stored
    // until the user picks a mode.
    const auto mode = ShotDetectionSettings::segmentModeFromRawValue(Settings::segmentModeRaw())
                          .value_or(ShotDetectionSettings::SegmentMode::shotDetection);
    mode_->setCurrentIndex(mode_->findData(ShotDetectionSettings::rawValue(mode)));
    const bool fixed = Settings::showsFixedSegmentDuration();
    // Hiding by the field widget takes the row's title along. The slider's parent is that field,
    // and just one of the two rows shows at a time.
    segmentForm_->setRowVisible(duration_->parentWidget(), fixed);
    segmentForm_->setRowVisible(searchWindow_->parentWidget(), !fixed);

    for (const SliderRow& row : sliders_) {
        const double value = row.read();
        // Without the blocker, setValue() would raise valueChanged and store the rounded step over
        // the user's exact value.
        const QSignalBlocker blocker(row.slider);
        if (std::isfinite(value)) {
            // With minimum 0.1 and step 0.05, a stored 0.33 gives 4.6 and shows at position 5,
            // while the text below is still made from 0.33. Values outside the range stop at the
            // nearest end. Clamping comes before the conversion to int, which a huge value would
            // overflow; a value that is not finite leaves the slider where it was.
            const double index = std::round((value - row.minimum) / row.step);
            row.slider->setValue(int(std::clamp(index, 0.0, double(row.slider->maximum()))));
        }
        row.value->setText(row.text(value));
    }
    refreshing_ = false;
}

}  // namespace tessaly
