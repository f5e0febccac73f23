/*
 * Mirrors the store's entries in reverse, so row 0 is the newest. The constructor copies what is
 * there, and follow then applies each change as a removal at the end and an insertion at the top.
 */
#include "windows/LogListModel.h"

#include "windows/LogLines.h"

namespace tessaly {

LogListModel::LogListModel(AppLogStore& store, QObject* parent) : QAbstractListModel(parent), store_(store) {
    const auto& entries = store_.entries();
    rows_.assign(entries.rbegin(), entries.rend());
    connect(&store_, &AppLogStore::entriesChanged, this, &LogListModel::follow);
}

int LogListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const AppLogEntry& entry = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return entry.message;
    case headerRole: return LogLines::headerLine(entry);
    case idRole: return entry.id;
    case copyLineRole: return LogLines::copyLine(entry);
    default: return {};
    }
}

// With rows 5, 4, 3, 2 and a store now holding 3 to 6, keep stops at 3, row 2 goes, and entry 6 is
// inserted at row 0.
void LogListModel::follow() {
    const auto& entries = store_.entries();
    // The store only drops its oldest lines and appends newer ids, so the
    // rows it still holds are the newest of ours, in the same order.
    const qint64 oldestKept = entries.empty() ? std::numeric_limits<qint64>::max() : entries.front().id;
    size_t keep = 0;
    while (keep < rows_.size() && rows_[keep].id >= oldestKept) ++keep;
    if (keep < rows_.size()) {
        beginRemoveRows({}, int(keep), int(rows_.size()) - 1);
        rows_.resize(keep);
        endRemoveRows();
    }
    // Without rows the minimum makes every stored entry count as new.
    const qint64 newestShown = rows_.empty() ? std::numeric_limits<qint64>::min() : rows_.front().id;
    auto firstNew = entries.end();
    while (firstNew != entries.begin() && std::prev(firstNew)->id > newestShown) --firstNew;
    const auto added = entries.end() - firstNew;
    if (added == 0) return;
    beginInsertRows({}, 0, int(added) - 1);
    // Pushing from oldest to newest leaves the newest in front.
    for (auto entry = firstNew; entry != entries.end(); ++entry) rows_.push_front(*entry);
    endInsertRows();
}

}  // namespace tessaly
