#pragma once

#include "core/PlaylistItem.h"

#include <QAbstractListModel>
#include <QMetaObject>
#include <QPointer>
#include <optional>
#include <vector>

namespace tessaly {

class PlaylistViewModel;

// The rows of a playlist, one per item in playlist order. It follows the
// playlist's `items` without rebuilding: a changed item updates its row,
// appended items insert rows, removed items remove theirs and a reordering
// moves them, so the view keeps its selection and scroll position. Moving
// rows (a drag in the list) reorders the playlist itself.
class PlaylistListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        idRole = Qt::UserRole + 1,
        durationTextRole,
        badgeTextRole,   // absent without segments
        sizeTextRole,    // absent without a pixel size
        thumbnailRole,   // absent without a thumbnail
        activeRole,
    };

    using QAbstractListModel::QAbstractListModel;
    ~PlaylistListModel() override;

    // Follows this playlist; null shows no rows.
    void setPlaylist(PlaylistViewModel* playlist);

    std::optional<QUuid> idAt(int row) const;
    // The row of the item, -1 when it has none.
    int rowOf(const QUuid& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count, const QModelIndex& destinationParent,
                  int destinationChild) override;

    // The row's duration: "--:--" when the time is invalid, indefinite or not
    // finite, "mm:ss" below an hour, "h:mm:ss" from then on (whole seconds).
    static QString formatDuration(const MediaTime& duration);
    // "1 segment", "2 segments"; none without segments.
    static std::optional<QString> segmentBadgeText(std::size_t count);
    // "1920×1080" (whole pixels); none without a size.
    static std::optional<QString> pixelSizeText(const std::optional<QSizeF>& size);

private:
    void itemsChanged();
    void activeItemChanged();
    bool followRemovals(const std::vector<PlaylistItem>& items);
    bool followReordering(const std::vector<PlaylistItem>& items);
    void refreshChangedRows(const std::vector<PlaylistItem>& items);
    void dropConnections();

    QPointer<PlaylistViewModel> playlist_;
    std::vector<PlaylistItem> rows_;
    std::optional<QUuid> active_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace tessaly
