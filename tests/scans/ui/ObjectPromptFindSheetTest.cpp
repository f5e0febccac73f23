/*
 * Tests the prompt sheet at two levels. Built directly, it reports to a counting callback, which
 * shows when a find is triggered. Opened through WindowSheets, it is created and removed as the
 * view model's presented flag changes, so a key press can be followed through to the flag, the
 * prompt text and the error message. `writable` sets view model state that these tests need
 * without going through the program's own steps.
 */
#include "scans/ui/ObjectPromptFindSheet.h"
#include "scans/ui/ScanSheetTestSupport.h"
#include "support/TrimViewModelTestAccess.h"

#include "core/FakePlayer.h"
#include "recognition/ObjectTestSupport.h"
#include "scans/ScanTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

using namespace tessaly;
using namespace tessaly::testing;

TEST(ObjectPromptFindSheet, FindFollowsTheTrimmedPromptWhileReturnInTheFieldAlwaysFindsOnce) {
    TrimViewModel vm;
    // The sheet is built by hand here, so nothing else raises the flag; the check after the loop
    // needs it up to show that finding does not lower it.
    writable(vm.objects.isObjectPromptFindSheetPresented).set(true);
    int finds = 0;
    ObjectPromptFindSheet sheet(vm, [&] { ++finds; });
    sheet.show();
    // Keyboard focus arrives only after the window system has shown the window, hence this wait
    // and the one for the field's focus.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_EQ(sheet.windowTitle(), "Find Object from Prompt");
    auto* field = sheet.findChild<QLineEdit*>("promptField");
    ASSERT_TRUE(field);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));

    // The view model keeps the text as typed, spaces included, while the button goes by the
    // trimmed text: three spaces leave it disabled, " guitar " enables it.
    const std::vector<std::pair<QString, bool>> cases{{"", false}, {"   ", false}, {" guitar ", true}, {"dog", true}};
    for (const auto& [text, enabled] : cases) {
        field->clear();
        QTest::keyClicks(field, text);
        EXPECT_EQ(vm.objects.objectFindPromptText(), text);
        EXPECT_EQ(confirmButton(sheet)->isEnabled(), enabled) << text.toStdString();
        // A dialog can pass Return on to its default button as well, so the count is compared with
        // the one before the press: a rise of two would mean that both the field and the button
        // acted.
        const int before = finds;
        press(field, Qt::Key_Return);
        EXPECT_EQ(finds, before + 1) << "Return in the field finds once, blank or not";
    }
    EXPECT_TRUE(vm.objects.isObjectPromptFindSheetPresented()) << "the sheet does not close itself";

    // The view model emptying the prompt empties the field.
    writable(vm.objects.objectFindPromptText).set(QString());
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(confirmButton(sheet)->isEnabled());
}

TEST(ObjectPromptFindSheet, EscapeClosesAndEmptiesThePrompt) {
    TrimViewModel vm;
    QWidget window;
    // WindowSheets exists before the flag is raised and reacts within the call: the dialog can be
    // fetched on the very next lines.
    WindowSheets sheets({vm, &window, {}}, windowSheetBindings());
    writable(vm.objects.isObjectPromptFindSheetPresented).set(true);
    const size_t index = sheetIndex(vm, vm.objects.isObjectPromptFindSheetPresented);
    QDialog* dialog = sheets.dialog(index);
    ASSERT_TRUE(qobject_cast<ObjectPromptFindSheet*>(dialog));
    QTest::keyClicks(dialog->findChild<QLineEdit*>("promptField"), "bicycle");
    EXPECT_EQ(vm.objects.objectFindPromptText(), "bicycle");
    // The key goes to the dialog, not the field. Closing this way must lower the flag and also
    // empty the prompt, or "bicycle" would be waiting at the next opening.
    press(dialog, Qt::Key_Escape);
    EXPECT_FALSE(vm.objects.isObjectPromptFindSheetPresented());
    EXPECT_TRUE(vm.objects.objectFindPromptText().isEmpty());
    EXPECT_FALSE(sheets.dialog(index));
}

