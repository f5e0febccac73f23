/*
 * Checks the sheet that lists the objects detected in a captured frame and lets one be picked, by
 * its row or by its box on the image. The state lies in the view model: the capture, an optional
 * shorter pick list, the selected detection's id and the presented flag. The tests set these, then
 * click or press keys and read them back. The last two tests go through WindowSheets to compare
 * cancelling, which drops the capture, with confirming, which keeps it.
 */
#include "scans/ui/ObjectReferencePickerSheet.h"
#include "scans/ui/ScanSheetTestSupport.h"
#include "support/TrimViewModelTestAccess.h"

#include <QLabel>
#include <QWidget>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// `box` is given in fractions of the frame, from 0 to 1. The id is left as DetectedObject makes
// it; the tests take ids from the capture to compare selections.
ObjectScanner::DetectedObject detection(const QString& label, float confidence, QRectF box) {
    ObjectScanner::DetectedObject object;
    object.label = label;
    object.confidence = confidence;
    object.boundingBox = box;
    return object;
}

// A black 200 x 120 frame with two overlapping boxes: on a 200 x 120
// surface the first is (20, 12, 120, 96), the second (60, 24, 100, 72).
ObjectScanner::CapturedObjectReference twoOverlapping() {
    // Box sides are fractions times the frame's: the first runs from x = 0.1 * 200 = 20 to 20 +
    // 0.6 * 200 = 140, and the second's top is at 0.2 * 120 = 24. The drawing and click test
    // depends on these numbers, so a change here has to be carried over there.
    ObjectScanner::CapturedObjectReference capture;
    capture.referenceImage = QImage(200, 120, QImage::Format_RGB32);
    capture.referenceImage.fill(Qt::black);
    capture.detectedObjects = {detection("dining table", 0.875f, {0.1, 0.1, 0.6, 0.8}),
                               detection("cat", 0.004f, {0.3, 0.2, 0.5, 0.6})};
    return capture;
}

// Raises the flag last, because WindowSheets builds the dialog as soon as it goes up and the
// capture and selection must be in place by then. The capture needs at least one detection, since
// `front()` is selected.
void present(TrimViewModel& vm, const ObjectScanner::CapturedObjectReference& capture) {
    writable(vm.objects.objectReferenceCapture).set(capture);
    writable(vm.objects.selectedObjectDetectionID).set(capture.detectedObjects.front().id);
    writable(vm.objects.isObjectReferencePickerPresented).set(true);
}

// The tests index this list by detection, so they rely on rows being created in the order of the
// detections shown.
QList<QWidget*> rows(const QDialog& sheet) { return sheet.findChildren<QWidget*>("detectionRow"); }

QString rowText(QWidget* row, const char* name) { return row->findChild<QLabel*>(name)->text(); }

}  // namespace

TEST(ObjectReferencePickerSheet, RowsShowSymbolTitleAndConfidenceAndReturnConfirms) {
    TrimViewModel vm;
    present(vm, twoOverlapping());
    int confirms = 0;
    ObjectReferencePickerSheet sheet(vm, [&] { ++confirms; });
    sheet.show();
    EXPECT_EQ(sheet.windowTitle(), "Choose Object");
    EXPECT_EQ(sheet.findChild<QLabel*>("explanation")->text(), "Select the object you want to find throughout the video.");
    const auto shown = rows(sheet);
    ASSERT_EQ(shown.size(), 2);
    // The symbol's name is read from a property of the label, as a drawn picture could not be
    // compared by name.
    EXPECT_EQ(shown[0]->findChild<QLabel*>("symbol")->property("symbolName").toString(), "table.furniture.fill");
    // The title capitalizes each word of "dining table", while the tooltip keeps the detector's
    // wording.
    EXPECT_EQ(rowText(shown[0], "title"), "Dining Table");
    EXPECT_EQ(shown[0]->toolTip(), "Select dining table as the search target");
    // 0.875 is 87.5%, rounded up to 88; the other row's 0.004 is 0.4%, rounded down to 0.
    EXPECT_EQ(rowText(shown[0], "confidence"), "Confidence 88%");
    EXPECT_EQ(rowText(shown[1], "confidence"), "Confidence 0%");

    // A row click picks its detection; Return confirms while one is picked.
    QTest::mouseClick(shown[1], Qt::LeftButton);
    EXPECT_EQ(vm.objects.selectedObjectDetectionID(), vm.objects.objectReferenceCapture()->detectedObjects[1].id);
    press(&sheet, Qt::Key_Return);
    EXPECT_EQ(confirms, 1);
    // With no selection Return must do nothing, not just the button: the count stays at 1.
    writable(vm.objects.selectedObjectDetectionID).set(std::nullopt);
    EXPECT_FALSE(confirmButton(sheet)->isEnabled());
    press(&sheet, Qt::Key_Return);
    EXPECT_EQ(confirms, 1);
}

