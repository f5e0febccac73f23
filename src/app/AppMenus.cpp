/*
 * Builds the application's menus once and keeps their items in step with the focused view model.
 * The constructor registers each entry as an Item holding its action, its rule for being disabled
 * and optional callbacks for title, help and check mark. refresh() evaluates those callbacks
 * against the current model, and it runs on focus changes, on relevant preferences and on the
 * model properties that follow() subscribes to. A click goes through run(), which tests the rule
 * again before it acts. Shortcuts take a separate path: applyShortcuts() copies them from the
 * store, and the actions are added to windows so that the keys work there.
 */
#include "app/AppMenus.h"

#include "app/KeyboardShortcutStore.h"
#include "core/ActiveTrimWindowState.h"
#include "core/ShotDetectionSettings.h"
#include "core/TrimViewModel.h"
#include "editor/ScanEntryPoints.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "widgets/PublishingWindows.h"
#include "widgets/WindowRegistry.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QWindow>
#include <algorithm>

namespace tessaly {

namespace {

using VM = TrimViewModel;
// True when the item is disabled; `model` is null without a focused view model.
using Rule = std::function<bool(const VM*)>;

// Without a model this one answers true, while the state tests below answer false. A rule built
// only from those would leave its item enabled with no model, so combine them with noPlayer.
bool noPlayer(const VM* m) { return !m || !m->playback.player(); }
bool scanRunning(const VM* m) { return m && m->scan.activeScanKind().has_value(); }
bool detectingShot(const VM* m) { return m && m->scan.isDetectingShot(); }
bool detectingAllShots(const VM* m) { return m && m->scan.isDetectingAllShots(); }
bool preparingFace(const VM* m) { return m && m->faces.isPreparingFaceReference(); }
bool preparingObject(const VM* m) { return m && m->objects.isPreparingObjectReference(); }
bool transcribing(const VM* m) { return m && m->speech.isTranscribing(); }
bool findingPersons(const VM* m) { return m && m->faces.isFindingAllPersons(); }
bool exporting(const VM* m) { return m && m->exporting.isExporting(); }
// A contact or face sheet being written, by this window or by its playlist's
// batch, holds both sheet items back.
bool sheetsUnavailable(const VM* m) {
    // noPlayer has to come first: it is true for a null model and so stops the evaluation before
    // the pointer is used.
    return noPlayer(m) || m->exporting.isExportingContactSheet() || m->playlist.isBatchExportingContactSheet();
}

// The result is true as soon as one condition holds. The conditions are copied into a vector
// because the array behind an initializer_list is gone once the call ends, while the returned rule
// lives as long as its item.
Rule anyOf(std::initializer_list<bool (*)(const VM*)> conditions) {
    std::vector<bool (*)(const VM*)> all(conditions);
    return [all](const VM* m) { return std::any_of(all.begin(), all.end(), [m](auto c) { return c(m); }); };
}

// Appends the single character U+2026, not three dots.
QString ellipsis(const char* title) { return QString::fromUtf8(title) + QChar(0x2026); }

}  // namespace

// One menu entry, or the entry that opens a submenu. Items live on the heap and are owned by
// items_, so the raw pointers held by click handlers and by child items stay valid while that
// vector grows.
struct AppMenus::Item {
    // Serves as the action's object name and as the key for action(), so it should be unique among
    // all items, submenus included.
    QString name;
    // Owned by the QMenu it was added to, not by the item.
    QAction* action = nullptr;
    // Set for entries whose key comes from the shortcut store. Without it applyShortcuts() passes
    // the item by, and a key set by hand in the constructor stays.
    std::optional<AppCommand> command;
    // An empty rule never disables the item by itself, though a parent's rule still can.
    Rule disabled;
    // The submenu whose rule also governs this item.
    const Item* parent = nullptr;
    // When set, replaces the action's text on each refresh. Such items may start with an empty
    // title, because the constructor ends with a refresh.
    std::function<QString(const VM*)> title;
    std::function<QString(const VM*)> help;
    std::function<bool(const VM*)> checked;
    // Receives the check state after Qt has toggled it, and false for actions that are not
    // checkable.
    std::function<void(bool checked)> perform;
    // Needs no view model: its shortcut also works in the windows that show
    // none (Logs, Help, Settings).
    bool everyWindow = false;

