#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;

namespace tessaly::SheetChrome {

// The scan sheets' button row, added at the end of `layout`: "Cancel"
// (Escape, through QDialog's reject) and the confirming button, the
// dialog's default, so Return presses it while it is enabled. The
// confirming button is named "confirmButton", Cancel "cancelButton".
QPushButton* addButtonRow(QDialog* dialog, QBoxLayout* layout, const QString& cancelToolTip,
                          const QString& confirmTitle, const QString& confirmSymbol, const QString& confirmToolTip);

// The explanation under a sheet's title: subheadline, secondary, wrapping,
// inset 20 px on the sides, 8 above and `below` under it.
QLabel* addExplanation(QBoxLayout* layout, const QString& text, int below);

}  // namespace tessaly::SheetChrome
