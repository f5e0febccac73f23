/*
 * Triggers the menu items for file info, logs and help, then looks up the window each one opened
 * in the registry by its string id and casts it to the expected class. The fixture wires menus,
 * registry, active window state and shortcut store together as plain members, so each test starts
 * with its own set. Preferences and the log store are shared by the process, and the preferences
 * are emptied on both sides of each test so that a stored shortcut can't reach the next one.
 */
#include "app/AppMenus.h"
#include "app/KeyboardShortcutStore.h"
#include "core/ActiveTrimWindowState.h"
#include "core/AppLogStore.h"
#include "core/TrimViewModel.h"
#include "platform/system/Preferences.h"
#include "support/TrimViewModelTestAccess.h"
#include "widgets/WindowRegistry.h"
#include "windows/FileInfoWindow.h"
#include "windows/HelpWindow.h"
#include "windows/InfoWindows.h"
#include "windows/LogsWindow.h"

#include <QAction>
#include <QLabel>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

// The application's menus over the three windows, with a focused view model
// the test chooses.
class InfoWindowCommands : public ::testing::Test {
public:
    // The body runs once all members exist, so the registry and the active state are ready when
    // the windows are registered against them.
    InfoWindowCommands() { registerInfoWindows(windows, active, AppLogStore::shared()); }
    void SetUp() override { Preferences::shared().removeAll(); }
    void TearDown() override { Preferences::shared().removeAll(); }

    // The action is dereferenced without a check, so the name must be one the menus know.
    QAction& item(const char* name) { return *menus.action(QString::fromLatin1(name)); }

    // The trace adds the item's name to a failure, since these lines are the same for all callers.
    void expectItem(const char* name, const char* title, const char* toolTip, const QKeySequence& key) {
        SCOPED_TRACE(name);
        EXPECT_EQ(item(name).text(), QString::fromUtf8(title));
        EXPECT_EQ(item(name).toolTip(), QString::fromUtf8(toolTip));
        EXPECT_EQ(item(name).shortcut(), key);
    }

    // Declared before the menus, which may still read it while they go.
    TrimViewModel model;
    // A plain pointer that announces no change: after assigning it a test calls menus.refresh() to
    // have it read again.
    TrimViewModel* focused = nullptr;
    ActiveTrimWindowState active;
    WindowRegistry windows;
    KeyboardShortcutStore shortcuts{Preferences::shared()};
    // Declared last and so destroyed first, while the state, registry and shortcuts passed to it
    // still exist.
    AppMenus menus{FocusedViewModel([this] { return focused; }), active, windows, shortcuts};
};

}  // namespace

TEST_F(InfoWindowCommands, FileInfoNeedsInspectedDetailsAndOpensTheWindow) {
    expectItem("openFileInfo", "File Info", "Open file and codec details for the current video",
               QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I));
    menus.refresh();
    EXPECT_FALSE(item("openFileInfo").isEnabled());
    focused = &model;
    menus.refresh();
    // A focused model is not enough: its file details are still unset.
    EXPECT_FALSE(item("openFileInfo").isEnabled());

    FileDetails details;
    details.fileName = QStringLiteral("clip.mp4");
    // No refresh follows here or at the later reset to nullopt, so the item has to follow the
    // details by itself.
    writable(model.source.fileDetails).set(details);
    EXPECT_TRUE(item("openFileInfo").isEnabled());
    // The menus ask the focused model, but the window is registered with the active state, so the
    // model has to be set in both.
    active.activeViewModel.set(&model);
    item("openFileInfo").trigger();
    auto* window = qobject_cast<FileInfoWindow*>(windows.window("file-info-window"));
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->showsDetails());
    // While it is in front the menus act on the main window it shows.
    EXPECT_EQ(viewModelForWindow(window, active), &model);

    writable(model.source.fileDetails).set(std::nullopt);
    EXPECT_FALSE(item("openFileInfo").isEnabled());
}

TEST_F(InfoWindowCommands, ShowLogsOpensTheLogsWindow) {
    expectItem("openLogs", "Show Logs", "Open the logs window", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L));
    menus.refresh();
    EXPECT_TRUE(item("openLogs").isEnabled());
    item("openLogs").trigger();
    EXPECT_TRUE(qobject_cast<LogsWindow*>(windows.window("logs-window")));
}

TEST_F(InfoWindowCommands, HelpOpensOnceAndKeepsShowingTheDefaultKeys) {
    expectItem("openHelp", "Tessaly Help", "Open the help window",
               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash));
    item("openHelp").trigger();
    auto* help = qobject_cast<HelpWindow*>(windows.window("help-window"));
    ASSERT_TRUE(help);
    item("openHelp").trigger();
    // The same pointer after a second trigger shows that the open window was reused.
    EXPECT_EQ(windows.window("help-window"), help);

    // The key "h" with both flags true becomes Ctrl+Shift+H on the menu item, while the help row
    // keeps Ctrl+Shift+/.
    shortcuts.set(StoredShortcut::characterKey(QStringLiteral("h"), true, true), AppCommand::openHelp);
    EXPECT_EQ(item("openHelp").shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
    const auto* row = help->findChild<QWidget*>(QStringLiteral("help"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("shortcut"))->text(), "Ctrl+Shift+/");
}
