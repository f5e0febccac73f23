// The end of a file as users reach it in the editor, sound on: clicks among
// the last frames show the frame clicked (no other frame first), the
// playhead reaches the end by a jump, a click on the timeline's last pixel
// or by playing, the readout runs on past the last frame's start while the
// picture holds that frame, and marks made there export the frames on
// screen and the sound up to the end.

#include "core/TrimViewModel.h"
#include "export/FakeDesktopServices.h"
#include "fixtures/PassthroughFixtures.h"
#include "fixtures/ViewFixtures.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/Player.h"
#include "platform/media/TimeText.h"
#include "support/ExportOracle.h"
#include "support/ShownFrameOracle.h"
#include "support/TrimViewModelTestAccess.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>

using namespace tessaly;

namespace {

namespace fs = std::filesystem;

constexpr int kEndWaitMs = 20000;

// A window with the file open in a player that plays sound.
struct OpenAtEnd {
    fs::path file;
    oracle::ShownFrames truth;
    TrimViewModel vm;
    std::shared_ptr<Player> player = std::make_shared<Player>(Player::Options{.sound = true});
    std::shared_ptr<tessaly::testing::FakeDesktopServices> desktop = std::make_shared<tessaly::testing::FakeDesktopServices>();
    double duration = 0;
    double rate = 0;

    explicit OpenAtEnd(const fs::path& path) : file(path), truth(path) {
        const QString name = QFile::decodeName(file.c_str());
        showProbedFile(vm, name);
        duration = vm.source.duration().seconds();
        if (const MediaTrack* video = vm.source.asset()->firstTrack(MediaType::video))
            rate = video->nominalFrameRate.value_or(0);
        vm.desktopServices = desktop;
        QSignalSpy ready(player.get(), &Player::itemReady);
        player->setFrameSize(QSize(240, 160));
        vm.makePlayer(player, name);
        EXPECT_TRUE(ready.wait(kEndWaitMs));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !player->audioOutput().isEmpty(); }, kEndWaitMs));
        EXPECT_TRUE(QTest::qWaitFor([&] { return player->lastFrameTime().isNumeric(); }, kEndWaitMs));
    }

    int last() const { return static_cast<int>(truth.frames().size()) - 1; }
    double now() const { return vm.playback.currentTime().seconds(); }
    // The status strip's frame number.
    std::optional<qint64> frameNumber() const {
        return TimeText::frameCount(vm.playback.currentTime(), rate, player->lastFrameTime());
    }
    void click(double seconds) {
        vm.scrubTimeline(seconds / duration, false);
        vm.scrubTimeline(seconds / duration, true);
    }

    // Waits for the picture to show `frame` and the readout to read
    // `readout`, then checks that the frame number names that frame.
    std::string settlesOn(int frame, double readout, const std::string& when) {
        int seen = -1;
        const bool settled = QTest::qWaitFor([&] {
            seen = truth.match(player->latestFrame());
            return seen == frame && std::abs(now() - readout) < 1.0 / 600;
        }, kEndWaitMs);
        std::string problems;
        if (!settled)
            problems += when + ": the picture shows frame " + std::to_string(seen) + " not " + std::to_string(frame) +
                        ", the readout reads " + std::to_string(now()) + " not " + std::to_string(readout) + "\n";
        const auto number = frameNumber();
        const auto expected = TimeText::frameCount(MediaTime::fromSeconds(truth.frames()[frame].time, 600), rate);
        if (number != expected)
            problems += when + ": the frame number reads " + std::to_string(number.value_or(-1)) + " on frame " +
                        std::to_string(frame) + ", numbered " + std::to_string(expected.value_or(-1)) + "\n";
        return problems;
    }
};

// The frames a movie starts and ends with, as frames of `truth` (-1 where
// none is alike).
std::pair<int, int> firstAndLastFrames(const oracle::ShownFrames& truth, const fs::path& movie) {
    const oracle::ShownFrames out(movie);
    if (out.frames().empty()) return {-1, -1};
    return {truth.match(out.frames().front().likeness), truth.match(out.frames().back().likeness)};
}

