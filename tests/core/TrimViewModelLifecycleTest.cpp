/*
 * Covers TrimViewModel beyond single edits: the version number that follows the undo history, the
 * order in which teardown() releases what is running, and the window title. ActiveTrimWindowState,
 * which holds the currently active view model, is checked at the end. Tasks, observers and file
 * scopes reached through internals() are started or filled by hand, so that their release can be
 * observed.
 */
#include "core/ActiveTrimWindowState.h"
#include "support/TrimViewModelTestAccess.h"
#include "core/TrimViewModelTestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

class TrimViewModelLifecycle : public ViewModelTest {
protected:
    // Picks a playhead that makes a second call a real change too: with no segments it goes to 1 s
    // and setInPoint() creates 1-10, and with that one segment it goes to 2 s and moves the in
    // point to 2-10.
    void edit() {
        writable(vm.playback.currentTime).set(sec(vm.editing.selection().segments.size() + 1.0));
        vm.setInPoint();
    }
};

}  // namespace

TEST_F(TrimViewModelLifecycle, UndoObserversBumpTheVersionOnce) {
    vm.installUndoObservers();
    // A second installation must not add to the first, or the bumps below would be counted twice.
    vm.installUndoObservers();
    EXPECT_EQ(internals(vm).undoManagerObservers().size(), 4u);

    // Needs a player and a duration of its own, since setInPoint() does nothing without them and
    // the expected bump of 0 would then prove nothing.
    TrimViewModel other;
    writable(other.playback.player).set(player);
    writable(other.source.duration).set(sec(10));

    struct Step {
        const char* name;
        std::function<void()> run;
        int bump;
    };
    // The rows build on each other: undo needs the edit before it, and redo needs the undo.
    for (const auto& step : {Step{"edit (group opened and closed)", [&] { edit(); }, 2},
                             Step{"undo", [&] { vm.editing.undoManager.undo(); }, 1},
                             Step{"redo", [&] { vm.editing.undoManager.redo(); }, 1},
                             Step{"another window's edit", [&] { other.setInPoint(); }, 0}}) {
        SCOPED_TRACE(step.name);
        const int before = vm.editing.undoStateVersion();
        step.run();
        EXPECT_EQ(vm.editing.undoStateVersion() - before, step.bump);
    }
}

TEST_F(TrimViewModelLifecycle, TeardownRunsInOrder) {
    QTemporaryDir dir;
    const QString stillMovie = dir.filePath("still.mov");
    QFile(stillMovie).open(QIODevice::WriteOnly);

    const auto shotDetection = internals(vm).shotDetectionTask().start();
    const auto preview = internals(vm).audioPreviewTask().start();
    writable(vm.scan.isDetectingShot).set(true);
    writable(vm.scan.isDetectingAllShots).set(true);
    QObject source;
    auto connection = [&] { return QObject::connect(&source, &QObject::objectNameChanged, [] {}); };
    internals(vm).timeObserverToken().set(connection());
    internals(vm).endOfVideoObserver().set(connection());
    internals(vm).playbackObservation().set(connection());
    writable(vm.source.activeSecurityScope).set(QUrl::fromLocalFile("/media/clip.mov"));
    internals(vm).externalAudioSecurityScopedURLs().set({QUrl::fromLocalFile("/media/other.m4a")});
    writable(vm.source.temporaryStillVideoURL).set(QUrl::fromLocalFile(stillMovie));
    vm.installUndoObservers();
    edit();

    QStringList order;
    auto watch = [&](ObservableBase& property, const char* name) {
        QObject::connect(&property, &ObservableBase::changed, &vm, [&order, name] { order << name; });
    };
    // Connected after the setup above, so the list records what teardown() changes and nothing
    // earlier.
    watch(vm.scan.isDetectingShot, "isDetectingShot");
    watch(internals(vm).timeObserverToken(), "timeObserverToken");
    watch(internals(vm).endOfVideoObserver(), "endOfVideoObserver");
    watch(internals(vm).playbackObservation(), "playbackObservation");
    watch(vm.source.activeSecurityScope, "activeSecurityScope");
    watch(internals(vm).externalAudioSecurityScopedURLs(), "externalAudioSecurityScopedURLs");
    watch(vm.source.temporaryStillVideoURL, "temporaryStillVideoURL");
    watch(vm.scan.isDetectingAllShots, "isDetectingAllShots");
    watch(vm.presentation.statusMessage, "statusMessage");
    player->calls.clear();

    vm.teardown();

    EXPECT_EQ(player->calls, QStringList{"pause"});
    // The detection flags fall first, then the playback observers go, then the file scopes, and
    // the temporary movie is last. statusMessage is watched but absent here: teardown shows no
    // message.
    EXPECT_EQ(order, (QStringList{"isDetectingShot", "isDetectingAllShots", "timeObserverToken",
                                  "endOfVideoObserver", "playbackObservation", "activeSecurityScope",
                                  "externalAudioSecurityScopedURLs", "temporaryStillVideoURL"}));
    EXPECT_TRUE(shotDetection.stop().stop_requested());
    EXPECT_FALSE(internals(vm).shotDetectionTask().isActive());
    EXPECT_TRUE(preview.stop().stop_requested());
    EXPECT_FALSE(internals(vm).audioPreviewTask().isActive());
    EXPECT_FALSE(QFile::exists(stillMovie));
    EXPECT_TRUE(internals(vm).externalAudioSecurityScopedURLs()().isEmpty());
    // Both detections lose their busy flag with their dropped job.
    EXPECT_FALSE(vm.scan.isDetectingAllShots());
    // The player is paused but stays in the view model, and so does the segment made by edit().
    EXPECT_TRUE(vm.playback.player());
    EXPECT_EQ(vm.editing.selection().segments.size(), 1u);

    // The history is gone and no longer moves the version.
    EXPECT_FALSE(vm.editing.undoManager.canUndo());
    EXPECT_TRUE(internals(vm).undoManagerObservers().empty());
    const int version = vm.editing.undoStateVersion();
    // With the observers still installed, this sequence would add 2 + 1 + 1 = 4 to the version.
    edit();
    vm.editing.undoManager.undo();
    vm.editing.undoManager.redo();
    EXPECT_EQ(vm.editing.undoStateVersion(), version);
}

