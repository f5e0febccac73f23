// The audio preview: which lists are custom, what the player is given, what
// it is heard to play, and what survives a rebuild.

#include "TrimViewModelTestSupport.h"
#include "support/TrimViewModelTestAccess.h"
#include "fixtures/AudioPreviewFixtures.h"
#include "fixtures/Fixtures.h"
#include "fixtures/PassthroughFixtures.h"
#include "platform/media/Player.h"

#include <QFile>
#include <QtEndian>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <functional>
#include <unistd.h>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// Checks how the view model turns its audio track list into what a player plays. Tests on the
// fixture write the state directly through `writable`, start a rebuild and read back the calls a
// fake player recorded; a rebuild that reaches the player waits there until the test completes its
// seek. The remaining tests run a real player whose mpv writes PCM to a WAV file, and measure the
// level or tones in that file. Those keep the view model and player in an inner scope, because the
// WAV is complete only once the player has closed.
constexpr int kWaitMs = 20000;
using Kind = TrimViewModel::LoadedMediaKind;

// Each call makes a new id, so two tracks with the same origin are still different entries in a
// list. Keep the returned value if its id is needed later, as for a solo.
EditableAudioTrack track(const AudioTrackOrigin& origin, const QString& name) {
    EditableAudioTrack t;
    t.id = QUuid::createUuid();
    t.origin = origin;
    t.name = name;
    return t;
}

QString pathOf(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// Spins the event loop while it waits, so queued calls and seek completions on this thread still
// arrive. Blocking on the future instead could hold up the work it depends on. Gives false after
// the timeout, which callers must check.
bool waitForPreview(const QFuture<void>& future) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, kWaitMs);
}

// A view model over the two-tone movie in a fake player, its own two tracks
// as the defaults.
class AudioPreviewTest : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        movie = pathOf(fixtures::twoToneMovie());
        // State is written straight into the properties instead of going through a load, so no
        // test on this fixture depends on opening a file in the player.
        writable(vm.source.asset).set(std::make_shared<MediaAsset>(MediaAsset::probe(movie)));
        writable(vm.source.duration).set(vm.source.asset()->duration());
        writable(vm.source.loadedMediaKind).set(Kind::video);
        for (const MediaTrack& t : vm.source.asset()->tracks(MediaType::audio)) {
            defaults.push_back(track(AudioTrackOrigin::sourceAsset(t.trackID), "Audio Track"));
        }
        // Tests index `defaults[1]`, so a movie without exactly two audio tracks has to stop here.
        // A fatal failure in SetUp keeps the test body from running.
        ASSERT_EQ(defaults.size(), 2u);
        writable(vm.audio.sessionDefaultAudioTracks).set(defaults);
        writable(vm.audio.audioTracks).set(defaults);
    }

    QString movie;
    std::vector<EditableAudioTrack> defaults;
};

}  // namespace

