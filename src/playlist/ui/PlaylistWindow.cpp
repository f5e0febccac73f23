/*
 * Shows the playlist of the view model being followed and turns clicks, drops and menu choices
 * into calls on it. showViewModel() is the centre: it hands the playlist to the row model, watches
 * its properties and refreshes the page, toolbar and selection, and the watchers later call those
 * same refresh methods. Selection runs both ways, from the playlist through selectActiveRow() and
 * from the user through chooseSelectedRow(); selecting_ and the list's pressed flag keep one from
 * setting off the other. Commands that may open a panel are queued until their menu has closed.
 */
#include "playlist/ui/PlaylistWindow.h"

#include "core/ContactSheetConfiguration.h"
#include "core/TrimViewModel.h"
#include "export/ProxyQuality.h"
#include "platform/system/SystemIcons.h"
#include "playlist/PlaylistFind.h"
#include "playlist/ui/BatchScanCancelButton.h"
#include "playlist/ui/FileManagerReveal.h"
#include "playlist/ui/PlaylistListModel.h"
#include "playlist/ui/PlaylistRowDelegate.h"
#include "scans/ui/FaceSheetSheet.h"
#include "widgets/ContentUnavailableView.h"
#include "widgets/PublishingWindows.h"
#include "widgets/WindowRegistry.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <utility>

namespace tessaly {

namespace {

// Keeps the order and any duplicates. Callers take an empty result as the reason to refuse a drag.
QList<QUrl> localFiles(const QList<QUrl>& urls) {
    QList<QUrl> files;
    for (const QUrl& url : urls)
        if (url.isLocalFile()) files << url;
    return files;
}

// The button does not own the menu, which therefore needs a parent of its own; the button gets its
// parent when the toolbar takes it in.
QToolButton* makePlaylistMenuButton(const QString& title, const QString& symbol, const QString& help, QMenu* menu) {
    auto* button = new QToolButton;
    button->setText(title);
    button->setIcon(systemIcon(symbol));
    button->setToolTip(help);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setPopupMode(QToolButton::InstantPopup);
    // A click on the button leaves the keyboard focus where it was, for instance in the list.
    button->setFocusPolicy(Qt::NoFocus);
    button->setMenu(menu);
    return button;
}

// A list whose drags from outside (files) go to `takeFileDrag`; its own
// row drags reorder it as usual. A row pressed with the mouse is only
// chosen when the button comes up over it: a press may start a drag, and
// dragging a row to reorder it must not open its file.
class FileDropListView : public QListView {
public:
    // True means the event has been dealt with and QListView must not see it. All three callbacks
    // have to be set before the list receives events, because calling an empty std::function
    // throws.
    std::function<bool(QDropEvent*)> takeFileDrag;
    // Runs when a click ends and after a drag of the list's own rows.
    std::function<void()> clickEnded;
    std::function<void()> dragEnded;
    bool isPressed() const { return pressed_; }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Set before the base class runs, because that may change the selection at once and
        // selectionChanged() then asks isPressed().
        pressed_ = event->button() == Qt::LeftButton;
        QListView::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QListView::mouseReleaseEvent(event);
        // The base class has finished with the selection by now. The exchange lets one left press
        // end in at most one click, and in none once a drag has cleared the flag.
        if (!std::exchange(pressed_, false)) return;
        clickEnded();
    }
    // The drag swallows the button's release.
    void startDrag(Qt::DropActions actions) override {
        // Returns only when the drag is over, so the flag stays set through the selection changes
        // the drag makes on the way.
        QListView::startDrag(actions);
        pressed_ = false;
        dragEnded();
    }

private:
    bool pressed_ = false;
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!takeFileDrag(event)) QListView::dragEnterEvent(event);
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (!takeFileDrag(event)) QListView::dragMoveEvent(event);
    }
    void dropEvent(QDropEvent* event) override {
        if (!takeFileDrag(event)) QListView::dropEvent(event);
    }
};

// The contact sheets of the Export menu: 4 x 3 frames, 1920 px, JPEG at 0.8.
ContactSheetGenerator::Configuration contactSheetConfiguration() { return {}; }

}  // namespace

