/*
 * Shows the segments of the active view model as a list of reusable row widgets, and turns clicks,
 * keys and menu picks into seeks and deletions on it. A change of the view model's selection runs
 * showSegments, which refreshes the ids, the rows and the list's own selection; a move of the
 * playhead goes through markCurrentRow alone. rows_, shownIDs_ and the list items run parallel by
 * position, so a position in one indexes the others. selectedSegmentIDs_ keeps the selection by id
 * across rebuilds, and updatingList_ stops signals caused by a rebuild from overwriting it.
 */
#include "windows/SegmentsListWindow.h"

#include "core/TrimViewModel.h"
#include "platform/media/TimeText.h"
#include "platform/system/SystemIcons.h"
#include "widgets/ContentUnavailableView.h"
#include "widgets/WindowStyle.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tessaly {

namespace {

// Returns the value label, still empty, for showSegment to fill. A non-null resolved also receives
// an orange label beside the value; Duration passes nullptr because it has no aligned counterpart.
QLabel* addTimeRow(QGridLayout* grid, int row, const QString& label, QLabel** resolved, QWidget* parent) {
    auto* name = new QLabel(label, parent);
    WindowStyle::useSecondaryStyle(name);
    auto* value = new QLabel(parent);
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    line->addWidget(value);
    if (resolved) {
        *resolved = new QLabel(parent);
        QPalette palette = (*resolved)->palette();
        palette.setColor(QPalette::WindowText, WindowStyle::orange());
        (*resolved)->setPalette(palette);
        line->addWidget(*resolved);
    }
    line->addStretch();
    grid->addWidget(name, row, 0);
    grid->addLayout(line, row, 1);
    return value;
}

// The orange line under a marked bound: only when the keyframe-aligned bound
// is known and lies elsewhere.
void showResolved(QLabel* label, const MediaTime& marked, const std::optional<MediaTime>& resolved) {
    const bool differs = resolved && *resolved != marked;
    // differs already implies that resolved holds a value, so the dereference is never reached
    // without one. A bound marked at 2 s and aligned to 1.5 s shows the arrow; one aligned to 2 s
    // clears and hides the label.
    label->setText(differs ? QStringLiteral("→ ") + TimeText::timecode(*resolved) : QString());
    label->setVisible(differs);
}

}  // namespace

SegmentRow::SegmentRow(QWidget* parent) : QWidget(parent) {
    title_ = new QLabel(this);
    title_->setFont(WindowStyle::mediumFont(font()));
    current_ = WindowStyle::makeBadge(QStringLiteral("Current"), WindowStyle::BadgeTone::neutral, this);
    aligned_ = WindowStyle::makeBadge(QStringLiteral("Keyframe-aligned"), WindowStyle::BadgeTone::orange, this);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(title_, 0, Qt::AlignVCenter);
    header->addWidget(current_, 0, Qt::AlignVCenter);
    header->addWidget(aligned_, 0, Qt::AlignVCenter);
    header->addStretch();

    auto* times = new QWidget(this);
    // Set on the container so that the time labels created inside it inherit the font.
    times->setFont(WindowStyle::monospacedFont(font()));
    auto* grid = new QGridLayout(times);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    inTime_ = addTimeRow(grid, 0, QStringLiteral("In"), &resolvedIn_, times);
    outTime_ = addTimeRow(grid, 1, QStringLiteral("Out"), &resolvedOut_, times);
    duration_ = addTimeRow(grid, 2, QStringLiteral("Duration"), nullptr, times);
    grid->setColumnStretch(1, 1);

    auto* leading = new QVBoxLayout;
    leading->setSpacing(6);
    leading->addLayout(header);
    leading->addWidget(times);

    delete_ = WindowStyle::makeBorderlessButton(QString(), QStringLiteral("trash"), QStringLiteral("Delete Segment"), this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(12);
    layout->addLayout(leading, 1);
    layout->addWidget(delete_, 0, Qt::AlignTop);
}

// Overwrites the texts and the aligned badge, so a row can be handed another segment at any time.
// Position counts from 0: position 0 reads "Segment 1". The "Current" badge is left to setCurrent.
void SegmentRow::showSegment(int position, const TrimSegment& segment) {
    title_->setText(QStringLiteral("Segment %1").arg(position + 1));
    // One known aligned bound is enough for the badge, even if it equals the marked one and no
    // orange line appears.
    aligned_->setVisible(segment.resolvedInPoint || segment.resolvedOutPoint);
    inTime_->setText(TimeText::timecode(segment.inPoint));
    outTime_->setText(TimeText::timecode(segment.outPoint));
    // Measured between the marked bounds, not the aligned ones: 1 s to 5 s gives 4 s.
    duration_->setText(TimeText::timecode(segment.outPoint - segment.inPoint));
    showResolved(resolvedIn_, segment.inPoint, segment.resolvedInPoint);
    showResolved(resolvedOut_, segment.outPoint, segment.resolvedOutPoint);
}

void SegmentRow::setCurrent(bool current) { current_->setVisible(current); }

SegmentsListWindow::SegmentsListWindow(ActiveTrimWindowState& activeWindow, QWidget* parent)
    : AuxiliaryWindow(activeWindow, QSize(460, 320), parent) {
    deleteSelected_ = toolBar()->addAction(systemIcon(QStringLiteral("trash")), QStringLiteral("Delete Selected"));
    deleteSelected_->setToolTip(QStringLiteral("Remove the selected segments from the trim"));
    connect(deleteSelected_, &QAction::triggered, this, &SegmentsListWindow::deleteSelected);

    emptyState_ = new ContentUnavailableView(QStringLiteral("No Segments Yet"), QStringLiteral("list.bullet.rectangle"),
                                             QStringLiteral("Create segments in the main window and they will "
                                                            "appear here."));
    list_ = new QListWidget;
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without this policy the list would not emit customContextMenuRequested, which opens the row
    // menu.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setSpacing(2);
    list_->installEventFilter(this);
    connect(list_, &QListWidget::itemSelectionChanged, this, &SegmentsListWindow::selectionEdited);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const int position = list_->row(item);
        if (viewModel() && position >= 0 && position < int(shownIDs_.size()))
            viewModel()->seekToSegment(shownIDs_[position]);
    });
    connect(list_, &QWidget::customContextMenuRequested, this, &SegmentsListWindow::showRowMenu);

    pages_ = new QStackedWidget;
    pages_->addWidget(emptyState_);
    pages_->addWidget(list_);
    // The pages go in before followActiveViewModel, because showing a view model touches the list,
    // both pages and the delete action.
    setContent(pages_);
    followActiveViewModel();
}