TEST_F(AudioPreviewTest, CustomListRules) {
    const auto a = defaults[0];
    const auto b = defaults[1];
    const auto other = track(AudioTrackOrigin::externalFile(QUrl::fromLocalFile("/m/x.m4a"), 1), "Audio Track 1");
    // A copy of `a` keeps its origin, while the id and name change. It shows that a list counts as
    // custom by its origins and their order, not by ids or names.
    auto renamed = a;
    renamed.id = QUuid::createUuid();
    renamed.name = "Renamed";
    struct Case {
        const char* label;
        Kind kind;
        std::vector<EditableAudioTrack> defaults, tracks;
        bool solo;
        bool custom;
    };
    // Three things make a list custom here: origins that differ from the defaults in content or
    // order, a solo, or a still image that carries tracks. The last holds even when the tracks
    // equal the defaults, while a still image without tracks is not custom.
    const std::vector<Case> cases{
        {"at the defaults", Kind::video, {a, b}, {a, b}, false, false},
        {"same origins, other ids and names", Kind::video, {a, b}, {renamed, b}, false, false},
        {"a track removed", Kind::video, {a, b}, {a}, false, true},
        {"every track removed", Kind::video, {a, b}, {}, false, true},
        {"reordered", Kind::video, {a, b}, {b, a}, false, true},
        {"another file's track", Kind::video, {a, b}, {a, other}, false, true},
        {"soloed at the defaults", Kind::video, {a, b}, {a, b}, true, true},
        {"audio-only file at its defaults", Kind::audioOnly, {other}, {other}, false, false},
        {"still image carrying tracks", Kind::stillImage, {other}, {other}, false, true},
        {"still image without tracks", Kind::stillImage, {}, {}, false, false},
    };
    for (const Case& c : cases) {
        writable(vm.source.loadedMediaKind).set(c.kind);
        writable(vm.audio.sessionDefaultAudioTracks).set(c.defaults);
        writable(vm.audio.audioTracks).set(c.tracks);
        // `front()` is reached only when the case asks for a solo, so the cases with an empty list
        // are fine as long as they leave `solo` false.
        writable(vm.audio.soloAudioTrackID).set(c.solo ? std::optional(c.tracks.front().id) : std::nullopt);
        EXPECT_EQ(vm.usesCustomAudioTracks(), c.custom) << c.label;
    }
}

TEST_F(AudioPreviewTest, PlaybackTracksAreTheSoloedTrackAloneWhenItIsListed) {
    EXPECT_EQ(vm.playbackAudioTracks(), defaults);
    writable(vm.audio.soloAudioTrackID).set(defaults[1].id);
    EXPECT_EQ(vm.playbackAudioTracks(), std::vector<EditableAudioTrack>{defaults[1]});
    // An id that matches no listed track must not silence the preview: the whole list plays, as if
    // nothing were soloed.
    writable(vm.audio.soloAudioTrackID).set(QUuid::createUuid());
    EXPECT_EQ(vm.playbackAudioTracks(), defaults);
}

TEST_F(AudioPreviewTest, RebuildGivesThePlayerThePreviewTracksAndKeepsPositionRateVolumeAndPlayState) {
    // Values other than normal speed and full volume, so that the expected "defaultRate 0.5" and
    // "volume 0.25" can come only from the view model's settings.
    writable(vm.playback.playbackRate).set(TrimViewModel::PlaybackRate::x0_5);
    writable(vm.playback.playbackVolumeLevel).set(TrimViewModel::PlaybackVolumeLevel::quarter);
    struct Case {
        std::function<void()> change;
        bool playing;
        QString item;
    };
    // The cases build on each other and must stay in this order: solo the second track, clear the
    // solo, empty the list, put the defaults back. At the defaults the movie itself is loaded
    // again; otherwise a composition is built, and with no tracks its name lists none.
    const std::vector<Case> cases{
        {[&] { writable(vm.audio.soloAudioTrackID).set(defaults[1].id); }, true, QString("composition preview_two_tones.mp4#%1").arg(defaults[1].origin.trackID)},
        {[&] { writable(vm.audio.soloAudioTrackID).set(std::nullopt); }, false, "load " + movie},
        {[&] { writable(vm.audio.audioTracks).set({}); }, false, "composition"},
        {[&] { writable(vm.audio.audioTracks).set(defaults); }, true, "load " + movie},
    };
    for (const Case& c : cases) {
        c.change();
        player->status = c.playing ? FakePlayer::TimeControlStatus::playing : FakePlayer::TimeControlStatus::paused;
        player->now = sec(0.75);
        // Cleared after the change and just before the rebuild, so the first calls recorded are
        // the rebuild's own.
        player->calls.clear();
        QFuture<void> done = vm.rebuildAudioPreview();
        // The rebuild is now waiting for its seek. Its future cannot be expected to finish before
        // the completion is handed over below.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player->pendingCompletions.empty(); }, kWaitMs));
        player->status = FakePlayer::TimeControlStatus::paused;  // a new item starts paused
        // The status was set to paused just before this, so a player found playing afterwards was
        // restarted by the view model and did not merely stay as it was.
        player->completeNextSeek();
        ASSERT_TRUE(waitForPreview(done));
        // The order matters as well as the values: item first, then rate and volume, then an exact
        // seek (zero tolerance on both sides) back to 0.75 s.
        const QStringList expected{c.item, "defaultRate 0.5", "volume 0.25", "seek 0.75 tol 0/0"};
        // The pattern drops calls that begin with "rate " but keeps "defaultRate 0.5", which
        // begins differently. Taking the first four leaves out a later "play", which is checked
        // separately.
        EXPECT_EQ(player->calls.filter(QRegularExpression("^(?!rate )")).mid(0, 4), expected);
        EXPECT_EQ(player->calls.contains("play"), c.playing) << c.item.toStdString();
        EXPECT_EQ(player->status == FakePlayer::TimeControlStatus::playing, c.playing);
    }
}

