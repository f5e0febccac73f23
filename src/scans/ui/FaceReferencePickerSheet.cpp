/*
 * Shows the faces to choose from as picture tiles and lets the user start a search for the chosen
 * one. The list model reads its rows straight from the view model, and a delegate measures and
 * paints the tiles. A click only passes the choice to the view model; the change signal that
 * follows repaints the tiles and enables the find button, so the sheet keeps no selection of its
 * own. Every resize and every change of the options recomputes the columns and the tile width that
 * the delegate uses.
 */
#include "scans/ui/FaceReferencePickerSheet.h"

#include "core/TrimViewModel.h"
#include "scans/ui/SheetChrome.h"
#include "widgets/WindowStyle.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaly {

namespace {

constexpr int kPadding = 12;
constexpr int kPictureHeight = 150;

// The options as list rows; the delegate reads the option itself.
class OptionListModel : public QAbstractListModel {
public:
    // Any change resets the whole model, since the signal does not say which rows differ. The
    // model stores no copy of the options, so the reset has nothing to update.
    explicit OptionListModel(TrimViewModel& viewModel, QObject* parent)
        : QAbstractListModel(parent), viewModel_(viewModel) {
        connect(&viewModel_.faces.faceReferenceOptions, &ObservableBase::changed, this, [this] {
            beginResetModel();
            endResetModel();
        });
    }
    // The list is flat: only the root has rows, and a valid parent reports none, as Qt expects of
    // a list model.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(viewModel_.faces.faceReferenceOptions().size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const auto& options = viewModel_.faces.faceReferenceOptions();
        // A view may still hold a row of a longer, earlier list until the reset has run; such a
        // row gives an empty value instead of reading past the end.
        if (!index.isValid() || index.row() >= int(options.size())) return {};
        const auto& option = options[size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole: return option.title;
        case Qt::ToolTipRole: return QStringLiteral("Select ") + option.title + QStringLiteral(" as the reference person");
        // The click handler reads this role, so a choice is passed on by the option's id and not
        // by its row.
        case Qt::UserRole: return option.id;
        default: return {};
        }
    }

private:
    TrimViewModel& viewModel_;
};

QFont headlineFont(const QFont& base) {
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    return font;
}