    // Returns the item so that a shortcut can be set in the same expression.
    Item& inEveryWindow() {
        everyWindow = true;
        return *this;
    }
};

// Adds entries to one menu and records them in the owning AppMenus. It only refers to these
// objects, so it is cheap to copy and is of use only during construction.
struct AppMenus::Builder {
    AppMenus& menus;
    QMenu* menu;
    const Item* parent = nullptr;

    // Every clickable entry is created here, including those from call() and scan(). That gives
    // them all the same path through run(), and a place in items_ where refresh() and
    // applyShortcuts() find them.
    Item& add(const QString& name, const QString& title, const QString& help, std::optional<AppCommand> command,
              Rule disabled, std::function<void(bool)> perform) {
        auto item = std::make_unique<Item>();
        item->name = name;
        item->command = command;
        item->disabled = std::move(disabled);
        item->parent = parent;
        item->perform = std::move(perform);
        item->action = menu->addAction(title);
        item->action->setObjectName(name);
        if (!help.isEmpty()) item->action->setToolTip(help);
        // With this context a shortcut works in the windows the action has been added to, which is
        // why addActionsTo() and addApplicationActionsTo() exist.
        item->action->setShortcutContext(Qt::WindowShortcut);
        // Taken before the unique_ptr is moved into items_. The move passes on ownership but does
        // not change the item's address.
        Item* raw = item.get();
        // The handler passes no check state along, as run() reads it from the action. Using the
        // AppMenus object as context ends the connection when that object is destroyed.
        QObject::connect(item->action, &QAction::triggered, &menus, [this_ = &menus, raw] { this_->run(*raw); });
        menus.items_.push_back(std::move(item));
        return *raw;
    }

    // An item that needs only the focused view model's command.
    Item& call(const QString& name, const QString& title, const QString& help, AppCommand command, Rule disabled,
               std::function<void(VM&)> action) {
        // Points at the member, which lives as long as the menus do. The model itself is looked up
        // at click time, so the command reaches whichever one has focus then.
        const FocusedViewModel* focused = &menus.focused_;
        return add(name, title, help, command, std::move(disabled),
                   [focused, action](bool) { focused->withFocusedViewModel(action); });
    }

    // A scan item: reached through the scan entry table, and disabled while
    // the table has no operation for it.
    Item& scan(const QString& title, const QString& help, AppCommand command, ScanEntry entry, Rule disabled) {
        // Availability is asked on every evaluation instead of being stored. The inner rule may be
        // empty, as it is for items in the find submenus, and calling an empty std::function would
        // throw.
        Rule rule = [entry, disabled](const VM* m) {
            return !ScanEntryPoints::isAvailable(entry) || (disabled && disabled(m));
        };
        // The item's name is the command's raw value, so a scan entry can be looked up with
        // action(rawValue(command)).
        return call(rawValue(command), title, help, command, rule,
                    [entry](VM& model) { ScanEntryPoints::run(entry, model); });
    }

    // The submenu's own action becomes an item too, so refresh() can grey out the whole submenu.
    // The returned builder carries that item as parent, and through it the submenu's rule also
    // covers what is added to it.
    Builder submenu(const QString& name, const QString& title, Rule disabled) {
        auto item = std::make_unique<Item>();
        // Created with the outer menu as its parent, which deletes it.
        auto* sub = new QMenu(title, menu);
        sub->setToolTipsVisible(true);
        menu->addMenu(sub);
        item->name = name;
        item->action = sub->menuAction();
        item->action->setObjectName(name);
        item->disabled = std::move(disabled);
        item->parent = parent;
        const Item* raw = item.get();
        menus.items_.push_back(std::move(item));
        return Builder{menus, sub, raw};
    }

