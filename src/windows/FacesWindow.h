#pragma once

#include "core/TrimViewModelState.h"
#include "widgets/AuxiliaryWindow.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>
#include <vector>

class QAction;
class QMenu;
class QStackedWidget;

namespace tessaly {

class ActiveTrimWindowState;
class ContentUnavailableView;

// The found faces of a view model, one row per entry in stored order.
class DetectedFacesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { timeTextRole = Qt::UserRole + 1, thumbnailRole, thumbnailStateRole, hasReferenceRole };
    enum class ThumbnailState { loading, shown, failed };

    using QAbstractListModel::QAbstractListModel;

    void setEntries(std::vector<TrimViewModelState::DetectedFaceEntry> entries);
    const std::vector<TrimViewModelState::DetectedFaceEntry>& entries() const { return entries_; }
    bool anyLoading() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    static ThumbnailState thumbnailState(const TrimViewModelState::DetectedFaceEntry& entry);

private:
    std::vector<TrimViewModelState::DetectedFaceEntry> entries_;
};

// Paints one card: the picture 100 px high (filled and clipped to rounded
// corners, a spinner while it loads, a placeholder when it failed), "Face N"
// and the time.
class FaceCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int pictureHeight = 100;

    using QStyledItemDelegate::QStyledItemDelegate;

    void setCardWidth(int width) { cardWidth_ = width; }
    void setSpinnerPhase(int degrees) { spinnerPhase_ = degrees; }
    int cardHeight(const QFont& font) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintPicture(QPainter* painter, const QRect& area, const QModelIndex& index, const QWidget* widget) const;

    int cardWidth_ = 160;
    int spinnerPhase_ = 0;
};

// The "faces-window": the faces the last person scan or Find All Persons
// found in the active main window, as a grid of cards built only where
// they show. A click moves the player to the face; a card's "Find Shots"
// searches for every shot of that person; "Clear All" empties the list.
class FacesWindow : public AuxiliaryWindow {
    Q_OBJECT
public:
    // Columns at least this wide fill the width, this far apart.
    static constexpr int minimumColumnWidth = 160;
    static constexpr int spacing = 12;

    explicit FacesWindow(ActiveTrimWindowState& activeWindow, QWidget* parent = nullptr);

    QAction* clearAllAction() const { return clearAll_; }
    QListView* grid() const { return grid_; }
    DetectedFacesModel* model() const { return model_; }
    ContentUnavailableView* emptyState() const { return emptyState_; }
    bool showsEmptyState() const;
    // The card's context menu for the entry at `row`, as a right-click
    // shows it.
    QMenu* makeCardMenu(int row, QWidget* parent);
    // A click on the card at `row`.
    void cardClicked(int row);

protected:
    void showViewModel(TrimViewModel* viewModel) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showFaces();
    void layoutGrid();
    void findShots(const TrimViewModelState::DetectedFaceEntry& entry);

    QAction* clearAll_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    ContentUnavailableView* emptyState_ = nullptr;
    QListView* grid_ = nullptr;
    DetectedFacesModel* model_ = nullptr;
    FaceCardDelegate* delegate_ = nullptr;
    QTimer spinner_;
    int spinnerPhase_ = 0;
};

}  // namespace tessaly
