#include "export/ui/ContactSheetDialog.h"
#include "support/TrimViewModelTestAccess.h"

#include "core/TrimViewModel.h"
#include "platform/media/MediaAsset.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaly;
using Format = ContactSheetGenerator::Configuration::ImageFormat;

namespace {

class RecordingPanels : public DesktopServices {
public:
    std::vector<SavePanel> shown;
    // Keeps the request for later checks and returns no result, so there is no destination to
    // write a sheet to.
    std::optional<SavePanelResult> runSavePanel(const SavePanel& panel) override {
        shown.push_back(panel);
        return std::nullopt;
    }
    std::optional<QString> runFolderPanel(const FolderPanel&) override { return std::nullopt; }
    std::optional<QStringList> runOpenPanel(const OpenPanel&) override { return std::nullopt; }
    bool confirmReplace(const QString&) override { return false; }
    void showWarningAlert(const QString&, const QString&) override {}
    void clearClipboard() override {}
    bool writeImageToClipboard(const QImage&) override { return true; }
};

// The name must match the object name set in the dialog. The check is EXPECT because gtest's fatal
// ASSERT macros work only in functions that return void.
template <class W>
W* child(const QDialog& dialog, const char* name) {
    auto* widget = dialog.findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

}  // namespace

TEST(ContactSheetDialog, StartsFromTheDefaultsAndClampsTheGrid) {
    TrimViewModel model;
    ContactSheetDialog dialog(model);
    EXPECT_EQ(dialog.configuration(), (ContactSheetGenerator::Configuration{4, 3, 1920, 0.8, Format::jpeg}));
    EXPECT_TRUE(dialog.showsFileInfo());
    auto* columns = child<QSpinBox>(dialog, "columns");
    auto* rows = child<QSpinBox>(dialog, "rows");
    auto* total = child<QLabel>(dialog, "totalScreenshots");
    EXPECT_EQ(total->text(), "12");
    // Both spin boxes hold 1 to 8: 9 and 9 become 8 × 8 = 64, and 0 and -3 become 1 × 1 = 1. The
    // third row stays as entered.
    const std::vector<std::tuple<int, int, QString>> cases{{9, 9, "64"}, {0, -3, "1"}, {8, 1, "8"}};
    for (const auto& [c, r, shown] : cases) {
        columns->setValue(c);
        rows->setValue(r);
        EXPECT_EQ(total->text(), shown);
        EXPECT_EQ(dialog.configuration().columns * dialog.configuration().rows, shown.toInt());
    }
}

TEST(ContactSheetDialog, MaxDimensionIsClampedOnExportButShownAsTyped) {
    TrimViewModel model;
    ContactSheetDialog dialog(model);
    auto* field = child<QLineEdit>(dialog, "maxDimension");
    // The limits are 640 and 7680. Row order matters: "abc" is no number, so the 3000 from the row
    // before stays in force, not the default of 1920.
    const std::vector<std::pair<QString, int>> cases{
        {"100", 640}, {"99999", 7680}, {"3000", 3000}, {"abc", 3000}, {"7680", 7680}, {"640", 640}};
    for (const auto& [typed, limit] : cases) {
        // Selecting the old text first makes the first key replace it; otherwise the digits would
        // be added to the previous row's.
        field->selectAll();
        QTest::keyClicks(field, typed);
        EXPECT_EQ(field->text(), typed);
        EXPECT_EQ(dialog.configuration().maxLongestDimension, limit) << typed.toStdString();
    }
}

TEST(ContactSheetDialog, QualityRowOnlyForJPEGAndKeepsItsValue) {
    TrimViewModel model;
    ContactSheetDialog dialog(model);
    // The dialog has to be shown, because isVisible is false for a child of a hidden window.
    dialog.show();
    auto* quality = child<QSlider>(dialog, "quality");
    auto* text = child<QLabel>(dialog, "qualityText");
    EXPECT_EQ(text->text(), "80%");
    // The slider counts steps of 5 percent from 10 percent: step 7 is 10 + 7 × 5 = 35, and step 0
    // is 10.
    quality->setValue(7);
    EXPECT_EQ(text->text(), "35%");
    EXPECT_DOUBLE_EQ(dialog.configuration().compressionQuality, 0.35);
    child<QPushButton>(dialog, "pngFormat")->click();
    EXPECT_FALSE(quality->isVisible());
    EXPECT_EQ(dialog.configuration().format, Format::png);
    // PNG hides the row but leaves the value in the configuration, so going back to JPEG shows 35%
    // again.
    EXPECT_DOUBLE_EQ(dialog.configuration().compressionQuality, 0.35);
    child<QPushButton>(dialog, "jpegFormat")->click();
    EXPECT_TRUE(quality->isVisible());
    EXPECT_EQ(text->text(), "35%");
    quality->setValue(0);
    EXPECT_EQ(text->text(), "10%");
}

TEST(ContactSheetDialog, ReturnExportsAndEscapeCancels) {
    for (const bool exports : {true, false}) {
        TrimViewModel model;
        auto panels = std::make_shared<RecordingPanels>();
        model.desktopServices = panels;
        // The proposed file name is built from this address, Holiday.mov becoming
        // Holiday_contact.jpg. No video has to exist at the path.
        writable(model.source.sourceURL).set(QUrl::fromLocalFile("/videos/Holiday.mov"));
        writable(model.source.asset).set(std::make_shared<MediaAsset>());
        ContactSheetDialog dialog(model);
        dialog.show();
        QTest::keyClick(&dialog, exports ? Qt::Key_Return : Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), exports ? QDialog::Accepted : QDialog::Rejected);
        if (exports) {
            // Runs the event loop for up to ten seconds, since the panel may be requested only
            // after the dialog has closed.
            QTRY_COMPARE_WITH_TIMEOUT(panels->shown.size(), size_t(1), 10000);
            EXPECT_EQ(panels->shown[0].proposedName, "Holiday_contact.jpg");
        } else {
            // Delivers queued calls first; without this the list could be empty merely because a
            // request had not run yet.
            QCoreApplication::sendPostedEvents();
            EXPECT_TRUE(panels->shown.empty());
        }
    }
}

TEST(ContactSheetDialog, ExportButtonWaitsWhileASheetIsBeingWritten) {
    TrimViewModel model;
    // Set before the dialog is built, so the button must read the current state at construction
    // and not just react to later changes.
    writable(model.exporting.isExportingContactSheet).set(true);
    ContactSheetDialog dialog(model);
    dialog.show();
    auto* button = child<QPushButton>(dialog, "exportButton");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_TRUE(button->findChild<QProgressBar*>()->isVisible());
    // No events are processed between this change and the checks, so the button has to follow the
    // model at once.
    writable(model.exporting.isExportingContactSheet).set(false);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), "Export");
    EXPECT_FALSE(button->findChild<QProgressBar*>()->isVisible());
}
