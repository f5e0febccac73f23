/*
 * Checks how TrimViewModel opens movies, audio files and still images. The media files are real
 * and generated by the fixtures, while playback goes to FakePlayer objects that log their calls.
 * Each load returns a future, which finished() waits for before the state is inspected. Players
 * built by the factory are also kept in `players`, so a test can see which files were opened and,
 * from a use count of 1, that the view model has let go of a player. Several tests overlap two
 * loads or tear down during one, to show that a replaced load leaves nothing behind.
 */
#include "core/FakePlayer.h"
#include "support/MediaTimes.h"
#include "support/Paths.h"
#include "support/TrimViewModelTestAccess.h"
#include "core/TrimViewModel.h"
#include "platform/media/FileLoad.h"
#include "fixtures/Fixtures.h"
#include "fixtures/MediaFixtures.h"
#include "fixtures/PlaylistFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaly;
using tessaly::testing::FakePlayer;

namespace {

// An upper limit, not a delay: the waits return as soon as their condition holds, so a passing
// test does not spend this time.
constexpr int kLoadWaitMs = 60000;

using tessaly::testing::sec;
using tessaly::testing::fileUrl;

// Keyframes at 0, 1 and 2 s; no audio.
QUrl movieA() { return fileUrl(fixtures::frameCodedClip({.seconds = 3})); }
// Keyframes at 0 and 1 s; two audio tracks.
QUrl movieB() { return fileUrl(fixtures::multiAudioTrackMovie({{440, "eng"}, {660, ""}}, 2)); }
QUrl audioFile() { return fileUrl(fixtures::silenceClip({}, 2)); }

// The fixed file name gives repeated calls the same URL, which lets a test compare the opened URL
// with a new call.
QUrl imageFile() {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return fileUrl(fixtures::writeOnce("loading_still.png", png));
}

// Keeps processing events while it waits, so that results queued for this thread can reach the
// view model. Returns false when the limit runs out.
bool finished(const QFuture<void>& future) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, kLoadWaitMs);
}

std::vector<std::pair<double, double>> segmentSpans(const std::vector<TrimSegment>& segments) {
    std::vector<std::pair<double, double>> result;
    for (const auto& s : segments) result.emplace_back(s.inPoint.seconds(), s.outPoint.seconds());
    return result;
}

// Temporary still movies go to a folder of the test's own, so that a leak
// shows as a file left there.
class PrivateTempDir {
public:
    // The folder is a member and thus exists before this body runs, so it is itself created under
    // the former TMPDIR. An object must be in place before the load whose temporary files it is to
    // catch.
    PrivateTempDir() : previous_(qgetenv("TMPDIR")) { qputenv("TMPDIR", dir_.path().toUtf8()); }
    ~PrivateTempDir() {
        // An unset variable and an empty one both read as empty, and both end up unset. This runs
        // before the folder member is destroyed, so TMPDIR does not name a removed folder.
        if (previous_.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previous_);
    }
    QStringList files() const { return QDir(dir_.path()).entryList(QDir::Files); }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

class TrimViewModelLoading : public ::testing::Test {
protected:
    // Seeks complete by themselves, so a load that waits for one can finish without help from the
    // test. A test that swaps the factory calls this again to get the usual one back.
    void SetUp() override {
        vm.playerFactory = [this] {
            auto p = std::make_shared<FakePlayer>();
            p->autoCompleteSeeks = true;
            players.push_back(p);
            return p;
        };
    }

    std::vector<QString> loadedPaths() const {
        std::vector<QString> paths;
        for (const auto& p : players)
            for (const QString& call : p->calls)
                if (call.startsWith("load ")) paths.push_back(call.mid(5));
        return paths;
    }

    const PlaylistItem* item(const QUrl& url) const { return vm.playlist.itemForURL(url); }

    TrimViewModel vm;
    std::vector<std::shared_ptr<FakePlayer>> players;
};

}  // namespace

