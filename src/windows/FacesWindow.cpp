/*
 * Shows the detected faces as a grid of cards, each with a picture, a numbered title and a time.
 * showFaces() copies the view model's entries into DetectedFacesModel, and FaceCardDelegate paints
 * each card from that model's roles; the window hands the delegate the card width and the spinner
 * phase. While any thumbnail is loading, a timer advances the phase and repaints. Clicking a card
 * seeks the player, and its menu passes the entry to the view model, so rows must match the
 * entries held by the model.
 */
#include "windows/FacesWindow.h"

#include "core/TrimViewModel.h"
#include "platform/media/TimeText.h"
#include "platform/system/SystemIcons.h"
#include "widgets/ContentUnavailableView.h"
#include "widgets/WindowStyle.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>
#include <QToolBar>
#include <algorithm>

namespace tessaly {

namespace {

using Entry = TrimViewModel::DetectedFaceEntry;

}  // namespace

// Compares ids pairwise and in order, lengths included: ids 1, 2 followed by 1, 2 only refresh the
// cards, while 2, 1 or 1, 2, 3 reset the model. A reset makes the view start over, so it is kept
// for a changed set of cards.
void DetectedFacesModel::setEntries(std::vector<Entry> entries) {
    const bool sameCards = std::equal(entries.begin(), entries.end(), entries_.begin(), entries_.end(),
                                      [](const Entry& a, const Entry& b) { return a.id == b.id; });
    if (sameCards) {
        // A thumbnail arrived: the cards stay, their pictures change.
        entries_ = std::move(entries);
        // Going from empty to empty also counts as the same cards; there is no last row to name
        // then, as the size minus one would be -1.
        if (!entries_.empty()) Q_EMIT dataChanged(index(0), index(int(entries_.size()) - 1));
        return;
    }
    // The entries may change only between these two calls, or the view would work with rows that
    // no longer exist.
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

// A failed thumbnail does not count as loading, so the spinner can stop once each picture has
// arrived or failed.
bool DetectedFacesModel::anyLoading() const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const Entry& entry) { return thumbnailState(entry) == ThumbnailState::loading; });
}

// A picture wins over the failure flag. A null image counts as no picture, so such an entry is
// loading until its failure is flagged.
DetectedFacesModel::ThumbnailState DetectedFacesModel::thumbnailState(const Entry& entry) {
    if (entry.thumbnail && !entry.thumbnail->isNull()) return ThumbnailState::shown;
    return entry.thumbnailFailed ? ThumbnailState::failed : ThumbnailState::loading;
}

int DetectedFacesModel::rowCount(const QModelIndex& parent) const {
    // Cards have no children, so any valid parent has no rows.
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant DetectedFacesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(entries_.size())) return {};
    const Entry& entry = entries_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        // Numbered by position, not by id: row 0 is "Face 1", and later numbers move down when an
        // earlier face leaves the list.
        return QStringLiteral("Face %1").arg(index.row() + 1);
    case Qt::ToolTipRole:
        return QStringLiteral("Jump to ") + TimeText::timecode(entry.time);
    case timeTextRole:
        return TimeText::timecode(entry.time);
    case thumbnailRole:
        return entry.thumbnail ? QVariant(*entry.thumbnail) : QVariant();
    case thumbnailStateRole:
        // Travels through the variant as a plain int; paintPicture() turns it back into the enum.
        return int(thumbnailState(entry));
    case hasReferenceRole:
        return entry.faceReference.has_value();
    default:
        return {};
    }
}

// Stacks the picture, a gap of 6, the title line, a gap of 2 and the time line. With lines of 14
// and 13 px that is pictureHeight + 35. paint() uses the same two gaps, so change them in both
// places.
int FaceCardDelegate::cardHeight(const QFont& font) const {
    return pictureHeight + 6 + QFontMetrics(WindowStyle::captionFont(font, QFont::Medium)).height() + 2 +
           QFontMetrics(WindowStyle::caption2Font(font)).height();
}

// The width is whatever layoutGrid() set last. The index is ignored, which is what allows the grid
// to treat all items as equally large.
QSize FaceCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(cardWidth_, cardHeight(option.font));
}

void FaceCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The view paints its cards with one painter, so the font, pen and render hints set here must
    // not reach the next card.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect;
    paintPicture(painter, QRect(card.left(), card.top(), card.width(), pictureHeight), index, option.widget);

    const QFont titleFont = WindowStyle::captionFont(option.font, QFont::Medium);
    const QFont timeFont = WindowStyle::monospacedFont(WindowStyle::caption2Font(option.font));
    const int titleTop = card.top() + pictureHeight + 6;
    const int titleHeight = QFontMetrics(titleFont).height();
    painter->setFont(titleFont);
    painter->setPen(option.palette.color(QPalette::WindowText));
    painter->drawText(QRect(card.left(), titleTop, card.width(), titleHeight), Qt::AlignHCenter | Qt::AlignTop,
                      index.data(Qt::DisplayRole).toString());
    painter->setFont(timeFont);
    // The same 0.6 as secondaryTextColor(), which needs a widget; here the palette comes from the
    // option instead.
    QColor secondary = option.palette.color(QPalette::WindowText);
    secondary.setAlphaF(0.6);
    painter->setPen(secondary);
    painter->drawText(QRect(card.left(), titleTop + titleHeight + 2, card.width(), QFontMetrics(timeFont).height()),
                      Qt::AlignHCenter | Qt::AlignTop, index.data(DetectedFacesModel::timeTextRole).toString());
    painter->restore();
}

