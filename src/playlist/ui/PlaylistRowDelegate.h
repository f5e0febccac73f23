#pragma once

#include <QStyledItemDelegate>

namespace tessaly {

// Paints one playlist row: the 60 x 34 thumbnail (or the film placeholder),
// then the name (semibold for the active item, elided in the middle) over
// the duration, the blue segment badge and the pixel size.
class PlaylistRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr QSize thumbnailSize{60, 34};

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintThumbnail(QPainter* painter, const QRect& area, const QModelIndex& index, const QWidget* widget) const;
    int paintBadge(QPainter* painter, const QRect& line, const QString& text, const QFont& font,
                   const QColor& tone) const;
};

}  // namespace tessaly
