/*
 * Builds the dialog that asks for a still image's duration and hands the answer to one of two
 * callbacks. A slider and a spin box show the same value; a change in either goes through
 * setDuration(), which stores it, brings the other into line and rewrites the text. Closing runs
 * through done(), which picks the callback. The exact number of seconds lives in durationSeconds_,
 * while the two controls hold it rounded.
 */
#include "editor/StillImageDurationSheet.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

// Dimmed by drawing with the palette's placeholder colour, so it follows a change of palette.
QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

StillImageDurationSheet::StillImageDurationSheet(const QString& imageName, double suggestedDurationSeconds,
                                                 QWidget* parent)
    : QDialog(parent),
      durationSeconds_(std::max(1.0, suggestedDurationSeconds)),
      upperBound_(std::max(600, static_cast<int>(std::lround(suggestedDurationSeconds)))) {
    setWindowTitle(QStringLiteral("Still Image Duration"));
    setFixedWidth(420);

    auto* title = new QLabel(QStringLiteral("Still Image Duration"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);

    auto* prompt = secondaryLabel(
        QStringLiteral("Choose how long \u201C%1\u201D should stay on screen.").arg(imageName), this);

    durationLabel_ = secondaryLabel(QString(), this);
    // A short value that belongs on one line, so the wrapping set by secondaryLabel() is taken
    // back.
    durationLabel_->setWordWrap(false);
    durationLabel_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* durationRow = new QHBoxLayout;
    durationRow->addWidget(new QLabel(QStringLiteral("Duration"), this));
    durationRow->addStretch();
    durationRow->addWidget(durationLabel_);

    // Rounded for the controls alone: a suggestion of 754.4 puts both at 754 and leaves
    // durationSeconds_ as it is.
    const int start = static_cast<int>(std::lround(durationSeconds_));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(1, upperBound_);
    slider_->setSingleStep(1);
    slider_->setValue(start);
    stepper_ = new QSpinBox(this);
    stepper_->setRange(1, upperBound_);
    stepper_->setSingleStep(1);
    stepper_->setValue(start);
    stepper_->setAccessibleName(QStringLiteral("Adjust by one second"));
    // Connected after the starting values are set. Earlier, those setValue() calls would run
    // setDuration() and replace 754.4 with 754.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { setDuration(value); });
    connect(stepper_, &QSpinBox::valueChanged, this, [this](int value) { setDuration(value); });

    auto* note = secondaryLabel(QStringLiteral("If an audio file is already loaded, this starts at that duration."), this);
    QFont noteFont = note->font();
    noteFont.setPointSizeF(noteFont.pointSizeF() * 0.85);
    note->setFont(noteFont);

    auto* controls = new QVBoxLayout;
    controls->setSpacing(10);
    controls->addLayout(durationRow);
    controls->addWidget(slider_);
    controls->addWidget(stepper_, 0, Qt::AlignLeft);
    controls->addWidget(note);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* create = new QPushButton(QStringLiteral("Create Video"), this);
    create->setDefault(true);
    // Keeps Cancel from becoming the default button when it gets the focus, so Return stays with
    // "Create Video".
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(create, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(create);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    layout->addWidget(title);
    layout->addWidget(prompt);
    layout->addLayout(controls);
    layout->addLayout(buttons);
    // setDuration() has not run yet, so the first text is set here.
    durationLabel_->setText(durationText(durationSeconds_));
}

void StillImageDurationSheet::setDuration(double seconds) {
    durationSeconds_ = seconds;
    const int whole = static_cast<int>(std::lround(seconds));
    // Both controls are silenced until the method returns; otherwise setting the second one would
    // signal valueChanged and enter setDuration() again.
    const QSignalBlocker blockSlider(slider_);
    const QSignalBlocker blockStepper(stepper_);
    slider_->setValue(whole);
    stepper_->setValue(whole);
    durationLabel_->setText(durationText(seconds));
}

// Accepting, rejecting and closing the window all arrive here. The flag is set before the callback
// runs, so a callback that closes the sheet itself does not cause a second answer.
void StillImageDurationSheet::done(int result) {
    if (!answered_) {
        answered_ = true;
        if (result == Accepted) {
            if (onConfirm) onConfirm(durationSeconds_);
        } else if (onCancel) {
            onCancel();
        }
    }
    QDialog::done(result);
}

QString StillImageDurationSheet::durationText(double seconds) {
    // Rounds before choosing the form, so 59.6 reads "1:00" and not "60 sec". For 754.4 the whole
    // value is 754, giving 12 minutes and 34 seconds, "12:34".
    const long n = std::lround(seconds);
    if (n < 60) return QStringLiteral("%1 sec").arg(n);
    return QStringLiteral("%1:%2").arg(n / 60).arg(n % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace tessaly