// Draws `image` into `target`, scaled to fill and cropped to its aspect.
void drawFilling(QPainter& painter, const QRectF& target, const QImage& image) {
    // A null image has no width or height, and the ratios below would divide by zero.
    if (image.isNull() || target.isEmpty()) return;
    // The larger ratio makes the image cover the target, and the overhang is cut evenly on both
    // sides. For a 156 x 150 target and a 400 x 200 image the ratios are 0.39 and 0.75; at 0.75 a
    // 208 x 200 part is shown, starting at x = 96.
    const double scale = std::max(target.width() / image.width(), target.height() / image.height());
    const QSizeF shown(target.width() / scale, target.height() / scale);
    const QRectF source((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(),
                        shown.height());
    painter.drawImage(target, image, source);
}

// Measures and paints with the same height functions, so the size given to the view and the drawn
// tile agree. Fonts and palette come from the view, which is also the delegate's parent.
class TileDelegate : public QStyledItemDelegate {
public:
    TileDelegate(TrimViewModel& viewModel, QListView* view) : QStyledItemDelegate(view), viewModel_(viewModel), view_(view) {}

    // Written by layOutTiles; measuring and painting both read it, so the view must be laid out
    // again after a change.
    int tileWidth = FaceReferencePickerSheet::kMinimumTileWidth;

    // The text wraps at the tile's inner width, 180 - 24 = 156 pixels for the narrowest tile. The
    // height of 10000 is only generous room for the lines.
    int detailHeight(const QString& detail) const {
        const QFontMetrics metrics(WindowStyle::subheadlineFont(view_->font()));
        return metrics.boundingRect(QRect(0, 0, tileWidth - 2 * kPadding, 10000), Qt::TextWordWrap, detail).height();
    }
    // Adds the parts from top to bottom, in the order paint draws them, so a change to one needs
    // the same change in the other. With a title of 18 and a detail of 15 pixels: 4 x 12 + 150 +
    // 18 + 15 = 231.
    int tileHeight(const QString& detail) const {
        const int title = QFontMetrics(headlineFont(view_->font())).height();
        return kPadding + kPictureHeight + kPadding + title + kPadding + detailHeight(detail) + kPadding;
    }

    // Gives each tile its own height, which may be less than its cell's, because layOutTiles sizes
    // all cells for the tallest tile.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const auto& options = viewModel_.faces.faceReferenceOptions();
        const int row = index.row();
        return {tileWidth, row < int(options.size()) ? tileHeight(options[size_t(row)].detail) : 0};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto& options = viewModel_.faces.faceReferenceOptions();
        if (index.row() >= int(options.size())) return;
        const auto& face = options[size_t(index.row())];
        const auto& selected = viewModel_.faces.selectedFaceReferenceOptionID();
        const bool isSelected = selected && *selected == face.id;
        const QPalette& palette = view_->palette();

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // Only the corner is taken from the option; the size is measured again, so the background
        // and border fit the contents.
        const QRectF tile(option.rect.topLeft(), QSizeF(tileWidth, tileHeight(face.detail)));
        QPainterPath shape;
        shape.addRoundedRect(tile, 14, 14);
        painter->fillPath(shape, palette.base());

        const QRectF picture(tile.left() + kPadding, tile.top() + kPadding, tile.width() - 2 * kPadding, kPictureHeight);
        QPainterPath pictureClip;
        pictureClip.addRoundedRect(picture, 10, 10);
        // This inner save confines the rounded clip to the picture; the texts and the border are
        // drawn without it.
        painter->save();
        painter->setClipPath(pictureClip);
        drawFilling(*painter, picture, face.previewImage);
        painter->restore();

        double y = picture.bottom() + kPadding;
        painter->setFont(headlineFont(view_->font()));
        painter->setPen(palette.color(QPalette::Text));
        const int titleHeight = painter->fontMetrics().height();
        painter->drawText(QRectF(picture.left(), y, picture.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          face.title);
        y += titleHeight + kPadding;
        painter->setFont(WindowStyle::subheadlineFont(view_->font()));
        painter->setPen(WindowStyle::secondaryTextColor(view_));
        painter->drawText(QRectF(picture.left(), y, picture.width(), detailHeight(face.detail)),
                          Qt::AlignLeft | Qt::TextWordWrap, face.detail);

        // The border lies inside the tile's edge.
        const double width = isSelected ? 2.0 : 1.0;
        QColor border = palette.color(QPalette::Text);
        if (!isSelected) border = WindowStyle::quaternaryFill(view_);
        painter->setPen(QPen(border, width));
        painter->setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the path moves in by half the pen's width and its
        // radius shrinks equally. For a selected tile, 2 pixels wide, it lies 1 pixel in with
        // radius 13, and its outer edge meets the tile's radius of 14.
        painter->drawRoundedRect(tile.adjusted(width / 2, width / 2, -width / 2, -width / 2), 14 - width / 2,
                                 14 - width / 2);
        painter->restore();
    }

private:
    TrimViewModel& viewModel_;
    QListView* view_;
};

}  // namespace

// n tiles need n widths but only n - 1 gaps, so one gap is added to the width before dividing. A
// width of 600 gives 616 / 196 = 3 columns of (600 - 32) / 3 = 189 pixels; 560 gives 2 columns,
// whose 272 is cut to 240. Below 180 there is still one column, and its tile stays 180 wide.
FaceReferencePickerSheet::Columns FaceReferencePickerSheet::columnsFor(int width) {
    const int count = std::max(1, (width + kSpacing) / (kMinimumTileWidth + kSpacing));
    const int tileWidth = std::clamp((width - (count - 1) * kSpacing) / count, kMinimumTileWidth, kMaximumTileWidth);
    return {count, tileWidth};
}

