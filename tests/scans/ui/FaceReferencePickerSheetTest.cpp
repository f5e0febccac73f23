/*
 * Checks the sheet on which the user picks one face as the reference person: its tiles, its column
 * layout, and the ways to confirm or dismiss it. The view model holds the shared state, namely the
 * options, the selected ID and the presented flag; a click writes the selection and Return
 * confirms it. Some tests build the sheet directly with their own confirm callback. Others let
 * WindowSheets create it when the flag goes up, which also covers how the state is cleared and the
 * dialog removed.
 */
#include "scans/ui/FaceReferencePickerSheet.h"
#include "scans/ui/ScanSheetTestSupport.h"
#include "support/TrimViewModelTestAccess.h"

#include <QListView>
#include <QWidget>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// The IDs are 10, 11 and 12, so an ID cannot be mistaken for a row number. Boxes and times differ
// too, which lets a test tell from the result which face was used.
std::vector<TrimViewModel::FaceReferenceOption> threeFaces() {
    std::vector<TrimViewModel::FaceReferenceOption> options;
    for (int i = 0; i < 3; ++i) {
        QImage picture(120, 80, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 100, 200, 200));
        TrimViewModel::FaceReferenceOption option;
        option.id = 10 + i;
        option.reference.time = MediaTime::fromSeconds(1 + i);
        option.reference.faceBoundingBox = QRectF(0.1 * i, 0.2, 0.2, 0.3);
        option.previewImage = picture;
        option.title = QStringLiteral("Person %1").arg(i + 1);
        // arg replaces both %1 markers at once: the second face reads "Confidence 91% · 11% of
        // frame".
        option.detail = QStringLiteral("Confidence 9%1% · 1%1% of frame").arg(i);
        options.push_back(option);
    }
    return options;
}

// The flag is written last, so a sheet created in response to it finds the options and the
// selection in place.
void presentPicker(TrimViewModel& vm) {
    writable(vm.faces.faceReferenceOptions).set(threeFaces());
    writable(vm.faces.selectedFaceReferenceOptionID).set(10);
    writable(vm.faces.isFaceReferencePickerPresented).set(true);
}

}  // namespace