    void separator() { menu->addSeparator(); }
};

AppMenus::AppMenus(FocusedViewModel focused, const ActiveTrimWindowState& active, WindowRegistry& windows,
                   KeyboardShortcutStore& shortcuts, QObject* parent)
    : QObject(parent), focused_(std::move(focused)), windows_(windows), shortcuts_(shortcuts) {
    // Top-level menus have no Qt parent and are owned by menus_. QMenu does not show its actions'
    // tooltips by default, so the help texts need the switch.
    auto newMenu = [this](const char* title) {
        menus_.push_back(std::make_unique<QMenu>(QString::fromUtf8(title)));
        menus_.back()->setToolTipsVisible(true);
        return Builder{*this, menus_.back().get()};
    };
    // Handlers must use this member and not the parameter, which has already been moved from.
    const FocusedViewModel* f = &focused_;
    // Adapts a view model method that returns a QFuture to the perform signature. The future goes
    // to spawnOnFocusedViewModel, and the click handler does not wait on it here.
    auto spawn = [f](std::function<QFuture<void>(VM&)> command) {
        return [f, command](bool) { f->spawnOnFocusedViewModel(command); };
    };
    // The identifier is captured as a bare pointer and read at click time, so pass only string
    // literals.
    auto open = [this](const char* identifier) {
        return [this, identifier](bool) { windows_.open(QString::fromLatin1(identifier)); };
    };
    using C = AppCommand;

    Builder file = newMenu("&File");
    // With an empty rule this entry stays enabled when no view model has focus.
    file.add("openMedia", "Open Media...", "Choose a video, image, or audio file to open", C::openMedia, {},
             [f](bool) { f->setFocusedViewModelFlag(&VM::presentFileImporter); });
    file.separator();
    file.add("exportScreenshot", "Export Screenshot...", "Save the current frame as a PNG image", C::exportScreenshot,
             noPlayer, spawn([](VM& m) { return m.saveCurrentFrameScreenshot(); }));
    // The same exportVideo() serves two entries: false here for one merged file, and true below
    // for one file per segment.
    file.add("exportVideo", "Export Merged...", "Export the trimmed video as one merged file", C::exportVideo,
             anyOf({noPlayer, exporting}), spawn([](VM& m) { return m.exportVideo(false); }));
    file.add("exportAudio", "Export Audio...", "Export the audio track as M4A without re-encoding", C::exportAudio,
             anyOf({noPlayer, exporting}), spawn([](VM& m) { return m.exportAudio(); }));
    file.add("exportProxy", "Export as re-encoded MP4",
             QString::fromUtf8("Re-encode the selected segments to MP4 using your exact segment in and out "
                               "times\u2014frame-accurate cuts, unlike lossless export which snaps to the nearest "
                               "keyframes."),
             C::exportProxy, anyOf({noPlayer, exporting}), spawn([](VM& m) { return m.exportProxy(); }));
    // The null test comes first so that the model can be used in the second condition. The
    // exporting test then keeps a second export from starting during a running one.
    file.add("exportSeparateFiles", "Export as Separate Files...", "Export each kept segment as its own file",
             C::exportSeparateFiles, [](const VM* m) { return !m || !m->canExportSeparateFiles() || exporting(m); },
             spawn([](VM& m) { return m.exportVideo(true); }));
    file.add("exportContactSheet", "Export Contact Sheet...", "Export a grid of video thumbnails",
             C::exportContactSheet, sheetsUnavailable,
             [f](bool) { f->setFocusedViewModelFlag(&VM::presentContactSheet); });
    file.add("exportFaceSheet", "Export Face Sheet...", "Export a sheet showing each unique face in the video",
             C::exportFaceSheet, sheetsUnavailable,
             [f](bool) { f->setFocusedViewModelFlag(&VM::presentFaceSheet); });
    file.separator();
    // The active window is looked up on each click and may be null when no window of the
    // application is active. Having no command, the entry keeps the fixed Ctrl+W.
    file.add("closeWindow", "Close Window", {}, std::nullopt, {}, [](bool) {
        if (QWidget* window = QApplication::activeWindow()) window->close();
    }).inEveryWindow().action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    // The quit callback is tested when the entry is used, so it may be assigned after
    // construction. Until then the entry does nothing.
    file.add("quit", "Quit", {}, std::nullopt, {}, [this](bool) {
        if (quit) quit();
    }).inEveryWindow().action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    Builder edit = newMenu("&Edit");
    Item& undo = edit.add("undo", "Undo", {}, std::nullopt,
                          [](const VM* m) { return !m || !m->editing.undoManager.canUndo(); },
                          [f](bool) { f->withFocusedViewModel([](VM& m) { m.editing.undoManager.undo(); }); });
    // Falls back to a plain title without a model. The text is renewed through the
    // undoStateVersion property that follow() watches.
    undo.title = [](const VM* m) { return m ? m->undoMenuTitle() : QStringLiteral("Undo"); };
    undo.action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    Item& redo = edit.add("redo", "Redo", {}, std::nullopt,
                          [](const VM* m) { return !m || !m->editing.undoManager.canRedo(); },
                          [f](bool) { f->withFocusedViewModel([](VM& m) { m.editing.undoManager.redo(); }); });
    redo.title = [](const VM* m) { return m ? m->redoMenuTitle() : QStringLiteral("Redo"); };
    redo.action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    edit.separator();
    edit.call("setInPoint", "Set In Point", "Mark the trim in point at the playhead", C::setInPoint, {},
              [](VM& m) { m.setInPoint(); });
    edit.call("setOutPoint", "Set Out Point", "Mark the trim out point at the playhead", C::setOutPoint, {},
              [](VM& m) { m.setOutPoint(); });
    // The segment is looked up again when the action runs, as the playhead may have moved since
    // the last refresh. The span covers the one id inside the local optional, which outlives the
    // call.
    edit.call("deleteCurrentSegment", "Delete Current Segment", "Remove the segment under the playhead",
              C::deleteCurrentSegment, [](const VM* m) { return !m || !m->segmentAtPlayhead(); },
              [](VM& m) {
                  if (const auto id = m.segmentAtPlayhead()) m.deleteSegments(std::span(&*id, 1));
              });
    edit.call("clearAll", "Clear All Segments", "Remove every trim segment", C::clearAll,
              [](const VM* m) { return !m || m->editing.selection().segments.empty(); },
              [](VM& m) { m.clearSegments(); });
    edit.call("invertSelection", "Invert Selection", "Swap kept and removed portions", C::invertSelection,
              [](const VM* m) { return !m || !m->hasValidDuration(); }, [](VM& m) { m.invertSelection(); });
    edit.separator();
    // Shared by both shot detection entries, so that either kind of detection blocks both.
    const Rule detecting = anyOf({noPlayer, detectingShot, detectingAllShots});
    edit.scan("Detect Current Shot", "Detect a shot boundary at the playhead", C::detectCurrentShot,
              ScanEntry::detectCurrentShot, detecting);
    edit.scan("Detect All Shots", "Scan the whole file and add a segment for each detected shot (coarse pass)",
              C::detectAllShots, ScanEntry::detectAllShots, detecting);
    // The two entries below have empty rules and depend on this submenu's noPlayer rule. Moving
    // them to another menu would need a rule of their own.
    Builder screenshot = edit.submenu("screenshotMenu", "Screenshot", noPlayer);
    screenshot.add("screenshotSaveAs", ellipsis("Save As"), "Save the current frame as a PNG image",
                   C::screenshotSaveAs, {}, spawn([](VM& m) { return m.saveCurrentFrameScreenshot(); }));
    screenshot.add("screenshotCopy", "Copy to Clipboard", "Copy the current frame image to the clipboard",
                   C::screenshotCopy, {}, spawn([](VM& m) { return m.copyCurrentFrameScreenshot(); }));
    Builder aspect = edit.submenu("aspectMenu", "Set Aspect Ratio", noPlayer);
    // The rows form one initializer list and so need one type. std::tuple turns each literal into
    // const char*, whatever its length. The value is captured by copy, since the loop variables
    // end with each pass.
    for (auto [name, title, help, command, value] :
         {std::tuple{"setAspect16x9", "16:9", "Toggle a 16:9 display aspect override", C::setAspect16x9,
                     VM::DisplayAspect::ratio16x9},
          std::tuple{"setAspect4x3", "4:3", "Toggle a 4:3 display aspect override", C::setAspect4x3,
                     VM::DisplayAspect::ratio4x3}})
        aspect.add(name, title, help, command, noPlayer,
                   [f, value](bool) { f->setOnFocusedViewModelAnimated(&VM::toggleDisplayAspect, value); });
    edit.separator();
    // The children pass empty rules, so these conditions are all that blocks them apart from the
    // availability of their scan entry.
    Builder visual = edit.submenu("findVisuallySimilarMenu", "Find Visually Similar",
                                  anyOf({noPlayer, scanRunning, detectingShot}));
    visual.scan("From Current Frame", "Use the current frame as a reference to find visually similar shots",
                C::findVisualFromFrame, ScanEntry::findVisualFromFrame, {});
    visual.scan(ellipsis("From File"), "Choose an image file as a reference to find visually similar shots",
                C::findVisualFromFile, ScanEntry::findVisualFromFile, {});
    Builder person = edit.submenu("findPersonMenu", "Find Person",
                                  anyOf({noPlayer, scanRunning, detectingShot, preparingFace}));
    person.scan("From Current Frame", "Use a face in the current frame as a reference to find matching shots",
                C::findPersonFromFrame, ScanEntry::findPersonFromFrame, {});
    person.scan(ellipsis("From File"), "Choose a photo with a face as a reference to find matching shots",
                C::findPersonFromFile, ScanEntry::findPersonFromFile, {});
    Builder object = edit.submenu("findObjectMenu", "Find Object",
                                  anyOf({noPlayer, scanRunning, detectingShot, preparingObject}));
    object.scan("From Current Frame", "Detect objects in the current frame, then search for the chosen object",
                C::findObjectFromFrame, ScanEntry::findObjectFromFrame, {});
    object.scan(ellipsis("From File"), "Choose an image to detect objects, then search for the chosen object",
                C::findObjectFromFile, ScanEntry::findObjectFromFile, {});
    object.scan(ellipsis("From Text Prompt"), "Match text to detector labels, then find from the current frame",
                C::findObjectFromPrompt, ScanEntry::findObjectFromPrompt, {});
    edit.scan("Find All Persons", "Scan the video for all unique faces", C::findAllPersons,
              ScanEntry::findAllPersons, anyOf({noPlayer, scanRunning, detectingShot, findingPersons}));
    edit.scan(ellipsis("Find Speech"), "Search the video for spoken words", C::findSpeech, ScanEntry::findSpeech,
              anyOf({noPlayer, scanRunning, detectingShot, transcribing}));
    // Stricter than the rules of its two entries. While a transcription runs, for example, neither
    // entry's own rule names it, but the parent's does and isDisabled() returns true for both.
    Builder remove = edit.submenu("removeMenu", "Remove",
                                  anyOf({noPlayer, scanRunning, detectingShot, preparingFace, preparingObject,
                                         transcribing, findingPersons}));
    remove.scan("Remove Silence", "Detect quiet gaps and keep only the audible parts of the video", C::removeSilence,
                ScanEntry::removeSilence, anyOf({noPlayer, scanRunning, detectingShot}));
    remove.scan("Remove Black Screens", "Detect black screen stretches and keep only the visible parts of the video",
                C::removeBlackScreens, ScanEntry::removeBlackScreens, anyOf({noPlayer, scanRunning, detectingShot}));
    edit.separator();
    // The reverse of the other scan entries, which a running scan disables: this one is enabled
    // only while a scan kind is active.
    edit.scan("Cancel Scan", "Stop the current scan", C::cancelScan, ScanEntry::cancelScan,
              [](const VM* m) { return !m || !m->scan.activeScanKind(); });
    edit.separator();
    // The point is read when the user clicks, not when the menu is built, so the seek uses the
    // current trim range.
    edit.add("goToInPoint", "Go to In Point", "Jump to the trim in point", C::goToInPoint,
             [](const VM* m) { return !m || !m->effectiveInPoint(); },
             [f](bool) { f->seekFocusedViewModel([](const VM& m) { return m.effectiveInPoint(); }); });
    edit.add("goToOutPoint", "Go to Out Point", "Jump to the trim out point", C::goToOutPoint,
             [](const VM* m) { return !m || !m->effectiveOutPoint(); },
             [f](bool) { f->seekFocusedViewModel([](const VM& m) { return m.effectiveOutPoint(); }); });
    edit.separator();
    // Settings is not an AppCommand, so its Ctrl+Comma is fixed here and cannot be replaced from
    // the shortcut store.
    edit.add("settings", ellipsis("Settings"), {}, std::nullopt, {}, open("settings-window"))
        .inEveryWindow()
        .action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));

    Builder view = newMenu("&View");
    Item& zoom = view.add("toggleZoomMode", "Zoom Mode", "Magnify and pan the preview", C::toggleZoomMode, noPlayer,
                          [f](bool on) {
                              // The argument is the state Qt has just switched to. Comparing it
                              // with the model skips the call when the model already has that
                              // state.
                              f->withFocusedViewModel([on](VM& m) {
                                  if (m.playback.isZoomModeEnabled() != on) m.setZoomModeEnabled(on);
                              });
                          });
    // The model decides the check mark, not the click. If zoom mode did not change, the refresh at
    // the end of run() puts the old mark back.
    zoom.checked = [](const VM* m) { return m && m->playback.isZoomModeEnabled(); };
    zoom.action->setCheckable(true);
    // This toggle writes a preference and leaves the view model alone. The mark is read back
    // through ShotDetectionSettings, and the preference handler near the end of the constructor
    // refreshes it when the key changes elsewhere.
    Item& curve = view.add(
        "showDetectionCurve", "Show Detection Curve",
        "Overlay the coarse frame-difference signal on the timeline after Detect Shot (Simple mode can drag the "
        "threshold line to tune sensitivity)",
        std::nullopt, noPlayer,
        [](bool on) { Preferences::shared().setValue(PreferenceKeys::UI::showDetectionCurve, on); });
    curve.checked = [](const VM*) { return ShotDetectionSettings::showsDetectionCurve(); };
    curve.action->setCheckable(true);
    // Disabled at a scale of exactly 1.0, where there is nothing to reset.
    view.call("resetPreviewZoom", "Actual Size", "Reset preview zoom to 100%", C::resetPreviewZoom,
              [](const VM* m) { return noPlayer(m) || m->playback.previewZoomScale() == 1.0; },
              [](VM& m) { m.resetPreviewZoom(); });

    Builder playback = newMenu("&Playback");
    playback.call("playPause", "Play / Pause", "Start or pause playback", C::playPause, noPlayer,
                  [](VM& m) { m.togglePlayPause(); });
    // Both jump entries come from one loop, with the sign giving the direction. With a jump length
    // of 5, jumpBack passes -5.0 to jumpPlayhead and its title reads "Jump Back 5 Seconds".
    for (auto [name, direction, command, word] : {std::tuple{"jumpBack", -1, C::jumpBack, "Back"},
                                                  std::tuple{"jumpForward", 1, C::jumpForward, "Forward"}}) {
        const QString verb = QString::fromLatin1(word);
        // The length is read on each click, so a changed preference applies without rebuilding the
        // menu. Title and help read it on refresh for the same reason.
        Item& jump = playback.call(name, {}, {}, command, noPlayer, [direction](VM& m) {
            m.jumpPlayhead(direction * double(ShotDetectionSettings::jumpSeconds()));
        });
        jump.title = [verb](const VM*) {
            return QStringLiteral("Jump %1 %2 Seconds").arg(verb).arg(ShotDetectionSettings::jumpSeconds());
        };
        jump.help = [verb](const VM*) {
            return QStringLiteral("Move the playhead %1 by %2 seconds")
                .arg(verb.toLower())
                .arg(ShotDetectionSettings::jumpSeconds());
        };
    }
    Item& loop = playback.call("toggleLoop", {}, "Repeat the trimmed range", C::toggleLoop, noPlayer,
                               [](VM& m) { m.toggleLoop(); });
    // Names what a click will do, not the current state: while looping is on the entry reads
    // "Disable Loop".
    loop.title = [](const VM* m) {
        return m && m->playback.isLooping() ? QStringLiteral("Disable Loop") : QStringLiteral("Enable Loop");
    };
    // Unmuting restores the last audible level instead of a fixed one, so a round trip through
    // mute keeps the user's volume.
    Item& mute = playback.call("toggleMute", {}, "Toggle audio mute", C::toggleMute, noPlayer, [](VM& m) {
        const bool muted = m.playback.playbackVolumeLevel() == VM::PlaybackVolumeLevel::mute;
        m.setPlaybackVolumeLevel(muted ? m.playback.lastAudiblePlaybackVolumeLevel() : VM::PlaybackVolumeLevel::mute);
    });
    mute.title = [](const VM* m) {
        return m && m->playback.playbackVolumeLevel() == VM::PlaybackVolumeLevel::mute ? QStringLiteral("Unmute")
                                                                                       : QStringLiteral("Mute");
    };

    Builder window = newMenu("&Window");
    window.add("openSegments", "Segments", "Open the segments list window", C::openSegments, {},
               open("segments-list-window"))
        .inEveryWindow();
    window.add("openFaces", "Faces", "Open detected faces for the current video", C::openFaces, {},
               open("faces-window"))
        .inEveryWindow();
    window.separator();
    window.add("openAudioTracks", "Audio Tracks", "Open the audio tracks window", C::openAudioTracks, {},
               open("audio-tracks-window"))
        .inEveryWindow();
    window.add("openPlaylist", "Playlist", "Open the playlist window", C::openPlaylist, {}, open("playlist-window"))
        .inEveryWindow();
    window.separator();
    // Offered in every window, yet still bound by its rule: without a model or file details the
    // action is disabled, and its shortcut with it.
    window.add("openFileInfo", "File Info", "Open file and codec details for the current video", C::openFileInfo,
               [](const VM* m) { return !m || !m->source.fileDetails(); }, open("file-info-window"))
        .inEveryWindow();
    window.add("openLogs", "Show Logs", "Open the logs window", C::openLogs, {}, open("logs-window")).inEveryWindow();

    Builder help = newMenu("&Help");
    help.add("openHelp", "Tessaly Help", "Open the help window", C::openHelp, {}, open("help-window")).inEveryWindow();
    // The callbacks in updates_ may be empty, so each is tested before it is called, and with none
    // set the entry is disabled. Either condition enables it: an available update is enough even
    // when a new check is not possible.
    Item& update = help.add("checkForUpdates", ellipsis("Check for Updates"), {}, std::nullopt,
                            [this](const VM*) {
                                const bool available = updates_.isUpdateAvailable && updates_.isUpdateAvailable();
                                const bool canCheck = updates_.canCheckForUpdates && updates_.canCheckForUpdates();
                                return !available && !canCheck;
                            },
                            [this](bool) {
                                if (updates_.checkForUpdates) updates_.checkForUpdates();
                            });
    // Only the text changes when an update is available. The click goes to the same
    // checkForUpdates callback in both cases.
    update.title = [this](const VM*) {
        return updates_.isUpdateAvailable && updates_.isUpdateAvailable() ? ellipsis("Restart to Install Update")
                                                                          : ellipsis("Check for Updates");
    };
    help.add("about", "About Tessaly", {}, std::nullopt, {}, [](bool) {
        QMessageBox::about(QApplication::activeWindow(), QStringLiteral("About Tessaly"),
                           QStringLiteral("Tessaly %1").arg(QCoreApplication::applicationVersion()));
    });

    // A new focus window can mean another focused view model, so rules and titles have to be
    // evaluated again.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &AppMenus::refresh);
    connect(&active.activeViewModel, &ObservableBase::changed, this, &AppMenus::refresh);
    // Limited to the two preferences that titles, help texts or check marks here depend on. An
    // entry that reads another preference needs its key added, or it will show an old value.
    connect(&Preferences::shared(), &Preferences::changed, this, [this](const QString& key) {
        if (key == PreferenceKeys::Playback::jumpSeconds || key == PreferenceKeys::UI::showDetectionCurve) refresh();
    });
    connect(&shortcuts_, &KeyboardShortcutStore::changed, this, &AppMenus::applyShortcuts);
    connect(&PublishingWindows::shared(), &PublishingWindows::added, this, &AppMenus::addActionsTo);
    connect(&windows_, &WindowRegistry::windowCreated, this, &AppMenus::addApplicationActionsTo);
    // The signal above reports only windows added from now on, so those already registered are
    // handled here.
    for (QWidget* publishing : PublishingWindows::shared().windows()) addActionsTo(publishing);
    // Needed once by hand, as the store's signal covers later changes only. The refresh after it
    // sets the first enabled states and fills in the titles left empty above.
    applyShortcuts();
    refresh();
}

