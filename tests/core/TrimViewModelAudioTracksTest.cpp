// Editing the audio-track list: statuses, undo steps, order and held files.

#include "TrimViewModelTestSupport.h"
#include "support/Paths.h"
#include "support/TrimViewModelTestAccess.h"
#include "fixtures/AudioPreviewFixtures.h"
#include "fixtures/Fixtures.h"

#include <QFile>
#include <QTest>
#include <functional>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// Checks edits of the audio track list through the view model's public calls, comparing the list,
// the status message, the undo steps and the set of external files held. The fixture starts from
// two tracks of the open file, written in as both defaults and current list, and a fake desktop
// answers the file panel. Adding a file runs in the background, so tests wait on its future, while
// removing, restoring and soloing are checked right after the call. Undo and redo have to bring
// back the solo and the held files together with the list.
constexpr int kTracksWaitMs = 20000;

// Answers every open panel with the next queued path (nothing once empty).
class FakeDesktop : public DesktopServices {
public:
    QStringList answers;
    // Panels are recorded in the order they were asked for, including those answered with nothing,
    // so a test can check their texts and count.
    std::vector<OpenPanel> panels;

    std::optional<SavePanelResult> runSavePanel(const SavePanel&) override { return std::nullopt; }
    std::optional<QString> runFolderPanel(const FolderPanel&) override { return std::nullopt; }
    std::optional<QStringList> runOpenPanel(const OpenPanel& panel) override {
        panels.push_back(panel);
        if (answers.isEmpty()) return std::nullopt;
        // Takes the answer off the queue, so a path serves one panel and a test must queue it
        // again to add the same file twice.
        return QStringList{answers.takeFirst()};
    }
    bool confirmReplace(const QString&) override { return false; }
    void showWarningAlert(const QString&, const QString&) override {}
    void clearClipboard() override {}
    bool writeImageToClipboard(const QImage&) override { return true; }
};

// The id goes into both the origin and the name, so the order of the names shows the order of the
// ids.
EditableAudioTrack sourceTrack(int id) {
    EditableAudioTrack t;
    t.id = QUuid::createUuid();
    t.origin = AudioTrackOrigin::sourceAsset(id);
    t.name = QString("Audio Track %1").arg(id);
    t.sourceName = "Current Video";
    return t;
}

// The path need not exist: these tracks are only sorted, by their file name and track name, and
// never opened.
EditableAudioTrack externalTrack(const QString& file, int id, const QString& name) {
    EditableAudioTrack t;
    t.id = QUuid::createUuid();
    t.origin = AudioTrackOrigin::externalFile(QUrl::fromLocalFile("/media/" + file), id);
    t.name = name;
    t.sourceName = file;
    return t;
}

class AudioTracksTest : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        writable(vm.source.loadedMediaKind).set(TrimViewModel::LoadedMediaKind::video);
        defaults = {sourceTrack(1), sourceTrack(2)};
        writable(vm.audio.sessionDefaultAudioTracks).set(defaults);
        writable(vm.audio.audioTracks).set(defaults);
        FileDetails details;
        // The ids match the origins of the two default tracks, so the details describe the same
        // file as the list.
        details.audioTracks = {AudioTrackDetails{.id = 1}, AudioTrackDetails{.id = 2}};
        writable(vm.source.fileDetails).set(details);
        vm.desktopServices = desktop;
    }

    std::vector<QString> names() const {
        std::vector<QString> result;
        for (const auto& t : vm.audio.audioTracks()) result.push_back(t.name);
        return result;
    }

    // Queues the path before the call, because the panel is answered while the call runs. A fatal
    // failure in here ends this helper alone, and the calling test goes on.
    void addFrom(const std::filesystem::path& path) {
        desktop->answers << QString::fromStdString(path.string());
        QFuture<void> done = vm.addAudioTracksFromFile();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, kTracksWaitMs));
    }

    std::vector<EditableAudioTrack> defaults;
    // Held by the fixture as well as by the view model, so a test can queue answers and read the
    // recorded panels at any time.
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
};

}  // namespace