PlaylistWindow::PlaylistWindow(ActiveTrimWindowState& activeWindow, QWidget* parent)
    : AuxiliaryWindow(activeWindow, QSize(300, 320), parent) {
    noWindow_ = new ContentUnavailableView(QStringLiteral("No Active Window"),
                                           QStringLiteral("rectangle.on.rectangle.slash"),
                                           QStringLiteral("Open a video first, then open the Playlist window."));
    noVideos_ = new ContentUnavailableView(QStringLiteral("No Videos"), QStringLiteral("film.stack"),
                                           QStringLiteral("Drag video files here to build a playlist."));
    noVideos_->setAcceptDrops(true);
    // The list is hidden while the playlist is empty, so this page has to take file drops itself;
    // eventFilter() passes them to takeFileDrag().
    noVideos_->installEventFilter(this);
    buildList();
    buildToolbar();

    pages_ = new QStackedWidget;
    pages_->addWidget(noWindow_);
    pages_->addWidget(noVideos_);
    pages_->addWidget(list_);
    setContent(pages_);
    // Has to stay last: showViewModel() uses the pages, the row model and the toolbar buttons,
    // which must all exist by then.
    followActiveViewModel();
}

// As a child the dialog would otherwise be deleted by the base class, after this window's own
// members are gone.
PlaylistWindow::~PlaylistWindow() { closeFaceSheet(); }

void PlaylistWindow::buildList() {
    model_ = new PlaylistListModel(this);
    delegate_ = new PlaylistRowDelegate(this);
    auto* list = new FileDropListView;
    list->takeFileDrag = [this](QDropEvent* event) { return takeFileDrag(event); };
    list->clickEnded = [this] { chooseSelectedRow(); };
    list->dragEnded = [this] { selectActiveRow(); };
    list_ = list;
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setAlternatingRowColors(true);
    // The view may measure one row and use that height for the rest, which holds because the
    // delegate's size hint ignores the index.
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // In this mode the view itself turns away drags that come from elsewhere, so files get in only
    // because takeFileDrag() is asked first.
    list_->setDragDropMode(QAbstractItemView::InternalMove);
    list_->setDefaultDropAction(Qt::MoveAction);
    list_->setDropIndicatorShown(true);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // setModel() gives the view a new selection model, so this connection has to come after it.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &PlaylistWindow::selectionChanged);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        const QModelIndex index = list_->indexAt(position);
        if (!index.isValid()) return;
        QMenu* menu = makeRowMenu(index.row(), this);
        // Each right-click builds a new menu with this window as parent; without the attribute
        // they would pile up until the window closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The position is in viewport coordinates, as indexAt() expects, so the viewport does the
        // mapping.
        menu->popup(list_->viewport()->mapToGlobal(position));
    });
    // A new or moved row may lie outside the view; the selection follows it.
    connect(model_, &QAbstractItemModel::layoutChanged, this, &PlaylistWindow::selectActiveRow);
    // A reset empties the selection. The selection model was connected first, in setModel(), so
    // the active row is selected again after that.
    connect(model_, &QAbstractItemModel::modelReset, this, &PlaylistWindow::selectActiveRow);
}

void PlaylistWindow::buildToolbar() {
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The stretching spacer pushes the buttons to the right end of the toolbar.
    toolBar()->addWidget(spacer);
    findMenu_ = buildFindMenu();
    findButton_ = makePlaylistMenuButton(
        QStringLiteral("Find"), QStringLiteral("sparkles"),
        QStringLiteral("Find visually similar shots, persons, or objects across all playlist videos"), findMenu_);
    // A widget in a toolbar is shown and hidden through the action returned here, so
    // showFindControl() works on the slots and not on the buttons.
    findSlot_ = toolBar()->addWidget(findButton_);
    cancelButton_ = new BatchScanCancelButton;
    connect(cancelButton_, &QToolButton::clicked, this, [this] {
        if (PlaylistViewModel* model = playlist()) model->cancelBatchScan();
    });
    cancelSlot_ = toolBar()->addWidget(cancelButton_);
    exportMenu_ = buildExportMenu();
    exportButton_ = makePlaylistMenuButton(QStringLiteral("Export"), QStringLiteral("square.and.arrow.up"),
                                   QStringLiteral("Export playlist videos"), exportMenu_);
    toolBar()->addWidget(exportButton_);
}