TEST(ObjectReferencePickerSheet, APromptsPickListShowsOnlyItsMatchesWithThePromptWording) {
    TrimViewModel vm;
    // A copy that the loop extends: dining table and cat keep indexes 0 and 1, followed by guitar
    // 2, person 3 and spaceship 4.
    auto capture = twoOverlapping();
    for (const QString& label : QStringList{"guitar", "person", "spaceship"})
        capture.detectedObjects.push_back(detection(label, 0.5f, {0.1, 0.1, 0.1, 0.1}));
    present(vm, capture);
    // Listed against the capture's order, 4 before 2, so that "Spaceship" in the first row shows
    // that rows follow the pick list, not the capture.
    writable(vm.objects.objectReferencePickList).set(std::vector{capture.detectedObjects[4], capture.detectedObjects[2]});
    ObjectReferencePickerSheet sheet(vm, [] {});
    EXPECT_EQ(sheet.findChild<QLabel*>("explanation")->text(),
              "Showing detections that matched your prompt. Select one to search the video.");
    const auto shown = rows(sheet);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(rowText(shown[0], "title"), "Spaceship");
    EXPECT_EQ(shown[0]->findChild<QLabel*>("symbol")->property("symbolName").toString(), "cube.transparent");
    EXPECT_EQ(rowText(shown[1], "title"), "Guitar");
}

TEST(ObjectReferencePickerSheet, TheLaterOfTwoOverlappingBoxesLiesOnTopAndTakesTheClick) {
    TrimViewModel vm;
    const auto capture = twoOverlapping();
    present(vm, capture);
    ObjectReferencePickerSheet sheet(vm, [] {});
    auto* image = sheet.findChild<QWidget*>("detectionImage");
    ASSERT_TRUE(image);
    // On its own, so that the sheet's layout leaves its size alone.
    std::unique_ptr<QWidget> alone(image);
    // Leaving the sheet also ends the sheet's ownership, so `alone` is the image's one owner from
    // here. The image still follows the view model.
    image->setParent(nullptr);
    image->resize(200, 120);
    image->show();
    // The pixel and click positions below are worked out for exactly this size.
    ASSERT_EQ(image->size(), QSize(200, 120));
    const QColor accent = image->palette().color(QPalette::Highlight);
    // Where the first box's right edge crosses the second box's top edge.
    auto crossing = [&] { return image->grab().toImage().pixelColor(139, 24); };
    // Both colour tests are loose, since smoothing at an outline's edge can blend its colour with
    // what lies beneath.
    auto isWhitish = [](QColor c) { return c.red() > 190 && c.green() > 190 && c.blue() > 190; };
    auto isAccent = [&](QColor c) { return std::abs(c.red() - accent.red()) < 40 && std::abs(c.blue() - accent.blue()) < 40; };

    // Pixel (139, 24) is the last column before the first box's right edge at 140 and the top row
    // of the second, so its colour tells which outline was painted last.
    EXPECT_TRUE(isWhitish(crossing())) << "the second, unselected box covers the selected first";
    writable(vm.objects.selectedObjectDetectionID).set(capture.detectedObjects[1].id);
    EXPECT_TRUE(isAccent(crossing())) << "the second, selected box covers the first";

    // (30, 50) lies left of the second box, which starts at x = 60, so it hits the first alone.
    // (100, 50) lies in both, and the later box wins.
    QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(30, 50));
    EXPECT_EQ(vm.objects.selectedObjectDetectionID(), capture.detectedObjects[0].id);
    QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(100, 50));
    EXPECT_EQ(vm.objects.selectedObjectDetectionID(), capture.detectedObjects[1].id);
}

TEST(ObjectReferencePickerSheet, EscapeAndAWindowManagerCloseDropTheCapture) {
    // Both ways of closing must count as cancelling; a close from the window manager presses none
    // of the sheet's buttons.
    for (const bool byEscape : {true, false}) {
        TrimViewModel vm;
        QWidget window;
        WindowSheets sheets({vm, &window, {}}, windowSheetBindings());
        // Presented after WindowSheets exists, as its reaction to the flag is part of what is
        // tested.
        present(vm, twoOverlapping());
        const size_t index = sheetIndex(vm, vm.objects.isObjectReferencePickerPresented);
        QDialog* dialog = sheets.dialog(index);
        ASSERT_TRUE(qobject_cast<ObjectReferencePickerSheet*>(dialog));
        if (byEscape)
            press(dialog, Qt::Key_Escape);
        else
            closeByWindowManager(dialog);
        EXPECT_FALSE(vm.objects.isObjectReferencePickerPresented()) << byEscape;
        EXPECT_FALSE(vm.objects.objectReferenceCapture());
        EXPECT_FALSE(vm.objects.selectedObjectDetectionID());
    }
}

TEST(ObjectReferencePickerSheet, ReturnInTheWindowsSheetConfirmsThePickedDetectionAndKeepsTheCapture) {
    TrimViewModel vm;
    QWidget window;
    WindowSheets sheets({vm, &window, {}}, windowSheetBindings());
    present(vm, twoOverlapping());
    const size_t index = sheetIndex(vm, vm.objects.isObjectReferencePickerPresented);
    QDialog* dialog = sheets.dialog(index);
    ASSERT_TRUE(qobject_cast<ObjectReferencePickerSheet*>(dialog));
    // `present` selected the first detection, so the second row is clicked to make the confirmed
    // pick differ from the starting one.
    QTest::mouseClick(rows(*dialog)[1], Qt::LeftButton);
    press(dialog, Qt::Key_Return);
    EXPECT_FALSE(vm.objects.isObjectReferencePickerPresented());
    // Confirming clears the selection just as cancelling does; the capture is what tells the two
    // apart.
    EXPECT_FALSE(vm.objects.selectedObjectDetectionID());
    EXPECT_TRUE(vm.objects.objectReferenceCapture()) << "a confirmed pick keeps its frame";
    EXPECT_FALSE(sheets.dialog(index));
}
