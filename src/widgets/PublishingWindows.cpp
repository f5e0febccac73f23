/*
 * Keeps one process-wide list of windows, filled through registerPublishingWindow; each newly
 * added window is announced once by the added signal.
 */
#include "widgets/PublishingWindows.h"

#include <QWidget>

namespace tessaly {

PublishingWindows& PublishingWindows::shared() {
    // Never deleted, so it outlives other static objects at exit.
    static auto* windows = new PublishingWindows;
    return *windows;
}

void PublishingWindows::add(QWidget* window) {
    if (!window || contains(window)) return;
    windows_.append(window);
    Q_EMIT added(window);
}

bool PublishingWindows::contains(const QWidget* window) const {
    return window && windows().contains(const_cast<QWidget*>(window));
}

QList<QWidget*> PublishingWindows::windows() const {
    // Null entries are dropped on each read, also through contains.
    windows_.removeAll(nullptr);
    QList<QWidget*> live;
    for (const auto& window : windows_) live.append(window.data());
    return live;
}

void registerPublishingWindow(QWidget* window) { PublishingWindows::shared().add(window); }

}  // namespace tessaly