// The help text only appears in menus that have setToolTipsVisible() switched on.
QAction* PlaylistWindow::addMenuAction(QMenu* menu, const QString& title, const QString& symbol, const QString& help) {
    QAction* action = menu->addAction(symbol.isEmpty() ? QIcon() : systemIcon(symbol), title);
    action->setToolTip(help);
    return action;
}

// Builds one submenu per row of the table, each with an entry that starts from the current frame
// and one that starts from a file. The menu is built once, so the view model is looked up when an
// entry is clicked.
QMenu* PlaylistWindow::buildFindMenu() {
    auto* menu = new QMenu(this);
    menu->setToolTipsVisible(true);
    using Find = QFuture<void> (*)(TrimViewModel&);
    const struct {
        const char *title, *symbol, *frameHelp, *fileHelp;
        Find fromFrame, fromFile;
    } kinds[] = {
        {"Visually Similar", "viewfinder.circle",
         "Use the current frame as a reference to find similar shots in each playlist video",
         "Choose an image as a reference to find similar shots in each playlist video",
         PlaylistFind::findVisualFromFrame, PlaylistFind::findVisualFromFile},
        {"Person", "person.fill.viewfinder",
         "Use a face in the current frame as a reference to find matching shots in each playlist video",
         "Choose a photo with a face as a reference to find matching shots in each playlist video",
         PlaylistFind::findPersonFromFrame, PlaylistFind::findPersonFromFile},
        {"Object", "scope",
         "Detect objects in the current frame, then search for the chosen object in each playlist video",
         "Choose an image to detect objects, then search for the chosen object in each playlist video",
         PlaylistFind::findObjectFromFrame, PlaylistFind::findObjectFromFile},
    };
    for (const auto& kind : kinds) {
        QMenu* submenu = menu->addMenu(systemIcon(QString::fromLatin1(kind.symbol)), QString::fromLatin1(kind.title));
        submenu->setToolTipsVisible(true);
        QAction* fromFrame = addMenuAction(submenu, QStringLiteral("From Current Frame"), QStringLiteral("play.circle"),
                                           QString::fromLatin1(kind.frameHelp));
        QAction* fromFile = addMenuAction(submenu, QStringLiteral("From File\u2026"), QStringLiteral("folder"),
                                          QString::fromLatin1(kind.fileHelp));
        // The function pointer is copied into the lambda because the table is gone when this
        // method returns.
        connect(fromFrame, &QAction::triggered, this, [this, find = kind.fromFrame] {
            // Dropping the returned future neither waits for the search nor cancels it.
            later([find](TrimViewModel& vm) { (void)find(vm); });
        });
        connect(fromFile, &QAction::triggered, this, [this, find = kind.fromFile] {
            later([find](TrimViewModel& vm) { (void)find(vm); });
        });
        // These entries need a player to take the frame from; showFindControl() switches them on
        // and off together.
        frameActions_ << fromFrame;
    }
    return menu;
}

