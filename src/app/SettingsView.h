#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <functional>

class QTabWidget;

namespace tessaly {

class KeyboardShortcutStore;

// The settings window: a non-modal dialog of fixed size with the General and
// Keyboard Shortcuts panes as tabs. It has no OK or Apply: every control
// writes the preferences, or the shortcut store, as it changes.
class SettingsView : public QDialog {
    Q_OBJECT
public:
    // The window's identifier in the window registry.
    static inline const QString identifier = QStringLiteral("settings-window");

    // The raw value is the tab's title.
    enum class SettingsPane { general, keyboardShortcuts };
    static inline constexpr std::array<SettingsPane, 2> allPanes{SettingsPane::general, SettingsPane::keyboardShortcuts};
    static QString rawValue(SettingsPane pane);
    static QString symbolName(SettingsPane pane);

    // Makes the General pane's Updates section, the update service's hook.
    using UpdatesSectionFactory = std::function<QWidget*()>;

    // `store` is the one the menus read, never a copy.
    SettingsView(KeyboardShortcutStore& store, const UpdatesSectionFactory& makeUpdatesSection,
                 SettingsPane selectedPane = SettingsPane::general, QWidget* parent = nullptr);

    SettingsPane selectedPane() const;
    void setSelectedPane(SettingsPane pane);
    QTabWidget* tabs() const { return tabs_; }

private:
    QTabWidget* tabs_;
};

}  // namespace tessaly
