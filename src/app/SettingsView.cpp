/*
 * Builds the settings dialog with one tab per pane, added in the order of allPanes. The two
 * selection methods convert between pane and tab by number alone, so the enumerators, allPanes and
 * the tabs must keep the same order: keyboardShortcuts is 1 in all three.
 */
#include "app/SettingsView.h"

#include "app/GeneralSettingsView.h"
#include "app/KeyboardShortcutsSettingsView.h"
#include "platform/system/SystemIcons.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace tessaly {

QString SettingsView::rawValue(SettingsPane pane) {
    return pane == SettingsPane::general ? QStringLiteral("General") : QStringLiteral("Keyboard Shortcuts");
}

QString SettingsView::symbolName(SettingsPane pane) {
    return pane == SettingsPane::general ? QStringLiteral("gearshape") : QStringLiteral("keyboard");
}

SettingsView::SettingsView(KeyboardShortcutStore& store, const UpdatesSectionFactory& makeUpdatesSection,
                           SettingsPane selectedPane, QWidget* parent)
    : QDialog(parent), tabs_(new QTabWidget) {
    setWindowTitle(tr("Settings"));
    setModal(false);
    for (SettingsPane pane : allPanes) {
        // The cast gives both branches the common type QWidget*. The panes are made without a
        // parent, and addTab hands them to the tab widget.
        QWidget* content = pane == SettingsPane::general ? static_cast<QWidget*>(new GeneralSettingsView(makeUpdatesSection()))
                                                         : new KeyboardShortcutsSettingsView(store);
        tabs_->addTab(content, systemIcon(symbolName(pane)), rawValue(pane));
    }
    // Done after the loop, since a tab must exist before it can be made current.
    setSelectedPane(selectedPane);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    setFixedSize(680, 600);
}

SettingsView::SettingsPane SettingsView::selectedPane() const { return allPanes[size_t(tabs_->currentIndex())]; }

void SettingsView::setSelectedPane(SettingsPane pane) { tabs_->setCurrentIndex(int(pane)); }

}  // namespace tessaly