TEST_F(AudioPreviewTest, AListedFileMovedAwayReportsTheErrorAndKeepsTheItem) {
    // The path does not exist, so building the preview has to fail. The list differs from the
    // defaults, which is what makes a composition necessary at all.
    writable(vm.audio.audioTracks).set({track(AudioTrackOrigin::externalFile(QUrl::fromLocalFile("/nonexistent/gone.m4a"), 1),
                              "Audio Track 1")});
    QFuture<void> done = vm.rebuildAudioPreview();
    ASSERT_TRUE(waitForPreview(done));
    EXPECT_TRUE(vm.presentation.showError());
    ASSERT_TRUE(vm.presentation.errorMessage());
    EXPECT_TRUE(vm.presentation.errorMessage()->startsWith("Failed to update audio preview: Export failed")) << vm.presentation.errorMessage()->toStdString();
    // No call may reach the player: the failure has to come before the item is replaced, so what
    // was playing stays loaded.
    EXPECT_TRUE(player->calls.isEmpty()) << player->calls.join(", ").toStdString();
}

// A recording cut off before its stated length previews to where its
// picture and sound end.
TEST_F(AudioPreviewTest, SoloOfACutOffRecordingPlaysToItsUsableEnd) {
    const QString cut = pathOf(fixtures::exportClip(fixtures::ExportClip::mkvCutOff));
    writable(vm.source.asset).set(std::make_shared<MediaAsset>(MediaAsset::probe(cut)));
    writable(vm.source.duration).set(vm.source.asset()->duration());
    // Makes sure the probe gives the usable length and not a longer one stated in the file.
    // Without this the test could pass on a clip that does not show the problem.
    ASSERT_LT(vm.source.duration().seconds(), 5.0);
    const auto own = track(AudioTrackOrigin::sourceAsset(vm.source.asset()->firstTrack(MediaType::audio)->trackID),
                           "Audio Track");
    writable(vm.audio.sessionDefaultAudioTracks).set({own});
    writable(vm.audio.audioTracks).set({own});
    writable(vm.audio.soloAudioTrackID).set(own.id);
    QFuture<void> done = vm.rebuildAudioPreview();
    // Waits for either outcome. A rebuild that fails finishes without asking for a seek, and
    // waiting for the seek alone would then run to the timeout and hide the error checked next.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->pendingCompletions.empty() || done.isFinished(); }, kWaitMs));
    EXPECT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
    // There is a seek to complete only if the rebuild got that far; taking one from an empty queue
    // is avoided.
    if (!player->pendingCompletions.empty()) player->completeNextSeek();
    ASSERT_TRUE(waitForPreview(done));
    EXPECT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
}

