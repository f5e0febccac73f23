#pragma once

#include <QMainWindow>
#include <QMetaObject>
#include <QPointer>
#include <QSize>
#include <functional>
#include <vector>

class QToolBar;

namespace tessaly {

class ActiveTrimWindowState;
class ObservableBase;
class TrimViewModel;

// A window that shows the view model of the main window that was active last
// (ActiveTrimWindowState), follows it when another main window becomes
// active and shows its empty state when none is left. It keeps no editing
// data of its own: every edit goes through that view model's commands.
//
// The menus keep acting on that same view model while such a window is in
// front, so Undo and the other shortcuts reach the main window.
class AuxiliaryWindow : public QMainWindow {
    Q_OBJECT
public:
    AuxiliaryWindow(ActiveTrimWindowState& activeWindow, QSize minimumContentSize, QWidget* parent = nullptr);
    ~AuxiliaryWindow() override;

    // The view model shown; null when no main window is active.
    TrimViewModel* viewModel() const;
    ActiveTrimWindowState& activeWindowState() const { return activeWindow_; }

protected:
    // Shows the active view model; a subclass calls it once at the end of
    // its constructor, and the window calls it again on every change.
    void followActiveViewModel();
    // Called with the newly shown view model (null for none), after the
    // connections to the previous one were dropped.
    virtual void showViewModel(TrimViewModel* viewModel) = 0;
    // Calls `slot` on every change of a property of the shown view model,
    // until another view model is shown.
    template <class F>
    void watch(ObservableBase& property, F slot) {
        connections_.push_back(connectChanged(property, std::function<void()>(std::move(slot))));
    }
    // The window's one toolbar, at the top, showing text beside icons.
    QToolBar* toolBar() const { return toolBar_; }
    // Puts the content in place; its minimum size is the window's content
    // minimum.
    void setContent(QWidget* content);

private:
    QMetaObject::Connection connectChanged(ObservableBase& property, std::function<void()> slot);
    void activeViewModelChanged();
    void dropConnections();

    ActiveTrimWindowState& activeWindow_;
    const QSize minimumContentSize_;
    QToolBar* toolBar_ = nullptr;
    QPointer<TrimViewModel> shown_;
    bool showsAny_ = false;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace tessaly