// Defined in this source because Item is complete here, which deleting the items through
// unique_ptr requires.
AppMenus::~AppMenus() = default;

// The menu bar does not take ownership, so the same menus can be installed in several windows.
// They must outlive their use there, as menus_ still owns them.
void AppMenus::install(QMainWindow* window) {
    for (const auto& menu : menus_) window->menuBar()->addMenu(menu.get());
}

// Gives the window the shortcuts of all clickable entries. Actions that open a submenu are left
// out, since they have no command to run.
void AppMenus::addActionsTo(QWidget* window) {
    for (const auto& item : items_)
        if (!item->action->menu()) window->addAction(item->action);
}

void AppMenus::addApplicationActionsTo(QWidget* window) {
    // Publishing windows receive the full set through addActionsTo(), which already includes these
    // actions.
    if (PublishingWindows::shared().contains(window)) return;
    for (const auto& item : items_)
        if (item->everyWindow) window->addAction(item->action);
}

// The pointers are borrowed: the menus stay owned by this object and must not be deleted by the
// caller.
QList<QMenu*> AppMenus::menus() const {
    QList<QMenu*> all;
    for (const auto& menu : menus_) all.append(menu.get());
    return all;
}

// Finds submenu entries as well, such as "findPersonMenu". The name must match exactly, and an
// unknown one gives null.
QAction* AppMenus::action(const QString& name) const {
    for (const auto& item : items_)
        if (item->name == name) return item->action;
    return nullptr;
}