TEST_F(TrimViewModelLoading, OpeningAMovieFillsTheStateAndItsActiveItem) {
    const int versionBefore = vm.editing.undoStateVersion();
    ASSERT_TRUE(finished(vm.loadVideo(movieB())));

    EXPECT_EQ(vm.source.loadedMediaKind(), TrimViewModel::LoadedMediaKind::video);
    EXPECT_EQ(vm.source.sourceURL(), movieB());
    EXPECT_EQ(vm.source.projectDisplayURL(), movieB());
    EXPECT_EQ(vm.source.activeSecurityScope(), movieB());
    EXPECT_EQ(vm.source.duration(), sec(2));
    EXPECT_EQ(vm.editing.selection().videoDuration, sec(2));
    EXPECT_EQ(vm.source.keyframeTimes(), (std::vector<double>{0, 1}));
    // The interval in the text comes from the keyframes at 0 and 1 s.
    EXPECT_EQ(vm.source.transientGopHint(), QString("Long GOP — lossless cuts snap to keyframes (1.0s apart)"));
    EXPECT_EQ(loadedPaths(), std::vector<QString>{movieB().toLocalFile()});
    ASSERT_TRUE(vm.source.fileDetails());
    EXPECT_EQ(vm.source.fileDetails()->audioTracks.size(), 2u);
    EXPECT_EQ(vm.audio.audioTracks().size(), 2u);
    EXPECT_EQ(vm.audio.sessionDefaultAudioTracks(), vm.audio.audioTracks());
    EXPECT_EQ(vm.source.videoPixelWidth(), 320);
    EXPECT_FALSE(vm.source.isSuppressingPlaylistSegmentSave());
    EXPECT_FALSE(vm.presentation.showError());
    EXPECT_GT(vm.editing.undoStateVersion(), versionBefore);

    ASSERT_EQ(vm.playlist.items().size(), 1u);
    const PlaylistItem& created = vm.playlist.items().front();
    EXPECT_EQ(vm.playlist.activeItemID(), created.id);
    EXPECT_EQ(created.duration, sec(2));
    EXPECT_EQ(created.pixelSize, QSizeF(320, 240));
    EXPECT_EQ(created.audioCodec, fourCC("mp4a"));
    // A first open hands the item the file's own tracks.
    EXPECT_EQ(created.audioTracks, vm.audio.audioTracks());
    // The thumbnail may arrive after the load's future has finished, so it gets a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.playlist.items().front().thumbnailImage.has_value(); }, kLoadWaitMs));
}

TEST_F(TrimViewModelLoading, LeavingAMovieSavesItsSegmentsAndReopeningRestoresThemRealigned) {
    ASSERT_TRUE(finished(vm.loadVideo(movieA())));
    ASSERT_TRUE(vm.addSegment(TimeRange::fromStartEnd(sec(1.2), sec(1.8)), "Set Segment"));
    const QUuid segmentID = vm.editing.selection().segments.front().id;

    // Opening another movie is what saves the segments and tracks of the one being left. Movie A
    // has no audio, so its item gets an empty track list.
    ASSERT_TRUE(finished(vm.loadVideo(movieB())));
    ASSERT_NE(item(movieA()), nullptr);
    EXPECT_EQ(segmentSpans(item(movieA())->segments), (std::vector<std::pair<double, double>>{{1.2, 1.8}}));
    EXPECT_EQ(item(movieA())->audioTracks, std::vector<EditableAudioTrack>{});
    EXPECT_TRUE(vm.editing.selection().segments.empty());
    // The history belongs to the file that was open: after the switch none of A's steps can be
    // undone against B.
    EXPECT_EQ(vm.editing.undoManager.stack().count(), 0);

    // Stale bounds in the item are recomputed against the file's keyframes.
    auto stored = item(movieA())->segments;
    stored.front().resolvedInPoint = sec(0.5);
    stored.front().resolvedOutPoint.reset();
    vm.playlist.updateSegments(item(movieA())->id, stored);

    ASSERT_TRUE(finished(vm.loadVideo(movieA())));
    ASSERT_EQ(vm.editing.selection().segments.size(), 1u);
    const TrimSegment& restored = vm.editing.selection().segments.front();
    EXPECT_EQ(restored.id, segmentID);
    // With keyframes at 0, 1 and 2 s, 1.2-1.8 resolves to 1-2. The stored 0.5 and the missing out
    // point would show here if the item's values were taken over as they are.
    EXPECT_EQ(restored.resolvedInPoint, sec(1));
    EXPECT_EQ(restored.resolvedOutPoint, sec(2));
    EXPECT_EQ(vm.playlist.activeItemID(), item(movieA())->id);
    EXPECT_EQ(vm.playlist.items().size(), 2u);
    EXPECT_EQ(vm.editing.undoManager.stack().count(), 0);
}

