#include "editor/TrimWindow.h"

#include "core/ActiveTrimWindowState.h"
#include "core/TrimViewModel.h"
#include "editor/IncomingMedia.h"
#include "editor/QtDesktopServices.h"
#include "editor/StillImageDurationSheet.h"
#include "editor/TrimView.h"
#include "editor/WindowSheets.h"
#include "widgets/WindowOpener.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoopLocker>
#include <QFileInfo>
#include <QMimeData>

namespace tessaly {

namespace {

QList<TrimViewModel*>& finishingWork() {
    static QList<TrimViewModel*> models;
    return models;
}

// Keeps a closed window's view model until its running commands end, so an
// export under way completes; the program does not quit before that either.
void retire(std::unique_ptr<TrimViewModel> viewModel) {
    QFuture<void> finished = viewModel->runningCommandsFinished();
    if (finished.isFinished()) return;
    TrimViewModel* model = viewModel.release();
    finishingWork().append(model);
    finished.then(QCoreApplication::instance(), [model, keepRunning = std::make_shared<QEventLoopLocker>()] {
        finishingWork().removeOne(model);
        delete model;
    });
}

}  // namespace

TrimWindow::TrimWindow(ActiveTrimWindowState& activeWindow, WindowOpener* opener,
                       std::unique_ptr<TrimViewModel> viewModel, QWidget* parent)
    : QMainWindow(parent),
      viewModel_(viewModel ? std::move(viewModel) : std::make_unique<TrimViewModel>()),
      activeWindow_(activeWindow),
      opener_(opener) {
    // No fixed minimum: the window's layout takes the content's, which is
    // the same in every state, so the window never resizes itself.
    setAcceptDrops(true);
    // The status line reports what is done in the Audio Tracks and other
    // windows while they are the active one; a text cut short there is read
    // whole in its tooltip, which Qt offers only in the active window unless
    // told otherwise.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    viewModel_->desktopServices = std::make_shared<QtDesktopServices>(this);
    view_ = new TrimView(*viewModel_, this);
    setCentralWidget(view_);
    sheets_ = new WindowSheets({*viewModel_, this, [this](const QUrl& url) { openIncomingURL(url); }},
                               windowSheetBindings(), this);
    followViewModel();
}

TrimWindow::~TrimWindow() {
    endWindow();
    // The widgets and dialogs go first: none of them outlives the view model.
    delete sheets_;
    delete stillImageSheet_;
    delete takeCentralWidget();
    retire(std::move(viewModel_));
}

void TrimWindow::followViewModel() {
    TrimViewModel& vm = *viewModel_;
    connect(&vm.source.sourceURL, &ObservableBase::changed, this, &TrimWindow::showTitle);
    connect(&vm.source.projectDisplayURL, &ObservableBase::changed, this, &TrimWindow::showTitle);
    showTitle();

    lastSegments_ = vm.editing.selection().segments;
    connect(&vm.editing.selection, &ObservableBase::changed, this, &TrimWindow::segmentsChanged);
    lastActiveItemID_ = vm.playlist.activeItemID();
    connect(&vm.playlist.activeItemID, &ObservableBase::changed, this, &TrimWindow::activatePlaylistItem);
    connect(&vm.playlist, &PlaylistViewModel::activeItemChosenAgain, this, &TrimWindow::openActivePlaylistItem);

    // Each raise of a counter asks for its window once.
    const auto followCounter = [this](auto& counter, int& last, const char* identifier) {
        last = counter();
        connect(&counter, &ObservableBase::changed, this, [this, &counter, &last, identifier] {
            const int value = counter();
            if (value == last) return;
            last = value;
            if (value > 0 && opener_) opener_->openWindow(QString::fromLatin1(identifier), *viewModel_);
        });
    };
    followCounter(vm.faces.facesWindowOpenRequest, lastFacesWindowRequest_, "faces-window");
    followCounter(vm.audio.audioTracksWindowOpenRequest, lastAudioTracksWindowRequest_, "audio-tracks-window");
}

void TrimWindow::showTitle() {
    const QString title = viewModel_->windowTitle();
    if (windowTitle() != title) setWindowTitle(title);
}

void TrimWindow::segmentsChanged() {
    const auto& segments = viewModel_->editing.selection().segments;
    if (segments == lastSegments_) return;
    lastSegments_ = segments;
    if (!viewModel_->source.isSuppressingPlaylistSegmentSave()) viewModel_->saveSegmentsToPlaylistItem();
}

void TrimWindow::activatePlaylistItem() {
    const auto id = viewModel_->playlist.activeItemID();
    if (id == lastActiveItemID_) return;
    lastActiveItemID_ = id;
    openActivePlaylistItem();
}

void TrimWindow::openActivePlaylistItem() {
    const auto id = viewModel_->playlist.activeItemID();
    if (!id) return;
    const auto& items = viewModel_->playlist.items();
    const auto item = std::find_if(items.begin(), items.end(), [&](const auto& candidate) { return candidate.id == *id; });
    if (item == items.end()) return;
    if (viewModel_->source.sourceURL() == item->url) return;
    (void)viewModel_->loadVideo(item->url);
}

void TrimWindow::openIncomingURL(const QUrl& url) {
    switch (classifyURL(url)) {
    case IncomingMediaKind::movie:
        (void)viewModel_->loadVideo(url);
        break;
    case IncomingMediaKind::image:
        askForStillImageDuration(url);
        break;
    case IncomingMediaKind::audio:
        (void)viewModel_->loadAudioOnly(url, true);
        break;
    case IncomingMediaKind::unsupported:
        break;
    }
}

void TrimWindow::openURL(const QUrl& url) {
    if (url.isLocalFile()) openIncomingURL(url);
}

bool TrimWindow::acceptDrop(const QList<QUrl>& urls) {
    if (urls.isEmpty() || !urls.first().isLocalFile()) return false;
    openIncomingURL(urls.first());
    return true;
}

void TrimWindow::askForStillImageDuration(const QUrl& url) {
    const PendingStillImageImport request{QUuid::createUuid(), url, viewModel_->defaultStillImageDuration()};
    pendingStillImageImport_ = request;
    // A newer image replaces the question about the previous one.
    if (stillImageSheet_) stillImageSheet_->reject();

    auto* sheet =
        new StillImageDurationSheet(QFileInfo(url.toLocalFile()).fileName(), request.suggestedDurationSeconds, this);
    const auto isCurrent = [this, id = request.id] { return pendingStillImageImport_ && pendingStillImageImport_->id == id; };
    sheet->onCancel = [this, isCurrent] {
        if (isCurrent()) pendingStillImageImport_.reset();
    };
    sheet->onConfirm = [this, isCurrent](double seconds) {
        if (!isCurrent()) return;
        const QUrl image = pendingStillImageImport_->url;
        pendingStillImageImport_.reset();
        (void)viewModel_->loadStillImage(image, seconds);
    };
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    stillImageSheet_ = sheet;
    sheet->open();
}

void TrimWindow::registerActiveWindow() { activeWindow_.activeViewModel.set(viewModel_.get()); }

void TrimWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    viewModel_->installUndoObservers();
    registerActiveWindow();
}

void TrimWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Becoming inactive changes nothing: the menus keep acting on the last
    // main window that was in front.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) registerActiveWindow();
}

void TrimWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) endWindow();
}

void TrimWindow::endWindow() {
    if (ended_) return;
    ended_ = true;
    viewModel_->teardown();
    activeWindow_.resignIfActive(viewModel_.get());
    // Nothing may open a panel over a window that is gone.
    viewModel_->desktopServices.reset();
}

void TrimWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TrimWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TrimWindow::dropEvent(QDropEvent* event) {
    if (acceptDrop(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}

StillImageDurationSheet* TrimWindow::stillImageSheet() const { return stillImageSheet_; }

QList<TrimViewModel*> TrimWindow::viewModelsFinishingWork() { return finishingWork(); }

}  // namespace tessaly
