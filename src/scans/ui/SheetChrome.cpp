/*
 * Builds the parts the scan sheets have in common and appends them to a layout the caller owns.
 * The object names set here let other code find the widgets.
 */
#include "scans/ui/SheetChrome.h"

#include "platform/system/SystemIcons.h"
#include "widgets/WindowStyle.h"

#include <QBoxLayout>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace tessaly::SheetChrome {

QPushButton* addButtonRow(QDialog* dialog, QBoxLayout* layout, const QString& cancelToolTip,
                          const QString& confirmTitle, const QString& confirmSymbol, const QString& confirmToolTip) {
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 12, 12, 12);
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName("cancelButton");
    // Buttons in a QDialog are auto-default and would take Return while focused. Turning that off
    // here leaves Return to the confirming button.
    cancel->setAutoDefault(false);
    if (!cancelToolTip.isEmpty()) cancel->setToolTip(cancelToolTip);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    auto* confirm = new QPushButton(systemIcon(confirmSymbol), confirmTitle);
    confirm->setObjectName("confirmButton");
    confirm->setDefault(true);
    if (!confirmToolTip.isEmpty()) confirm->setToolTip(confirmToolTip);
    row->addWidget(confirm);
    layout->addLayout(row);
    // Only Cancel is connected here; the caller must connect the returned button's click and keep
    // its enabled state up to date.
    return confirm;
}

QLabel* addExplanation(QBoxLayout* layout, const QString& text, int below) {
    auto* label = new QLabel(text);
    label->setObjectName("explanation");
    label->setWordWrap(true);
    label->setFont(WindowStyle::subheadlineFont(label->font()));
    WindowStyle::useSecondaryStyle(label);
    // Sides and top are fixed, while `below` lets each sheet set the gap to its content.
    label->setContentsMargins(20, 8, 20, below);
    layout->addWidget(label);
    return label;
}

}  // namespace tessaly::SheetChrome