// Exports the marked segment as a proxy and as sound alone, through the
// window's commands, and checks both against the marks: the proxy starts
// with the frame shown at the in point and ends with the one shown at the
// out point, and both keep the sound of the whole segment, from its start
// (found again in the source's where the sound is noise).
std::string exportsMatchTheMarks(OpenAtEnd& f, int firstFrame, int lastFrame, bool placeSound = true) {
    std::string problems;
    const auto& segments = f.vm.editing.selection().segments;
    if (segments.size() != 1) return "the marks made " + std::to_string(segments.size()) + " segments\n";
    const double in = segments[0].inPoint.seconds(), out = segments[0].outPoint.seconds();
    QTemporaryDir dir;
    const QString proxy = dir.filePath("proxy.mp4"), sound = dir.filePath("sound.m4a");
    f.desktop->saveAnswers.push_back({proxy});
    tessaly::testing::waitFor(f.vm.exportProxy());
    f.desktop->saveAnswers.push_back({sound});
    tessaly::testing::waitFor(f.vm.exportAudio());
    if (f.vm.presentation.showError())
        return "the export failed: " + f.vm.presentation.errorMessage().value_or("").toStdString() + "\n";

    const fs::path proxyFile = QFile::encodeName(proxy).toStdString(), soundFile = QFile::encodeName(sound).toStdString();
    const auto [first, lastShown] = firstAndLastFrames(f.truth, proxyFile);
    if (first != firstFrame || lastShown != lastFrame)
        problems += "the proxy shows frames " + std::to_string(first) + " to " + std::to_string(lastShown) + ", not " +
                    std::to_string(firstFrame) + " to " + std::to_string(lastFrame) + "\n";
    // Sound that ends before the out point (a recording cut off inside its
    // picture) ends the sound's export there; the proxy keeps the picture's
    // length, silent after it.
    const double soundEnd = f.vm.source.asset()->firstTrack(MediaType::audio)->timeRange.end().seconds();
    for (const fs::path& output : {proxyFile, soundFile}) {
        const MediaAsset written = MediaAsset::probe(QFile::decodeName(output.c_str()));
        const MediaTrack* track = written.firstTrack(MediaType::audio);
        const double expected = (output == soundFile ? std::min(out, soundEnd) : out) - in;
        // The sound is cut at whole packets: one over or under at most.
        if (!track || std::abs(track->timeRange.duration.seconds() - expected) > 0.025)
            problems += output.filename().string() + "'s sound lasts " +
                        std::to_string(track ? track->timeRange.duration.seconds() : 0) + " s, not " +
                        std::to_string(expected) + " s\n";
        if (!placeSound) continue;
        const oracle::Report placed = oracle::checkSoundPlacement(f.file, {{in, out}}, output);
        if (!placed.ok()) problems += output.filename().string() + ":\n" + placed.text();
    }
    return problems;
}

bool playToTheEnd(OpenAtEnd& f, double from) {
    bool done = false;
    f.player->seekExact(MediaTime::fromSeconds(from, 600), [&](bool) { done = true; });
    if (!QTest::qWaitFor([&] { return done; }, kEndWaitMs)) return false;
    QSignalSpy end(f.player.get(), &Player::playedToEnd);
    f.vm.togglePlayPause();
    return end.wait(kEndWaitMs) || end.count() > 0;
}

const fixtures::ViewFixtureClass& soundCounter(const std::string& name) {
    for (const auto& row : fixtures::soundCounterClasses())
        if (row.name == name) return row;
    throw std::runtime_error("no counter " + name);
}

// The rows with noise for sound, by which an export's sound is placed.
const std::vector<std::string> kNoiseCounters = {"counter_mpegts_bframes_mp2", "counter_edit_list_cut",
                                                 "counter_sound_past_picture", "counter_webm_opus",
                                                 "counter_fragments_whole"};

bool hasNoise(const std::string& name) {
    return std::find(kNoiseCounters.begin(), kNoiseCounters.end(), name) != kNoiseCounters.end();
}

}  // namespace

// Clicks on the timeline inside frames, the last ones among them: the
// picture shows the frame clicked, without the next one first, and the
// readout and the frame number name it.
TEST(ShownFrameOracleEnd, AClickShowsTheFrameClickedAndNoOtherFirst) {
    for (const auto& row : fixtures::soundCounterClasses()) {
        SCOPED_TRACE(row.name);
        OpenAtEnd f(row.make());
        ASSERT_GT(f.truth.frames().size(), 20u);
        std::vector<int> published;
        QObject::connect(f.player.get(), &PlayerControl::frameReady,
                         [&] { published.push_back(f.truth.match(f.player->latestFrame())); });
        for (int k : {6, 15, f.last() - 3, 19, f.last() - 1}) {
            const int before = f.truth.match(f.player->latestFrame());
            published.clear();
            f.click(f.truth.frames()[k].time + 0.05);
            EXPECT_EQ(f.settlesOn(k, f.truth.frames()[k].time, "click in frame " + std::to_string(k)), "");
            for (int seen : published)
                EXPECT_TRUE(seen == k || seen == before) << "frame " << seen << " shown after a click in frame " << k;
        }
    }
}

