/*
 * Styles buttons, builds small parts for them and defines button and label widgets that work out
 * their own size hints. LabelButton fills its row with the busy indicator and the monospaced font
 * made here. ElidingLabel sends its text through linesFor, which breaks it into lines for a given
 * width; its height, its tooltip and its painting all ask that one function, so at the same width
 * they agree on what is cut.
 */
#include "widgets/ControlWidgets.h"

#include "platform/system/SystemIcons.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QStyle>
#include <QTextLayout>

namespace tessaly {

void setSymbol(QAbstractButton& button, const QString& symbol) {
    button.setProperty("symbol", symbol);
    button.setIcon(systemIcon(symbol));
}

void setProminent(QAbstractButton& button, bool prominent) {
    // A property never set also reads as false, so isValid lets a first call with false through to
    // record it. Later calls with the same value leave the style sheet alone.
    if (button.property("prominent").toBool() == prominent && button.property("prominent").isValid()) return;
    button.setProperty("prominent", prominent);
    button.setStyleSheet(prominent
                             ? QStringLiteral("QPushButton { background-color: palette(highlight); color: "
                                              "palette(highlighted-text); border-radius: 4px; padding: 3px 8px; }")
                             : QString());
}

QFont monospacedDigitsFont(const QFont& base) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    // A font sized in pixels reports -1 here; the new font then keeps its default size.
    if (base.pointSizeF() > 0) font.setPointSizeF(base.pointSizeF());
    return font;
}

QProgressBar* makeBusyIndicator(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // An empty range makes Qt show a moving bar instead of a share done.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(24, 8);
    bar->setFocusPolicy(Qt::NoFocus);
    return bar;
}

// The smaller of the platform's width and the content's own. A 16-pixel icon and a 40-pixel title
// need 16 + 4 + 40 + 2 * 7 = 74, which wins over a platform width of 80.
QSize CompactButton::sizeHint() const {
    const QSize platform = QPushButton::sizeHint();
    int content = 0;
    if (!icon().isNull()) content += iconSize().width();
    if (!text().isEmpty()) content += fontMetrics().horizontalAdvance(text()) + (icon().isNull() ? 0 : 4);
    return {std::min(platform.width(), content + 2 * kPadding), platform.height()};
}

LabelButton::LabelButton(QWidget* parent) : QPushButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(CompactButton::kPadding, 3, CompactButton::kPadding, 3);
    row_->setSpacing(6);
    // The parts are made without a parent; addWidget below hands them to the button that owns the
    // row.
    busy_ = makeBusyIndicator();
    icon_ = new QLabel;
    title_ = new QLabel;
    detail_ = new QLabel;
    detail_->setFont(monospacedDigitsFont(font()));
    for (QWidget* part : {static_cast<QWidget*>(busy_), static_cast<QWidget*>(icon_), static_cast<QWidget*>(title_),
                          static_cast<QWidget*>(detail_)}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        row_->addWidget(part, 0, Qt::AlignVCenter);
    }
    busy_->hide();
    detail_->hide();
}

void LabelButton::setLook(const QString& symbol, const QString& title, bool busy,
                          const std::optional<QString>& detail) {
    // The icon is looked up again only when the name changes. Changing to an empty name hides its
    // label, so that it takes no room in the row.
    if (symbol != symbol_) {
        symbol_ = symbol;
        setProperty("symbol", symbol);
        const QIcon icon = symbol.isEmpty() ? QIcon() : systemIcon(symbol);
        const int side = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
        icon_->setPixmap(icon.pixmap(side, side));
        icon_->setVisible(!icon.isNull());
    }
    title_->setText(title);
    busy_->setVisible(busy);
    detail_->setText(detail.value_or(QString()));
    detail_->setVisible(detail.has_value());
    updateGeometry();
}

QString LabelButton::title() const { return title_->text(); }

// Asks whether the indicator was hidden explicitly; isVisible would also be false while the window
// itself is not shown.
bool LabelButton::isBusy() const { return !busy_->isHidden(); }

std::optional<QString> LabelButton::detail() const {
    if (detail_->isHidden()) return std::nullopt;
    return detail_->text();
}

// The label lives in the row, not in the button's own text, so the width comes from the row; the
// height is at least the platform's.
QSize LabelButton::sizeHint() const {
    const QSize inside = row_->sizeHint();
    return {inside.width(), std::max(inside.height(), QPushButton::sizeHint().height())};
}

