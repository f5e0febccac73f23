/*
 * Tests the settings window in two ways: alone, over a store and an updater made by the test, and
 * through the application's menu item, where a reassigned key has to reach the menus. Both tests
 * first clear the shared preferences, because these outlive a single test. The second also resets
 * the shared shortcut store before and after its work.
 */
#include "app/SettingsView.h"

#include "app/KeyboardShortcutStore.h"
#include "app/KeyboardShortcutsSettingsView.h"
#include "app/GeneralSettingsView.h"
#include "app/AppMenus.h"
#include "app/TessalyApp.h"
#include "app/AppUpdater.h"
#include "app/FeedUpdateBackend.h"
#include "app/UpdatesSettingsSection.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <QAbstractButton>
#include <QAction>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaly;
using Pane = SettingsView::SettingsPane;

namespace {

TEST(SettingsView, TwoPanesInAFixedNonModalWindowOpeningOnGeneral) {
    Preferences::shared().removeAll();
    KeyboardShortcutStore store(Preferences::shared());
    AppUpdater updater(std::make_unique<FeedUpdateBackend>(Preferences::shared(), QStringLiteral("1.0")));
    // The factory keeps a reference to the updater, so the updater is declared before the view and
    // is destroyed after it.
    SettingsView view(store, [&updater] { return new UpdatesSettingsSection(updater); });
    view.show();
    QTabWidget* tabs = view.tabs();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->tabText(1), "Keyboard Shortcuts");
    EXPECT_EQ(SettingsView::symbolName(Pane::general), "gearshape");
    EXPECT_EQ(SettingsView::symbolName(Pane::keyboardShortcuts), "keyboard");
    EXPECT_FALSE(tabs->tabIcon(0).isNull());
    EXPECT_NE(qobject_cast<GeneralSettingsView*>(tabs->widget(0)), nullptr);
    EXPECT_NE(qobject_cast<KeyboardShortcutsSettingsView*>(tabs->widget(1)), nullptr);
    EXPECT_EQ(view.selectedPane(), Pane::general);
    EXPECT_FALSE(view.isModal());
    for (Pane pane : SettingsView::allPanes) {
        view.setSelectedPane(pane);
        EXPECT_EQ(view.size(), QSize(680, 600));
        // An equal minimum and maximum fix the size; checking after each switch shows that neither
        // pane changes it.
        EXPECT_EQ(view.minimumSize(), view.maximumSize());
    }
    // Coming back to General shows what is stored now, normalised again.
    Preferences::shared().setValue(PreferenceKeys::ShotDetection::searchWindowSeconds, 60);
    // By the time General is selected again the stored 60 has become 300, so the normalised value
    // is written back and not merely displayed.
    view.setSelectedPane(Pane::general);
    EXPECT_EQ(Preferences::shared().doubleValue(PreferenceKeys::ShotDetection::searchWindowSeconds), 300);
}

TEST(SettingsView, TheSettingsItemOpensOneWindowOverTheStoreTheMenusRead) {
    Preferences::shared().removeAll();
    // Shortcuts left over in the shared store would change the keys expected of the menus below.
    KeyboardShortcutStore::shared().resetAll();
    TessalyApp app;
    app.exitEventLoop = [] {};  // closing the only window would end the program
    QAction* settings = app.menus().action("settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->trigger();
    auto* view = qobject_cast<SettingsView*>(app.windows().window(SettingsView::identifier));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->size(), QSize(680, 600));
    EXPECT_EQ(view->selectedPane(), Pane::general);
    view->setSelectedPane(Pane::keyboardShortcuts);
    settings->trigger();  // a second request raises the same window
    EXPECT_EQ(app.windows().window(SettingsView::identifier), view);
    EXPECT_EQ(view->selectedPane(), Pane::keyboardShortcuts);

    // Reassigning in the pane moves the key in the menus at once.
    auto* pane = qobject_cast<KeyboardShortcutsSettingsView*>(view->tabs()->widget(1));
    // Ctrl+O still belongs to openMedia, so recording it for exportVideo brings up the conflict
    // alert. The call returns while the alert is open, which lets the test click Reassign
    // afterwards.
    pane->recordShortcut(StoredShortcut::characterKey("o", true), AppCommand::exportVideo);
    ASSERT_NE(pane->conflictAlertBox(), nullptr);
    for (QAbstractButton* button : pane->conflictAlertBox()->buttons())
        if (button->text() == "Reassign") button->click();
    // The former owner is left without a key instead of sharing it, since Qt treats a sequence
    // held by two active actions as ambiguous and triggers neither.
    EXPECT_TRUE(app.menus().action("openMedia")->shortcut().isEmpty());
    EXPECT_EQ(app.menus().action("exportVideo")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));

    // The reset gives openMedia its default back in the live menus, and leaves the shared store in
    // its default state.
    KeyboardShortcutStore::shared().resetAll();
    EXPECT_EQ(app.menus().action("openMedia")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    view->close();
    // Deferred deletes wait for an event loop, and none is running here, so they are delivered by
    // hand while the application still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