TEST_F(TrimViewModelLoading, AnEmptySavedTrackListStaysEmpty) {
    ASSERT_TRUE(finished(vm.loadVideo(movieB())));
    writable(vm.audio.audioTracks).set({});  // every track removed while the movie is open
    ASSERT_TRUE(finished(vm.loadVideo(movieA())));
    // A saved empty list differs from having no saved list. If the two were treated alike,
    // reopening B would bring back both of the file's tracks, which are still kept as the session
    // defaults.
    EXPECT_EQ(item(movieB())->audioTracks, std::vector<EditableAudioTrack>{});
    ASSERT_TRUE(finished(vm.loadVideo(movieB())));
    EXPECT_TRUE(vm.audio.audioTracks().empty());
    EXPECT_EQ(vm.audio.sessionDefaultAudioTracks().size(), 2u);
    EXPECT_EQ(item(movieB())->audioTracks, std::vector<EditableAudioTrack>{});
}

TEST_F(TrimViewModelLoading, AStillImageOverAnAudioFileCarriesItsTracks) {
    PrivateTempDir temp;
    // The suggested length is 10 s unless an audio file is open; then it is that file's length, 2
    // s here. Once the still is loaded it is 10 s again.
    EXPECT_EQ(vm.defaultStillImageDuration(), 10.0);
    ASSERT_TRUE(finished(vm.loadAudioOnly(audioFile(), true)));
    EXPECT_EQ(vm.source.loadedMediaKind(), TrimViewModel::LoadedMediaKind::audioOnly);
    EXPECT_FALSE(vm.playback.player());
    EXPECT_TRUE(vm.source.keyframeTimes().empty());
    EXPECT_EQ(vm.audio.audioTracksWindowOpenRequest(), 1);
    EXPECT_EQ(vm.presentation.statusMessage(), QString("Loaded audio. Drag an image into the window to create a static video."));
    ASSERT_EQ(vm.audio.audioTracks().size(), 1u);
    EXPECT_EQ(vm.audio.audioTracks().front().origin, AudioTrackOrigin::externalFile(audioFile(), vm.audio.audioTracks().front().origin.trackID));
    EXPECT_EQ(vm.defaultStillImageDuration(), 2.0);

    // The requested 0.4 s is raised to 1 s, whereas 7.5 s further down is taken as given.
    ASSERT_TRUE(finished(vm.loadStillImage(imageFile(), 0.4)));
    EXPECT_EQ(vm.source.loadedMediaKind(), TrimViewModel::LoadedMediaKind::stillImage);
    EXPECT_EQ(vm.source.projectDisplayURL(), imageFile());
    ASSERT_TRUE(vm.source.temporaryStillVideoURL());
    // Playback uses the generated movie while the display URL stays with the picture, so titles
    // and file details name the picture.
    EXPECT_EQ(vm.source.sourceURL(), vm.source.temporaryStillVideoURL());
    EXPECT_TRUE(QFile::exists(vm.source.temporaryStillVideoURL()->toLocalFile()));
    EXPECT_EQ(vm.source.duration(), sec(1));
    EXPECT_FALSE(vm.source.keyframeTimes().empty());
    EXPECT_FALSE(vm.source.transientGopHint());
    EXPECT_EQ(vm.presentation.statusMessage(), QString("Loaded still image video"));
    ASSERT_TRUE(vm.source.fileDetails());
    EXPECT_EQ(vm.source.fileDetails()->containerDescription, "Still Image Video");
    EXPECT_EQ(vm.source.fileDetails()->fileName, "loading_still.png");
    ASSERT_EQ(vm.audio.audioTracks().size(), 1u);
    EXPECT_EQ(vm.audio.audioTracks().front().origin.url, audioFile());
    // The carried track still reads from the audio file, so access to that file has to outlive the
    // switch to the still. Opening a movie further down ends it.
    EXPECT_TRUE(internals(vm).externalAudioSecurityScopedURLs()().contains(audioFile()));
    EXPECT_EQ(vm.defaultStillImageDuration(), 10.0);
    EXPECT_TRUE(vm.playlist.items().empty());
    // Copied now, because the next still replaces the URL and the old movie has to be gone by
    // then.
    const QString stillMovie = vm.source.temporaryStillVideoURL()->toLocalFile();

    // A still over a still keeps its list; over a movie it has none.
    ASSERT_TRUE(finished(vm.loadStillImage(imageFile(), 7.5)));
    EXPECT_FALSE(QFile::exists(stillMovie));
    EXPECT_EQ(vm.source.duration(), sec(7.5));
    EXPECT_EQ(vm.audio.audioTracks().size(), 1u);
    ASSERT_TRUE(finished(vm.loadVideo(movieB())));
    EXPECT_TRUE(internals(vm).externalAudioSecurityScopedURLs()().isEmpty());
    ASSERT_TRUE(finished(vm.loadStillImage(imageFile(), 2)));
    EXPECT_TRUE(vm.audio.audioTracks().empty());
    // Teardown deletes the last still movie, so it has to come before the folder is checked.
    vm.teardown();
    EXPECT_TRUE(temp.files().isEmpty());
}

