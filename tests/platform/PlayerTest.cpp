#include "platform/media/Player.h"

#include "fixtures/AudioPreviewFixtures.h"
#include "fixtures/Fixtures.h"
#include "fixtures/MediaFixtures.h"
#include "fixtures/ViewFixtures.h"
#include "platform/media/FileLoad.h"
#include "platform/media/FrameGrabber.h"
#include "support/ShownFrameOracle.h"

#include <QFile>
#include <QSignalSpy>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

constexpr int kWaitMs = 20000;

QString clipPath() {
    return QString::fromStdString(fixtures::frameCodedClip({.seconds = 4.0, .gop = 60}).string());
}

bool loadAndWait(Player& player, const QString& path) {
    QSignalSpy ready(&player, &Player::itemReady);
    player.load(path);
    return ready.wait(kWaitMs);
}

// Seeks exactly and returns the index spelled by the frame then shown.
int seekAndReadFrame(Player& player, double seconds) {
    bool done = false, finished = false;
    player.seekExact(MediaTime::fromSeconds(seconds), [&](bool f) { done = true; finished = f; });
    if (!QTest::qWaitFor([&] { return done; }, kWaitMs) || !finished) return -1;
    int index = -1;
    // The first render after the seek may still show the old frame: retry until stable.
    (void)QTest::qWaitFor([&] {
        index = fixtures::readFrameIndex(player.renderFrame(QSize(320, 240)));
        return index == static_cast<int>(std::lround(seconds * 30));
    }, kWaitMs);
    return index;
}

}  // namespace

TEST(Player, ExactSeeksShowTheRequestedFrame) {
    Player player;
    ASSERT_TRUE(player.isUsable());
    ASSERT_TRUE(loadAndWait(player, clipPath()));
    for (double t : {1.5, 0.0, 3.5, 1.0 / 30.0 * 37}) {
        EXPECT_EQ(seekAndReadFrame(player, t), static_cast<int>(std::lround(t * 30))) << "at " << t;
    }
}

TEST(Player, NewerSeekSupersedesOlderOne) {
    Player player;
    ASSERT_TRUE(loadAndWait(player, clipPath()));
    std::vector<bool> results;
    player.seekExact(MediaTime::fromSeconds(1.0), [&](bool f) { results.push_back(f); });
    player.seekExact(MediaTime::fromSeconds(2.0), [&](bool f) { results.push_back(f); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 2; }, kWaitMs));
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_EQ(player.currentTime(), MediaTime::fromSeconds(2.0));
}

TEST(Player, PlaysToTheEndAndReportsStatus) {
    Player player;
    ASSERT_TRUE(loadAndWait(player, clipPath()));
    QSignalSpy status(&player, &Player::timeControlStatusChanged);
    QSignalSpy end(&player, &Player::playedToEnd);
    player.seekExact(MediaTime::fromSeconds(3.5));
    player.setDefaultRate(2.0f);
    player.play();
    EXPECT_EQ(player.timeControlStatus(), Player::TimeControlStatus::playing);
    ASSERT_TRUE(end.wait(kWaitMs) || end.count() > 0);
    EXPECT_EQ(player.timeControlStatus(), Player::TimeControlStatus::paused);
    EXPECT_GE(status.count(), 2);
}

TEST(Player, PeriodicTimeFollowsSeeks) {
    Player player;
    ASSERT_TRUE(loadAndWait(player, clipPath()));
    QSignalSpy ticks(&player, &Player::periodicTime);
    player.seekExact(MediaTime::fromSeconds(2.0));
    // Observers hear the target before the seek lands, so a mark made right
    // after a jump takes the jump's time.
    ASSERT_FALSE(ticks.isEmpty());
    EXPECT_EQ(ticks.last().at(0).value<MediaTime>(), MediaTime::fromSeconds(2.0));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !ticks.isEmpty() && ticks.last().at(0).value<MediaTime>() == MediaTime::fromSeconds(2.0);
    }, kWaitMs));
}