void FaceCardDelegate::paintPicture(QPainter* painter, const QRect& area, const QModelIndex& index,
                                    const QWidget* widget) const {
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(area), 6, 6);
    // Ends the clip and the opacity with this method; if the clip lasted, the title and time below
    // the picture would be cut away.
    painter->save();
    painter->setClipPath(rounded);
    const auto state = DetectedFacesModel::ThumbnailState(index.data(DetectedFacesModel::thumbnailStateRole).toInt());
    if (state == DetectedFacesModel::ThumbnailState::shown) {
        // Filled: the picture covers the area and the overflow is cut off.
        const QImage image = index.data(DetectedFacesModel::thumbnailRole).value<QImage>();
        // Scales until both sides are covered: a 100 x 50 image in a 100 x 100 area becomes 200 x
        // 100, and centring it leaves 50 px to be clipped on the left and on the right.
        const QSize filled = image.size().scaled(area.size(), Qt::KeepAspectRatioByExpanding);
        QRect target(QPoint(0, 0), filled);
        target.moveCenter(area.center());
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, image);
    } else {
        // The option may carry no widget. The fixed black then used has alpha 25 of 255, close to
        // the 0.1 of quaternaryFill().
        QColor fill = widget ? WindowStyle::quaternaryFill(widget) : QColor(0, 0, 0, 25);
        painter->fillPath(rounded, fill);
        if (state == DetectedFacesModel::ThumbnailState::loading) {
            QRect spinner(0, 0, 16, 16);
            spinner.moveCenter(area.center());
            QColor ink = widget ? widget->palette().color(QPalette::WindowText) : QColor(Qt::black);
            ink.setAlphaF(0.55);
            painter->setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
            // drawArc() takes sixteenths of a degree and counts counter-clockwise, so the negated
            // phase turns the arc clockwise; 270 degrees leave a quarter of the circle open.
            painter->drawArc(spinner, -spinnerPhase_ * 16, 270 * 16);
        } else {
            // The icon's disabled form all but vanishes on the grey fill; the
            // normal form, dimmed like the spinner, still reads as a placeholder.
            const QPixmap mark = systemIcon(QStringLiteral("person.crop.rectangle")).pixmap(28, 28);
            // The logical size keeps the mark equally large on high-density screens, where the
            // pixmap holds more pixels.
            QRect markRect(QPoint(0, 0), mark.deviceIndependentSize().toSize());
            markRect.moveCenter(area.center());
            painter->setOpacity(0.55);
            painter->drawPixmap(markRect, mark);
        }
    }
    painter->restore();
}

FacesWindow::FacesWindow(ActiveTrimWindowState& activeWindow, QWidget* parent)
    : AuxiliaryWindow(activeWindow, QSize(400, 320), parent) {
    clearAll_ = toolBar()->addAction(systemIcon(QStringLiteral("trash")), QStringLiteral("Clear All"));
    clearAll_->setToolTip(QStringLiteral("Remove all detected face entries"));
    // Asks for the view model when triggered, so it acts on the current one, not the one at
    // construction.
    connect(clearAll_, &QAction::triggered, this, [this] {
        if (viewModel()) viewModel()->clearDetectedFaces();
    });

    emptyState_ = new ContentUnavailableView(
        QStringLiteral("No Faces Detected"), QStringLiteral("person.crop.rectangle"),
        QStringLiteral("Use Edit › Find All Persons to discover everyone in the video, or Find Person to search for a "
                       "specific face."));

    model_ = new DetectedFacesModel(this);
    delegate_ = new FaceCardDelegate(this);
    grid_ = new QListView;
    grid_->setViewMode(QListView::IconMode);
    grid_->setMovement(QListView::Static);
    grid_->setResizeMode(QListView::Adjust);
    grid_->setWrapping(true);
    grid_->setFlow(QListView::LeftToRight);
    // The view measures one card and uses its size for all, which holds because sizeHint() does
    // not depend on the row.
    grid_->setUniformItemSizes(true);
    grid_->setSpacing(spacing);
    grid_->setSelectionMode(QAbstractItemView::NoSelection);
    grid_->setFocusPolicy(Qt::NoFocus);
    grid_->setFrameShape(QFrame::NoFrame);
    grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Always shown, so the columns do not change as the bar comes and goes.
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    grid_->setMouseTracking(true);
    grid_->setModel(model_);
    grid_->setItemDelegate(delegate_);
    // The viewport is watched, not the grid, because its width is what the cards share. The
    // delegate is already in place, as layoutGrid() needs it.
    grid_->viewport()->installEventFilter(this);
    connect(grid_, &QListView::clicked, this, [this](const QModelIndex& index) { cardClicked(index.row()); });
    connect(grid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        // A scroll area reports this position in viewport coordinates, so indexAt() takes it
        // unchanged and the menu is placed by mapping from the viewport.
        const QModelIndex index = grid_->indexAt(position);
        if (!index.isValid()) return;
        QMenu* menu = makeCardMenu(index.row(), this);
        // popup() returns at once, so the menu has to outlive this handler and delete itself on
        // closing; otherwise each request would leave another child of the window behind.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(grid_->viewport()->mapToGlobal(position));
    });

    spinner_.setInterval(80);
    // Steps of 30 degrees every 80 ms make a full turn in 12 ticks, or 960 ms; after 330 the phase
    // returns to 0.
    connect(&spinner_, &QTimer::timeout, this, [this] {
        spinnerPhase_ = (spinnerPhase_ + 30) % 360;
        delegate_->setSpinnerPhase(spinnerPhase_);
        // The model has not changed, so nothing else would make the view repaint.
        grid_->viewport()->update();
    });

    pages_ = new QStackedWidget;
    pages_->addWidget(emptyState_);
    pages_->addWidget(grid_);
    setContent(pages_);
    // Comes last because showFaces() uses the model, the action, the pages and the timer set up
    // above.
    followActiveViewModel();
}

