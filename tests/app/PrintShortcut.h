#pragma once

#include "app/AppCommand.h"
#include "app/StoredShortcut.h"

#include <QJsonDocument>
#include <ostream>

// Readable failure messages for shortcut records and commands.
namespace tessaly {

inline void PrintTo(const StoredShortcut& s, std::ostream* os) {
    *os << QJsonDocument(s.toJson()).toJson(QJsonDocument::Compact).toStdString();
}

inline void PrintTo(AppCommand c, std::ostream* os) { *os << rawValue(c).toStdString(); }

}  // namespace tessaly
