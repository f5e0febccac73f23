/*
 * Checks the sheet that asks how long a still image should last: its duration text, its range and
 * what it reports when closed. The slider and the stepper work in whole seconds and follow each
 * other, while the sheet keeps the suggestion as an exact double until one of them is moved. The
 * result comes through onConfirm or onCancel.
 */
#include "editor/StillImageDurationSheet.h"

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaly;

TEST(StillImageDurationSheet, DurationTextRoundsAndNeverSplitsHours) {
    // Rounding comes before the choice of format: 59.5 becomes 60 and so "1:00", not "60 sec".
    // 754.4 becomes 754 = 12 x 60 + 34.
    const std::pair<double, const char*> cases[] = {
        {10, "10 sec"}, {59.4, "59 sec"}, {59.5, "1:00"}, {65, "1:05"}, {754.4, "12:34"}, {3600, "60:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(StillImageDurationSheet::durationText(seconds), text) << seconds;
}

TEST(StillImageDurationSheet, StartsAtTheSuggestionWithinItsRange) {
    const struct {
        double suggestion;
        double start;
        int upper;
        // Suggestions below one second are raised to 1. The upper end is 600 unless the suggestion
        // is longer: 754.4 moves it to 754, while the sheet itself still starts at 754.4.
        const char* shown;
    } cases[] = {{0, 1, 600, "1 sec"}, {0.3, 1, 600, "1 sec"}, {10, 10, 600, "10 sec"}, {754.4, 754.4, 754, "12:34"}};
    for (const auto& c : cases) {
        StillImageDurationSheet sheet("a.png", c.suggestion);
        EXPECT_DOUBLE_EQ(sheet.durationSeconds(), c.start) << c.suggestion;
        EXPECT_EQ(sheet.upperBound(), c.upper) << c.suggestion;
        EXPECT_EQ(sheet.slider()->minimum(), 1);
        EXPECT_EQ(sheet.slider()->maximum(), c.upper);
        EXPECT_EQ(sheet.stepper()->maximum(), c.upper);
        EXPECT_EQ(StillImageDurationSheet::durationText(sheet.durationSeconds()), c.shown);
    }
}

TEST(StillImageDurationSheet, ReturnConfirmsTheUntouchedSuggestionAndMovingAControlRoundsIt) {
    std::vector<double> confirmed;
    int cancels = 0;
    {
        StillImageDurationSheet sheet("song.png", 754.4);
        sheet.onConfirm = [&](double seconds) { confirmed.push_back(seconds); };
        sheet.onCancel = [&] { ++cancels; };
        sheet.show();
        QTest::keyClick(&sheet, Qt::Key_Return);
        EXPECT_FALSE(sheet.isVisible());
    }
    {
        StillImageDurationSheet sheet("song.png", 754.4);
        sheet.onConfirm = [&](double seconds) { confirmed.push_back(seconds); };
        sheet.stepper()->stepBy(-1);
        // The stepper stood at 754, so one step down gives 753 and the slider follows. The
        // fraction is now gone.
        EXPECT_EQ(sheet.slider()->value(), 753);
        sheet.accept();
    }
    EXPECT_EQ(confirmed, (std::vector<double>{754.4, 753}));
    // Neither confirming nor destroying a sheet afterwards counts as a cancel.
    EXPECT_EQ(cancels, 0);

    StillImageDurationSheet sheet("a.png", 10);
    sheet.onConfirm = [&](double seconds) { confirmed.push_back(seconds); };
    sheet.onCancel = [&] { ++cancels; };
    sheet.show();
    for (QPushButton* button : sheet.findChildren<QPushButton*>())
        if (button->text() == "Cancel") button->click();
    EXPECT_EQ(cancels, 1);
    // Still the two values from before: cancelling reports no duration.
    EXPECT_EQ(confirmed.size(), 2u);
}