namespace {

// 10 s at 30 fps with a keyframe every 2 s, keyframes known to the player.
bool loadLongGopAndWait(Player& player) {
    if (!loadAndWait(player, QString::fromStdString(fixtures::frameCodedClip({.seconds = 10.0, .gop = 60}).string())))
        return false;
    return QTest::qWaitFor([&] { return player.keyframeTimes().size() == 5; }, kWaitMs);
}

// Seeks with a tolerance before and after and returns the time of the frame
// then shown (its index over 30), once picture and player time agree on a
// frame other than the one shown before; -1 when the seek does not finish.
double seekTolerantly(Player& player, double seconds, double tolerance) {
    const int shownBefore = fixtures::readFrameIndex(player.renderFrame(QSize(320, 240)));
    bool done = false;
    const MediaTime window = MediaTime::fromSeconds(tolerance, 600);
    player.seek(MediaTime::fromSeconds(seconds, 600), window, window, [&](bool) { done = true; });
    if (!QTest::qWaitFor([&] { return done; }, kWaitMs)) return -1;
    int index = -1;
    (void)QTest::qWaitFor([&] {
        index = fixtures::readFrameIndex(player.renderFrame(QSize(320, 240)));
        return index != shownBefore && index == std::lround(player.currentTime().seconds() * 30);
    }, kWaitMs);
    return index / 30.0;
}

}  // namespace

// A tolerant seek shows a frame inside its window: the keyframe there when
// there is one, else the exact frame.
TEST(Player, TolerantSeeksStayInsideTheirWindow) {
    Player player;
    ASSERT_TRUE(loadLongGopAndWait(player));
    struct Case { double target, tolerance, keyframe; } cases[] = {
        {5.0, 0.12, -1}, {4.1, 0.12, 4.0}, {7.0, 0.05, -1}, {5.97, 0.05, 6.0}, {1.0, 0.5, -1}, {9.0, 2.0, 8.0},
        {3.0, 0.12, -1},
    };
    for (const Case& c : cases) {
        const double shown = seekTolerantly(player, c.target, c.tolerance);
        EXPECT_GE(shown, c.target - c.tolerance - 1e-6) << c.target;
        EXPECT_LE(shown, c.target + c.tolerance + 1e-6) << c.target;
        if (c.keyframe >= 0) {
            EXPECT_NEAR(shown, c.keyframe, 1e-6) << c.target;
        }
    }
}

// Scroll scrubbing seeks from the player's own time with a 0.12 s window:
// in line steps of 0.25 s and in fine steps of 0.05 s, passing keyframes,
// every step lands later than the one before and inside its window.
TEST(Player, ScrubbingForwardAlwaysMovesForward) {
    Player player;
    ASSERT_TRUE(loadLongGopAndWait(player));
    for (double step : {0.25, 0.05}) {
        SCOPED_TRACE(step);
        ASSERT_GE(seekAndReadFrame(player, 3.8), 0);
        double previous = player.currentTime().seconds();
        for (int i = 0; i < 12; ++i) {
            const double target = previous + step;
            const double shown = seekTolerantly(player, target, 0.12);
            EXPECT_GT(shown, previous + 1e-6) << "step " << i << " to " << target;
            EXPECT_NEAR(shown, target, 0.12 + 1e-6) << "step " << i;
            previous = player.currentTime().seconds();
        }
    }
}