bool SegmentsListWindow::showsEmptyState() const { return pages_->currentWidget() == emptyState_; }

SegmentRow* SegmentsListWindow::row(int position) const {
    return position >= 0 && position < int(rows_.size()) ? rows_[position] : nullptr;
}

// With no view model nothing is watched and showSegments falls back to the empty page. The refresh
// reads viewModel(), not vm, so the base class must already return the new one here.
void SegmentsListWindow::showViewModel(TrimViewModel* vm) {
    if (vm) {
        watch(vm->editing.selection, [this] { showSegments(); });
        watch(vm->playback.currentTime, [this] { markCurrentRow(false); });
    }
    showSegments();
}

void SegmentsListWindow::showSegments() {
    static const std::vector<TrimSegment> none;
    const auto& segments = viewModel() ? viewModel()->editing.selection().segments : none;
    std::vector<QUuid> ids;
    for (const TrimSegment& segment : segments) ids.push_back(segment.id);

    // Segments removed elsewhere (or undone) leave the selection; segments
    // that come back are not selected again. Only while the list stays in
    // view: coming out of the empty state keeps the selection.
    if (ids != shownIDs_ && !ids.empty() && !shownIDs_.empty()) {
        // With A and B selected, a new list of A and C leaves only A selected.
        const QSet<QUuid> present(ids.begin(), ids.end());
        selectedSegmentIDs_.intersect(present);
    }
    // Replaced before the rows are touched, since markCurrentRow and restoreListSelection index it
    // by position.
    shownIDs_ = ids;

    // Rows are reused by position, so a drag in the main window does not
    // rebuild the list. The list's own selection follows afterwards.
    const QScopedValueRollback<bool> updating(updatingList_, true);
    while (rows_.size() < segments.size()) {
        auto* item = new QListWidgetItem(list_);
        auto* rowWidget = new SegmentRow;
        // The handler captures the widget and looks up its position at click time, because a
        // reused row may by then show another segment than the one it was created for.
        connect(rowWidget->deleteButton(), &QToolButton::clicked, this, [this, rowWidget] {
            const auto found = std::find(rows_.begin(), rows_.end(), rowWidget);
            if (found != rows_.end()) deleteRow(shownIDs_[found - rows_.begin()]);
        });
        list_->setItemWidget(item, rowWidget);
        rows_.push_back(rowWidget);
    }
    while (rows_.size() > segments.size()) {
        rows_.pop_back();
        // takeItem hands ownership back to the caller, so the item has to be deleted here. Surplus
        // rows go from the end, which leaves the remaining positions unchanged.
        delete list_->takeItem(list_->count() - 1);
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        rows_[i]->showSegment(int(i), segments[i]);
        // The list does not size an item from its widget, and the row's needs change as the orange
        // labels come and go.
        list_->item(int(i))->setSizeHint(rows_[i]->sizeHint());
    }
    // Forced, because a row may now stand for another segment even though the current id is the
    // same.
    markCurrentRow(true);
    restoreListSelection();
    pages_->setCurrentWidget(segments.empty() ? static_cast<QWidget*>(emptyState_) : list_);
    updateDeleteSelected();
}