TEST_F(TrimViewModelLoading, ASecondOpenWhileTheFirstLoadsLeavesOnlyTheSecondFile) {
    ASSERT_TRUE(finished(vm.loadVideo(movieA())));
    ASSERT_TRUE(vm.addSegment(TimeRange::fromStartEnd(sec(0.5), sec(1.5)), "Set Segment"));
    ASSERT_TRUE(finished(vm.loadVideo(movieB())));
    // Emptied so that index 0 is the player of the first of the two overlapping loads and index 1
    // that of the second.
    players.clear();

    const QFuture<void> first = vm.loadVideo(movieA());
    // Starts before any event is processed, so the first load cannot have delivered its result.
    // The future of the replaced load must still finish, or its caller would wait forever.
    const QFuture<void> second = vm.loadVideo(movieB());
    ASSERT_TRUE(finished(first) && finished(second));
    EXPECT_EQ(vm.source.sourceURL(), movieB());
    EXPECT_EQ(vm.source.keyframeTimes(), (std::vector<double>{0, 1}));
    // A's player had started opening A; the second open dropped it.
    EXPECT_EQ(loadedPaths(), (std::vector<QString>{movieA().toLocalFile(), movieB().toLocalFile()}));
    EXPECT_EQ(players[0].use_count(), 1);
    EXPECT_EQ(vm.playback.player(), players[1]);
    EXPECT_EQ(vm.playlist.activeItemID(), item(movieB())->id);
    EXPECT_TRUE(vm.editing.selection().segments.empty());
    EXPECT_EQ(vm.audio.audioTracks().size(), 2u);
    // The interrupted open never restored A's segments, so it saved none over them.
    EXPECT_EQ(segmentSpans(item(movieA())->segments), (std::vector<std::pair<double, double>>{{0.5, 1.5}}));

    PrivateTempDir temp;
    // The same race between different kinds of open: the audio file overtakes the still, whose
    // movie must not remain on disk.
    const QFuture<void> still = vm.loadStillImage(imageFile(), 3);
    const QFuture<void> audio = vm.loadAudioOnly(audioFile(), false);
    ASSERT_TRUE(finished(still) && finished(audio));
    EXPECT_EQ(vm.source.loadedMediaKind(), TrimViewModel::LoadedMediaKind::audioOnly);
    EXPECT_FALSE(vm.source.temporaryStillVideoURL());
    EXPECT_FALSE(vm.presentation.statusMessage());  // neither announced
    EXPECT_TRUE(temp.files().isEmpty());
}