// The end of every kind of file: a jump past it, a click on the timeline's
// last pixel and playing all reach the end, where the picture holds the
// last frame and the frame number is the last frame's; the readout never
// passes the file's duration. Marks from a frame to the end keep the last
// frame and all of the sound.
TEST(ShownFrameOracleEnd, TheEndIsReachedAndMarked) {
    for (const auto& row : fixtures::soundCounterClasses()) {
        SCOPED_TRACE(row.name);
        OpenAtEnd f(row.make());
        const int last = f.last();
        ASSERT_GT(last, 20);
        f.vm.jumpPlayhead(30);
        EXPECT_EQ(f.settlesOn(last, f.duration, "a jump past the end"), "");
        const double lastPixel = f.duration * 999 / 1000;
        f.click(lastPixel);
        EXPECT_EQ(f.settlesOn(last, MediaTime::fromSeconds(lastPixel, 600).seconds(), "the timeline's last pixel"), "");
        f.click(f.truth.frames()[12].time + 0.05);
        EXPECT_EQ(f.settlesOn(12, f.truth.frames()[12].time, "click in frame 12"), "");
        // A drag that ends on the timeline's end, or past it.
        for (double fraction : {1.0, 1.3}) {
            f.vm.scrubTimeline(0.9, false);
            f.vm.scrubTimeline(fraction, true);
            EXPECT_EQ(f.settlesOn(last, f.duration, "a drag to " + std::to_string(fraction)), "");
        }
        ASSERT_TRUE(playToTheEnd(f, f.truth.frames()[last - 4].time));
        EXPECT_EQ(f.settlesOn(last, f.duration, "played to the end"), "");

        // Out at the end, in at frame 12.
        f.vm.setOutPoint();
        f.click(f.truth.frames()[12].time + 0.05);
        EXPECT_EQ(f.settlesOn(12, f.truth.frames()[12].time, "click in frame 12"), "");
        f.vm.setInPoint();
        ASSERT_EQ(f.vm.editing.selection().segments.size(), 1u);
        EXPECT_NEAR(f.vm.editing.selection().segments[0].outPoint.seconds(), f.duration, 1.0 / 600);
        EXPECT_EQ(exportsMatchTheMarks(f, 12, last, hasNoise(row.name)), "");
    }
}

// A movie whose sound runs 4 s past its picture: seeks into the sound's
// tail read their time on the last frame, playing on runs the time to the
// end, and marks there keep the sound to the out point.
TEST(ShownFrameOracleEnd, SoundRunningPastThePictureIsPlayedAndMarked) {
    OpenAtEnd f(soundCounter("counter_sound_past_picture").make());
    const int last = f.last();
    ASSERT_EQ(last, 59);
    ASSERT_NEAR(f.duration, 10, 0.03);
    f.click(7);
    EXPECT_EQ(f.settlesOn(last, 7, "a click at 7 s"), "");
    f.click(2);
    EXPECT_EQ(f.settlesOn(20, 2, "a click at 2 s"), "");
    f.vm.setInPoint();
    f.click(9);
    EXPECT_EQ(f.settlesOn(last, 9, "a click at 9 s"), "");
    f.vm.setOutPoint();
    ASSERT_EQ(f.vm.editing.selection().segments.size(), 1u);
    EXPECT_DOUBLE_EQ(f.vm.editing.selection().segments[0].inPoint.seconds(), 2);
    EXPECT_DOUBLE_EQ(f.vm.editing.selection().segments[0].outPoint.seconds(), 9);
    EXPECT_EQ(exportsMatchTheMarks(f, 20, last), "");

    // Played on from 7 s, the time runs through the sound's tail to the end.
    f.click(7);
    ASSERT_EQ(f.settlesOn(last, 7, "a click at 7 s"), "");
    std::vector<double> ticks;
    QObject::connect(f.player.get(), &PlayerControl::periodicTime, [&](const MediaTime& t) { ticks.push_back(t.seconds()); });
    QSignalSpy end(f.player.get(), &Player::playedToEnd);
    f.vm.togglePlayPause();
    ASSERT_TRUE(end.wait(kEndWaitMs) || end.count() > 0);
    EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(), [](double t) { return t > 8 && t < 9; }));
    EXPECT_EQ(f.settlesOn(last, f.duration, "played to the end"), "");
}