void SegmentsListWindow::markCurrentRow(bool rowsChanged) {
    // One look-up per change of the playhead, compared with every row.
    const std::optional<QUuid> current = viewModel() ? viewModel()->segmentAtPlayhead() : std::nullopt;
    // Playback moves the playhead often but seldom into another segment, so the rows are left
    // alone until the id changes.
    if (current == currentID_ && !rowsChanged) return;
    currentID_ = current;
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->setCurrent(current && shownIDs_[i] == *current);
}

// Rebuilds the id set from what the user selected. Changes made by the window itself are ignored,
// or a half-restored list would replace the stored selection.
void SegmentsListWindow::selectionEdited() {
    if (updatingList_) return;
    selectedSegmentIDs_.clear();
    for (const QListWidgetItem* item : list_->selectedItems()) {
        const int position = list_->row(item);
        if (position >= 0 && position < int(shownIDs_.size())) selectedSegmentIDs_.insert(shownIDs_[position]);
    }
    updateDeleteSelected();
}

void SegmentsListWindow::restoreListSelection() {
    // Each setSelected can emit itemSelectionChanged. Inside showSegments this guard is nested and
    // puts back the outer value, true, so the outer guard stays in force.
    const QScopedValueRollback<bool> updating(updatingList_, true);
    for (size_t i = 0; i < shownIDs_.size(); ++i)
        list_->item(int(i))->setSelected(selectedSegmentIDs_.contains(shownIDs_[i]));
}

void SegmentsListWindow::updateDeleteSelected() {
    deleteSelected_->setEnabled(viewModel() && !selectedSegmentIDs_.isEmpty());
}

void SegmentsListWindow::deleteRow(const QUuid& id) {
    // Removed before the deletion, since showSegments does not prune the selection when the list
    // becomes empty. Otherwise undoing the removal of the last segment would bring it back
    // selected.
    selectedSegmentIDs_.remove(id);
    if (TrimViewModel* vm = viewModel()) {
        // id may refer into shownIDs_, which showSegments can replace during the deletion. It is
        // copied first and not read afterwards.
        const QUuid ids[] = {id};
        vm->deleteSegments(ids);
    }
    restoreListSelection();
    updateDeleteSelected();
}

void SegmentsListWindow::deleteSelected() {
    if (selectedSegmentIDs_.isEmpty()) return;
    if (TrimViewModel* vm = viewModel()) {
        // A copy, because showSegments may shrink the set while the view model deletes.
        const std::vector<QUuid> ids(selectedSegmentIDs_.begin(), selectedSegmentIDs_.end());
        vm->deleteSegments(ids);
    }
    selectedSegmentIDs_.clear();
    restoreListSelection();
    updateDeleteSelected();
}

// Positions are turned into ids before anything is deleted, as rows shift afterwards. Sorting
// gives list order and out-of-range positions are dropped: {4, 0, 2} in a list of three rows
// deletes the first and the third.
void SegmentsListWindow::deleteRowsAt(QList<int> positions) {
    std::sort(positions.begin(), positions.end());
    std::vector<QUuid> ids;
    for (int position : positions)
        if (position >= 0 && position < int(shownIDs_.size())) ids.push_back(shownIDs_[position]);
    if (!selectedSegmentIDs_.isEmpty())
        for (const QUuid& id : ids) selectedSegmentIDs_.remove(id);
    if (TrimViewModel* vm = viewModel()) vm->deleteSegments(ids);
    restoreListSelection();
    updateDeleteSelected();
}

void SegmentsListWindow::showRowMenu(const QPoint& position) {
    QListWidgetItem* item = list_->itemAt(position);
    if (!item) return;
    // The clicked row, or every selected row when it is one of them.
    QList<int> positions;
    if (item->isSelected())
        for (const QListWidgetItem* selected : list_->selectedItems()) positions << list_->row(selected);
    else
        positions << list_->row(item);
    QMenu menu(this);
    QAction* remove = menu.addAction(systemIcon(QStringLiteral("trash")),
                                     positions.size() == 1 ? QStringLiteral("Delete Segment")
                                                           : QStringLiteral("Delete Segments"));
    // The requested position is in viewport coordinates, hence the mapping through the viewport. A
    // dismissed menu returns nullptr, which never equals remove, so nothing is deleted.
    if (menu.exec(list_->viewport()->mapToGlobal(position)) == remove) deleteRowsAt(positions);
}

bool SegmentsListWindow::eventFilter(QObject* watched, QEvent* event) {
    // Delete and Backspace in the list delete the selected rows; the list
    // takes the keys before any window shortcut does.
    if (watched == list_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is masked out so that the keypad's Delete counts too. With Ctrl, Shift
        // or Alt held the key passes on, so Ctrl+Backspace stays free for a shortcut.
        const bool deletes = (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) &&
                             (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (deletes) {
            event->accept();
            // Accepting ShortcutOverride makes Qt deliver the key as a KeyPress instead of firing
            // a shortcut. Deleting on the KeyPress alone keeps one stroke to one deletion.
            if (event->type() == QEvent::KeyPress) deleteSelected();
            return true;
        }
    }
    return AuxiliaryWindow::eventFilter(watched, event);
}

}  // namespace tessaly
