#pragma once

#include "core/TrimModel.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

namespace tessaly {

class ActiveTrimWindowState;
class StillImageDurationSheet;
class TrimViewModel;
class TrimView;
class WindowOpener;
class WindowSheets;

// A main editing window: it owns one TrimViewModel for its whole life, shows
// TrimView, presents the view model's importer, alerts and sheets, routes the
// files it is given, keeps the window's playlist in step with the editor and
// records itself as the active window while it is frontmost.
//
// Closing the window tears the view model down; commands still writing a
// file (an export, a contact sheet, a screenshot) keep the view model alive
// until they end.
class TrimWindow : public QMainWindow {
    Q_OBJECT
public:
    // `opener` may be null (no auxiliary windows) and must outlive the
    // window; a null `viewModel` makes a fresh one.
    explicit TrimWindow(ActiveTrimWindowState& activeWindow, WindowOpener* opener = nullptr,
                        std::unique_ptr<TrimViewModel> viewModel = nullptr, QWidget* parent = nullptr);
    ~TrimWindow() override;

    // The window's view model, for the menus acting on the focused window.
    TrimViewModel& viewModel() const { return *viewModel_; }
    TrimView* view() const { return view_; }
    WindowSheets* sheets() const { return sheets_; }

    // Opens a file by its kind: a movie for editing, an image after asking
    // for its still-movie duration, an audio file on its own; anything else
    // is ignored. No guard of its own: the view model's loads decide.
    void openIncomingURL(const QUrl& url);
    // A file handed to the program (its command line, a file manager's Open
    // With): file URLs are opened, anything else is ignored.
    void openURL(const QUrl& url);
    // Only the first URL counts; refused unless it is a local file.
    bool acceptDrop(const QList<QUrl>& urls);

    // The duration question for the last image routed here, while it shows.
    StillImageDurationSheet* stillImageSheet() const;

    // View models of closed windows whose commands still run.
    static QList<TrimViewModel*> viewModelsFinishingWork();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct PendingStillImageImport {
        QUuid id;
        QUrl url;
        double suggestedDurationSeconds = 10;
    };

    void followViewModel();
    void showTitle();
    void segmentsChanged();
    void activatePlaylistItem();
    // Opens the active item's file unless it is the one open.
    void openActivePlaylistItem();
    void askForStillImageDuration(const QUrl& url);
    void registerActiveWindow();
    void endWindow();

    std::unique_ptr<TrimViewModel> viewModel_;
    ActiveTrimWindowState& activeWindow_;
    WindowOpener* opener_;
    TrimView* view_ = nullptr;
    WindowSheets* sheets_ = nullptr;
    std::optional<PendingStillImageImport> pendingStillImageImport_;
    QPointer<StillImageDurationSheet> stillImageSheet_;
    std::vector<TrimSegment> lastSegments_;
    std::optional<QUuid> lastActiveItemID_;
    int lastFacesWindowRequest_ = 0;
    int lastAudioTracksWindowRequest_ = 0;
    bool shown_ = false;
    bool ended_ = false;
};

}  // namespace tessaly
