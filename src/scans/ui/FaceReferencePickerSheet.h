#pragma once

#include <QDialog>
#include <functional>

class QListView;
class QPushButton;

namespace tessaly {

class TrimViewModel;

// Choose Person: the faces of a reference picture as tiles in adaptive
// columns; a click picks the face, "Find Person" runs `confirm` (the view
// model's person scan for the picked face, which lowers the picker's flag).
class FaceReferencePickerSheet : public QDialog {
    Q_OBJECT
public:
    FaceReferencePickerSheet(TrimViewModel& viewModel, std::function<void()> confirm, QWidget* parent = nullptr);

    // Tile widths and the spacing between tiles and rows.
    static constexpr int kMinimumTileWidth = 180;
    static constexpr int kMaximumTileWidth = 240;
    static constexpr int kSpacing = 16;
    // How many columns fit `width` and how wide each tile then is.
    struct Columns {
        int count;
        int tileWidth;
    };
    static Columns columnsFor(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOutTiles();

    TrimViewModel& viewModel_;
    QListView* tiles_ = nullptr;
    QPushButton* findButton_ = nullptr;
};

}  // namespace tessaly