// What the player knows of its file it takes from the load, not from the
// file: told (falsely) that the file starts 1 s into its stream and has its
// one keyframe at 0.5 s, it plays the stream from 1 s and a tolerant seek
// near 0.5 s lands on that keyframe, showing the stream's frame at 1.5 s.
TEST(Player, TakesWhatItKnowsOfItsFileFromTheLoad) {
    const QString path = clipPath();
    FileDescription description = describeFile(path);
    description.layout.startOffset = 1.0;
    description.layout.lastFrames.clear();
    Player player;
    QSignalSpy ready(&player, &Player::itemReady);
    player.load(FileLoad::ofDescription(path, description, {0.5}));
    ASSERT_TRUE(ready.wait(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.keyframeTimes() == std::vector<double>{0.5}; }, kWaitMs));
    bool done = false;
    const MediaTime window = MediaTime::fromSeconds(0.12, 600);
    player.seek(MediaTime::fromSeconds(0.55, 600), window, window, [&](bool) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
    EXPECT_EQ(player.currentTime(), MediaTime::fromSeconds(0.5, 600));
    int shown = -1;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        shown = fixtures::readFrameIndex(player.renderFrame(QSize(320, 240)));
        return shown == 45;
    }, kWaitMs)) << shown;
}

TEST(Player, UnreadableFileFailsOnceAndLeavesOperationsInert) {
    auto bad = fixtures::cacheDir() / "not-a-movie.mp4";
    { FILE* f = fopen(bad.c_str(), "w"); fputs("hello", f); fclose(f); }
    Player player;
    QSignalSpy failed(&player, &Player::failed);
    player.load(QString::fromStdString(bad.string()));
    ASSERT_TRUE(failed.wait(kWaitMs));
    player.play();
    bool called = false, finished = true;
    player.seekExact(MediaTime::fromSeconds(1.0), [&](bool f) { called = true; finished = f; });
    EXPECT_TRUE(called);
    EXPECT_FALSE(finished);
    EXPECT_EQ(player.timeControlStatus(), Player::TimeControlStatus::paused);
    EXPECT_EQ(failed.count(), 1);
}

namespace {

// Energy of one frequency in 16-bit interleaved PCM (Goertzel), normalised
// by the number of samples, on the first channel.
double toneEnergy(const QByteArray& wav, int rate, int channels, double frequency) {
    const int headerBytes = 44;
    auto* samples = reinterpret_cast<const int16_t*>(wav.constData() + headerBytes);
    size_t count = (wav.size() - headerBytes) / 2 / channels;
    double coeff = 2 * std::cos(2 * M_PI * frequency / rate), s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        double s = samples[i * channels] / 32768.0 + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / std::max<size_t>(count, 1) / std::max<size_t>(count, 1);
}

// Plays a composition from `start` through mpv's PCM writer and returns the WAV bytes.
QByteArray renderComposition(const QString& video, const std::vector<Player::AudioSource>& audio,
                             double start = 0) {
    auto out = fixtures::cacheDir() / ("composition-" + std::to_string(::getpid()) + ".wav");
    {
        Player player({.audioOutput = "pcm", .audioOutputFile = QString::fromStdString(out.string()), .sound = true});
        QSignalSpy ready(&player, &Player::itemReady);
        QSignalSpy end(&player, &Player::playedToEnd);
        player.loadComposition(video, audio);
        if (!ready.wait(kWaitMs)) return {};
        if (start > 0) {
            bool sought = false;
            player.seekExact(MediaTime::fromSeconds(start), [&](bool) { sought = true; });
            if (!QTest::qWaitFor([&] { return sought; }, kWaitMs)) return {};
        }
        player.play();
        if (!end.wait(kWaitMs)) return {};
    }
    QFile file(QString::fromStdString(out.string()));
    if (!file.open(QIODevice::ReadOnly)) return {};  // no audio at all: mpv opened no output
    QByteArray bytes = file.readAll();
    std::filesystem::remove(out);
    return bytes;
}

}  // namespace

