#include "editor/PlayerPreviewView.h"

#include "editor/PlayerSurface.h"
#include "fixtures/FrameFixtures.h"
#include "platform/media/Player.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

constexpr int kPlaybackWaitMs = 20000;

bool allBlack(const QImage& image) {
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            if (image.pixelColor(x, y) != QColor(Qt::black)) return false;
        }
    }
    return true;
}

}  // namespace

// The preview over the libmpv player: frames arrive at the picture's size,
// never above the source's own.
TEST(PlayerPreviewPlayback, ShowsFramesRenderedAtThePictureSizeCappedAtTheSource) {
    Player player;
    ASSERT_TRUE(player.isUsable());
    PlayerPreviewView view;
    view.resize(320, 180);
    view.show();
    view.setDisplayAspectRatio(4.0 / 3);  // picture 240 x 180 of a 320 x 240 clip
    view.setPlayer(&player);
    QSignalSpy ready(&player, &Player::itemReady);
    player.load(QString::fromStdString(fixtures::frameCodedClip({.seconds = 2.0}).string()));
    ASSERT_TRUE(ready.wait(kPlaybackWaitMs));
    player.seekExact(MediaTime::fromSeconds(1.0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.latestFrame().size() == QSize(240, 180); }, kPlaybackWaitMs))
        << player.latestFrame().width() << "x" << player.latestFrame().height();

    // Zoomed in, the picture would need 960 x 720: the source's 320 x 240 is
    // rendered and enlarged.
    view.setPreviewZoomScale(4);
    EXPECT_EQ(player.frameSize(), QSize(960, 720));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.latestFrame().size() == QSize(320, 240); }, kPlaybackWaitMs));
    EXPECT_FALSE(allBlack(view.grab().toImage()));
}

TEST(PlayerPreviewPlayback, FileThePlayerCannotOpenLeavesTheSurfaceBlack) {
    Player player;
    PlayerPreviewView view;
    view.resize(320, 180);
    view.show();
    view.setPlayer(&player);
    QSignalSpy failed(&player, &Player::failed);
    player.load(QString::fromStdString(fixtures::notMediaFile().string()));
    ASSERT_TRUE(failed.wait(kPlaybackWaitMs));
    player.play();
    view.setPreviewZoomScale(2);
    // The picture left of the zoom navigator.
    EXPECT_TRUE(allBlack(view.grab(QRect(0, 0, 100, 180)).toImage()));
}
