#pragma once

#include "core/AppLogStore.h"

#include <QAbstractListModel>
#include <deque>
#include <iterator>
#include <limits>

namespace tessaly {

// The log newest first, for the Logs window's list. It follows the store by
// entry id: a new line is inserted at the top and lines the store drops are
// removed at the bottom, so a busy log never rebuilds the whole list.
class LogListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { headerRole = Qt::UserRole + 1, idRole, copyLineRole };

    explicit LogListModel(AppLogStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: the message; headerRole: the header line; idRole: the id;
    // copyLineRole: the line "Copy All" writes.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void follow();

    AppLogStore& store_;
    std::deque<AppLogEntry> rows_;  // newest first
};

}  // namespace tessaly