TEST(Player, CompositionPlaysExactlyTheChosenAudioTracks) {
    auto video = fixtures::generate("two_tones.mp4", {
        "-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=1.5",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1.5",
        "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=1.5",
        "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
    auto external = fixtures::generate("tone_2500.m4a", {
        "-f", "lavfi", "-i", "sine=frequency=2500:sample_rate=48000:duration=1.5", "-c:a", "aac"});
    QString v = QString::fromStdString(video.string());
    QString e = QString::fromStdString(external.string());

    struct Case {
        std::vector<Player::AudioSource> audio;
        std::vector<double> present, absent;
    };
    std::vector<Case> cases{
        {{{v, 1}}, {1000}, {440, 2500}},
        {{{v, 0}, {e, 0}}, {440, 2500}, {1000}},
        {{}, {}, {440, 1000, 2500}},
    };
    for (const auto& c : cases) {
        QByteArray wav = renderComposition(v, c.audio);
        if (c.present.empty() && wav.isEmpty()) continue;
        ASSERT_GT(wav.size(), 44 + 48000);
        for (double f : c.present) EXPECT_GT(toneEnergy(wav, 48000, 2, f), 1e-3) << f << " Hz missing";
        for (double f : c.absent) EXPECT_LT(toneEnergy(wav, 48000, 2, f), 1e-4) << f << " Hz present";
    }
}

// The movie's own demuxer lands on the keyframe before a seek target while an
// audio-only file lands on the target; the other file's sound must still stay
// in step with the picture.
TEST(Player, CompositionKeepsOtherFilesInStepAfterASeek) {
    const QString movie = QString::fromStdString(fixtures::twoToneMovie().string());
    const QString late = QString::fromStdString(fixtures::lateToneFile(2500, 1.25).string());
    for (double start : {0.0, 1.0}) {
        const QByteArray wav = renderComposition(movie, {{movie, 0}, {late, 0}}, start);
        EXPECT_NEAR(fixtures::toneOnset(wav, 2500), 1.25 - start, 0.04) << "from " << start;
        EXPECT_NEAR(fixtures::toneOnset(wav, 440), 0.0, 0.04) << "from " << start;
    }
}

// mpv's software renderer aborts when it turns a picture itself. Frames come
// upright: delivered at the upright size (capped at the picture's), showing
// the frame ffmpeg shows.
TEST(Player, RotatedMoviesPlayUpright) {
    for (const std::string extension : {"mp4", "mov"}) {
        for (int degrees : {90, 270, 180}) {
            SCOPED_TRACE(extension + " " + std::to_string(degrees));
            const auto file = fixtures::rotatedViewClip(degrees, extension);
            const oracle::ShownFrames truth(file);
            Player player;
            player.setFrameSize(QSize(1000, 1000));
            ASSERT_TRUE(loadAndWait(player, QString::fromStdString(file.string())));
            const QSize upright = degrees == 180 ? QSize(240, 160) : QSize(160, 240);
            ASSERT_TRUE(QTest::qWaitFor([&] { return player.latestFrame().size() == upright; }, kWaitMs))
                << player.latestFrame().width() << "x" << player.latestFrame().height();
            EXPECT_EQ(truth.match(player.latestFrame()), 0);
            const oracle::ShownFrameCheck check = oracle::checkShownFrame(player, truth, file, 1.4, false);
            EXPECT_TRUE(check.ok()) << check.text();
        }
    }
}

// mpv shows an item's first frame only after opening the audio output and
// both decoders; a picture of the grabber's stands in until then. Whichever
// comes first, every picture shown until the item is ready is its first
// frame, upright.
TEST(Player, EveryPictureShownWhileOpeningIsTheFirstFrame) {
    for (const auto& kind : fixtures::viewFixtureClasses()) {
        SCOPED_TRACE(kind.name);
        const auto file = kind.make();
        const QString path = QString::fromStdString(file.string());
        const oracle::ShownFrames truth(file);
        Player player;
        player.setFrameSize(QSize(1000, 1000));
        std::vector<QImage> shown;
        QObject::connect(&player, &Player::frameReady, [&] { shown.push_back(player.latestFrame()); });
        ASSERT_TRUE(loadAndWait(player, path));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, kWaitMs));
        // Frames alike in pixels (a repeated frame) count as the same.
        const auto same = [&](const QImage& picture, int expected) {
            const int seen = truth.match(picture);
            return seen >= 0 && truth.frames()[seen].hash == truth.frames()[expected].hash;
        };
        for (const QImage& picture : shown) EXPECT_TRUE(same(picture, truth.indexAt(0))) << truth.match(picture);
    }
}