// The view model is held by reference here, in the list model and in the delegate, so it must
// outlive the sheet.
FaceReferencePickerSheet::FaceReferencePickerSheet(TrimViewModel& viewModel, std::function<void()> confirm,
                                                   QWidget* parent)
    : QDialog(parent), viewModel_(viewModel) {
    setWindowTitle(QStringLiteral("Choose Person"));
    setMinimumSize(480, 380);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    SheetChrome::addExplanation(
        layout,
        QStringLiteral("More than one face was found in the current frame. Pick the person you want to search for."),
        12);

    // A list view paints only the tiles in view, so many faces cost nothing
    // until they are scrolled to.
    tiles_ = new QListView;
    tiles_->setObjectName("tiles");
    tiles_->setViewMode(QListView::IconMode);
    tiles_->setMovement(QListView::Static);
    tiles_->setResizeMode(QListView::Adjust);
    tiles_->setWrapping(true);
    tiles_->setFlow(QListView::LeftToRight);
    // The view's own selection stays off because the chosen face lives in the view model, and the
    // delegate draws its border from there.
    tiles_->setSelectionMode(QAbstractItemView::NoSelection);
    tiles_->setFrameShape(QFrame::NoFrame);
    // The gaps are part of the grid size set in layOutTiles; spacing here would come on top of
    // them.
    tiles_->setSpacing(0);
    tiles_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // With the bar always shown, the viewport's width does not depend on the number of rows. A bar
    // that came and went could change the column count, and with it the need for the bar.
    tiles_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Model and delegate are children of the list and are deleted with it.
    tiles_->setModel(new OptionListModel(viewModel_, tiles_));
    tiles_->setItemDelegate(new TileDelegate(viewModel_, tiles_));
    tiles_->viewport()->setAutoFillBackground(false);
    connect(tiles_, &QListView::clicked, this,
            [this](const QModelIndex& index) { viewModel_.selectFaceReferenceOption(index.data(Qt::UserRole).toInt()); });
    // Each tile sits in the middle of a grid cell kSpacing wider than it, so
    // half the spacing lies inside the list on either side: 12 + 8 = 20.
    auto* inset = new QVBoxLayout;
    inset->setContentsMargins(20 - kSpacing / 2, 0, 20 - kSpacing / 2, 20);
    inset->addWidget(tiles_);
    layout->addLayout(inset, 1);

    findButton_ = SheetChrome::addButtonRow(
        this, layout, QStringLiteral("Close without running a person search"), QStringLiteral("Find Person"),
        QStringLiteral("person.fill.viewfinder"), QStringLiteral("Search the video for shots containing the selected person"));
    connect(findButton_, &QPushButton::clicked, this, [confirm = std::move(confirm)] { confirm(); });

    // Called once below for the starting state, then on each change of the choice. The viewport is
    // repainted explicitly because the model announces nothing when only the chosen id changes.
    auto follow = [this] {
        findButton_->setEnabled(viewModel_.faces.selectedFaceReferenceOptionID().has_value());
        tiles_->viewport()->update();
    };
    connect(&viewModel_.faces.selectedFaceReferenceOptionID, &ObservableBase::changed, this, follow);
    // The list model connected to this signal earlier, when it was created, and Qt calls slots in
    // the order of connection: the rows are reset before the tiles are laid out.
    connect(&viewModel_.faces.faceReferenceOptions, &ObservableBase::changed, this, [this] { layOutTiles(); });
    follow();
    layOutTiles();
}

void FaceReferencePickerSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    layOutTiles();
}

void FaceReferencePickerSheet::layOutTiles() {
    // The cast holds because the constructor installs a TileDelegate before the first call.
    auto* delegate = static_cast<TileDelegate*>(tiles_->itemDelegate());
    // The cells (tile + kSpacing) of a row must fit the viewport with a pixel
    // to spare, or the list wraps the row a column early.
    const Columns columns = columnsFor(tiles_->viewport()->width() - kSpacing - 1);
    // Set before the heights are measured, since the wrapping of the detail text depends on it. A
    // viewport of 600 gives columnsFor(583): 3 tiles of 183, whose cells take 3 x 199 = 597
    // pixels.
    delegate->tileWidth = columns.tileWidth;
    // A grid has one cell size, so the tallest tile sets it. Without options the height stays 0
    // and a cell is just the spacing high.
    int height = 0;
    for (const auto& option : viewModel_.faces.faceReferenceOptions())
        height = std::max(height, delegate->tileHeight(option.detail));
    tiles_->setGridSize(QSize(columns.tileWidth + kSpacing, height + kSpacing));
    tiles_->doItemsLayout();
}

}  // namespace tessaly
