#include "app/SettingsView.h"

#include "app/KeyboardShortcutStore.h"
#include "app/KeyboardShortcutsSettingsView.h"
#include "app/GeneralSettingsView.h"
#include "app/TessalyApp.h"
#include "app/UpdatesSectionPlaceholder.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaly;
using Pane = SettingsView::SettingsPane;

namespace {

TEST(SettingsView, TwoPanesInAFixedNonModalWindowOpeningOnGeneral) {
    Preferences::shared().removeAll();
    KeyboardShortcutStore store(Preferences::shared());
    SettingsView view(store, [] { return new UpdatesSectionPlaceholder; });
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
        EXPECT_EQ(view.minimumSize(), view.maximumSize());
    }
    // Coming back to General shows what is stored now, normalised again.
    Preferences::shared().setValue(PreferenceKeys::ShotDetection::searchWindowSeconds, 60);
    view.setSelectedPane(Pane::general);
    EXPECT_EQ(Preferences::shared().doubleValue(PreferenceKeys::ShotDetection::searchWindowSeconds), 300);
}

TEST(SettingsView, TheApplicationOpensOneWindowOverTheSharedStore) {
    Preferences::shared().removeAll();
    TessalyApp app;
    app.exitEventLoop = [] {};  // closing the only window would end the program
    QWidget* first = app.windows().open(SettingsView::identifier);
    auto* view = qobject_cast<SettingsView*>(first);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(680, 600));
    EXPECT_EQ(view->selectedPane(), Pane::general);
    view->setSelectedPane(Pane::keyboardShortcuts);
    EXPECT_EQ(app.windows().open(SettingsView::identifier), first);

    // The pane records into the very store the menus read.
    auto* pane = qobject_cast<KeyboardShortcutsSettingsView*>(view->tabs()->widget(1));
    pane->recordShortcut(StoredShortcut::characterKey("k", true), AppCommand::invertSelection);
    EXPECT_EQ(KeyboardShortcutStore::shared().shortcut(AppCommand::invertSelection),
              StoredShortcut::characterKey("k", true));
    KeyboardShortcutStore::shared().resetAll();
    view->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