TEST(TrimViewModel, TeardownOfAnEmptyViewModelShowsNothing) {
    TrimViewModel vm;
    vm.teardown();
    EXPECT_EQ(vm.presentation.statusMessage(), std::nullopt);
    EXPECT_FALSE(internals(vm).statusDismissTask().isActive());
}

TEST(TrimViewModel, WindowTitle) {
    struct Case {
        const char* display;
        const char* source;
        const char* title;
    };
    // The display URL wins over the source URL, and just the last extension is cut:
    // photo.final.png becomes photo.final. Hyphens get one space on both sides, but a name made of
    // hyphens alone and the longer dash stay as they are. A blank name leaves the bare program
    // name.
    for (const auto& c : {
             Case{nullptr, nullptr, "Tessaly"},
             Case{"/m/Clip-01 -final.mov", nullptr, "Tessaly - Clip - 01 - final"},
             Case{"/m/---.mov", nullptr, "Tessaly - ---"},
             Case{"/m/   .mov", nullptr, "Tessaly"},
             Case{nullptr, "/tmp/still-movie.mov", "Tessaly - still - movie"},
             Case{"/m/photo.final.png", "/tmp/still-movie.mov", "Tessaly - photo.final"},
             Case{"/m/a\u2013b.mov", nullptr, "Tessaly - a\u2013b"},
         }) {
        SCOPED_TRACE(c.title);
        TrimViewModel vm;
        if (c.display) writable(vm.source.projectDisplayURL).set(QUrl::fromLocalFile(QString::fromUtf8(c.display)));
        if (c.source) writable(vm.source.sourceURL).set(QUrl::fromLocalFile(QString::fromUtf8(c.source)));
        EXPECT_EQ(vm.windowTitle(), QString::fromUtf8(c.title));
    }
}

TEST(ActiveTrimWindowState, EveryAssignmentNotifiesAndOnlyTheOwnerClears) {
    ActiveTrimWindowState state;
    TrimViewModel first, second;
    QSignalSpy notices(&state.activeViewModel, &ObservableBase::changed);
    state.activeViewModel.set(&first);
    state.activeViewModel.set(&first);
    EXPECT_EQ(notices.count(), 2);

    state.activeViewModel.set(&second);
    // A closing window may clear the state just while it is still the active one; here the second
    // has already taken over, so it must stay.
    state.resignIfActive(&first);  // another window closes
    EXPECT_EQ(state.activeViewModel().data(), &second);
    state.resignIfActive(&second);
    EXPECT_EQ(state.activeViewModel().data(), nullptr);
}
