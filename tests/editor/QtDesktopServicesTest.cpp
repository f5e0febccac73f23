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
    panel.choice = DesktopServices::Choice{"Quality:", {"Low", "Medium", "High"}, 1,
                                           [](int i) { return QStringList{"low", "med", "hq"}[i] + QString(".mp4"); }};
    QString seenBeforeChange;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QComboBox* popUp = dialog ? choicePopUp(dialog) : nullptr;
        if (!popUp) {
            ADD_FAILURE() << "no save panel with the pop-up";
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
            return;
        }
        EXPECT_EQ(popUp->currentIndex(), 1);
        seenBeforeChange = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        popUp->setCurrentIndex(2);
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
