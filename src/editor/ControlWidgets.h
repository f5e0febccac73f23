#pragma once

#include <QPushButton>
#include <QString>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QWidget;

namespace tessaly {

// Shows a system symbol on a button and records its name in the "symbol"
// property, which tests read.
void setSymbol(QAbstractButton& button, const QString& symbol);
// The bordered-prominent look of an active toggle.
void setProminent(QAbstractButton& button, bool prominent);
// The font of texts whose digits must keep their width while they count.
QFont monospacedDigitsFont(const QFont& base);
// The small indeterminate progress indicator of a busy control.
QProgressBar* makeBusyIndicator(QWidget* parent = nullptr);

// A push button whose label is a row, spacing 6: an optional progress
// indicator, a symbol, a title and an optional counting detail ("42%").
class LabelButton : public QPushButton {
    Q_OBJECT
public:
    explicit LabelButton(QWidget* parent = nullptr);

    void setLook(const QString& symbol, const QString& title, bool busy,
                 const std::optional<QString>& detail = std::nullopt);
    QString symbol() const { return symbol_; }
    QString title() const;
    bool isBusy() const;
    std::optional<QString> detail() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    QHBoxLayout* row_;
    QProgressBar* busy_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* detail_;
    QString symbol_;
};

}  // namespace tessaly