// Like the Find menu this is built once and finds its view model at the click. Only the two
// entries whose text or state changes are kept as members, for showExportMenu().
QMenu* PlaylistWindow::buildExportMenu() {
    auto* menu = new QMenu(this);
    menu->setToolTipsVisible(true);
    exportVideos_ = addMenuAction(menu, QStringLiteral("Export Video\u2026"), QStringLiteral("film"),
                                  QStringLiteral("Batch export trimmed videos"));
    connect(exportVideos_, &QAction::triggered, this,
            [this] { later([](TrimViewModel& vm) { (void)vm.playlist.exportVideos(); }); });
    exportCombined_ = addMenuAction(
        menu, QStringLiteral("Export Combined Video\u2026"), QStringLiteral("film.stack"),
        QStringLiteral("Combine all videos in playlist order (uses segments when set, otherwise the whole file)"));
    connect(exportCombined_, &QAction::triggered, this,
            [this] { later([](TrimViewModel& vm) { (void)vm.playlist.exportCombinedVideo(); }); });
    QAction* audio = addMenuAction(menu, QStringLiteral("Export Audio\u2026"), QStringLiteral("waveform"),
                                   QStringLiteral("Export audio-only M4A for each video"));
    connect(audio, &QAction::triggered, this,
            [this] { later([](TrimViewModel& vm) { (void)vm.playlist.exportAudioBatch(); }); });

    QMenu* reencoded = menu->addMenu(systemIcon(QStringLiteral("arrow.triangle.2.circlepath")),
                                     QStringLiteral("Export Re-encoded\u2026"));
    reencoded->menuAction()->setToolTip(QStringLiteral("Re-encode each video as MP4 at chosen quality"));
    for (const auto quality : VideoTrimExporter::ProxyQuality::allCases()) {
        QAction* item = reencoded->addAction(VideoTrimExporter::ProxyQuality(quality).title());
        connect(item, &QAction::triggered, this, [this, quality] {
            later([quality](TrimViewModel& vm) { (void)vm.playlist.exportProxyBatch(quality); });
        });
    }

    QAction* contactSheet = addMenuAction(menu, QStringLiteral("Export Contact Sheet\u2026"),
                                          QStringLiteral("rectangle.split.3x3"),
                                          QStringLiteral("Export a contact sheet for each video"));
    // exportContactSheets() serves both kinds of sheet. Here the second argument is false, the
    // header is on and there is no interval; the face sheet passes true with the header and
    // interval chosen in its dialog.
    connect(contactSheet, &QAction::triggered, this, [this] {
        later([](TrimViewModel& vm) {
            (void)vm.playlist.exportContactSheets(contactSheetConfiguration(), false, true, std::nullopt);
        });
    });
    QAction* faceSheet = addMenuAction(menu, QStringLiteral("Export Face Sheet\u2026"),
                                       QStringLiteral("person.crop.rectangle.stack"),
                                       QStringLiteral("Export a face sheet for each video"));
    connect(faceSheet, &QAction::triggered, this, &PlaylistWindow::presentFaceSheet);
    return menu;
}

// The cast holds because presentFaceSheet() is the only place that sets the pointer, and it stores
// a FaceSheetSheet.
FaceSheetSheet* PlaylistWindow::faceSheet() const { return static_cast<FaceSheetSheet*>(faceSheet_.data()); }

// The playlist is a member of the view model and dies with it, so callbacks that run later hold a
// QPointer instead of this result.
PlaylistViewModel* PlaylistWindow::playlist() const { return viewModel() ? &viewModel()->playlist : nullptr; }

// Binds the command to the view model shown at the click, even if the window follows another one
// before it runs. The view model is also the context of the queued call, so its destruction
// cancels the command.
void PlaylistWindow::later(std::function<void(TrimViewModel&)> command) {
    const QPointer<TrimViewModel> vm(viewModel());
    if (!vm) return;
    // After the menu has closed: the command may open a modal panel.
    QMetaObject::invokeMethod(
        vm.data(), [vm, command = std::move(command)] { if (vm) command(*vm); }, Qt::QueuedConnection);
}

ContentUnavailableView* PlaylistWindow::emptyState() const {
    return qobject_cast<ContentUnavailableView*>(pages_->currentWidget());
}

void PlaylistWindow::showViewModel(TrimViewModel* vm) {
    // Comes before the switch, since an open dialog still belongs to the previous playlist.
    closeFaceSheet();
    model_->setPlaylist(vm ? &vm->playlist : nullptr);
    // Without a main window there is nothing to find or export.
    toolBar()->setVisible(vm != nullptr);
    if (vm) {
        PlaylistViewModel& list = vm->playlist;
        // showPage() counts the rows of model_ and not the items, so it relies on the model having
        // taken up the change before this runs.
        watch(list.items, [this] {
            showPage();
            showFindControl();
            showExportMenu();
        });
        watch(list.activeItemID, [this] { selectActiveRow(); });
        // The first three drive the choice between Find and Cancel and the progress shown; the
        // player decides whether the current-frame entries can be used.
        for (ObservableBase* property : std::initializer_list<ObservableBase*>{
                 &list.isBatchScanning, &list.batchScanProgress, &list.batchScanCurrentFileName,
                 &vm->playback.player})
            watch(*property, [this] { showFindControl(); });
        for (ObservableBase* property :
             std::initializer_list<ObservableBase*>{&list.isBatchExporting, &list.isBatchExportingContactSheet})
            watch(*property, [this] { showExportMenu(); });
    }
    showPage();
    showFindControl();
    showExportMenu();
    selectActiveRow();
}

