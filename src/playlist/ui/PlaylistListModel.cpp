/*
 * Presents a playlist as a flat Qt list model. The views read from rows_ and active_, copies that
 * trail the playlist until its change signals arrive. itemsChanged then compares the ids of both
 * lists and picks the narrowest notification that fits: changed rows, appended rows, removals, a
 * reordering, or a full reset. Edits go the other way: moveRows changes the playlist, and the
 * result returns through the same signal.
 */
#include "playlist/ui/PlaylistListModel.h"

#include "core/PlaylistViewModel.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

std::vector<QUuid> idsOf(const std::vector<PlaylistItem>& items) {
    std::vector<QUuid> ids;
    ids.reserve(items.size());
    for (const PlaylistItem& item : items) ids.push_back(item.id);
    return ids;
}

// What a row shows of its item; another value repaints the row.
bool looksSame(const PlaylistItem& a, const PlaylistItem& b) {
    // Comparing cache keys avoids comparing pixels; an item without an image counts as 0.
    const auto imageKey = [](const PlaylistItem& item) {
        return item.thumbnailImage ? item.thumbnailImage->cacheKey() : qint64(0);
    };
    // Segments are compared by number because the badge shows nothing else of them.
    return a.id == b.id && a.fileName == b.fileName && a.duration == b.duration &&
           a.segments.size() == b.segments.size() && a.pixelSize == b.pixelSize && imageKey(a) == imageKey(b);
}

}  // namespace

PlaylistListModel::~PlaylistListModel() { dropConnections(); }

// The old connections go first, so the previous playlist can no longer call in. The copies change
// between the reset signals, and a null playlist leaves an empty model.
void PlaylistListModel::setPlaylist(PlaylistViewModel* playlist) {
    dropConnections();
    beginResetModel();
    playlist_ = playlist;
    rows_ = playlist ? playlist->items() : std::vector<PlaylistItem>{};
    active_ = playlist ? playlist->activeItemID() : std::nullopt;
    endResetModel();
    if (!playlist) return;
    connections_.push_back(connect(&playlist->items, &ObservableBase::changed, this, &PlaylistListModel::itemsChanged));
    connections_.push_back(
        connect(&playlist->activeItemID, &ObservableBase::changed, this, &PlaylistListModel::activeItemChanged));
}

void PlaylistListModel::dropConnections() {
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
}

std::optional<QUuid> PlaylistListModel::idAt(int row) const {
    if (row < 0 || row >= int(rows_.size())) return std::nullopt;
    return rows_[row].id;
}

// Returns -1 for an id that is not in the rows.
int PlaylistListModel::rowOf(const QUuid& id) const {
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const PlaylistItem& item) { return item.id == id; });
    return found == rows_.end() ? -1 : int(found - rows_.begin());
}

// A valid parent is a row, and rows have no children.
int PlaylistListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant PlaylistListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const PlaylistItem& item = rows_[index.row()];
    const auto optionalText = [](const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); };
    switch (role) {
    case Qt::DisplayRole:
        return item.fileName;
    case Qt::ToolTipRole:
        return item.url.toLocalFile();
    case idRole:
        return item.id;
    case durationTextRole:
        return formatDuration(item.duration);
    case badgeTextRole:
        return optionalText(segmentBadgeText(item.segments.size()));
    case sizeTextRole:
        return optionalText(pixelSizeText(item.pixelSize));
    case thumbnailRole:
        return item.thumbnailImage ? QVariant(*item.thumbnailImage) : QVariant();
    case activeRole:
        // False for every row while no item is active, as an empty optional equals no id.
        return active_ == item.id;
    default:
        return {};
    }
}

Qt::ItemFlags PlaylistListModel::flags(const QModelIndex& index) const {
    // Rows are dragged between rows, never dropped onto one.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

// destinationChild is a gap in the list as it stands before the move, so rows_.size() is allowed
// and means the end. Moving two rows from row 1 passes the positions 1 and 2. rows_ is left alone
// here.
bool PlaylistListModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                                 const QModelIndex& destinationParent, int destinationChild) {
    if (!playlist_ || sourceParent.isValid() || destinationParent.isValid() || count <= 0 || sourceRow < 0 ||
        sourceRow + count > int(rows_.size()) || destinationChild < 0 || destinationChild > int(rows_.size()))
        return false;
    std::set<int> positions;
    for (int row = sourceRow; row < sourceRow + count; ++row) positions.insert(row);
    // The playlist's change comes back through itemsChanged as a reordering.
    playlist_->moveItems(positions, destinationChild);
    return true;
}

void PlaylistListModel::itemsChanged() {
    const std::vector<PlaylistItem> items = playlist_->items();
    const std::vector<QUuid> oldIDs = idsOf(rows_);
    const std::vector<QUuid> newIDs = idsOf(items);
    if (oldIDs == newIDs) {
        refreshChangedRows(items);
        return;
    }
    // Old ids forming the start of the new list means items were appended: going from three to
    // five inserts rows 3 to 4.
    if (newIDs.size() > oldIDs.size() && std::equal(oldIDs.begin(), oldIDs.end(), newIDs.begin())) {
        beginInsertRows({}, int(rows_.size()), int(items.size()) - 1);
        rows_.insert(rows_.end(), items.begin() + rows_.size(), items.end());
        endInsertRows();
        return;
    }
    // Removals need a shorter list and a reordering one of equal length, so at most one of them
    // applies. Each returns false before it has changed anything, which leaves the reset below a
    // consistent start.
    if (followRemovals(items) || followReordering(items)) return;
    beginResetModel();
    rows_ = items;
    endResetModel();
}