TEST(FaceReferencePickerSheet, ShowsATilePerFaceAndReturnConfirmsTheSelectedOne) {
    TrimViewModel vm;
    presentPicker(vm);
    std::vector<std::optional<int>> confirmedWith;
    // The callback stores the selection as it is at the moment of confirming. It does not dismiss
    // anything, so the same sheet can be used again below.
    FaceReferencePickerSheet sheet(vm, [&] { confirmedWith.push_back(vm.faces.selectedFaceReferenceOptionID()); });
    sheet.show();
    EXPECT_EQ(sheet.windowTitle(), "Choose Person");
    auto* tiles = sheet.findChild<QListView*>("tiles");
    ASSERT_TRUE(tiles);
    ASSERT_EQ(tiles->model()->rowCount(), 3);
    EXPECT_EQ(tiles->model()->index(1, 0).data(Qt::ToolTipRole).toString(), "Select Person 2 as the reference person");
    EXPECT_TRUE(confirmButton(sheet)->isEnabled());

    // A click picks a tile and writes nothing but the selection.
    const QRect second = tiles->visualRect(tiles->model()->index(1, 0));
    // An empty rectangle would send the click to a meaningless point and make the next check fail
    // for the wrong reason.
    ASSERT_FALSE(second.isEmpty());
    QTest::mouseClick(tiles->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(vm.faces.selectedFaceReferenceOptionID(), 11);
    EXPECT_EQ(vm.faces.faceReferenceOptions().size(), 3u);

    press(&sheet, Qt::Key_Return);
    EXPECT_EQ(confirmedWith, (std::vector<std::optional<int>>{11}));

    // Without a selection Find Person is off and Return does nothing.
    writable(vm.faces.selectedFaceReferenceOptionID).set(std::nullopt);
    EXPECT_FALSE(confirmButton(sheet)->isEnabled());
    press(&sheet, Qt::Key_Return);
    EXPECT_EQ(confirmedWith.size(), 1u);
}

TEST(FaceReferencePickerSheet, TilesFlowIntoAdaptiveColumns) {
    const std::vector<std::tuple<int, int, int>> cases{
        // width, columns, tile width
        {100, 1, 180}, {440, 2, 212}, {392, 2, 188}, {588, 3, 185}, {1000, 5, 187}, {240, 1, 240}, {300, 1, 240},
    };
    // Tile widths stay between 180 and 240, and the gaps are taken off before dividing, rounding
    // down. Width 588 less two gaps of 16 leaves 556, and a third of that is 185. At 300 a second
    // column of 180 does not fit, and the single tile stops at 240.
    for (const auto& [width, count, tile] : cases) {
        const auto columns = FaceReferencePickerSheet::columnsFor(width);
        EXPECT_EQ(columns.count, count) << width;
        EXPECT_EQ(columns.tileWidth, tile) << width;
    }
}

TEST(FaceReferencePickerSheet, TheSheetLaysOutEveryColumnThatFits) {
    TrimViewModel vm;
    presentPicker(vm);
    FaceReferencePickerSheet sheet(vm, [] {});
    sheet.show();
    auto* tiles = sheet.findChild<QListView*>("tiles");
    // sheet width, tiles in the first row
    for (const auto& [width, count] : std::vector<std::pair<int, int>>{{480, 2}, {700, 3}}) {
        sheet.resize(width, 380);
        // Delivers the events posted by the resize, so that the tiles are measured in their new
        // layout.
        QCoreApplication::sendPostedEvents();
        const auto rect = [&](int row) { return tiles->visualRect(tiles->model()->index(row, 0)); };
        int inFirstRow = 0;
        for (int row = 0; row < 3; ++row) {
            const QRect tile = rect(row);
            // Within the width; a lower row may lie below the fold.
            EXPECT_GE(tile.left(), 0) << width << " tile " << row;
            EXPECT_LT(tile.right(), tiles->viewport()->width()) << width << " tile " << row;
            EXPECT_GE(tile.width(), FaceReferencePickerSheet::kMinimumTileWidth) << width;
            EXPECT_LE(tile.width(), FaceReferencePickerSheet::kMaximumTileWidth) << width;
            // Tiles on lower rows are checked for bounds and width above, but take no part in the
            // count or the gap check.
            if (tile.top() != rect(0).top()) continue;
            ++inFirstRow;
            // QRect::right() is the last pixel inside, hence the extra 1: a tile at 0 of width 212
            // ends at 211, and with the next at 228 the gap is 16.
            if (row > 0) { EXPECT_EQ(tile.left() - rect(row - 1).right() - 1, FaceReferencePickerSheet::kSpacing) << width; }
        }
        EXPECT_EQ(inFirstRow, count) << width;
    }
}

TEST(FaceReferencePickerSheet, EscapeAndAWindowManagerCloseDismissThePicker) {
    for (const bool byEscape : {true, false}) {
        TrimViewModel vm;
        QWidget window;
        // Built before the picker is presented, so the dialog comes from the flag's change and not
        // from its initial state.
        WindowSheets sheets({vm, &window, {}}, windowSheetBindings());
        presentPicker(vm);
        const size_t index = sheetIndex(vm, vm.faces.isFaceReferencePickerPresented);
        QDialog* dialog = sheets.dialog(index);
        // qobject_cast gives null for a null dialog as well as for one of another type, so this
        // covers both.
        ASSERT_TRUE(qobject_cast<FaceReferencePickerSheet*>(dialog));
        if (byEscape)
            press(dialog, Qt::Key_Escape);
        else
            closeByWindowManager(dialog);
        EXPECT_FALSE(vm.faces.isFaceReferencePickerPresented()) << byEscape;
        // Dismissing must also drop the options and the selection, not just lower the flag.
        EXPECT_TRUE(vm.faces.faceReferenceOptions().empty());
        EXPECT_FALSE(vm.faces.selectedFaceReferenceOptionID());
        EXPECT_FALSE(sheets.dialog(index));
    }
}

TEST(FaceReferencePickerSheet, ReturnInTheWindowsSheetConfirmsThePickedFace) {
    TrimViewModel vm;
    QWidget window;
    WindowSheets sheets({vm, &window, {}}, windowSheetBindings());
    presentPicker(vm);
    const size_t index = sheetIndex(vm, vm.faces.isFaceReferencePickerPresented);
    auto* sheet = qobject_cast<FaceReferencePickerSheet*>(sheets.dialog(index));
    ASSERT_TRUE(sheet);
    auto* tiles = sheet->findChild<QListView*>("tiles");
    QTest::mouseClick(tiles->viewport(), Qt::LeftButton, {}, tiles->visualRect(tiles->model()->index(2, 0)).center());
    press(sheet, Qt::Key_Return);
    EXPECT_FALSE(vm.faces.isFaceReferencePickerPresented());
    EXPECT_FALSE(sheets.dialog(index));
    // presentPicker selected the first face, so the third face's box can only come from the click
    // on row 2.
    EXPECT_EQ(vm.faces.faceFlashBox(), threeFaces()[2].reference.faceBoundingBox) << "the third face was confirmed";
}