TEST_F(TrimViewModelLoading, ThePlayerOpensTheMovieWhileItIsProbed) {
    const QFuture<void> load = vm.loadVideo(movieB());
    // The probe's result has not reached the model yet, but the player
    // already reads the movie for its first frame.
    EXPECT_EQ(loadedPaths(), std::vector<QString>{movieB().toLocalFile()});
    // The view model publishes the player after the load has succeeded; until then it is held
    // privately.
    EXPECT_FALSE(vm.playback.player());
    ASSERT_TRUE(finished(load));
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(vm.playback.player(), players[0]);
    // Still one load call: the player that opened the movie early is the one that is kept.
    EXPECT_EQ(loadedPaths().size(), 1u);
}

TEST_F(TrimViewModelLoading, APlayerOfferedForTheMovieIsTakenAndOtherwiseDropped) {
    // The program starts opening the movie it was launched with before the
    // window exists; the window's load takes that player instead of a new one.
    auto offered = std::make_shared<FakePlayer>();
    offered->load(movieB().toLocalFile());
    vm.offerOpeningPlayer(movieB().toLocalFile(), offered);
    ASSERT_TRUE(finished(vm.loadVideo(movieB())));
    // The factory was not called at all, which shows that the offered player was used.
    EXPECT_TRUE(players.empty());
    EXPECT_EQ(vm.playback.player(), offered);
    // Offered for another file, or followed by another kind of open, it is
    // dropped: nothing keeps it.
    for (const bool movie : {true, false}) {
        auto stray = std::make_shared<FakePlayer>();
        vm.offerOpeningPlayer(movieB().toLocalFile(), stray);
        ASSERT_TRUE(finished(movie ? vm.loadVideo(movieA()) : vm.loadAudioOnly(audioFile(), false)));
        // Just the local pointer is left, both when another movie was opened and when an audio
        // file was.
        EXPECT_EQ(stray.use_count(), 1);
    }
}

TEST_F(TrimViewModelLoading, ANewMovieRestartsTheHintDismissal) {
    ASSERT_TRUE(finished(vm.loadVideo(movieA())));
    ASSERT_TRUE(vm.source.transientGopHint());
    ASSERT_TRUE(internals(vm).gopHintDismissTask().isActive());
    const quint64 first = internals(vm).gopHintDismissTask().generation();
    const QFuture<void> load = vm.loadVideo(movieB());
    // Hint and timer go as soon as the new load starts, without waiting for it to finish;
    // otherwise the old timer could remove the new movie's hint.
    EXPECT_FALSE(internals(vm).gopHintDismissTask().isActive());
    EXPECT_FALSE(vm.source.transientGopHint());
    ASSERT_TRUE(finished(load));
    EXPECT_TRUE(internals(vm).gopHintDismissTask().isActive());
    // A higher generation proves that a new timer was started and that the old one did not simply
    // run on.
    EXPECT_GT(internals(vm).gopHintDismissTask().generation(), first);
}

TEST_F(TrimViewModelLoading, TeardownDropsALoadStillRunning) {
    const QFuture<void> load = vm.loadVideo(movieB());
    vm.teardown();
    ASSERT_TRUE(finished(load));
    EXPECT_FALSE(vm.playback.player());
    // loadVideo() created this player before teardown ran, so dropping the load has to release it
    // too.
    EXPECT_EQ(players.back().use_count(), 1);
    EXPECT_FALSE(vm.source.fileDetails());
    EXPECT_TRUE(vm.source.keyframeTimes().empty());
    EXPECT_TRUE(vm.playlist.items().empty());
}