// Refreshes at once because the update entry reads these callbacks only then. Without it the entry
// would stay disabled until some other change.
void AppMenus::setUpdates(Updates updates) {
    updates_ = std::move(updates);
    refresh();
}

// Walks from the item up through its enclosing submenus, and one true rule is enough. For
// screenshotCopy the own rule is empty, so the loop moves on to screenshotMenu, where noPlayer
// decides.
bool AppMenus::isDisabled(const Item& item, const VM* model) const {
    for (const Item* at = &item; at; at = at->parent)
        if (at->disabled && at->disabled(model)) return true;
    return false;
}

void AppMenus::run(const Item& item) {
    // Read before anything else, since a refresh set off by the action could reset the check mark.
    const bool checked = item.action->isChecked();
    // The enabled state dates from the last refresh, so the rule is tested again against the model
    // focused now.
    if (!isDisabled(item, focused_.get())) item.perform(checked);
    // A toggle shows its value again, which the action may have refused.
    refresh();
}

// The one place where the actions' state is brought up to date. It can run at any time and as
// often as needed, because it derives everything from the current model and settings.
void AppMenus::refresh() {
    VM* model = focused_.get();
    // Subscriptions move only when the model is a different one, which keeps ordinary refreshes
    // from reconnecting every property.
    if (model != followed_) follow(model);
    for (const auto& item : items_) {
        item->action->setEnabled(!isDisabled(*item, model));
        if (item->title) item->action->setText(item->title(model));
        if (item->help) item->action->setToolTip(item->help(model));
        // setChecked() does not emit triggered, so updating the mark here cannot lead back into
        // run().
        if (item->checked) item->action->setChecked(item->checked(model));
    }
}

