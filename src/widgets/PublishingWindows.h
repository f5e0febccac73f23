#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

namespace tessaly {

// The windows that show the active main window's view model instead of one
// of their own (Segments, Faces, Audio Tracks, File Info, Playlist). While
// one of them is the active window the menu commands act on
// ActiveTrimWindowState::activeViewModel, and the application's menu actions
// are added to it so that their shortcuts work there too.
//
// A window registers itself once, when it is made; it leaves the list when
// it is destroyed. Main thread only.
class PublishingWindows : public QObject {
    Q_OBJECT
public:
    static PublishingWindows& shared();

    void add(QWidget* window);
    bool contains(const QWidget* window) const;
    // The registered windows that still exist, in registration order.
    QList<QWidget*> windows() const;

Q_SIGNALS:
    void added(QWidget* window);

private:
    mutable QList<QPointer<QWidget>> windows_;
};

// What a publishing window calls on itself once: PublishingWindows::shared().add(window).
void registerPublishingWindow(QWidget* window);

}  // namespace tessaly
