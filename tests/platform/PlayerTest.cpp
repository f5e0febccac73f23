#include "platform/media/Player.h"

#include "fixtures/Fixtures.h"

#include <QSignalSpy>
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
    }, 3000);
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
    EXPECT_EQ(player.timeControlStatus(), Player::TimeControlStatus::Playing);
    ASSERT_TRUE(end.wait(kWaitMs) || end.count() > 0);
    EXPECT_EQ(player.timeControlStatus(), Player::TimeControlStatus::Paused);
    EXPECT_GE(status.count(), 2);
}

TEST(Player, PeriodicTimeFollowsSeeks) {
    Player player;
    ASSERT_TRUE(loadAndWait(player, clipPath()));
    QSignalSpy ticks(&player, &Player::periodicTime);
    player.seekExact(MediaTime::fromSeconds(2.0));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !ticks.isEmpty() && ticks.last().at(0).value<MediaTime>() == MediaTime::fromSeconds(2.0);
    }, kWaitMs));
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
    EXPECT_EQ(player.timeControlStatus(), Player::TimeControlStatus::Paused);
    EXPECT_EQ(failed.count(), 1);
}
