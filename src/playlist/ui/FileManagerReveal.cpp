/*
 * Asks the desktop's file manager over D-Bus to select a file, and opens the containing folder
 * when the bus is not connected or the call fails.
 */
#include "playlist/ui/FileManagerReveal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace tessaly {

namespace {

void openContainingFolder(const QUrl& file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()));
}

}  // namespace

void revealInFileManager(const QUrl& file, const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        openContainingFolder(file);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The URIs go out percent-encoded; the second argument is the startup ID, left empty here.
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous: a file manager that is slow to start never blocks the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, file] {
        if (watcher->isError()) openContainingFolder(file);
        // Deferred, because the watcher is still emitting its signal here.
        watcher->deleteLater();
    });
}

}  // namespace tessaly
