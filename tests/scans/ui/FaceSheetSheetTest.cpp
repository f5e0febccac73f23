/*
 * Drives the dialog through its own child widgets, found by object name, and checks three outputs:
 * the texts it shows, the configuration it passes to the export callback and the interval it
 * leaves in the preferences. Sheets opened by a fixture share one `exporting` flag and append to
 * one `exported` list. The interval preference outlives a sheet, which lets one sheet write it and
 * the next one read it.
 */
#include "scans/ui/FaceSheetSheet.h"
#include "scans/ui/ScanSheetTestSupport.h"

#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSlider>

using namespace tessaly;
using namespace tessaly::testing;
using Format = ContactSheetGenerator::Configuration::ImageFormat;

namespace {

struct Exported {
    ContactSheetGenerator::Configuration configuration;
    double interval;
    bool header;
};

class FaceSheetSheetTest : public ::testing::Test {
protected:
    // The preference store is shared by the process, so the interval is removed before a test and
    // again after it; a value left behind would change the "2.00s" that an empty store gives.
    void SetUp() override { Preferences::shared().remove(PreferenceKeys::ContactSheet::faceScanInterval); }
    void TearDown() override { SetUp(); }

    std::unique_ptr<FaceSheetSheet> open() {
        return std::make_unique<FaceSheetSheet>(exporting, [this](const auto& c, double i, bool h) {
            exported.push_back({c, i, h});
        });
    }
    static QString intervalText(const FaceSheetSheet& sheet) {
        return sheet.findChild<QLabel*>("scanIntervalText")->text();
    }

    Observable<bool> exporting{false};
    std::vector<Exported> exported;
};

}  // namespace

TEST_F(FaceSheetSheetTest, OpensWithTheStoredIntervalClamped) {
    EXPECT_EQ(intervalText(*open()), "2.00s") << "nothing stored";
    // 0.3 is raised to 0.50 and 9 lowered to 5.00, while 1.25 lies inside and stays. A stored 0 is
    // not clamped to 0.50: it shows the same 2.00 as an empty store.
    const std::vector<std::pair<double, QString>> cases{{0.3, "0.50s"}, {9, "5.00s"}, {0, "2.00s"}, {1.25, "1.25s"}};
    for (const auto& [stored, shown] : cases) {
        Preferences::shared().setValue(PreferenceKeys::ContactSheet::faceScanInterval, stored);
        EXPECT_EQ(intervalText(*open()), shown) << stored;
    }
}

TEST_F(FaceSheetSheetTest, ExportRemembersTheIntervalAndHandsOverAOneByOneConfiguration) {
    // The typed size is clamped too: 100 becomes 640, 10000 becomes 7680, and 1920 passes
    // unchanged.
    const std::vector<std::pair<QString, int>> dimensions{{"100", 640}, {"10000", 7680}, {"1920", 1920}};
    for (const auto& [typed, used] : dimensions) {
        auto sheet = open();
        // The slider counts steps, not seconds: position 5 is 1.25 s.
        sheet->findChild<QSlider*>("scanInterval")->setValue(5);
        EXPECT_EQ(intervalText(*sheet), "1.25s");
        auto* field = sheet->findChild<QLineEdit*>("maxDimension");
        // Typed keys are added to the text already there, so the field has to be emptied first.
        field->clear();
        QTest::keyClicks(field, typed);
        sheet->findChild<QPushButton*>("exportButton")->click();
        // `back()` on an empty vector is undefined, so the test must stop here if the click
        // exported nothing.
        ASSERT_FALSE(exported.empty());
        EXPECT_EQ(exported.back().configuration, (ContactSheetGenerator::Configuration{1, 1, used, 0.8, Format::jpeg}));
        EXPECT_DOUBLE_EQ(exported.back().interval, 1.25);
        EXPECT_TRUE(exported.back().header);
        EXPECT_EQ(sheet->result(), QDialog::Accepted);
    }
    // A new sheet can know 1.25 only from the preference, since SetUp removed any earlier value.
    EXPECT_EQ(intervalText(*open()), "1.25s") << "offered again at the next opening";
}

TEST_F(FaceSheetSheetTest, PngHidesQualityButKeepsIt) {
    auto sheet = open();
    // `isVisible()` is false for children of a window not yet shown, so without this the check
    // after the PNG click would pass by itself.
    sheet->show();
    auto* quality = sheet->findChild<QSlider*>("quality");
    quality->setValue(10);
    sheet->findChild<QPushButton*>("pngFormat")->click();
    EXPECT_FALSE(quality->isVisible());
    sheet->findChild<QCheckBox*>("showFileInfo")->click();
    sheet->findChild<QPushButton*>("exportButton")->click();
    ASSERT_EQ(exported.size(), 1u);
    // Slider position 10 arrives as quality 0.5 although the slider is hidden by now.
    EXPECT_EQ(exported[0].configuration, (ContactSheetGenerator::Configuration{1, 1, 1920, 0.5, Format::png}));
    EXPECT_FALSE(exported[0].header);
}

TEST_F(FaceSheetSheetTest, CancelWritesNothingAndARunningExportDisablesExport) {
    auto sheet = open();
    sheet->show();
    sheet->findChild<QSlider*>("scanInterval")->setValue(12);
    press(sheet.get(), Qt::Key_Escape);
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_FALSE(Preferences::shared().value(PreferenceKeys::ContactSheet::faceScanInterval).isValid());
    EXPECT_TRUE(exported.empty());

    // Raised before the second sheet opens, to test its starting state; lowering it later tests
    // that an open sheet follows the change.
    exporting.set(true);
    sheet = open();
    sheet->show();
    auto* button = sheet->findChild<QPushButton*>("exportButton");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->findChild<QProgressBar*>()->isVisible());
    press(sheet.get(), Qt::Key_Return);
    EXPECT_TRUE(exported.empty());
    exporting.set(false);
    EXPECT_TRUE(button->isEnabled());
    press(sheet.get(), Qt::Key_Return);
    EXPECT_EQ(exported.size(), 1u);
}

TEST_F(FaceSheetSheetTest, TheFooterNamesTheSettingAsTheSettingsWindowShowsIt) {
    const QString footer = open()->findChild<QLabel*>("footer")->text();
    EXPECT_TRUE(footer.endsWith("follows Face match flexibility in Settings → General → AI Scanner.")) << footer.toStdString();
}
