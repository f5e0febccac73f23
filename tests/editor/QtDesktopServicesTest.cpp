/*
 * Runs the real dialogs of QtDesktopServices and answers them from inside their own event loops.
 * The calls block until the dialog closes, so each test first queues a zero-delay timer; it fires
 * once the dialog's loop runs, finds the dialog through QApplication::activeModalWidget() and
 * accepts, rejects or clicks it. Only then does the call return and its result get checked. Queued
 * after the call, the timer would never get a chance to close anything.
 */
#include "editor/QtDesktopServices.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

// Recognises the pop-up by its content, three entries starting with "Low", because a QFileDialog
// drawn by Qt has combo boxes of its own. Gives null when none matches.
QComboBox* choicePopUp(QWidget* dialog) {
    for (auto* box : dialog->findChildren<QComboBox*>()) {
        if (box->count() == 3 && box->itemText(0) == "Low") return box;
    }
    return nullptr;
}

}  // namespace

TEST(QtDesktopServices, QualityPopUpRewritesTheNameAndIsReported) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DesktopServices::SavePanel panel;
    panel.allowedExtensions = {"mp4"};
    panel.proposedName = "clip_proxy_med.mp4";
    panel.directory = dir.path();
    // Index 1 is preselected, for which the function would give "med.mp4". The proposed name
    // differs from that, so the check of seenBeforeChange also shows that opening the panel does
    // not run the function over the name.
    panel.choice = DesktopServices::Choice{"Quality:", {"Low", "Medium", "High"}, 1,
                                           [](int i) { return QStringList{"low", "med", "hq"}[i] + QString(".mp4"); }};
    QString seenBeforeChange;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QComboBox* popUp = dialog ? choicePopUp(dialog) : nullptr;
        if (!popUp) {
            ADD_FAILURE() << "no save panel with the pop-up";
            // Closing whatever dialog is up lets runSavePanel() return, so the test fails instead
            // of hanging.
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
            return;
        }
        EXPECT_EQ(popUp->currentIndex(), 1);
        // Has to be read before the index changes, since the change rewrites the name. value(0)
        // gives an empty string when nothing is selected.
        seenBeforeChange = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        popUp->setCurrentIndex(2);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    QtDesktopServices services;
    const auto result = services.runSavePanel(panel);
    ASSERT_TRUE(result);
    EXPECT_EQ(seenBeforeChange, "clip_proxy_med.mp4");
    EXPECT_EQ(result->path, QDir(dir.path()).filePath("hq.mp4"));
    EXPECT_EQ(result->choiceIndex, 2);
}

TEST(QtDesktopServices, RejectedPanelIsACancel) {
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    QtDesktopServices services;
    EXPECT_FALSE(services.runFolderPanel({}));
}

TEST(QtDesktopServices, WarningAlertShowsTheTitleAboveTheInformativeText) {
    // The expectations in the lambda count only if it found the alert; this flag proves that it
    // did.
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no alert";
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
            return;
        }
        seen = true;
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->text(), "Export Failed");
        EXPECT_EQ(box->informativeText(), "No items to concatenate.");
        EXPECT_EQ(box->buttons().size(), 1);
        box->accept();
    });
    QtDesktopServices services;
    services.showWarningAlert("Export Failed", "No items to concatenate.");
    EXPECT_TRUE(seen);
}

TEST(QtDesktopServices, ReplacingIsAskedForTheNameGivenAndOnlyOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = QDir(dir.path()).filePath("cut.ts");
    QFile file(existing);
    // Opening for writing creates the empty file, so the name is already taken on disk.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // A panel whose caller asks itself accepts an existing name at once.
    DesktopServices::SavePanel panel;
    panel.allowedExtensions = {"mp4"};
    panel.proposedName = "cut.ts";
    panel.directory = dir.path();
    panel.confirmsReplace = false;
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return ADD_FAILURE() << "no save panel";
        // The dialog would ask inside accept(), in a loop of its own.
        auto accepting = std::make_shared<bool>(true);
        // If accept() asks nothing, this timer is still pending when the outer lambda ends, hence
        // the shared flag. It may then fire in the loop of confirmReplace() below, where the
        // active widget is a message box too; the cleared flag keeps it from clicking Yes there.
        QTimer::singleShot(0, [accepting] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (*accepting && box) {
                ADD_FAILURE() << "the panel asked: " << box->text().toStdString();
                box->button(QMessageBox::Yes)->click();
            }
        });
        static_cast<QDialog*>(dialog)->accept();
        *accepting = false;
    });
    QtDesktopServices services;
    const auto chosen = services.runSavePanel(panel);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->path, existing);

    for (const auto button : {QMessageBox::No, QMessageBox::Yes}) {
        // Fresh in each round, so the text of the first question cannot satisfy the second check.
        QString asked;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return ADD_FAILURE() << "no question";
            asked = box->text();
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            box->button(button)->click();
        });
        // Only cut.ts was created, yet the question about cut.mp4 is expected: it is asked for the
        // name given, whether or not such a file exists.
        EXPECT_EQ(services.confirmReplace(QDir(dir.path()).filePath("cut.mp4")), button == QMessageBox::Yes);
        EXPECT_EQ(asked, "cut.mp4 already exists.\nDo you want to replace it?");
    }
}