TEST_F(AudioPreviewTest, AnOlderRefreshFinishingLastLeavesTheNewerOnePending) {
    vm.scheduleAudioPreviewRefresh();
    // The first refresh must have reached its seek before the second is scheduled. Otherwise it
    // might be cancelled earlier, and there would be no older refresh left to finish late.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->pendingCompletions.size() == 1; }, kWaitMs));
    vm.scheduleAudioPreviewRefresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->pendingCompletions.size() == 2; }, kWaitMs));

    player->completeNextSeek();  // the older, cancelled refresh ends
    // Its completion is delivered before anything posted after it.
    bool delivered = false;
    // A queued call to the same object serves as a marker: once it has run, the older refresh's
    // completion has been handled, so the next check does not pass merely by being early.
    QMetaObject::invokeMethod(&vm, [&] { delivered = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered; }, kWaitMs));
    // The task slot now belongs to the newer refresh. The end of the older one must not clear it,
    // or the newer one would look finished while its seek is still open.
    EXPECT_TRUE(internals(vm).audioPreviewTask().isActive());
    player->completeNextSeek();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !internals(vm).audioPreviewTask().isActive(); }, kWaitMs));
}

TEST_F(AudioPreviewTest, NothingToRebuildWithoutAPlayer) {
    writable(vm.playback.player).set(nullptr);
    // The solo makes the list custom, so the rebuild does nothing because the player is absent and
    // not because the defaults are in place.
    writable(vm.audio.soloAudioTrackID).set(defaults[0].id);
    QFuture<void> done = vm.rebuildAudioPreview();
    // Checked without waiting: the returned future must already be finished, so callers can wait
    // on it in either case.
    EXPECT_TRUE(done.isFinished());
    EXPECT_FALSE(vm.presentation.showError());
}

namespace {

// Rebuilds the preview of a freshly opened movie, paused at `start`, for
// `tracks` and `solo`, plays it from there to the end through mpv's PCM
// writer and returns the WAV bytes.
QByteArray renderPreview(const QString& movie, const std::vector<EditableAudioTrack>& tracks,
                         std::optional<QUuid> solo, double start) {
    // The process id keeps test processes that share the cache directory from writing to the same
    // WAV.
    const auto out = fixtures::cacheDir() / ("preview-" + std::to_string(::getpid()) + ".wav");
    // A leftover file from an earlier run would be read as this run's sound, above all when
    // silence is expected and mpv may write no file.
    std::filesystem::remove(out);
    {
        // The inner scope ends the life of the view model and the player before the file is read.
        // Moving the read inside it could give a WAV that is still being written.
        TrimViewModel vm;
        auto player = std::make_shared<Player>(
            Player::Options{.audioOutput = "pcm", .audioOutputFile = QString::fromStdString(out.string()), .sound = true});
        // The spy is connected before the movie is opened, so a signal that comes quickly is not
        // missed.
        QSignalSpy ready(player.get(), &Player::itemReady);
        vm.makePlayer(player, movie);
        if (!ready.wait(kWaitMs)) return {};
        writable(vm.source.asset).set(std::make_shared<MediaAsset>(MediaAsset::probe(movie)));
        writable(vm.source.duration).set(vm.source.asset()->duration());
        writable(vm.source.loadedMediaKind).set(Kind::video);
        std::vector<EditableAudioTrack> defaults;
        for (const MediaTrack& t : vm.source.asset()->tracks(MediaType::audio)) {
            defaults.push_back(track(AudioTrackOrigin::sourceAsset(t.trackID), "Audio Track"));
        }
        // The defaults come from the movie and the tracks from the caller. The difference between
        // them, or a solo, decides whether the preview is a composition or the movie itself.
        writable(vm.audio.sessionDefaultAudioTracks).set(defaults);
        writable(vm.audio.audioTracks).set(tracks);
        writable(vm.audio.soloAudioTrackID).set(solo);
        bool sought = false;
        // The seek must have ended before the rebuild starts, since the rebuild takes the player's
        // current position as the one to keep.
        player->seekExact(MediaTime::fromSeconds(start), [&](bool) { sought = true; });
        if (!QTest::qWaitFor([&] { return sought; }, kWaitMs)) return {};
        if (!waitForPreview(vm.rebuildAudioPreview())) return {};
        EXPECT_NEAR(player->currentTime().seconds(), start, 0.05) << "position kept";
        QSignalSpy end(player.get(), &Player::playedToEnd);
        // The player is paused at this point, so the toggle starts it. The spy for the end is made
        // first, as with the ready signal.
        vm.togglePlayPause();
        if (!end.wait(kWaitMs)) return {};
        // Drops the view model's hold on the player. The local pointer goes at the end of the
        // scope, and the player closes with it.
        writable(vm.playback.player).set(nullptr);
    }
    QFile file(QString::fromStdString(out.string()));
    if (!file.open(QIODevice::ReadOnly)) return {};  // no sound at all: mpv opened no output
    QByteArray bytes = file.readAll();
    std::filesystem::remove(out);
    return bytes;
}

}  // namespace

