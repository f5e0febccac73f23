#pragma once

#include "app/AppCommand.h"
#include "editor/FocusedViewModel.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QWidget;

namespace tessaly {

class KeyboardShortcutStore;
class WindowRegistry;

// The application's menus: File, Edit, View, Playback, Window and Help, made
// once and shown in every main window's menu bar. Each item is one QAction;
// the same actions are added to every publishing window, so their shortcuts
// also work while one of those is active, and those that need no view model
// to every other window the registry opens.
//
// Items act on the focused view model at the moment they run. Qt fires a
// shortcut only for an enabled action, so every rule and title is evaluated
// again whenever the active window changes or a property it reads changes,
// not only when a menu opens; an action also checks its rule again when it
// runs. A submenu's rule is applied to its items too, because their
// shortcuts would fire even while the submenu cannot open.
//
// Keys come from the shortcut store and follow its changes at once. A key
// that an earlier command (in command order) or a fixed menu key already has
// goes to no second item: two actions sharing a key would both stay silent.
class AppMenus : public QObject {
    Q_OBJECT
public:
    // What the Help menu's update item needs of the update service; without
    // one the item reads "Check for Updates…" and stays disabled.
    struct Updates {
        std::function<bool()> isUpdateAvailable;
        std::function<bool()> canCheckForUpdates;
        std::function<void()> checkForUpdates;
    };

    AppMenus(FocusedViewModel focused, const ActiveTrimWindowState& active, WindowRegistry& windows,
             KeyboardShortcutStore& shortcuts, QObject* parent = nullptr);
    ~AppMenus() override;

    // Puts the menus into the window's menu bar.
    void install(QMainWindow* window);
    // Adds every item's action to a publishing window, for its shortcuts.
    void addActionsTo(QWidget* window);
    // Adds the items that need no view model (opening a window, settings,
    // help, closing, quitting) to any other window the registry makes.
    void addApplicationActionsTo(QWidget* window);

    // The top-level menus, in menu-bar order.
    QList<QMenu*> menus() const;
    // An item by its object name: the AppCommand's raw value where it has
    // one, else "undo", "redo", "closeWindow", "quit", "settings",
    // "showDetectionCurve", "checkForUpdates", "about"; a submenu by its
    // title's words ("screenshotMenu", "findPersonMenu", ...).
    QAction* action(const QString& name) const;

    // Evaluates every rule and title for the focused view model now.
    void refresh();
    void applyShortcuts();

    std::function<void()> quit;
    void setUpdates(Updates updates);

private:
    struct Item;
    struct Builder;

    void follow(TrimViewModel* model);
    void run(const Item& item);
    bool isDisabled(const Item& item, const TrimViewModel* model) const;

    FocusedViewModel focused_;
    WindowRegistry& windows_;
    KeyboardShortcutStore& shortcuts_;
    Updates updates_;
    std::vector<std::unique_ptr<Item>> items_;
    std::vector<std::unique_ptr<QMenu>> menus_;
    QPointer<TrimViewModel> followed_;
    std::vector<QMetaObject::Connection> followConnections_;
};

}  // namespace tessaly
