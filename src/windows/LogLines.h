#pragma once

#include "core/AppLogStore.h"

#include <QString>
#include <vector>

// How the Logs window writes an entry, on screen and on the clipboard. The
// time is local, but digits and the 24-hour clock never follow the user's
// region, so lines read the same on every machine.
namespace tessaly::LogLines {

// "2025-03-07 14:05:09.031".
QString timestampText(const QDateTime& timestamp);
// "2025-03-07 14:05:09.031 • FaceScanner • Info".
QString headerLine(const AppLogEntry& entry);
// "2025-03-07 14:05:09.031 [FaceScanner] Info: message".
QString copyLine(const AppLogEntry& entry);
// The entries in the order given, one copy line each, joined by line feeds
// with none at the end.
QString copyText(const std::vector<AppLogEntry>& entries);

}  // namespace tessaly::LogLines
