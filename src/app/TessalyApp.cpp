#include "app/TessalyApp.h"

#include "app/KeyboardShortcutStore.h"
#include "app/SettingsView.h"
#include "app/UpdatesSettingsSection.h"
#include "core/AppLogStore.h"
#include "core/TrimViewModel.h"
#include "editor/IncomingMedia.h"
#include "editor/StatusStrip.h"
#include "editor/UpdateButton.h"
#include "editor/TrimWindow.h"
#include "platform/media/Player.h"
#include "platform/system/FileReplacement.h"
#include "platform/system/Job.h"
#include "platform/system/Preferences.h"
#include "platform/system/SystemLog.h"
#include "playlist/ui/PlaylistWindow.h"
#include "windows/EditingWindows.h"
#include "windows/InfoWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFuture>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QSessionManager>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace tessaly {

namespace {

// A window whose closing can end the program: a top-level window or dialog
// of its own, not a popup and not a dialog over another window.
bool countsAsWindow(const QWidget* widget) {
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && !widget->parentWidget() && widget->isVisible() &&
           widget->testAttribute(Qt::WA_QuitOnClose) && (type == Qt::Window || type == Qt::Dialog);
}

bool isLastWindow(const QWidget* closing) {
    const QWidgetList all = QApplication::topLevelWidgets();
    return std::none_of(all.begin(), all.end(),
                        [closing](const QWidget* other) { return other != closing && countsAsWindow(other); });
}

// Stops every command of the view model that writes a file; the future ends
// once each has ended and removed its temporary file.
// Every job is asked to stop before anything is waited for: a scan that
// went on decoding would keep the process alive after its windows.
QFuture<void> cancelWork(TrimViewModel& model) { return model.stopAllWork(); }

// How long the program waits at most from closing its windows for its jobs,
// and the part of it exports get to remove their temporary files while the
// event loop still runs. A job that reaches its stop check in that time ends
// as usual; one in the middle of a long step (a frame of a network on a busy
// machine) is left to the process's end. The rest of the second is the
// kernel's: taking a process of some 300 MB and 50 threads apart took up to
// half a second on a machine kept busy by other work.
constexpr int kEndWithinMs = 400;
constexpr int kExportsEndWithinMs = 250;

}  // namespace

TessalyApp::TessalyApp(QObject* parent) : QObject(parent) {
    // The shortcut store loads the user's shortcuts now; the preference
    // store registers its defaults (looping off, save panels beside the
    // source, detection curve hidden) when it is first made.
    KeyboardShortcutStore::shared();
    Preferences::shared();
    registerInfoWindows(windows_, activeWindow_, AppLogStore::shared());
    registerEditingWindows(windows_, activeWindow_);
    registerPlaylistWindow(windows_, activeWindow_);
    menus_ = std::make_unique<AppMenus>(FocusedViewModel(activeWindow_), activeWindow_, windows_,
                                        KeyboardShortcutStore::shared());
    menus_->quit = [this] { quit(); };
    // The update service starts before any window.
    AppUpdater& updater = AppUpdater::shared();
    updateStatus_ = std::make_unique<AppUpdaterStatus>(updater);
    UpdateBackend& checks = updater.controller();
    menus_->setUpdates({[&updater] { return updater.isUpdateAvailable(); },
                        [&checks] { return checks.canCheckForUpdates(); }, [&checks] { checks.checkForUpdates(); }});
    connect(&updater.isUpdateAvailable, &ObservableBase::changed, menus_.get(), &AppMenus::refresh);
    connect(&checks, &UpdateBackend::stateChanged, menus_.get(), &AppMenus::refresh);
    // This object decides when the program ends: after the last window of any
    // kind closes and every export has been answered for.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setQuitLockEnabled(false);
    qApp->installEventFilter(this);
    connect(&terminationSignals_, &TerminationSignals::received, this, &TessalyApp::shutDown);
    windows_.setFactory(SettingsView::identifier, [] {
        return new SettingsView(KeyboardShortcutStore::shared(),
                                [] { return new UpdatesSettingsSection(AppUpdater::shared()); });
    });
#if QT_CONFIG(sessionmanager)
    connect(qApp, &QGuiApplication::commitDataRequest, this, &TessalyApp::commitData);
#endif
}

TessalyApp::~TessalyApp() {
    qApp->removeEventFilter(this);
    // The windows go before the state they report to.
    for (TrimWindow* window : mainWindows()) delete window;
}

