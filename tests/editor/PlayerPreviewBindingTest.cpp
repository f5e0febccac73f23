/*
 * Checks the two-way link that bindPlayerPreview sets up between a preview view and a view model.
 * Wheel and mouse events go in at the widgets and are looked for in the view model or the fake
 * player; changes made on the view model are looked for in the widgets' geometry. Zoom makes the
 * full round trip, since each new scale must come back to the surface before the next step.
 */
#include "editor/PlayerPreviewBinding.h"
#include "support/TrimViewModelTestAccess.h"

#include "core/FakePlayer.h"
#include "core/TrimViewModel.h"
#include "editor/FaceFlashOverlayView.h"
#include "editor/PlayerPreviewView.h"
#include "editor/PlayerSurface.h"
#include "editor/ZoomNavigator.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

// Leaves the pixel delta empty, so the event counts as a notched wheel; an angle of 120 is one
// notch.
void notch(QWidget& widget, int angle) {
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

// The player is in place before the view is bound. The view is declared last and so destroyed
// first, while the view model and player it is bound to still exist.
class PlayerPreviewBinding : public ::testing::Test {
protected:
    void SetUp() override {
        writable(vm.playback.player).set(player);
        view.resize(640, 360);
        view.show();
        bindPlayerPreview(view, vm);
    }

    TrimViewModel vm;
    std::shared_ptr<tessaly::testing::FakePlayer> player = std::make_shared<tessaly::testing::FakePlayer>();
    PlayerPreviewView view;
};

}  // namespace

TEST_F(PlayerPreviewBinding, WheelZoomTurnsZoomModeOnOnceAndPansThroughTheNavigator) {
    int zoomModeChanges = 0;
    // Counts change signals, so that the second notch is seen to leave the mode alone and not set
    // it again.
    QObject::connect(&vm.playback.isZoomModeEnabled, &ObservableBase::changed, [&] { ++zoomModeChanges; });
    notch(*view.surface(), 120);  // rolled away: zoom in
    EXPECT_TRUE(vm.playback.isZoomModeEnabled());
    EXPECT_DOUBLE_EQ(vm.playback.previewZoomScale(), 1.06);
    notch(*view.surface(), 120);
    // The second step starts from the 1.06 the view model sent back: 1.06 + 0.06 = 1.12.
    EXPECT_DOUBLE_EQ(vm.playback.previewZoomScale(), 1.12);
    EXPECT_EQ(zoomModeChanges, 1);
    EXPECT_DOUBLE_EQ(view.surface()->pictureRect().width(), 640 * 1.12);
    ASSERT_FALSE(view.navigator()->isHidden());

    vm.setPreviewZoomScale(4);
    ZoomNavigator& nav = *view.navigator();
    // At scale 4 the viewport is 40 x 22.5 in a 160 x 90 navigator. Pressing at (15, 5) would push
    // it over the edge, so its centre is held at (20, 11.25), which is (0.125, 0.875) with y
    // counted from the bottom.
    const QPointF press = nav.navigatorRect().topLeft() + QPointF(15, 5);
    QMouseEvent event(QEvent::MouseButtonPress, press, nav.mapToGlobal(press), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&nav, &event);
    EXPECT_EQ(vm.playback.previewZoomCenter(), QPointF(0.125, 0.875));
    EXPECT_EQ(view.surface()->pictureRect().topLeft(), QPointF(0, 0));

    // Zooming back out to 1 turns zoom mode off and hides the navigator.
    vm.setPreviewZoomScale(1);
    EXPECT_FALSE(vm.playback.isZoomModeEnabled());
    EXPECT_TRUE(view.navigator()->isHidden());
}

TEST_F(PlayerPreviewBinding, DisplayAspectAndScrubReachTheirPlaces) {
    writable(vm.source.sourceDisplayAspectRatio).set(4.0 / 3);
    // 360 high at 4:3 is 480 wide, which leaves 80 on each side of the 640.
    EXPECT_EQ(view.surface()->pictureRect(), QRectF(80, 0, 480, 360));
    vm.toggleDisplayAspect(TrimViewModel::DisplayAspect::ratio16x9);
    EXPECT_EQ(view.surface()->pictureRect(), QRectF(0, 0, 640, 360));

    writable(vm.source.duration).set(MediaTime::fromSeconds(10));
    // A pixel delta of -30 scrubs forward, so the player must end up after its starting position.
    QWheelEvent swipe(QPointF(10, 10), QPointF(10, 10), QPoint(-30, 0), QPoint(), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.surface(), &swipe);
    ASSERT_FALSE(player->calls.isEmpty());
    EXPECT_TRUE(player->calls.last().startsWith("seek ")) << player->calls.last().toStdString();
    EXPECT_GT(player->now.seconds(), 0);
}

TEST_F(PlayerPreviewBinding, FaceFlashFadesInAndIsGoneAfterTheFlash) {
    vm.flashFace(MediaTime::fromSeconds(1), QRectF(0.4, 0.4, 0.2, 0.2), false);
    EXPECT_LT(view.faceFlash()->opacity(), 1) << "fades in rather than jumping";
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.faceFlash()->opacity() == 1; }, 5000));
    EXPECT_FALSE(view.faceFlash()->isHidden());
    // The flash ends by itself; nothing here asks for the fade-out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.faceFlash()->isHidden(); }, 10000));
    EXPECT_FALSE(vm.faces.faceFlashBox());
}