bool ElidingLabel::isElided() const { return linesFor(contentsRect().width()).cut; }

QStringList ElidingLabel::shownLines() const { return linesFor(contentsRect().width()).lines; }

void ElidingLabel::setLeastWidth(int width) {
    leastWidth_ = width;
    updateGeometry();
}

void ElidingLabel::setMaximumLineCount(int lines) {
    // With zero lines allowed, linesFor would never reach its last line and would not cut the text
    // at all.
    maximumLines_ = std::max(1, lines);
    updateGeometry();
}

QSize ElidingLabel::minimumSizeHint() const {
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("…"));
    const int whole = fontMetrics().horizontalAdvance(text());
    // With a least width of 60, a text 200 wide keeps 60 and one 40 wide keeps 40; the ellipsis is
    // the floor for both.
    const int least = std::max(ellipsis, std::min(whole, leastWidth_));
    return {least + 2 * margin(), QLabel::minimumSizeHint().height()};
}

// Leading counts only between lines: two lines at a line height of 18 with a leading of 2 take 34,
// plus the margins.
int ElidingLabel::heightForWidth(int width) const {
    const auto lines = static_cast<int>(std::max<qsizetype>(1, linesFor(width - 2 * margin()).lines.size()));
    return lines * lineHeight() - fontMetrics().leading() + 2 * margin();
}

int ElidingLabel::lineHeight() const {
    const QFontMetrics metrics = fontMetrics();
    // Some glyphs (the "_" of a file name) reach below the font's descent.
    const int glyphs = metrics.ascent() + metrics.boundingRect(text()).bottom() + 1;
    return std::max(metrics.height(), glyphs) + metrics.leading();
}

// Lays the text out line by line until the last one allowed, which gets all the remaining text and
// is then elided. With two lines and room for seven letters of equal width, "alpha beta gamma"
// becomes "alpha" and "beta g…".
ElidingLabel::Lines ElidingLabel::linesFor(int width) const {
    const QString whole = text();
    Lines result;
    QTextLayout layout(whole, font());
    QTextOption option;
    // At spaces where a line has room, else at the line's end; but a line
    // squeezed to a few letters would only scatter a word over its lines.
    const bool roomForPieces = width >= 6 * fontMetrics().averageCharWidth();
    option.setWrapMode(roomForPieces ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last line allowed, or a word wider than the line, takes the rest.
        const bool last = int(result.lines.size()) == maximumLines_ - 1 || line.naturalTextWidth() > width;
        // A length of -1 takes everything to the end of the text. Trailing spaces go before the
        // eliding, so that spaces alone never count as a cut.
        QString shown = whole.mid(line.textStart(), last ? -1 : line.textLength());
        while (!shown.isEmpty() && shown.back().isSpace()) shown.chop(1);
        if (last) {
            const QString cut = fontMetrics().elidedText(shown, Qt::ElideRight, width);
            result.cut = cut != shown;
            shown = cut;
        }
        result.lines << shown;
        if (last) break;
    }
    layout.endLayout();
    return result;
}

// Steps in only for a tooltip request on a label without a tooltip of its own. The cut is worked
// out at that moment, so it follows the current width.
bool ElidingLabel::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip || !toolTip().isEmpty()) return QLabel::event(event);
    if (isElided())
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    else
        QToolTip::hideText();
    return true;
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect room = contentsRect();
    const QStringList lines = linesFor(room.width()).lines;
    const int step = lineHeight();
    // Vertically as the label's alignment places one block of the lines.
    const int block = int(lines.size()) * step - fontMetrics().leading();
    int top = room.top();
    if (alignment() & Qt::AlignVCenter) top += (room.height() - block) / 2;
    if (alignment() & Qt::AlignBottom) top += room.height() - block;
    // Swaps left and right in a right-to-left layout, as drawItemText takes the alignment
    // literally.
    const Qt::Alignment across = QStyle::visualAlignment(layoutDirection(), alignment() & Qt::AlignHorizontal_Mask);
    for (const QString& line : lines) {
        const QRect place(room.left(), top, room.width(), fontMetrics().height());
        // Unclipped: the glyphs below the descent have room in the step.
        style()->drawItemText(&painter, place, across | Qt::AlignVCenter | Qt::TextDontClip, palette(), isEnabled(), line,
                              foregroundRole());
        top += step;
    }
}

}  // namespace tessaly