TEST_F(AudioTracksTest, EditsShowTheirStatusAndUndoRedoRestoreTheLists) {
    const QUuid first = defaults[0].id;
    const QUuid second = defaults[1].id;
    struct Case {
        std::function<void(TrimViewModel&)> edit;
        QString status;
        QString actionName;
    };
    // The cases run in order on one view model. Soloing `first` after the restore works because
    // the restored track has its old id back. Soloing it while `second` is soloed moves the solo
    // over, and soloing it once more clears it.
    const std::vector<Case> cases{
        {[&](TrimViewModel& m) { m.removeAudioTrack(first); }, "Removed Audio Track 1", "Remove Audio Track 1"},
        {[&](TrimViewModel& m) { m.restoreAudioTrack(m.restorableSourceAudioTracks().front()); }, "Added Audio Track 1",
         "Add Audio Track 1"},
        {[&](TrimViewModel& m) { m.toggleAudioSolo(second); }, "Soloing Audio Track 2", "Solo Audio Track 2"},
        {[&](TrimViewModel& m) { m.toggleAudioSolo(first); }, "Soloing Audio Track 1", "Solo Audio Track 1"},
        {[&](TrimViewModel& m) { m.toggleAudioSolo(first); }, "Audio solo cleared", "Clear Audio Solo"},
    };
    for (const Case& c : cases) {
        const AudioTracksSnapshot before = vm.audioTracksSnapshot();
        c.edit(vm);
        const AudioTracksSnapshot after = vm.audioTracksSnapshot();
        EXPECT_EQ(vm.presentation.statusMessage(), c.status);
        EXPECT_EQ(vm.editing.undoManager.undoMenuItemTitle(), "Undo " + c.actionName);

        // Cleared before the undo, so that the check at the end of the loop shows neither undo nor
        // redo set a message of its own.
        writable(vm.presentation.statusMessage).set(std::nullopt);
        vm.editing.undoManager.undo();
        EXPECT_EQ(vm.audioTracksSnapshot(), before) << c.actionName.toStdString();
        EXPECT_EQ(vm.editing.undoManager.redoMenuItemTitle(), "Redo " + c.actionName);
        // The redo also leaves the edit in place, which the next case needs as its starting state.
        vm.editing.undoManager.redo();
        EXPECT_EQ(vm.audioTracksSnapshot(), after) << c.actionName.toStdString();
        EXPECT_EQ(vm.presentation.statusMessage(), std::nullopt) << "undo and redo show no status";
    }
    // Removed and put back: the same origins in the same order as the defaults.
    EXPECT_EQ(names(), (std::vector<QString>{"Audio Track 1", "Audio Track 2"}));
    // Both tracks of the file are listed again, so nothing is left to offer for restoring.
    EXPECT_TRUE(vm.restorableSourceAudioTracks().empty());
}

TEST_F(AudioTracksTest, RemovingTheSoloedTrackClearsTheSoloInTheSameStep) {
    vm.toggleAudioSolo(defaults[1].id);
    // Counted after the solo, which is a step of its own. The removal may add one more step, even
    // though it changes both the list and the solo.
    const int steps = undoSteps();
    vm.removeAudioTrack(defaults[1].id);
    EXPECT_EQ(vm.audio.soloAudioTrackID(), std::nullopt);
    EXPECT_EQ(undoSteps(), steps + 1);
    vm.editing.undoManager.undo();
    EXPECT_EQ(vm.audio.audioTracks(), defaults);
    // One undo must bring back both. With the track restored but not the solo, the preview would
    // play the whole list.
    EXPECT_EQ(vm.audio.soloAudioTrackID(), defaults[1].id);
}

TEST_F(AudioTracksTest, EditsOfUnlistedTracksDoNothing) {
    // This track is already listed, and the next two ids belong to no track. None of the three may
    // leave a status message or an undo step that changes nothing.
    vm.restoreAudioTrack(defaults[0]);
    vm.removeAudioTrack(QUuid::createUuid());
    vm.toggleAudioSolo(QUuid::createUuid());
    EXPECT_EQ(vm.audio.audioTracks(), defaults);
    EXPECT_EQ(vm.presentation.statusMessage(), std::nullopt);
    EXPECT_EQ(undoSteps(), 0);
}

