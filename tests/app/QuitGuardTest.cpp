/*
 * Tests the guard that stands between a running export and a quit. One test raises each export
 * flag in turn and reads the running check for a single view model and for a list. The other
 * answers the modal question from a timer and compares its texts, its icon and the returned
 * answer.
 */
#include "app/QuitGuard.h"

#include "core/TrimViewModel.h"
#include "support/TrimViewModelTestAccess.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tessaly;

TEST(QuitGuard, AnyOfTheFourExportFlagsInAnyViewModelCounts) {
    // Each entry raises one flag only, so a check that forgot one of the four fails at the index
    // shown in the trace.
    const std::vector<std::function<void(TrimViewModel&)>> starts{
        [](TrimViewModel& vm) { writable(vm.exporting.isExporting).set(true); },
        [](TrimViewModel& vm) { writable(vm.exporting.isExportingContactSheet).set(true); },
        [](TrimViewModel& vm) { vm.playlist.isBatchExporting.set(true); },
        [](TrimViewModel& vm) { vm.playlist.isBatchExportingContactSheet.set(true); },
    };
    for (size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(i);
        TrimViewModel idle;
        TrimViewModel busy;
        EXPECT_FALSE(QuitGuard::isExportRunning(busy));
        starts[i](busy);
        EXPECT_TRUE(QuitGuard::isExportRunning(busy));
        // A null entry is skipped rather than read, and an idle view model does not count.
        EXPECT_FALSE(QuitGuard::isExportRunning(QList<TrimViewModel*>{&idle, nullptr}));
        EXPECT_TRUE(QuitGuard::isExportRunning(QList<TrimViewModel*>{&idle, &busy}));
    }
    EXPECT_FALSE(QuitGuard::isExportRunning(QList<TrimViewModel*>{}));
}

TEST(QuitGuard, TheAlertAsksWithItsTextsAndOnlyQuitAnywayQuits) {
    struct Case {
        QString press;  // empty: Escape
        bool quits;
    };
    for (const Case& c : std::vector<Case>{{"Cancel", false}, {"Quit Anyway", true}, {"", false}}) {
        SCOPED_TRACE(c.press.toStdString());
        QWidget window;
        window.show();
        QStringList seen;
        // The question blocks until it is answered, so the answer is queued first. The zero timer
        // fires inside the alert's own event loop, when the alert is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(alert, nullptr);
            seen << alert->text() << alert->informativeText();
            // Gives "1" for the warning icon and "0" for another, so the icon is compared in the
            // same list as the texts.
            seen << QString::number(alert->icon() == QMessageBox::Warning);
            for (QAbstractButton* button : alert->buttons()) seen << button->text();
            // Rejecting leaves the alert without a click on a button, and must count as staying.
            if (c.press.isEmpty()) return alert->reject();
            for (QAbstractButton* button : alert->buttons())
                if (button->text() == c.press) button->click();
        });
        EXPECT_EQ(QuitGuard::askToQuitDuringExport(&window), c.quits);
        EXPECT_EQ(seen, (QStringList{"Export in Progress",
                                     "An export is currently running. Quitting now will cancel it and may produce an "
                                     "incomplete file.",
                                     "1", "Cancel", "Quit Anyway"}));
    }
}
