#pragma once

#include "core/TrimModel.h"
#include "widgets/AuxiliaryWindow.h"

#include <QList>
#include <QSet>
#include <QUuid>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QListWidget;
class QStackedWidget;
class QToolButton;

namespace tessaly {

class ActiveTrimWindowState;
class ContentUnavailableView;

// One row of the Segments window: "Segment N", its badges, the In, Out and
// Duration times with the keyframe-aligned bound under a marked one that
// differs, and the row's delete button.
class SegmentRow : public QWidget {
    Q_OBJECT
public:
    explicit SegmentRow(QWidget* parent = nullptr);

    void showSegment(int position, const TrimSegment& segment);
    void setCurrent(bool current);

    QLabel* title() const { return title_; }
    QLabel* currentBadge() const { return current_; }
    QLabel* alignedBadge() const { return aligned_; }
    QLabel* inTime() const { return inTime_; }
    QLabel* resolvedInTime() const { return resolvedIn_; }
    QLabel* outTime() const { return outTime_; }
    QLabel* resolvedOutTime() const { return resolvedOut_; }
    QLabel* durationTime() const { return duration_; }
    QToolButton* deleteButton() const { return delete_; }

private:
    QLabel* title_ = nullptr;
    QLabel* current_ = nullptr;
    QLabel* aligned_ = nullptr;
    QLabel* inTime_ = nullptr;
    QLabel* resolvedIn_ = nullptr;
    QLabel* outTime_ = nullptr;
    QLabel* resolvedOut_ = nullptr;
    QLabel* duration_ = nullptr;
    QToolButton* delete_ = nullptr;
};

// The "segments-list-window": the active main window's segments in stored
// order, with multiple selection, deletion (a row's button, the selection,
// or rows by position) and a double-click that moves the player to a
// segment. The selection is this window's own view state.
class SegmentsListWindow : public AuxiliaryWindow {
    Q_OBJECT
public:
    explicit SegmentsListWindow(ActiveTrimWindowState& activeWindow, QWidget* parent = nullptr);

    const QSet<QUuid>& selectedSegmentIDs() const { return selectedSegmentIDs_; }
    QAction* deleteSelectedAction() const { return deleteSelected_; }
    QListWidget* list() const { return list_; }
    ContentUnavailableView* emptyState() const { return emptyState_; }
    bool showsEmptyState() const;
    SegmentRow* row(int position) const;

    // The three ways to delete, each one call of the view model.
    // A row's button: that row only; the other selected rows stay selected.
    void deleteRow(const QUuid& id);
    // "Delete Selected" and the Delete key: every selected row, then none
    // is selected.
    void deleteSelected();
    // The rows at these positions (right-click "Delete").
    void deleteRowsAt(QList<int> positions);

protected:
    void showViewModel(TrimViewModel* viewModel) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showSegments();
    void markCurrentRow(bool rowsChanged);
    void selectionEdited();
    void restoreListSelection();
    void updateDeleteSelected();
    void showRowMenu(const QPoint& position);

    QAction* deleteSelected_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    ContentUnavailableView* emptyState_ = nullptr;
    QListWidget* list_ = nullptr;
    std::vector<SegmentRow*> rows_;
    std::vector<QUuid> shownIDs_;
    std::optional<QUuid> currentID_;
    QSet<QUuid> selectedSegmentIDs_;
    bool updatingList_ = false;
};

}  // namespace tessaly
