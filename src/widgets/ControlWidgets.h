#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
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

// A push button as wide as its symbol and title need. The platform style
// gives every titled button at least 80 points, which alone would widen the
// window's control bar past the window's minimum width.
class CompactButton : public QPushButton {
    Q_OBJECT
public:
    explicit CompactButton(QWidget* parent = nullptr) : QPushButton(parent) {}

    // The room around a button's content, each side.
    static constexpr int kPadding = 7;

    QSize sizeHint() const override;
};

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

// A label that never widens its window: given less room than its text
// needs on one line, it wraps the text at its spaces onto as many lines as
// it may take (one by default), breaking a word longer than a line (a file
// name) at the line's end, and shows what the last one cannot hold cut
// short with "…"; its tooltip then shows the whole text. text() is always
// the whole text.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr) : QLabel(parent) {}

    bool isElided() const;
    // The lines as shown at the label's width.
    QStringList shownLines() const;
    // The width kept while the row is short of room, unless the text needs
    // less; by default room for "…" alone.
    void setLeastWidth(int width);
    void setMaximumLineCount(int lines);

    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maximumLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Lines {
        QStringList lines;
        bool cut = false;  // the last line lost the end of the text
    };
    Lines linesFor(int width) const;
    // From one line's top to the next one's.
    int lineHeight() const;

    int leastWidth_ = 0;
    int maximumLines_ = 1;
};

}  // namespace tessaly