namespace {

const fixtures::ViewFixtureClass& viewFixture(const std::string& name) {
    for (const auto& c : fixtures::viewFixtureClasses())
        if (c.name == name) return c;
    throw std::runtime_error("no fixture class " + name);
}

}  // namespace

// The player counts from the file's start, as the grabber, the keyframe list
// and the exporter do, whatever the container's own start time: exact and
// keyframe seeks land on that clock and a composition's end is on it too.
TEST(Player, TimesCountFromTheFilesStart) {
    for (const std::string name : {"itsoffset2", "bframes_without_edit_list", "audio_before_video", "mpegts_from_1_4s"}) {
        SCOPED_TRACE(name);
        const auto file = viewFixture(name).make();
        const QString path = QString::fromStdString(file.string());
        const oracle::ShownFrames truth(file);
        Player player;
        ASSERT_TRUE(loadAndWait(player, path));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player.keyframeTimes().empty(); }, kWaitMs));
        for (int frame : {36, 59}) {
            const double t = truth.frames()[frame].time;
            const oracle::ShownFrameCheck check = oracle::checkShownFrame(player, truth, file, t, false);
            EXPECT_TRUE(check.ok()) << check.text();
        }
        // A keyframe seek lands on the keyframe the list holds, on the file's clock.
        double keyframe = 0;
        for (const auto& frame : truth.frames())
            if (frame.key && frame.time > 0.5 && keyframe == 0) keyframe = frame.time;
        const MediaTime window = MediaTime::fromSeconds(0.05, 600);
        bool done = false;
        player.seek(MediaTime::fromSeconds(keyframe + 0.02, 600), window, window, [&](bool) { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
        EXPECT_NEAR(player.currentTime().seconds(), keyframe, 1.0 / 600);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return truth.match(player.renderFrame(QSize(240, 160))) == truth.indexAt(keyframe); }, 3000));

        QSignalSpy ready(&player, &Player::itemReady);
        QSignalSpy end(&player, &Player::playedToEnd);
        player.loadComposition(path, {}, MediaTime::fromSeconds(1.5, 600));
        ASSERT_TRUE(ready.wait(kWaitMs));
        player.play();
        ASSERT_TRUE(end.wait(kWaitMs) || end.count() > 0);
        EXPECT_NEAR(player.currentTime().seconds(), 1.5, 0.05);
    }
}

// MPEG transport and program streams have no index: an exact seek late in
// a long group of pictures still shows the frame at the target, not the
// next keyframe, in either direction.
TEST(Player, ExactSeeksLateInALongGopOfAnMpegStream) {
    for (const auto& file : {fixtures::longGopTransportStreamClip(), fixtures::longGopProgramStreamClip()}) {
        SCOPED_TRACE(file.filename().string());
        const oracle::ShownFrames truth(file);
        ASSERT_TRUE(truth.error().empty()) << truth.error();
        std::vector<double> keyframes;
        for (const auto& frame : truth.frames())
            if (frame.key) keyframes.push_back(frame.time);
        ASSERT_EQ(keyframes.size(), 3u);
        ASSERT_GT(keyframes[1] - keyframes[0], 5.0);
        Player player;
        ASSERT_TRUE(loadAndWait(player, QString::fromStdString(file.string())));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player.keyframeTimes().empty(); }, kWaitMs));
        EXPECT_EQ(player.keyframeTimes().size(), keyframes.size());
        for (double t : {keyframes[0] + 4.5, keyframes[1] + 4.5, keyframes[2] - 0.05, keyframes[1] + 3.0,
                         keyframes[2] + 1.7}) {
            const oracle::ShownFrameCheck check = oracle::checkShownFrame(player, truth, file, t, false);
            EXPECT_TRUE(check.ok()) << check.text();
        }
    }
}