// Reassigns the key of each item with a command, so a shortcut that was removed disappears from
// its action too.
void AppMenus::applyShortcuts() {
    const std::vector<AppCommand> shadowed = shortcuts_.shadowedCommands();
    for (const auto& item : items_) {
        if (!item->command) continue;
        // Starts empty and stays so for a command that is shadowed or has no shortcut. Qt does not
        // trigger an action whose key is ambiguous in its window, so a shadowed command gives up
        // its key and the other one keeps working.
        QKeySequence keys;
        if (std::find(shadowed.begin(), shadowed.end(), *item->command) == shadowed.end())
            if (const auto stored = shortcuts_.shortcut(*item->command)) keys = stored->keySequence();
        item->action->setShortcut(keys);
    }
}

// Moves the subscriptions to another model. The old connections go first, or changes in a model
// without focus would continue to cause refreshes.
void AppMenus::follow(VM* model) {
    for (const auto& connection : followConnections_) disconnect(connection);
    followConnections_.clear();
    // Recorded even when null, so that refresh() sees no difference next time and does not call
    // here again.
    followed_ = model;
    if (!model) return;
    // The list has to cover the model state that rules, titles and check marks read, otherwise an
    // entry shows old state until something else causes a refresh. As currentTime is included,
    // refresh() also runs whenever that property reports a change, so the callbacks should stay
    // cheap.
    const ObservableBase* watched[] = {
        &model->playback.player,          &model->playback.currentTime,
        &model->playback.isLooping,       &model->playback.playbackVolumeLevel,
        &model->playback.isZoomModeEnabled, &model->playback.previewZoomScale,
        &model->editing.selection,        &model->editing.undoStateVersion,
        &model->source.duration,          &model->source.asset,
        &model->source.sourceURL,         &model->source.fileDetails,
        &model->exporting.isExporting,     &model->exporting.isExportingContactSheet,
        &model->playlist.isBatchExportingContactSheet,
        &model->scan.isDetectingShot,     &model->scan.isDetectingAllShots,
        &model->scan.activeScanKind,      &model->faces.isPreparingFaceReference,
        &model->faces.isFindingAllPersons, &model->objects.isPreparingObjectReference,
        &model->speech.isTranscribing,
    };
    // Each connection is kept so that the next call can remove exactly these and leave the
    // constructor's permanent ones alone.
    for (const ObservableBase* property : watched)
        followConnections_.push_back(connect(property, &ObservableBase::changed, this, &AppMenus::refresh));
}

}  // namespace tessaly
