/*
 * Paints a playlist row in layers: the style draws the background and selection, then the
 * thumbnail, the title line and the detail line go on top. The content is read from the index
 * through the roles of PlaylistListModel at each paint, so no row state is kept here. paint() and
 * sizeHint() work out the text height from the same fonts and spacing constants, so a change to
 * one has to be made in the other.
 */
#include "playlist/ui/PlaylistRowDelegate.h"

#include "platform/system/SystemIcons.h"
#include "playlist/ui/PlaylistListModel.h"
#include "widgets/ControlWidgets.h"
#include "widgets/WindowStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace tessaly {

namespace {

constexpr int kVerticalPadding = 2;
constexpr int kLeadingInset = 6;
constexpr int kSpacing = 10;
constexpr int kLineSpacing = 2;
constexpr int kDetailSpacing = 6;

QColor blue() { return QColor(0, 122, 255); }

QFont titleFont(const QFont& base, bool active) {
    QFont font = WindowStyle::subheadlineFont(base);
    font.setWeight(active ? QFont::DemiBold : QFont::Normal);
    return font;
}

// Equal digit widths give "01:11" and "08:48" the same length, so the badges behind them start at
// the same x.
QFont durationFont(const QFont& base) { return monospacedDigitsFont(WindowStyle::captionFont(base)); }

// Works on its own copy and replaces the colour's alpha rather than scaling it.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

}  // namespace

// Measures the title in its semibold form for every row, so becoming active does not change a
// row's height. The index is ignored, which the list's uniform item sizes depend on. With 30 px of
// text the 34 px thumbnail decides: 34 + 2 * 2 + 4 = 42.
QSize PlaylistRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int text = QFontMetrics(titleFont(option.font, true)).height() + kLineSpacing +
                     std::max(QFontMetrics(durationFont(option.font)).height(),
                              QFontMetrics(WindowStyle::caption2Font(option.font)).height() + 2);
    return QSize(200, std::max(thumbnailSize.height(), text) + 2 * kVerticalPadding + 4);
}

void PlaylistRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The list's own background, alternate shade and selection first.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // initStyleOption() has filled in the name and any icon; left there, the style would draw them
    // beneath the ones painted below.
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect.adjusted(kLeadingInset, kVerticalPadding, -kLeadingInset, -kVerticalPadding);
    QRect thumbnail(QPoint(row.left(), 0), thumbnailSize);
    // In a 42 px row starting at y 0 the inset rect runs from 2 to 39, its centre is 20 and the
    // thumbnail starts at 20 - 17 = 3.
    thumbnail.moveTop(row.center().y() - thumbnailSize.height() / 2);
    paintThumbnail(painter, thumbnail, index, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QColor ink = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const bool active = index.data(PlaylistListModel::activeRole).toBool();
    const QFont title = titleFont(option.font, active);
    const QFont duration = durationFont(option.font);
    const QFont caption2 = WindowStyle::caption2Font(option.font);
    // QRect::right() is the last pixel inside, hence the + 1. For a row at x 0 the thumbnail
    // covers 6 to 65 and the text starts at 76.
    const int textLeft = thumbnail.right() + 1 + kSpacing;
    const int textWidth = std::max(0, row.right() - textLeft);
    const int titleHeight = QFontMetrics(title).height();
    const int detailHeight = std::max(QFontMetrics(duration).height(), QFontMetrics(caption2).height() + 2);
    const int top = row.center().y() - (titleHeight + kLineSpacing + detailHeight) / 2;

    painter->setFont(title);
    painter->setPen(ink);
    const QString name =
        QFontMetrics(title).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, textWidth);
    painter->drawText(QRect(textLeft, top, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, name);

    QRect line(textLeft, top + titleHeight + kLineSpacing, textWidth, detailHeight);
    const QString durationText = index.data(PlaylistListModel::durationTextRole).toString();
    painter->setFont(duration);
    painter->setPen(withAlpha(ink, 0.6));
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, durationText);
    // Moving the left edge keeps the right one, so the line shrinks to the space still free. A 32
    // px duration at 76 puts the next piece at 76 + 32 + 6 = 114.
    line.setLeft(line.left() + QFontMetrics(duration).horizontalAdvance(durationText) + kDetailSpacing);

    const QVariant badge = index.data(PlaylistListModel::badgeTextRole);
    // An absent badge leaves the line untouched, and the pixel size moves up to the duration.
    if (badge.isValid()) {
        // On the selection's blue the badge takes the selected text colour.
        const QColor tone = selected ? ink : blue();
        line.setLeft(line.left() + paintBadge(painter, line, badge.toString(), caption2, tone) + kDetailSpacing);
    }
    const QVariant size = index.data(PlaylistListModel::sizeTextRole);
    if (size.isValid()) {
        painter->setFont(caption2);
        painter->setPen(withAlpha(ink, 0.4));
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, size.toString());
    }
    painter->restore();
}

// Centres a capsule on the line's height, 5 px wider than the text at each end, and returns its
// width so that the caller can move on. Text of 50 x 13 gives 60 x 15 with a radius of 7.5. Font,
// pen and brush stay changed, so the caller sets its own before drawing more text.
int PlaylistRowDelegate::paintBadge(QPainter* painter, const QRect& line, const QString& text, const QFont& font,
                                    const QColor& tone) const {
    const QFontMetrics metrics(font);
    const QRect capsule(line.left(), line.center().y() - (metrics.height() + 2) / 2,
                        metrics.horizontalAdvance(text) + 10, metrics.height() + 2);
    painter->setPen(Qt::NoPen);
    painter->setBrush(withAlpha(tone, 0.15));
    painter->drawRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
    painter->setFont(font);
    painter->setPen(tone);
    painter->drawText(capsule, Qt::AlignCenter, text);
    return capsule.width();
}

void PlaylistRowDelegate::paintThumbnail(QPainter* painter, const QRect& area, const QModelIndex& index,
                                         const QWidget* widget) const {
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(area), 4, 4);
    // The clip must end with this method, or the title and details would be cut to the thumbnail's
    // box.
    painter->save();
    painter->setClipPath(rounded);
    const QImage image = index.data(PlaylistListModel::thumbnailRole).value<QImage>();
    if (!image.isNull()) {
        // Fills the box; what overflows is cut off by the rounded clip.
        QRect target(QPoint(0, 0), image.size().scaled(area.size(), Qt::KeepAspectRatioByExpanding));
        // Centring cuts the overflow equally on both sides: a 1080 x 1920 image becomes 60 x 106
        // and loses 36 px at the top and at the bottom.
        target.moveCenter(area.center());
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, image);
    } else {
        painter->fillPath(rounded, widget ? WindowStyle::quaternaryFill(widget) : QColor(0, 0, 0, 25));
        const QPixmap mark = systemIcon(QStringLiteral("film")).pixmap(16, 16, QIcon::Disabled);
        // On a high-density screen the pixmap may hold more than 16 x 16 pixels; its logical size
        // keeps the mark centred.
        QRect markRect(QPoint(0, 0), mark.deviceIndependentSize().toSize());
        markRect.moveCenter(area.center());
        painter->drawPixmap(markRect, mark);
    }
    painter->restore();
}

}  // namespace tessaly
