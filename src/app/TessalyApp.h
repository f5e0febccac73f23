#pragma once

#include "app/AppMenus.h"
#include "app/AppUpdater.h"
#include "app/QuitGuard.h"
#include "core/ActiveTrimWindowState.h"
#include "platform/system/TerminationSignals.h"
#include "widgets/WindowRegistry.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QSessionManager;

namespace tessaly {

class TrimViewModel;
class TrimWindow;

// The application: the process-wide objects (the active-window state, the
// shortcut store, the registered preference defaults), the main windows the
// command line asks for, the windows opened by identifier, and the one way
// the program ends.
//
// Every way a quit starts goes through the guard: the Quit command, closing
// the last window of any kind and the desktop's logout request ask first
// while any live view model exports; SIGTERM, SIGINT and SIGHUP, where no
// one can be asked, do not. Ending asks every job to stop and closes the
// windows; the process ends within a second of that, busy machine or not.
// Exports get a moment, with the event loop running, to remove their
// temporary files; after the event loop the jobs get what is left of the
// second to reach their next stop check (leave()), and work still running
// then is left to the process's end, its temporary files removed.
class TessalyApp : public QObject {
    Q_OBJECT
public:
    explicit TessalyApp(QObject* parent = nullptr);
    ~TessalyApp() override;

    // One main window, the first file in it and each further file in a
    // window of its own.
    void start(const QStringList& files, const QString& workingDirectory);
    TrimWindow* openMainWindow();

    ActiveTrimWindowState& activeWindowState() { return activeWindow_; }
    WindowRegistry& windows() { return windows_; }
    AppMenus& menus() { return *menus_; }
    QList<TrimWindow*> mainWindows() const;
    // The view models of the open main windows and of closed ones whose
    // commands still run.
    QList<TrimViewModel*> liveViewModels() const;

    // The Quit command.
    void quit();
    // Ends the program without asking.
    void shutDown();
    // Called once the event loop has ended with `status`: waits what is left
    // of the time for the jobs, then ends the process at once, without
    // teardown. Never returns.
    [[noreturn]] void leave(int status);
    bool isShuttingDown() const { return shuttingDown_; }

    // How the guard asks (true: "Quit Anyway") and how the program finally
    // leaves its event loop; tests replace both.
    std::function<bool(QWidget* over)> askToQuitDuringExport = QuitGuard::askToQuitDuringExport;
    std::function<void()> exitEventLoop = [] { QCoreApplication::exit(0); };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool mayQuit();
#if QT_CONFIG(sessionmanager)
    void commitData(QSessionManager& manager);
#endif

    ActiveTrimWindowState activeWindow_;
    WindowRegistry windows_;
    std::unique_ptr<AppMenus> menus_;
    std::unique_ptr<UpdateStatus> updateStatus_;
    TerminationSignals terminationSignals_;
    mutable QList<QPointer<TrimWindow>> mainWindows_;
    bool shuttingDown_ = false;
    // From the moment the windows close, the time the program still takes.
    QDeadlineTimer endBy_;
};

}  // namespace tessaly