bool FacesWindow::showsEmptyState() const { return pages_->currentWidget() == emptyState_; }

// Also refreshes for a null view model, which empties the grid.
void FacesWindow::showViewModel(TrimViewModel* vm) {
    if (vm) watch(vm->faces.detectedFaces, [this] { showFaces(); });
    showFaces();
}

void FacesWindow::showFaces() {
    TrimViewModel* vm = viewModel();
    // Filled first, since the action, the page and the timer below are all decided from the
    // model's new contents.
    model_->setEntries(vm ? vm->faces.detectedFaces() : std::vector<Entry>{});
    const bool empty = model_->rowCount() == 0;
    clearAll_->setEnabled(!empty);
    pages_->setCurrentWidget(empty ? static_cast<QWidget*>(emptyState_) : grid_);
    if (model_->anyLoading())
        spinner_.start();
    else
        spinner_.stop();
}

void FacesWindow::layoutGrid() {
    // Adaptive columns: as many as fit at the minimum width, sharing the
    // width evenly.
    // The list wraps a row once an item and the spacing after it would reach
    // the last pixel.
    const int width = grid_->viewport()->width() - 1;
    // Each column needs its minimum width and one spacing, plus one spacing at the edge. Taking a
    // spacing of 10 and a minimum of 100 as an example, a width of 370 gives 360 / 110 = 3 columns
    // of (370 - 40) / 3 = 110 px. A very narrow viewport still gets one column, at least half the
    // minimum wide.
    const int columns = std::max(1, (width - spacing) / (minimumColumnWidth + spacing));
    const int columnWidth = std::max(minimumColumnWidth / 2, (width - spacing * (columns + 1)) / columns);
    // Must precede the layout, which asks sizeHint() for this width.
    delegate_->setCardWidth(columnWidth);
    grid_->doItemsLayout();
}

bool FacesWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only reacts to the resize and then passes the event on, so the viewport's own handling is
    // not replaced.
    if (watched == grid_->viewport() && event->type() == QEvent::Resize) layoutGrid();
    return AuxiliaryWindow::eventFilter(watched, event);
}

void FacesWindow::cardClicked(int row) {
    TrimViewModel* vm = viewModel();
    // An invalid index has row -1, so both ends of the range are checked before the entry is read.
    if (!vm || row < 0 || row >= model_->rowCount()) return;
    // The player itself, without waiting: nothing else of the editor moves.
    if (const auto& player = vm->playback.player())
        player->seek(model_->entries()[row].time, MediaTime::zero(), MediaTime::zero());
}

QMenu* FacesWindow::makeCardMenu(int row, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // Menus do not show the tooltips of their actions unless told to.
    menu->setToolTipsVisible(true);
    // Copied now, because the list may change while the menu is open and the row would then mean
    // another face or none. at() throws on a bad row, so callers pass one that exists.
    const Entry entry = model_->entries().at(row);
    QAction* findShotsAction = menu->addAction(systemIcon(QStringLiteral("film")), QStringLiteral("Find Shots"));
    findShotsAction->setToolTip(QStringLiteral("Find all shots containing this person"));
    findShotsAction->setEnabled(entry.faceReference.has_value());
    connect(findShotsAction, &QAction::triggered, this, [this, entry] { findShots(entry); });
    return menu;
}

void FacesWindow::findShots(const Entry& entry) {
    // Taken when the entry is chosen, so it is the view model shown then, not the one shown when
    // the menu was made. It is also the timer's context, so the call is dropped if it is destroyed
    // first.
    const QPointer<TrimViewModel> vm(viewModel());
    if (!vm) return;
    // Started after the menu has closed; the scan reports in the main window.
    QTimer::singleShot(0, vm.data(), [vm, entry] {
        if (vm) (void)vm->jumpToDetectedFace(entry);
    });
}

}  // namespace tessaly