void PlaylistWindow::showPage() {
    QWidget* page = list_;
    // Tested first, because without a view model the row count is zero as well and the wrong empty
    // page would appear.
    if (!viewModel())
        page = noWindow_;
    else if (model_->rowCount() == 0)
        page = noVideos_;
    pages_->setCurrentWidget(page);
}

// Shows either the Find or the Cancel slot, never both. It reads everything afresh, so any watcher
// can call it in any order.
void PlaylistWindow::showFindControl() {
    PlaylistViewModel* model = playlist();
    const bool scanning = model && model->isBatchScanning();
    findSlot_->setVisible(!scanning);
    cancelSlot_->setVisible(scanning);
    if (scanning) cancelButton_->setProgress(model->batchScanCurrentFileName(), model->batchScanProgress());
    findButton_->setEnabled(model && !model->items().empty());
    const bool hasPlayer = viewModel() && viewModel()->playback.player();
    for (QAction* action : frameActions_) action->setEnabled(hasPlayer);
}

void PlaylistWindow::showExportMenu() {
    PlaylistViewModel* model = playlist();
    const std::size_t count = model ? model->items().size() : 0;
    // A count above zero implies a playlist, so the tests behind it never reach a null model.
    exportButton_->setEnabled(count > 0 && !model->isBatchExporting() && !model->isBatchExportingContactSheet());
    // Zero or one item reads "Export Video…", two or more "Export Videos…".
    exportVideos_->setText(count < 2 ? QStringLiteral("Export Video\u2026") : QStringLiteral("Export Videos\u2026"));
    exportCombined_->setEnabled(count > 0);
}

// Makes the list show the playlist's active item, without choosing anything. No active item, or
// one without a row, gives row -1 and an invalid index, which clears the selection.
void PlaylistWindow::selectActiveRow() {
    const PlaylistViewModel* model = playlist();
    const auto active = model ? model->activeItemID() : std::nullopt;
    const int row = active ? model_->rowOf(*active) : -1;
    const QModelIndex index = model_->index(row);
    // Stops when the row is already selected, so the list does not scroll and no signal is sent.
    if (index.isValid() && list_->selectionModel()->isSelected(index)) return;
    // The calls below emit selectionChanged at once; without the flag this update would come back
    // as a choice by the user.
    selecting_ = true;
    if (index.isValid()) {
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        list_->scrollTo(index);
    } else {
        list_->selectionModel()->clearSelection();
    }
    selecting_ = false;
}

// Passes on changes made without a left press, such as those from the arrow keys, at once.
void PlaylistWindow::selectionChanged() {
    // A mouse press waits for its release (or its drag).
    if (selecting_ || static_cast<FileDropListView*>(list_)->isPressed()) return;
    chooseSelectedRow();
}

// Runs at the end of a click or directly from selectionChanged(). If choosing the item changes
// activeItemID, selectActiveRow() finds the row selected already and stops, so the two do not
// loop.
void PlaylistWindow::chooseSelectedRow() {
    PlaylistViewModel* model = playlist();
    if (!model) return;
    const QModelIndexList selected = list_->selectionModel()->selectedRows();
    // A click on empty space keeps the active row selected.
    if (selected.isEmpty()) {
        selectActiveRow();
        return;
    }
    // Single selection means the front index is the only one.
    if (const auto id = model_->idAt(selected.front().row())) model->chooseItem(*id);
}