TEST_F(AudioTracksTest, SortPutsTheFilesTracksFirstThenOtherFilesByNameIgnoringCase) {
    struct Case {
        std::vector<EditableAudioTrack> tracks;
        bool withDetails;
        std::vector<QString> expected;  // sourceName/name
    };
    // Names within a file compare as text, so "Audio Track 10" comes before "Audio Track 2". Files
    // whose names differ only in case count as equal and keep their given order: x.m4a with track
    // 2 stays before X.m4a with track 1.
    const std::vector<Case> cases{
        {{externalTrack("b.m4a", 1, "Audio Track 1"), sourceTrack(2), externalTrack("A.m4a", 1, "Audio Track 1"),
          sourceTrack(1)},
         true,
         {"Current Video/Audio Track 1", "Current Video/Audio Track 2", "A.m4a/Audio Track 1", "b.m4a/Audio Track 1"}},
        {{externalTrack("a.m4a", 2, "Audio Track 2"), externalTrack("a.m4a", 10, "Audio Track 10")},
         true,
         {"a.m4a/Audio Track 10", "a.m4a/Audio Track 2"}},
        {{externalTrack("x.m4a", 2, "Audio Track 2"), externalTrack("X.m4a", 1, "Audio Track 1")},
         true,
         {"x.m4a/Audio Track 2", "X.m4a/Audio Track 1"}},
        {{sourceTrack(2), sourceTrack(1)}, false, {"Current Video/Audio Track 1", "Current Video/Audio Track 2"}},
    };
    for (const Case& c : cases) {
        // The details are not put back, so the case without them has to stay last. The file's
        // tracks are still expected in the order of their ids.
        if (!c.withDetails) writable(vm.source.fileDetails).set(std::nullopt);
        // The sort works in place, so it gets a copy and the case stays unchanged.
        auto tracks = c.tracks;
        vm.sortAudioTracks(tracks);
        std::vector<QString> order;
        for (const auto& t : tracks) order.push_back(t.sourceName + "/" + t.name);
        EXPECT_EQ(order, c.expected);
    }
}

TEST_F(AudioTracksTest, ReleasableFilesNeverIncludeTheOpenFile) {
    const QUrl own = QUrl::fromLocalFile("/media/own.m4a");
    const QUrl other = QUrl::fromLocalFile("/media/other.m4a");
    const QUrl used = QUrl::fromLocalFile("/media/used.m4a");
    internals(vm).externalAudioSecurityScopedURLs().set({own, other, used});
    // Nothing is named as in use and no file is open yet, so all three held files may be released.
    EXPECT_EQ(vm.releasableExternalAudioURLs({}), (QSet<QUrl>{own, other, used}));
    writable(vm.source.activeSecurityScope).set(own);
    // `used` drops out because the caller names it, `own` because it is the open file, which
    // leaves `other`.
    EXPECT_EQ(vm.releasableExternalAudioURLs({used}), QSet<QUrl>{other});
    // Asking which files could be released must not release them: the held set still has its three
    // entries.
    EXPECT_EQ(internals(vm).externalAudioSecurityScopedURLs()().size(), 3);
}

TEST_F(AudioTracksTest, AddingAFileAddsOnlyTracksNotListedAndHoldsTheFile) {
    const auto file = fixtures::toneFile({300, 600, 900});
    const QUrl url = fileUrl(file);
    const QString fileName = url.fileName();

    addFrom(file);
    ASSERT_EQ(desktop->panels.size(), 1u);
    EXPECT_EQ(desktop->panels[0].prompt, "Add Track");
    EXPECT_EQ(desktop->panels[0].message, "Choose an audio or video file whose audio tracks should be added.");
    EXPECT_FALSE(desktop->panels[0].allowsMultipleSelection);
    EXPECT_EQ(vm.presentation.statusMessage(), "Added 3 tracks");
    EXPECT_EQ(vm.editing.undoManager.undoActionName(), "Add 3 Tracks");
    EXPECT_TRUE(internals(vm).externalAudioSecurityScopedURLs()().contains(url));
    // Two tracks of the open file and three of the added one. The added ones come last, so the
    // first of them is at index 2.
    ASSERT_EQ(vm.audio.audioTracks().size(), 5u);
    EXPECT_EQ(vm.audio.audioTracks()[2].sourceName, fileName);

    const QUuid removedFirst = vm.audio.audioTracks()[2].id;
    vm.removeAudioTrack(removedFirst);
    // After the first removal the list has four entries, and index 3 is the file's third track.
    // Its second track stays listed, so adding the file again must bring back two tracks and not
    // three.
    vm.removeAudioTrack(vm.audio.audioTracks()[3].id);  // Audio Track 3
    addFrom(file);
    EXPECT_EQ(vm.presentation.statusMessage(), "Added 2 tracks");
    EXPECT_EQ(vm.editing.undoManager.undoActionName(), "Add 2 Tracks");
    EXPECT_EQ(names(), (std::vector<QString>{"Audio Track 1", "Audio Track 2", "Audio Track 1", "Audio Track 2",
                                             "Audio Track 3"}));
    // A track added again from its file is a new entry with a new id, so an old id, for example
    // from a solo, does not refer to it.
    EXPECT_NE(vm.audio.audioTracks()[2].id, removedFirst);

    const int steps = undoSteps();
    addFrom(file);
    EXPECT_EQ(vm.presentation.statusMessage(), "Those audio tracks are already added");
    // When nothing is new, the message says so but no undo step is made, and the file stays held
    // for the tracks already listed.
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_TRUE(internals(vm).externalAudioSecurityScopedURLs()().contains(url));

    // Undo back to before the first addition: the file is no longer held.
    while (vm.editing.undoManager.canUndo()) vm.editing.undoManager.undo();
    EXPECT_EQ(vm.audio.audioTracks(), defaults);
    // Holding a file follows the list through undo: once no listed track comes from it, it is let
    // go, and the redo below takes hold of it again.
    EXPECT_FALSE(internals(vm).externalAudioSecurityScopedURLs()().contains(url));
    vm.editing.undoManager.redo();
    EXPECT_TRUE(internals(vm).externalAudioSecurityScopedURLs()().contains(url));
}

