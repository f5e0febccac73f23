#pragma once

#include <QDBusConnection>
#include <QUrl>

namespace tessaly {

// Shows the file selected in the desktop's file manager through the
// org.freedesktop.FileManager1 ShowItems call on `bus`; when no file manager
// answers (no session bus, no such service, an error), opens the folder that
// holds the file instead. Reports nothing either way.
void revealInFileManager(const QUrl& file, const QDBusConnection& bus = QDBusConnection::sessionBus());

}  // namespace tessaly
