#pragma once

#include "widgets/WindowOpener.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

namespace tessaly {

// The windows opened by identifier ("logs-window", "faces-window", ...):
// each exists at most once, is made on its first request and is brought to
// the front by every later one. The issue that builds a window adds its
// factory; until then a request opens nothing and says so once in the log.
class WindowRegistry : public QObject, public WindowOpener {
    Q_OBJECT
public:
    struct Scene {
        QString identifier;
        QString title;
        QSize defaultSize;
    };
    // The windows opened by identifier, in the order the application declares
    // them; the settings window last.
    static const std::vector<Scene>& scenes();
    static const Scene* scene(const QString& identifier);

    // Makes the window's widget; the registry titles, sizes and shows it.
    using Factory = std::function<QWidget*()>;

    using QObject::QObject;
    ~WindowRegistry() override;

    void setFactory(const QString& identifier, Factory factory);
    // Shows, raises and activates the window, making it first if needed.
    // Returns it, or null when the identifier has no window yet.
    QWidget* open(const QString& identifier);
    // What a main window asks for; the windows show the active view model.
    void openWindow(const QString& identifier, TrimViewModel&) override { open(identifier); }
    // The window while it is open.
    QWidget* window(const QString& identifier) const;

Q_SIGNALS:
    void windowCreated(QWidget* window);

private:
    std::map<QString, Factory> factories_;
    std::map<QString, QPointer<QWidget>> windows_;
    QSet<QString> reported_;
};

}  // namespace tessaly