// A cut made without re-encoding keeps the sound and the frames from the
// keyframe before its start and hides them with an edit list: the player
// plays neither, so the sound stays where ffmpeg's decoder puts it.
TEST(Player, EditListHidesTheLeadInOfSoundAndPicture) {
    const auto cut = fixtures::editListCutToneClip();
    const auto truthWav = fixtures::cacheDir() / ("cut-truth-" + std::to_string(::getpid()) + ".wav");
    fixtures::runTool("ffmpeg", {"-v", "error", "-y", "-i", QString::fromStdString(cut.string()), "-map", "0:a",
                                 "-ac", "2", "-ar", "48000", "-c:a", "pcm_s16le", QString::fromStdString(truthWav.string())});
    QFile truthFile(QString::fromStdString(truthWav.string()));
    ASSERT_TRUE(truthFile.open(QIODevice::ReadOnly));
    const double expected = fixtures::toneOnset(truthFile.readAll(), 2500);
    std::filesystem::remove(truthWav);
    ASSERT_NEAR(expected, 0.5, 0.05);

    const QString path = QString::fromStdString(cut.string());
    EXPECT_NEAR(fixtures::toneOnset(renderComposition(path, {{path, 0}}), 2500), expected, 0.04) << "composed";
    const auto out = fixtures::cacheDir() / ("cut-played-" + std::to_string(::getpid()) + ".wav");
    {
        Player player({.audioOutput = "pcm", .audioOutputFile = QString::fromStdString(out.string()), .sound = true});
        QSignalSpy end(&player, &Player::playedToEnd);
        ASSERT_TRUE(loadAndWait(player, path));
        player.play();
        ASSERT_TRUE(end.wait(kWaitMs) || end.count() > 0);
    }
    QFile playedFile(QString::fromStdString(out.string()));
    ASSERT_TRUE(playedFile.open(QIODevice::ReadOnly));
    EXPECT_NEAR(fixtures::toneOnset(playedFile.readAll(), 2500), expected, 0.04) << "plain";
    std::filesystem::remove(out);

    const oracle::ShownFrames truth(cut);
    Player player;
    ASSERT_TRUE(loadAndWait(player, QString::fromStdString(cut.string())));
    for (double t : {0.0, 0.1}) {
        const oracle::ShownFrameCheck check = oracle::checkShownFrame(player, truth, cut, t, false);
        EXPECT_TRUE(check.ok()) << check.text();
    }
}