// Solo of a recording that stopped without finishing its file, played by
// mpv with sound: heard from where it starts to the sound's last whole
// packet, its length stated longer or never written, its picture running
// on past its sound or not. A finished file written to a pipe, its sizes
// never written, is heard to its end too.
TEST(TrimViewModelAudioPreview, SoloOfACutOffRecordingIsHeardToItsLastWholeFrame) {
    using fixtures::ExportClip;
    for (const ExportClip clip : {ExportClip::mkvGapCutOff, ExportClip::mkvKilled, ExportClip::mp4FragmentsCut,
                                  ExportClip::mp4FragmentsCutApart, ExportClip::mpegTsCut, ExportClip::mkvPiped}) {
        const QString movie = pathOf(fixtures::exportClip(clip));
        SCOPED_TRACE(movie.toStdString());
        const MediaAsset asset = MediaAsset::probe(movie);
        ASSERT_TRUE(asset.duration().isNumeric());
        const auto own = track(AudioTrackOrigin::sourceAsset(asset.firstTrack(MediaType::audio)->trackID), "Audio Track");
        // Starting 1.5 s before the end keeps the run short and still covers the part where the
        // file breaks off.
        const double start = asset.duration().seconds() - 1.5;
        const QByteArray wav = renderPreview(movie, {own}, own.id, start);
        ASSERT_GT(wav.size(), 44);
        // Offset 28 of a plain WAV header holds the bytes per second, and the samples start at 44.
        // For 48 kHz stereo in 16 bits it is 48000 * 2 * 2 = 192000.
        const quint32 bytesPerSecond = qFromLittleEndian<quint32>(wav.constData() + 28);
        ASSERT_GT(bytesPerSecond, 0u);
        // mpv's writer holds what it played: the 1.5 s to the end, or to
        // the sound's own end where the picture runs on, within a few
        // audio packets.
        const double heard = minTime(asset.duration(), asset.firstTrack(MediaType::audio)->timeRange.end()).seconds() - start;
        EXPECT_NEAR(double(wav.size() - 44) / bytesPerSecond, heard, 0.1);
        // The noise is heard in every tenth of a second of it.
        const auto* samples = reinterpret_cast<const int16_t*>(wav.constData() + 44);
        const qsizetype count = (wav.size() - 44) / 2;
        // The number of 16-bit samples, over all channels, in a tenth of a second: 192000 / 2 / 10
        // = 9600. Whole windows only are measured, so a short rest at the end is left out.
        const qsizetype window = bytesPerSecond / 2 / 10;
        for (qsizetype at = 0; at + window <= count; at += window) {
            double sum = 0;
            for (qsizetype i = at; i < at + window; ++i) sum += double(samples[i]) * samples[i];
            // The root mean square is scaled so that full level is 1. Checking each window
            // separately finds a gap that an average over the whole file would hide.
            EXPECT_GT(std::sqrt(sum / double(window)) / 32768.0, 0.02) << "silent from " << double(at) / window / 10 << " s";
        }
    }
}