TEST_F(TrimViewModelLoading, BadInputTable) {
    using Kind = TrimViewModel::LoadedMediaKind;
    struct Case {
        const char* name;
        std::function<QFuture<void>(TrimViewModel&)> open;
        QString prefix;
        // The kind after the failure: a movie or audio open keeps its own kind, while a failed
        // still image ends with none.
        Kind kind;
    };
    const QUrl text = fileUrl(fixtures::notAMovie("loading_text.mp4"));
    const QUrl truncated = fileUrl(fixtures::truncatedCopy(std::filesystem::path(movieB().toLocalFile().toStdString()),
                                                           "loading_truncated.mp4", 8192));
    const Case cases[] = {
        {"text as movie", [&](TrimViewModel& m) { return m.loadVideo(text); }, "Failed to load video: ", Kind::video},
        {"truncated movie", [&](TrimViewModel& m) { return m.loadVideo(truncated); }, "Failed to load video: ",
         Kind::video},
        {"text as audio", [&](TrimViewModel& m) { return m.loadAudioOnly(text, true); },
         "Failed to load audio file: ", Kind::audioOnly},
        {"text as image", [&](TrimViewModel& m) { return m.loadStillImage(text, 5); },
         "Failed to create still image video: ", Kind::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateTempDir temp;
        // A good movie is opened before each failing file, so the empty details, zero duration and
        // empty track list below show that a failed open clears the earlier state.
        ASSERT_TRUE(finished(vm.loadVideo(movieB())));
        ASSERT_TRUE(finished(c.open(vm)));
        EXPECT_TRUE(vm.presentation.showError());
        ASSERT_TRUE(vm.presentation.errorMessage());
        EXPECT_TRUE(vm.presentation.errorMessage()->startsWith(c.prefix)) << vm.presentation.errorMessage()->toStdString();
        // Longer than the prefix, so a reason follows it.
        EXPECT_GT(vm.presentation.errorMessage()->size(), c.prefix.size());
        EXPECT_EQ(vm.source.loadedMediaKind(), c.kind);
        EXPECT_FALSE(vm.playback.player());
        // Nothing keeps the player that opened a movie the probe refused.
        EXPECT_EQ(players.back().use_count(), 1);
        EXPECT_FALSE(vm.source.fileDetails());
        EXPECT_EQ(vm.source.duration(), MediaTime::zero());
        EXPECT_TRUE(vm.audio.audioTracks().empty());
        EXPECT_FALSE(vm.source.isSuppressingPlaylistSegmentSave());
        // This is the item of the good movie, which is reused in each row; the refused files add
        // none.
        EXPECT_EQ(vm.playlist.items().size(), 1u);
        EXPECT_TRUE(temp.files().isEmpty());
        // The rows share one view model, so the flag is lowered to let the next row show its own
        // failure.
        writable(vm.presentation.showError).set(false);
    }
}

// A readable file the probe refuses (a raw H.264 stream states no
// duration) fails to open; its load is dropped with the player, so nothing
// goes on reading the file (its keyframes) for a load that failed.
TEST_F(TrimViewModelLoading, AFailedLoadReadsNoMoreOfItsFile) {
    // The stream lasts 20 s at 25 frames per second with a keyframe interval of 25 frames, so
    // there is a good amount left to read when the open is refused.
    const QUrl raw = fileUrl(fixtures::generate("loading_raw.h264", {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=20",
                                                                     "-c:v", "libx264", "-g", "25", "-f", "h264"}));
    ASSERT_TRUE(finished(vm.loadVideo(raw)));
    ASSERT_TRUE(vm.presentation.errorMessage());
    EXPECT_EQ(vm.presentation.errorMessage()->toStdString(), "Failed to load video: The file's duration could not be read.");
    // The player does not own the load, so lock() gives null once nothing holds it any more. If
    // something still does, it must be marked as dropped and its reading must come to an end.
    const std::shared_ptr<FileLoad> load = players.back()->openedLoad.lock();
    if (!load) return;  // let go of, so dropped
    EXPECT_TRUE(load->isDropped());
    const QFuture<void> reading = load->reading();
    EXPECT_TRUE(QTest::qWaitFor([&] { return reading.isFinished(); }, kLoadWaitMs));
}

TEST_F(TrimViewModelLoading, OpeningStopsAShotDetectionOfThePreviousFile) {
    ASSERT_TRUE(finished(vm.loadVideo(movieA())));
    (void)internals(vm).shotDetectionTask().start();
    writable(vm.scan.isDetectingShot).set(true);
    writable(vm.scan.isDetectingAllShots).set(true);
    const QFuture<void> load = vm.loadAudioOnly(audioFile(), false);
    // Checked before the wait: the detection has to stop within the call itself, so that no result
    // for the old file arrives during the load.
    EXPECT_FALSE(internals(vm).shotDetectionTask().isActive());
    EXPECT_FALSE(vm.scan.isDetectingShot());
    EXPECT_FALSE(vm.scan.isDetectingAllShots());
    ASSERT_TRUE(finished(load));
}

TEST(TrimViewModelActivity, ABatchContactSheetOfThePlaylistShowsItsProgress) {
    TrimViewModel vm;
    vm.playlist.batchContactSheetProgress.set(0.4);
    // A progress value alone shows nothing; it counts while the export flag is set.
    EXPECT_FALSE(vm.activityProgress());
    vm.playlist.isBatchExportingContactSheet.set(true);
    EXPECT_EQ(vm.activityProgress(), 0.4);
}

TEST_F(TrimViewModelLoading, AStaleAudioPreviewRebuildLeavesTheNextFilesPlayerAlone) {
    // B reopens with a saved custom track list, so its load rebuilds the preview.
    ASSERT_TRUE(finished(vm.loadVideo(movieB())));
    // Keeps one of the two tracks, so that the list saved when A opens differs from the file's
    // own.
    writable(vm.audio.audioTracks).set({vm.audio.audioTracks().front()});
    ASSERT_TRUE(finished(vm.loadVideo(movieA())));

    // B's player plays and holds its rebuild's seek until told.
    vm.playerFactory = [this] {
        auto p = std::make_shared<FakePlayer>();
        // A player that counts as playing would be told to play again after the rebuild, which
        // gives the last checks something to catch.
        p->status = FakePlayer::TimeControlStatus::playing;
        players.push_back(p);
        return p;
    };
    players.clear();
    const QFuture<void> reopened = vm.loadVideo(movieB());
    // A pending seek means that the rebuild has set its composition and is now waiting in the
    // middle of its work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !players.empty() && !players[0]->pendingCompletions.empty(); }, kLoadWaitMs));
    auto bPlayer = players[0];
    ASSERT_TRUE(bPlayer->calls.filter("composition").size() == 1);

    // A opens while B's rebuild still waits for its seek.
    SetUp();
    ASSERT_TRUE(finished(vm.loadVideo(movieA())));
    auto aPlayer = players.back();
    // Clears the calls of A's own load, so what is logged from here on can just come from B's late
    // rebuild.
    aPlayer->calls.clear();
    // Lets B's rebuild continue while A is the open file. It must notice the change and neither
    // start A's player nor give it B's composition.
    bPlayer->completeNextSeek();
    ASSERT_TRUE(finished(reopened));
    EXPECT_FALSE(aPlayer->calls.contains("play")) << aPlayer->calls.join(", ").toStdString();
    EXPECT_TRUE(aPlayer->calls.filter("composition").isEmpty());
    EXPECT_FALSE(vm.presentation.showError());
    EXPECT_EQ(vm.source.sourceURL(), movieA());
}