namespace {

// Fails the test, instead of hanging ctest, when the watched steps do not
// end in time: a player whose teardown deadlocks cannot be unblocked.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, const char* what)
        : thread_([this, limit, what] {
              std::unique_lock lock(mutex_);
              if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "Watchdog: %s within %lld s\n", what, static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

// mpv's own order of outputs reaches SDL on a machine without a sound
// server. SDL's audio state is process-wide, and two players that start and
// stop it on their own threads deadlocked a window's teardown.
TEST(Player, AudioOutputsEndInSilenceAndPlayersCloseWhileTheirOutputsStart) {
    const QString movie = QString::fromStdString(fixtures::multiAudioTrackMovie({{440, "eng"}}, 2).string());
    {
        Player player({.sound = true});
        const QStringList order = player.audioOutputOrder().split(',');
        EXPECT_FALSE(order.contains("sdl")) << player.audioOutputOrder().toStdString();
        EXPECT_EQ(order.last(), "null");
        ASSERT_TRUE(loadAndWait(player, movie));
        player.play();
        // Some output always opens, if only the silent one.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !player.audioOutput().isEmpty(); }, kWaitMs));
    }
    const Watchdog watchdog(std::chrono::seconds(240), "two players did not close");
    // Closed at once, once the first has its item, and while both play; in
    // both orders.
    for (int moment = 0; moment < 3; ++moment) {
        for (bool firstGoesFirst : {true, false}) {
            auto first = std::make_unique<Player>(Player::Options{.sound = true});
            auto second = std::make_unique<Player>(Player::Options{.sound = true});
            QSignalSpy firstReady(first.get(), &Player::itemReady);
            QSignalSpy secondReady(second.get(), &Player::itemReady);
            first->load(movie);
            second->load(movie);
            if (moment >= 1) { ASSERT_TRUE(firstReady.wait(kWaitMs)); }
            if (moment == 2) {
                ASSERT_TRUE(secondReady.count() > 0 || secondReady.wait(kWaitMs));
                first->play();
                second->play();
            }
            if (firstGoesFirst) first.reset();
            second.reset();
            first.reset();
        }
    }
}

namespace {

// A test pattern of saturated colours and sharp coloured edges, where a
// wrong matrix, range or chroma siting shows.
std::filesystem::path colourClip(const std::string& name, const std::string& size,
                                 const std::vector<std::string>& tags) {
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=10:duration=1",
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "10"};
    args.insert(args.end(), tags.begin(), tags.end());
    return fixtures::generate(name, args);
}

// Colour compared over blocks of 8 x 8 pixels: a wrong matrix or range
// shifts whole areas, while the two scalers' ways of filling in chroma
// between samples differ only along coloured edges.
struct ColourDifference {
    double mean = 0;  // per channel, over every block
    int largest = 0;
};

ColourDifference difference(const QImage& a, const QImage& b) {
    constexpr int kBlock = 8;
    ColourDifference d;
    double sum = 0;
    int blocks = 0;
    for (int top = 0; top + kBlock <= a.height(); top += kBlock) {
        for (int left = 0; left + kBlock <= a.width(); left += kBlock) {
            for (const int shift : {16, 8, 0}) {
                int delta = 0;
                for (int y = top; y < top + kBlock; ++y) {
                    const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
                    const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
                    for (int x = left; x < left + kBlock; ++x)
                        delta += int((pa[x] >> shift) & 0xff) - int((pb[x] >> shift) & 0xff);
                }
                const int blockDelta = std::abs(delta) / (kBlock * kBlock);
                sum += blockDelta;
                d.largest = std::max(d.largest, blockDelta);
            }
            ++blocks;
        }
    }
    d.mean = sum / (3.0 * blocks);
    return d;
}

}  // namespace

// The grabber's picture stands in for mpv's first frame until that comes:
// the two must not differ in colour, or the picture changes as it is replaced.
// mpv reads the file's tagged matrix and range, and guesses BT.601 for
// untagged standard definition and BT.709 for untagged high definition.
TEST(Player, TheStandInFrameHasThePlayersColours) {
    const std::pair<std::filesystem::path, const char*> cases[] = {
        {colourClip("colour_bt709_tv.mp4", "320x240",
                    {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"}),
         "tagged BT.709, video levels"},
        {colourClip("colour_untagged_sd.mp4", "320x240", {}), "untagged standard definition"},
        {colourClip("colour_untagged_hd.mp4", "1280x720", {}), "untagged high definition"},
        {colourClip("colour_bt601_pc.mp4", "320x240", {"-colorspace", "smpte170m", "-color_range", "pc"}),
         "tagged BT.601, full range"},
    };
    for (const auto& [file, label] : cases) {
        SCOPED_TRACE(label);
        const QString path = QString::fromStdString(file.string());
        const QImage standIn = FrameGrabber(path, {.threads = 1}).grab(MediaTime::zero()).image;
        Player player;
        ASSERT_TRUE(loadAndWait(player, path));
        bool sought = false;
        player.seekExact(MediaTime::zero(), [&](bool) { sought = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return sought; }, kWaitMs));
        // Until mpv has a frame it renders black.
        QImage shown;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                shown = player.renderFrame(standIn.size());
                return !shown.isNull() && difference(standIn, shown).mean < 40;
            },
            kWaitMs));
        ASSERT_EQ(shown.size(), standIn.size());
        const ColourDifference d = difference(standIn, shown);
        // Before the grabber read the player's colours the same way, blocks
        // differed by 1.3 to 1.6 steps on average; mpv dithers its output.
        EXPECT_LT(d.mean, 0.75);
    }
}