// Two local files and a web link add the two files and return true; the link alone returns false
// and adds nothing.
bool PlaylistWindow::dropAction(const QList<QUrl>& urls) {
    PlaylistViewModel* model = playlist();
    const QList<QUrl> files = localFiles(urls);
    if (!model || files.isEmpty()) return false;
    (void)model->addFiles(files);
    return true;
}

// The result says whether the event was handled, not whether it was accepted: an outside drag
// without local files is ignored and still returns true, so the base class does not judge it
// again. Enter and move events only test the content; a drop alone adds files.
bool PlaylistWindow::takeFileDrag(QDropEvent* event) {
    // The list's own row drags reorder it.
    if (event->source()) return false;
    const bool files = viewModel() && !localFiles(event->mimeData()->urls()).isEmpty();
    const bool accepted = event->type() == QEvent::Drop ? dropAction(event->mimeData()->urls()) : files;
    if (accepted)
        event->acceptProposedAction();
    else
        event->ignore();
    return true;
}

bool PlaylistWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Drag enter and move events derive from QDropEvent, which makes the cast below valid for all
    // three types.
    if (watched == noVideos_ && (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop))
        return takeFileDrag(static_cast<QDropEvent*>(event));
    return AuxiliaryWindow::eventFilter(watched, event);
}

// Returns a menu in every case, an empty one when the row has no item or no playlist is shown. The
// actions hold the item's id and URL rather than the row, which may shift while the menu is open.
QMenu* PlaylistWindow::makeRowMenu(int row, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setToolTipsVisible(true);
    const auto id = model_->idAt(row);
    const QPointer<PlaylistViewModel> model(playlist());
    if (!id || !model) return menu;
    // Copied now, so the reveal action does not need the item to exist when it is clicked.
    const QUrl url = model->itemWithID(*id)->url;
    QAction* reveal = addMenuAction(menu, QStringLiteral("Show in File Manager"), QStringLiteral("folder"),
                                    QStringLiteral("Show this file in the file manager"));
    connect(reveal, &QAction::triggered, this, [url] { revealInFileManager(url); });
    menu->addSeparator();
    QAction* remove = addMenuAction(menu, QStringLiteral("Remove from Playlist"), QStringLiteral("trash"),
                                    QStringLiteral("Remove this video from the playlist"));
    connect(remove, &QAction::triggered, this, [model, id] {
        if (model) model->removeItem(*id);
    });
    return menu;
}

void PlaylistWindow::presentFaceSheet() {
    PlaylistViewModel* model = playlist();
    if (!model) return;
    // One dialog at a time: a second request brings the open one to the front.
    if (faceSheet_) {
        faceSheet_->raise();
        return;
    }
    auto onExport = [model = QPointer<PlaylistViewModel>(model)](
                        const ContactSheetGenerator::Configuration& configuration, double interval, bool header) {
        // The folder panel opens once the dialog has closed.
        QMetaObject::invokeMethod(
            model.data(),
            [model, configuration, interval, header] {
                if (model) (void)model->exportContactSheets(configuration, true, header, interval);
            },
            Qt::QueuedConnection);
    };
    auto* sheet = new FaceSheetSheet(model->isBatchExportingContactSheet, onExport, this);
    // Closing deletes the dialog, which resets faceSheet_ to null and lets the next request create
    // a new one.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    faceSheet_ = sheet;
    // Returns at once instead of waiting for the dialog; the choice arrives through onExport.
    sheet->open();
}

// Deletes at once, where closing would leave the deletion to the event loop and keep the dialog
// alive past the switch. With no dialog open the pointer is null and nothing happens.
void PlaylistWindow::closeFaceSheet() {
    // The dialog reads the flag of the playlist it was made for.
    delete faceSheet_.data();
}

// The factory holds activeWindow by reference, so that object has to outlive every use of the
// factory.
void registerPlaylistWindow(WindowRegistry& registry, ActiveTrimWindowState& activeWindow) {
    registry.setFactory(QStringLiteral("playlist-window"), [&activeWindow] {
        auto* window = new PlaylistWindow(activeWindow);
        // The menus and Undo keep acting on the main window while this one is in front.
        registerPublishingWindow(window);
        return window;
    });
}

}  // namespace tessaly
