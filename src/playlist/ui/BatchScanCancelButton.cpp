/*
 * Builds a tool button out of child labels and a busy indicator in a row, not from the button's
 * own text. setProgress refreshes the labels, and since the layout holds the content, the size
 * hint is taken from it.
 */
#include "playlist/ui/BatchScanCancelButton.h"

#include "widgets/ControlWidgets.h"
#include "widgets/PercentText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace tessaly {

BatchScanCancelButton::BatchScanCancelButton(QWidget* parent) : QToolButton(parent) {
    // Clicking the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("Cancel the current batch scan"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(6);
    title_ = new QLabel(QStringLiteral("Cancel"));
    name_ = new QLabel;
    percent_ = new QLabel;
    percent_->setFont(monospacedDigitsFont(font()));
    row->addWidget(makeBusyIndicator(), 0, Qt::AlignVCenter);
    for (QLabel* label : {title_, name_, percent_}) {
        // The button takes every click.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label, 0, Qt::AlignVCenter);
    }
    // Starts without a file name, at zero percent.
    setProgress(std::nullopt, 0);
}

void BatchScanCancelButton::setProgress(const std::optional<QString>& fileName, double fraction) {
    name_->setVisible(fileName.has_value());
    if (fileName)
        name_->setText(QStringLiteral("\u00B7 ") +
                       name_->fontMetrics().elidedText(*fileName, Qt::ElideMiddle, maximumNameWidth));
    percent_->setText(percentText(fraction));
    // The texts change the size hint, so the parent layout must be told to ask again.
    updateGeometry();
}

QString BatchScanCancelButton::labelText() const {
    QStringList parts{title_->text()};
    // isHidden, unlike isVisible, reflects just the label's own state, so this also works before
    // the window is shown.
    if (!name_->isHidden()) parts << name_->text();
    parts << percent_->text();
    return parts.join(QLatin1Char(' '));
}

QSize BatchScanCancelButton::sizeHint() const { return layout()->sizeHint(); }

}  // namespace tessaly