TEST(ObjectPromptFindSheet, ReturnInTheWindowsSheetRunsThePrompt) {
    TrimViewModel vm;
    QWidget window;
    WindowSheets sheets({vm, &window, {}}, windowSheetBindings());
    vm.presentObjectPromptFindSheet();
    const size_t index = sheetIndex(vm, vm.objects.isObjectPromptFindSheetPresented);
    QDialog* dialog = sheets.dialog(index);
    ASSERT_TRUE(qobject_cast<ObjectPromptFindSheet*>(dialog));
    auto* field = dialog->findChild<QLineEdit*>("promptField");
    // Here Return reaches the view model's own find, which ignores a blank prompt and leaves the
    // flag up.
    press(field, Qt::Key_Return);
    EXPECT_TRUE(vm.objects.isObjectPromptFindSheetPresented()) << "a blank prompt leaves the sheet up";
    QTest::keyClicks(field, "guitar");
    press(field, Qt::Key_Return);
    // Without a file the run closes the sheet and says so.
    EXPECT_FALSE(vm.objects.isObjectPromptFindSheetPresented());
    EXPECT_FALSE(sheets.dialog(index));
    EXPECT_EQ(vm.presentation.errorMessage(), "Open a video first.");
}

TEST(ObjectPromptFindSheet, TwoFindsInARowRunTheLookupOnce) {
    // No detector model: each lookup that starts ends in an error.
    ObjectModelFolders noModels({});
    // The button and the Return key reach the find by different routes, so the table also mixes
    // them.
    enum class Way { button, returnKey };
    const std::vector<std::pair<Way, Way>> cases{
        {Way::button, Way::button}, {Way::returnKey, Way::returnKey}, {Way::button, Way::returnKey}};
    for (const auto& [first, second] : cases) {
        // Each case has its own view model, so that no error message or running lookup carries
        // over from the case before.
        TrimViewModel vm;
        // Without a file the run stops at "Open a video first.", so a player and a source are set
        // to let the lookup start.
        writable(vm.playback.player).set(std::make_shared<tessaly::testing::FakePlayer>());
        writable(vm.source.sourceURL)
            .set(QUrl::fromLocalFile(QString::fromStdString(fixtures::redStretchesMovie().string())));
        QWidget window;
        WindowSheets sheets({vm, &window, {}}, windowSheetBindings());
        // Recording begins before the sheet opens, so that a rise of the flag during either
        // trigger is in the list.
        const auto preparing = recordValues(vm.objects.isPreparingObjectReference);
        vm.presentObjectPromptFindSheet();
        // A QPointer turns null when its dialog is deleted. The check in the loop then fails
        // cleanly instead of the second trigger using a dead dialog.
        QPointer<QDialog> dialog = sheets.dialog(sheetIndex(vm, vm.objects.isObjectPromptFindSheetPresented));
        ASSERT_TRUE(dialog);
        auto* field = dialog->findChild<QLineEdit*>("promptField");
        QTest::keyClicks(field, "guitar");
        // The second comes before the closed sheet is gone.
        for (Way way : {first, second}) {
            ASSERT_TRUE(dialog);
            if (way == Way::button)
                confirmButton(*dialog)->click();
            else
                press(field, Qt::Key_Return);
        }
        EXPECT_EQ(std::count(preparing->begin(), preparing->end(), true), 1);
        EXPECT_FALSE(vm.objects.isObjectPromptFindSheetPresented());
        // The lookup ends later, through the event loop, and its error message can be read only
        // after that.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.objects.isPreparingObjectReference(); }, kScanTimeout));
        EXPECT_TRUE(vm.presentation.errorMessage().value_or(QString()).startsWith("Object detection failed"))
            << vm.presentation.errorMessage().value_or(QString()).toStdString();
        // Counted again after the wait, to catch a second lookup that started only once the first
        // had ended.
        EXPECT_EQ(std::count(preparing->begin(), preparing->end(), true), 1);
    }
}