TEST_F(AudioTracksTest, UndoingAnAdditionKeepsEditsMadeWhileTheFileWasRead) {
    desktop->answers << QString::fromStdString(fixtures::toneFile({300}).string());
    QFuture<void> done = vm.addAudioTracksFromFile();
    // Runs before the event loop turns again, so the list changes between the start of the
    // addition and its end.
    vm.removeAudioTrack(defaults[0].id);  // before the file's tracks are known
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, kTracksWaitMs));
    // One default track was removed and one track was added: 2 - 1 + 1 = 2.
    ASSERT_EQ(vm.audio.audioTracks().size(), 2u);

    vm.editing.undoManager.undo();
    // The undo returns to the list as it was just before the tracks went in. Going back to the
    // list from when the panel opened would wrongly bring back the removed track.
    EXPECT_EQ(vm.audio.audioTracks(), std::vector<EditableAudioTrack>{defaults[1]});
    vm.editing.undoManager.undo();
    EXPECT_EQ(vm.audio.audioTracks(), defaults);
}

TEST_F(AudioTracksTest, AddingAFileThatGivesNoTrackChangesNothing) {
    const auto unreadable = fixtures::cacheDir() / "preview_not_media.m4a";
    {
        // The block closes the file, which writes out its contents before the view model tries to
        // read it.
        QFile f(QString::fromStdString(unreadable.string()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a media file");
    }
    struct Case {
        std::filesystem::path file;
        std::optional<QString> status;
        bool error;
    };
    // A readable file without sound is an ordinary result with a status message, while a file that
    // cannot be read is an error. The error case stays last, since the error shown is not reset
    // between cases.
    const std::vector<Case> cases{
        {fixtures::silentMovie(), "No audio tracks found in preview_silent.mp4", false},
        {unreadable, std::nullopt, true},
    };
    for (const Case& c : cases) {
        // Removes the message of the previous case, so the unreadable file can be shown to set
        // none.
        writable(vm.presentation.statusMessage).set(std::nullopt);
        addFrom(c.file);
        EXPECT_EQ(vm.presentation.statusMessage(), c.status);
        EXPECT_EQ(vm.presentation.showError(), c.error);
        if (c.error) {
            ASSERT_TRUE(vm.presentation.errorMessage());
            EXPECT_TRUE(vm.presentation.errorMessage()->startsWith("Failed to add audio track: "));
        }
        EXPECT_EQ(vm.audio.audioTracks(), defaults);
        // A file that gave no track must not stay held, as no listed track would ever lead to its
        // release.
        EXPECT_FALSE(internals(vm).externalAudioSecurityScopedURLs()().contains(fileUrl(c.file)));
    }
    // A cancelled panel does nothing at all.
    QFuture<void> done = vm.addAudioTracksFromFile();
    // The queue is empty after the two additions, so the panel returns nothing and the call must
    // end at once, without waiting.
    EXPECT_TRUE(done.isFinished());
    // Covers the whole test: neither the silent file, nor the unreadable one, nor the cancelled
    // panel may leave an undo step.
    EXPECT_EQ(undoSteps(), 0);
}
