#pragma once

#include "widgets/AuxiliaryWindow.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <functional>

class QAction;
class QDialog;
class QDropEvent;
class QListView;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace tessaly {

class ActiveTrimWindowState;
class BatchScanCancelButton;
class ContentUnavailableView;
class FaceSheetSheet;
class PlaylistListModel;
class PlaylistRowDelegate;
class PlaylistViewModel;
class WindowRegistry;

// The "playlist-window": the playlist of the main window that was active
// last, one row per file. Selecting a row makes it the file that window
// edits; files dropped on the window are added, rows are reordered by
// dragging and removed from their context menu. The toolbar's Find menu
// runs a batch scan over every file and its Export menu a batch export.
// The window keeps nothing of its own but the open Face Sheet dialog.
class PlaylistWindow : public AuxiliaryWindow {
    Q_OBJECT
public:
    explicit PlaylistWindow(ActiveTrimWindowState& activeWindow, QWidget* parent = nullptr);
    ~PlaylistWindow() override;

    QListView* list() const { return list_; }
    PlaylistListModel* model() const { return model_; }
    // The empty state shown, or null while the list is.
    ContentUnavailableView* emptyState() const;
    QToolButton* findButton() const { return findButton_; }
    BatchScanCancelButton* cancelButton() const { return cancelButton_; }
    QToolButton* exportButton() const { return exportButton_; }
    QMenu* findMenu() const { return findMenu_; }
    QMenu* exportMenu() const { return exportMenu_; }
    // The Face Sheet dialog while it is open.
    FaceSheetSheet* faceSheet() const;

    // A drop of these URLs: the local files among them are added in order;
    // false (refused) when there is none.
    bool dropAction(const QList<QUrl>& urls);
    // The context menu of the row, as a right-click shows it.
    QMenu* makeRowMenu(int row, QWidget* parent);

protected:
    void showViewModel(TrimViewModel* viewModel) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildList();
    void buildToolbar();
    QMenu* buildFindMenu();
    QMenu* buildExportMenu();
    QAction* addMenuAction(QMenu* menu, const QString& title, const QString& symbol, const QString& help);
    void showPage();
    void showFindControl();
    void showExportMenu();
    void selectActiveRow();
    void selectionChanged();
    // Makes the selected row the active item (or, with none, selects the
    // active row again).
    void chooseSelectedRow();
    // A drag from outside the list: accepted when it brings local files,
    // which a drop adds. False for the list's own row drags.
    bool takeFileDrag(QDropEvent* event);
    void presentFaceSheet();
    void closeFaceSheet();
    PlaylistViewModel* playlist() const;
    // Runs the command on the shown view model once the menu has closed.
    void later(std::function<void(TrimViewModel&)> command);

    QStackedWidget* pages_ = nullptr;
    ContentUnavailableView* noWindow_ = nullptr;
    ContentUnavailableView* noVideos_ = nullptr;
    QListView* list_ = nullptr;
    PlaylistListModel* model_ = nullptr;
    PlaylistRowDelegate* delegate_ = nullptr;
    bool selecting_ = false;

    QToolButton* findButton_ = nullptr;
    QMenu* findMenu_ = nullptr;
    QList<QAction*> frameActions_;
    BatchScanCancelButton* cancelButton_ = nullptr;
    QAction* findSlot_ = nullptr;
    QAction* cancelSlot_ = nullptr;
    QToolButton* exportButton_ = nullptr;
    QMenu* exportMenu_ = nullptr;
    QAction* exportVideos_ = nullptr;
    QAction* exportCombined_ = nullptr;
    QPointer<QDialog> faceSheet_;
};

// Gives the registry the Playlist window.
void registerPlaylistWindow(WindowRegistry& registry, ActiveTrimWindowState& activeWindow);

}  // namespace tessaly