void TessalyApp::start(const QStringList& files, const QString& workingDirectory) {
    // As a file manager's Open With hands them over.
    const QList<QUrl> urls = fileURLsFromArguments(files, workingDirectory);
    // The first movie starts opening and decoding its first picture while
    // the window is built.
    std::shared_ptr<PlayerControl> early;
    if (!urls.isEmpty() && urls[0].isLocalFile() && classifyURL(urls[0]) == IncomingMediaKind::movie) {
        early = std::make_shared<Player>();
        early->load(urls[0].toLocalFile());
    }
    TrimWindow* first = openMainWindow();
    if (early) first->viewModel().offerOpeningPlayer(urls[0].toLocalFile(), std::move(early));
    for (qsizetype i = 0; i < urls.size(); ++i) (i == 0 ? first : openMainWindow())->openURL(urls[i]);
}

TrimWindow* TessalyApp::openMainWindow() {
    auto* window = new TrimWindow(activeWindow_, &windows_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(900, 650);
    menus_->install(window);
    if (auto* strip = window->findChild<StatusStrip*>())
        strip->updateButtonPlace()->addWidget(new UpdateButton(*updateStatus_, strip));
    mainWindows_.append(window);
    window->show();
    return window;
}

QList<TrimWindow*> TessalyApp::mainWindows() const {
    mainWindows_.removeAll(nullptr);
    QList<TrimWindow*> open;
    for (const auto& window : mainWindows_) open.append(window.data());
    return open;
}

QList<TrimViewModel*> TessalyApp::liveViewModels() const {
    QList<TrimViewModel*> models = TrimWindow::viewModelsFinishingWork();
    for (TrimWindow* window : mainWindows()) models.append(&window->viewModel());
    return models;
}

bool TessalyApp::mayQuit() {
    if (!QuitGuard::isExportRunning(liveViewModels())) return true;
    QWidget* over = QApplication::activeWindow();
    if (!over && !mainWindows().isEmpty()) over = mainWindows().first();
    return askToQuitDuringExport(over);
}

void TessalyApp::quit() {
    if (shuttingDown_ || !mayQuit()) return;
    shutDown();
}

void TessalyApp::shutDown() {
    if (shuttingDown_) return;
    shuttingDown_ = true;
    endBy_ = QDeadlineTimer(kEndWithinMs);
    QList<QFuture<void>> ends;
    for (TrimViewModel* model : liveViewModels()) ends.append(cancelWork(*model));
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (countsAsWindow(widget)) widget->close();
    // Each cancelled writer removes its temporary file before its future
    // ends; one that has not in time is left to leave().
    auto exitOnce = [this, exited = std::make_shared<bool>(false)] {
        if (std::exchange(*exited, true)) return;
        exitEventLoop();
    };
    auto* ended = new QFutureWatcher<void>(this);
    connect(ended, &QFutureWatcherBase::finished, this, exitOnce);
    ended->setFuture(whenAllFinished(ends));
    QTimer::singleShot(kExportsEndWithinMs, this, exitOnce);
}

void TessalyApp::leave(int status) {
    const int left = shuttingDown_ ? int(endBy_.remainingTime()) : kEndWithinMs;
    if (!waitForJobs(left)) {
        // Work still running is left to the process's end: what it was
        // writing goes.
        SystemLog::info(QStringLiteral("App"), QStringLiteral("Left work that did not stop in time"));
        FileReplacement::abandonUnfinished();
    }
    // No teardown either: on a busy machine taking the players and windows
    // apart took longer than the rest of the quit. What the user set is
    // written now; everything else goes with the process.
    Preferences::shared().sync();
    std::fflush(nullptr);
    std::_Exit(status);
}

bool TessalyApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Close || shuttingDown_) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !countsAsWindow(widget) || !isLastWindow(widget)) return false;
    if (!mayQuit()) {
        event->ignore();
        return true;
    }
    shutDown();
    return false;
}

#if QT_CONFIG(sessionmanager)
void TessalyApp::commitData(QSessionManager& manager) {
    if (shuttingDown_ || !QuitGuard::isExportRunning(liveViewModels())) return;
    if (manager.allowsInteraction()) {
        const bool quits = mayQuit();
        manager.release();
        if (!quits) {
            manager.cancel();
            return;
        }
    }
    shutDown();
}

#endif

}  // namespace tessaly