TEST(TrimViewModelAudioPreview, PlaysExactlyTheSelectedTracks) {
    const QString movie = pathOf(fixtures::twoToneMovie());
    const QUrl external = QUrl::fromLocalFile(pathOf(fixtures::toneFile({2500})));
    const auto own = MediaAsset::probe(movie).tracks(MediaType::audio);
    const auto other = MediaAsset::probe(external.toLocalFile()).tracks(MediaType::audio);
    // Sounds only from 1.1 s: heard after a seek to 1.0 s only if it stays in step with the movie.
    const QUrl late = QUrl::fromLocalFile(pathOf(fixtures::lateToneFile(2500, 1.1)));
    ASSERT_EQ(own.size(), 2u);
    ASSERT_EQ(other.size(), 1u);
    const auto t440 = track(AudioTrackOrigin::sourceAsset(own[0].trackID), "Audio Track 1");
    const auto t1000 = track(AudioTrackOrigin::sourceAsset(own[1].trackID), "Audio Track 2");
    const auto t2500 = track(AudioTrackOrigin::externalFile(external, other[0].trackID), "Audio Track 1");
    const auto lateTrack = MediaAsset::probe(late.toLocalFile()).tracks(MediaType::audio);
    ASSERT_EQ(lateTrack.size(), 1u);
    const auto t2500late = track(AudioTrackOrigin::externalFile(late, lateTrack[0].trackID), "Audio Track 1");
    struct Case {
        std::vector<EditableAudioTrack> tracks;
        std::optional<QUuid> solo;
        double start;
        std::vector<double> present, absent;
    };
    // In turn: a solo silences the other listed tracks, a movie track and an external one are
    // mixed without the unlisted one, an external track keeps in step after a seek, and an empty
    // list is silent. In the third case the late tone would be missing if the external file were
    // played from a wrong position.
    const std::vector<Case> cases{
        {{t440, t1000, t2500}, t1000.id, 0.5, {1000}, {440, 2500}},
        {{t440, t2500}, std::nullopt, 0.0, {440, 2500}, {1000}},
        {{t440, t2500late}, std::nullopt, 1.0, {440, 2500}, {1000}},
        {{}, std::nullopt, 0.0, {}, {440, 1000, 2500}},
    };
    for (const Case& c : cases) {
        const QByteArray wav = renderPreview(movie, c.tracks, c.solo, c.start);
        if (c.present.empty()) {
            // At 48 kHz stereo in 16 bits, 4800 bytes are 25 ms, so a nearly empty file passes as
            // well as a missing one. There is then nothing to measure, and the tone checks are
            // skipped.
            EXPECT_LT(wav.size(), 44 + 4800) << "no sound expected";  // at most a header
            continue;
        }
        // Requires more than a quarter of a second of sound (48000 of 192000 bytes per second), so
        // the tone checks have enough samples to work on.
        ASSERT_GT(wav.size(), 44 + 48000);
        // The limits for present and absent lie a factor of ten apart, so a faint trace of a tone
        // satisfies neither check.
        for (double f : c.present) EXPECT_GT(fixtures::toneEnergy(wav, 48000, 2, f), 1e-3) << f << " Hz missing";
        for (double f : c.absent) EXPECT_LT(fixtures::toneEnergy(wav, 48000, 2, f), 1e-4) << f << " Hz present";
    }
}