// An in point inside the second-to-last frame of the files whose last
// frames mpv's time misnames (MPEG-TS with B-frames, an edit-listed cut):
// the picture, the readout and the frame number name that frame, and the
// proxy starts with it.
TEST(ShownFrameOracleEnd, AnInPointInTheSecondToLastFrameExportsTheFrameShown) {
    for (const std::string& name : kNoiseCounters) {
        SCOPED_TRACE(name);
        OpenAtEnd f(soundCounter(name).make());
        const int k = f.last() - 1;
        f.vm.jumpPlayhead(30);
        ASSERT_EQ(f.settlesOn(f.last(), f.duration, "a jump past the end"), "");
        f.vm.setOutPoint();
        f.click(f.truth.frames()[k].time + 0.05);
        EXPECT_EQ(f.settlesOn(k, f.truth.frames()[k].time, "click in frame " + std::to_string(k)), "");
        f.vm.setInPoint();
        EXPECT_EQ(exportsMatchTheMarks(f, k, f.last()), "");
    }
}

// A recording stopped while it was written, whose demuxer ends both tracks
// at the first sound sample lost at the cut (read together, its pictures
// stop at 13.2 s) while they are whole to 14.8 s: exact seeks across the
// whole file show the frame ffmpeg's decoder shows, with sound on or off;
// played from while its sound still plays, it runs past the sound's end to
// its last whole frame and stops there; marked from a keyframe to the end,
// it exports every whole frame from there and its sound to where that ends.
TEST(ShownFrameOracleEnd, ACutOffRecordingShowsPlaysAndExportsEveryWholeFrame) {
    OpenAtEnd f(soundCounter("counter_fragments_cut").make());
    const auto& frames = f.truth.frames();
    const int last = f.last();
    ASSERT_NEAR(frames.back().time, 14.8, 0.001);
    ASSERT_NEAR(f.duration, 14.9, 0.001);
    const double soundEnd = f.vm.source.asset()->firstTrack(MediaType::audio)->timeRange.end().seconds();
    ASSERT_NEAR(soundEnd, 12.0, 0.05);
    double together = 0;
    for (const auto& p : fixtures::probePackets(f.file))
        if (p.type == "video") together = std::max(together, p.pts);
    ASSERT_LT(together, 13.5) << "the tracks read together reach the last whole frame";

    for (int k = 0; k <= last; k += k < last - 25 ? 9 : 1) {
        const oracle::ShownFrameCheck check =
            oracle::checkShownFrame(*f.player, f.truth, f.file, frames[k].time + 0.04, false);
        EXPECT_TRUE(check.ok()) << "inside frame " << k << ": " << check.text();
    }
    {
        Player silent(Player::Options{.sound = false});
        QSignalSpy ready(&silent, &Player::itemReady);
        silent.load(QFile::decodeName(f.file.c_str()));
        ASSERT_TRUE(ready.wait(kEndWaitMs));
        for (int k : {last - 20, last - 1, last}) {
            const oracle::ShownFrameCheck check =
                oracle::checkShownFrame(silent, f.truth, f.file, frames[k].time + 0.04, false);
            EXPECT_TRUE(check.ok()) << "sound off, inside frame " << k << ": " << check.text();
        }
    }
    ASSERT_TRUE(playToTheEnd(f, soundEnd - 1));
    EXPECT_EQ(f.settlesOn(last, f.duration, "played to the end"), "");

    f.vm.setOutPoint();
    const int key = f.truth.indexAt(8.2);
    ASSERT_TRUE(frames[key].key);
    f.click(frames[key].time + 0.05);
    ASSERT_EQ(f.settlesOn(key, frames[key].time, "click in the keyframe"), "");
    f.vm.setInPoint();
    QTemporaryDir dir;
    const fs::path out = fs::path(dir.path().toStdString()) / "out.mp4";
    f.desktop->saveAnswers.push_back({QString::fromStdString(out.string())});
    tessaly::testing::waitFor(f.vm.exportVideo(false));
    ASSERT_FALSE(f.vm.presentation.showError()) << f.vm.presentation.errorMessage().value_or("").toStdString();
    oracle::Report report = oracle::checkExport(f.file, {{frames[key].time, f.duration}}, out, 0);
    // The source's own cut, past the range, which its decoder reports.
    std::erase_if(report.problems, [](const std::string& p) { return p.starts_with("decoding the source"); });
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_EQ(report.framesChecked, last - key + 1);
}