bool PlaylistListModel::followRemovals(const std::vector<PlaylistItem>& items) {
    // The new rows must be the old ones with some left out, in the same order.
    if (items.size() >= rows_.size()) return false;
    // Walks both lists together, `next` marking the new item still to be found. Going from A B C D
    // to B D collects rows 0 and 2.
    std::vector<int> removed;
    std::size_t next = 0;
    for (int row = 0; row < int(rows_.size()); ++row) {
        if (next < items.size() && items[next].id == rows_[row].id)
            ++next;
        else
            removed.push_back(row);
    }
    // An item left unmatched is new or out of order, so this is no pure removal.
    if (next != items.size()) return false;
    // From the back, so that erasing a row does not shift the numbers still to come.
    for (auto row = removed.rbegin(); row != removed.rend(); ++row) {
        beginRemoveRows({}, *row, *row);
        rows_.erase(rows_.begin() + *row);
        endRemoveRows();
    }
    // Both lists now have the same ids in the same order, as refreshChangedRows requires.
    refreshChangedRows(items);
    return true;
}

bool PlaylistListModel::followReordering(const std::vector<PlaylistItem>& items) {
    // The same items in another order: the views move their persistent
    // indexes (the selection among them) along with the items.
    if (items.size() != rows_.size()) return false;
    std::vector<QUuid> oldIDs = idsOf(rows_), newIDs = idsOf(items);
    std::sort(oldIDs.begin(), oldIDs.end());
    std::sort(newIDs.begin(), newIDs.end());
    // A repeated id would make the lookup below ambiguous, so it is left to the reset.
    if (oldIDs != newIDs || std::adjacent_find(newIDs.begin(), newIDs.end()) != newIDs.end()) return false;
    // Must be sent before the persistent indexes are read, since views may save their state as
    // persistent indexes in response.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        // Reads the old order, so rows_ must not be replaced until this loop is done. From A B C
        // to C A B, an index on A moves from row 0 to row 1. The id is sure to be found, as both
        // lists hold the same ids.
        const QUuid id = rows_[index.row()].id;
        const auto found = std::find_if(items.begin(), items.end(), [&](const PlaylistItem& item) { return item.id == id; });
        after.push_back(createIndex(int(found - items.begin()), index.column()));
    }
    rows_ = items;
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

// Expects the same ids in the same order as rows_. Every row is replaced, even one that looks the
// same, so data not compared by looksSame stays current too.
void PlaylistListModel::refreshChangedRows(const std::vector<PlaylistItem>& items) {
    for (int row = 0; row < int(rows_.size()); ++row) {
        const bool same = looksSame(rows_[row], items[row]);
        // Stored before the signal, because views read the new data in response to it.
        rows_[row] = items[row];
        if (!same) Q_EMIT dataChanged(index(row), index(row));
    }
}

void PlaylistListModel::activeItemChanged() {
    const auto previous = active_;
    active_ = playlist_->activeItemID();
    if (previous == active_) return;
    // Both the row that lost the mark and the one that gained it need repainting. An id may be
    // missing from rows_, in which case rowOf gives -1 and nothing is sent.
    for (const auto& id : {previous, active_}) {
        if (!id) continue;
        const int row = rowOf(*id);
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {activeRole});
    }
}

QString PlaylistListModel::formatDuration(const MediaTime& duration) {
    if (!duration.isValid() || duration.isIndefinite() || !std::isfinite(duration.seconds())) return QStringLiteral("--:--");
    // Fractions are cut off, not rounded: 3725.9 seconds become 3725, shown as 1:02:05, and 125
    // seconds are shown as 02:05.
    const long long s = static_cast<long long>(std::trunc(duration.seconds()));
    const long long minutes = s % 3600 / 60, seconds = s % 60;
    if (s < 3600) return QString::asprintf("%02lld:%02lld", minutes, seconds);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, minutes, seconds);
}

// No badge at all for zero; otherwise "1 segment" or "3 segments".
std::optional<QString> PlaylistListModel::segmentBadgeText(std::size_t count) {
    if (count == 0) return std::nullopt;
    return QStringLiteral("%1 segment%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

std::optional<QString> PlaylistListModel::pixelSizeText(const std::optional<QSizeF>& size) {
    if (!size) return std::nullopt;
    // Fractional sizes are cut to whole pixels, so 1919.6 by 1080 reads 1919×1080.
    return QStringLiteral("%1\u00D7%2")
        .arg(static_cast<long long>(std::trunc(size->width())))
        .arg(static_cast<long long>(std::trunc(size->height())));
}

}  // namespace tessaly