namespace {

// The level (RMS, full scale 1) of mpv's WAV from `from` to `to` seconds.
double wavLevel(const QByteArray& wav, double from, double to) {
    // An empty array, as from a file that could not be opened, or a bare header has level 0.
    // Reading the header fields below needs at least those 44 bytes.
    if (wav.size() <= 44) return 0;
    const quint16 channels = qFromLittleEndian<quint16>(wav.constData() + 22);
    const quint32 rate = qFromLittleEndian<quint32>(wav.constData() + 24);
    const auto* samples = reinterpret_cast<const int16_t*>(wav.constData() + 44);
    const qsizetype count = (wav.size() - 44) / 2;
    // The time is cut to whole frames before multiplying by the channels, so the range starts on a
    // frame boundary: 0.3 s at 48 kHz stereo is frame 14400, sample 28800. Times past the end are
    // limited to the sample count.
    const qsizetype first = std::min(count, qsizetype(from * rate) * channels);
    const qsizetype last = std::min(count, qsizetype(to * rate) * channels);
    double sum = 0;
    for (qsizetype i = first; i < last; ++i) sum += double(samples[i]) * samples[i];
    // An empty range gives 0 instead of a division by zero. A low level alone therefore does not
    // prove that there was a recording.
    return last > first ? std::sqrt(sum / double(last - first)) / 32768.0 : 0;
}

}  // namespace

// An AVI, whose streams are numbered from 0, opened as a user opens it: its
// sound is listed in Audio Tracks and, soloed, heard through mpv where the
// file has it (its noise is silent from 2 to 3 s).
TEST(TrimViewModelAudioPreview, AnOpenedAviListsItsSoundAndPlaysItSoloed) {
    const QString movie = pathOf(fixtures::exportClip(fixtures::ExportClip::aviMp3));
    const auto out = fixtures::cacheDir() / ("preview-avi-" + std::to_string(::getpid()) + ".wav");
    std::filesystem::remove(out);
    // A weak pointer lets the test reach the player the view model makes, and later see it close,
    // without keeping it alive.
    std::weak_ptr<Player> made;
    {
        TrimViewModel vm;
        // The view model makes its own player during the load; the factory is where the test
        // switches that player to the WAV writer.
        vm.playerFactory = [&] {
            auto player = std::make_shared<Player>(Player::Options{
                .audioOutput = "pcm", .audioOutputFile = QString::fromStdString(out.string()), .sound = true});
            made = player;
            return player;
        };
        ASSERT_TRUE(waitForPreview(vm.loadVideo(QUrl::fromLocalFile(movie))));
        // Soloed once the movie shows, as a user solos it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !made.expired() && made.lock()->isItemReady(); }, kWaitMs));
        ASSERT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
        ASSERT_EQ(vm.audio.audioTracks().size(), 1u);
        const EditableAudioTrack listed = vm.audio.audioTracks().front();
        // The listed id has to lead back to the same stream in the asset. This is the check that a
        // stream numbered 0 is not taken for a missing one or shifted by one.
        const MediaTrack* sound = vm.source.asset()->track(listed.origin.trackID);
        ASSERT_NE(sound, nullptr);
        EXPECT_TRUE(sound->isAudio());

        vm.toggleAudioSolo(listed.id);
        // Gives a future to wait for, so playback starts with the soloed sound already in the
        // player.
        ASSERT_TRUE(waitForPreview(vm.rebuildAudioPreview()));
        ASSERT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
        // This strong pointer must stay inside the scope. If it outlived it, the wait for the
        // player to expire could not succeed.
        const std::shared_ptr<Player> player = made.lock();
        ASSERT_TRUE(player);
        QSignalSpy end(player.get(), &Player::playedToEnd);
        vm.togglePlayPause();
        ASSERT_TRUE(end.wait(kWaitMs));
        writable(vm.playback.player).set(nullptr);
    }
    // mpv completes the file when the player closes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return made.expired(); }, kWaitMs));
    QFile file(QString::fromStdString(out.string()));
    const QByteArray wav = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    std::filesystem::remove(out);
    // The ranges stay clear of the edges of the silence at 2 s and 3 s. The loud parts on both
    // sides also show that the quiet middle is a real gap and not a missing or shifted recording.
    EXPECT_GT(wavLevel(wav, 0.3, 1.7), 0.05);
    EXPECT_LT(wavLevel(wav, 2.3, 2.7), 0.005);
    EXPECT_GT(wavLevel(wav, 3.3, 3.8), 0.05);
}
