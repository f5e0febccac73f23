/*
 * Sends synthetic wheel, pinch and mouse events to the preview's widgets and checks what they
 * report and what they paint. The PlayerSurface tests use a bare surface and record its callbacks
 * as text; the fixture tests use a whole PlayerPreviewView with a player that shows frames on
 * demand. Callbacks are requests: the widgets keep their scale and centre until a setter is
 * called, so several expected values start from the same scale. Painting is checked by grabbing
 * the view and reading pixels.
 */
#include "editor/PlayerPreviewView.h"

#include "core/FakePlayer.h"
#include "editor/FaceFlashOverlayView.h"
#include "editor/PlayerSurface.h"
#include "editor/ZoomNavigator.h"

#include <QApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

// A player whose frames the test delivers.
class FramePlayer : public tessaly::testing::FakePlayer {
public:
    // Gives the tests a public way to the inherited showFrame, so a frame arrives exactly when a
    // test wants it.
    void deliver(const QImage& frame) { showFrame(frame); }
};

QImage solidFrame(const QColor& color, QSize size = QSize(64, 48)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// What the surface's callbacks received, as text.
struct Calls {
    // The callbacks keep a pointer to this object, so it must stay in place while events are sent
    // to the surface. Numbers are written by QString::arg in short form, such as "1.9" or "12".
    QStringList list;
    void attach(PlayerSurface& surface) {
        surface.onPreviewZoomChange = [this](double s) { list << QString("zoom %1").arg(s); };
        surface.onPreviewHorizontalScrub = [this](double d, bool p) {
            list << QString("scrub %1 %2").arg(d).arg(p ? "precise" : "lines");
        };
        surface.onAutoEnableZoomMode = [this] { list << "enable"; };
    }
};

// Sends a wheel event; returns whether the widget took it.
bool wheel(QWidget& widget, QPoint pixel, QPoint angle) {
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), pixel, angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
    return event.isAccepted();
}

// For a zoom gesture the value is the change since the previous event, not the total; begin and
// end events need none.
void pinch(QWidget& widget, Qt::NativeGestureType type, double value = 0) {
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10), QPointF(10, 10),
                              QPointF(10, 10), value, QPointF(), 1);
    QApplication::sendEvent(&widget, &event);
}

// The button is the one that changed and held is the state after the event, so a release passes
// Qt::NoButton as held and a drag passes Qt::NoButton as button.
void mouse(QWidget& widget, QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, position, widget.mapToGlobal(position), button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// Counts pixels that look like the flash's cyan over a grey picture.
int cyanPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Grey has equal channels and black has none, so neither passes; green and blue must
            // both exceed red by more than 40.
            if (c.blue() > c.red() + 40 && c.green() > c.red() + 40) ++count;
        }
    }
    return count;
}

// The view is declared after the player it points to, so it is destroyed first. The grey first
// frame lets pixel checks tell the picture from the black around it.
class PlayerPreviewViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(640, 360);
        view.show();
        view.setPlayer(&player);
        player.deliver(solidFrame(QColor(128, 128, 128)));
    }
    QImage grab() { return view.grab().toImage(); }

    FramePlayer player;
    PlayerPreviewView view;
};

}  // namespace

TEST(PlayerSurface, WheelMovementsReachTheCallbacks) {
    PlayerSurface surface(true, true);
    surface.resize(640, 360);
    surface.setPreviewZoomScale(2);
    Calls calls;
    calls.attach(surface);

    // Nothing feeds the reported scale back, so each zoom starts again from 2: ten precise units
    // give 2 - 0.1 = 1.9 and one notch gives 2 - 0.06 = 1.94. Zoom mode also stays off until it is
    // set below, so "enable" comes before both.
    EXPECT_TRUE(wheel(surface, {0, -10}, {0, -120}));  // precise dy +10
    EXPECT_TRUE(wheel(surface, {}, {0, -120}));         // one notch toward the user
    EXPECT_TRUE(wheel(surface, {-12, 2}, {}));          // fingers to the right
    EXPECT_TRUE(wheel(surface, {}, {120, 0}));          // wheel tilted left
    surface.setZoomModeEnabled(true);
    EXPECT_TRUE(wheel(surface, {}, {0, 120}));
    // 4 is exactly twice 2, so neither axis dominates and the event is left unaccepted.
    EXPECT_FALSE(wheel(surface, {4, 2}, {}));  // diagonal: passes on
    EXPECT_FALSE(wheel(surface, {0, 0}, {0, 0}));
    EXPECT_EQ(calls.list, (QStringList{"enable", "zoom 1.9", "enable", "zoom 1.94", "scrub 12 precise",
                                       "scrub -1 lines", "zoom 2.06"}));
}

TEST(PlayerSurface, PinchReportsScalesFromItsStart) {
    PlayerSurface surface(true, true);
    surface.setPreviewZoomScale(1.5);
    Calls calls;
    calls.attach(surface);
    // The begin event already reports the current scale. After that the changes add up and
    // multiply the starting scale: 1.5 x (1 + 0.5) = 2.25, then 1.5 x (1 + 0.5 + 0.25) = 2.625.
    pinch(surface, Qt::BeginNativeGesture);
    pinch(surface, Qt::ZoomNativeGesture, 0.5);
    // The view model's answer reaches the surface mid-pinch; the pinch still
    // grows from the scale it started at.
    surface.setPreviewZoomScale(2.25);
    surface.setZoomModeEnabled(true);
    pinch(surface, Qt::ZoomNativeGesture, 0.25);
    pinch(surface, Qt::EndNativeGesture);
    EXPECT_EQ(calls.list, (QStringList{"enable", "zoom 1.5", "zoom 2.25", "zoom 2.625"}));

    calls.list.clear();
    // A new pinch drops the old sum and starts from the scale the surface was last given, 2.25,
    // not from the 2.625 it last reported: 2.25 x (1 - 0.5) = 1.125.
    pinch(surface, Qt::BeginNativeGesture);
    pinch(surface, Qt::ZoomNativeGesture, -0.5);
    EXPECT_EQ(calls.list, (QStringList{"zoom 2.25", "zoom 1.125"}));
}

TEST(PlayerSurface, NonInteractiveSurfaceHandlesNeither) {
    PlayerSurface surface(false, false);
    surface.resize(160, 90);
    Calls calls;
    calls.attach(surface);
    EXPECT_FALSE(wheel(surface, {0, -10}, {0, -120}));
    EXPECT_FALSE(wheel(surface, {-12, 0}, {}));
    pinch(surface, Qt::BeginNativeGesture);
    pinch(surface, Qt::ZoomNativeGesture, 0.5);
    EXPECT_TRUE(calls.list.isEmpty()) << calls.list.join(", ").toStdString();
}

TEST_F(PlayerPreviewViewTest, PaintsThePictureFittedOnBlackAndAsksForItsSize) {
    view.setDisplayAspectRatio(4.0 / 3);
    // The fitted picture is 480 x 360, so the bars cover x below 80 and from 560 on. The samples
    // at 40 and 600 lie in them, and 320 is the middle of the picture.
    EXPECT_EQ(player.frameSize(), QSize(480, 360));
    QImage shot = grab();
    EXPECT_EQ(shot.pixelColor(40, 180), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(600, 180), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(320, 180), QColor(128, 128, 128));

    // The 16:9 override stretches the same frame over the whole view.
    view.setDisplayAspectRatio(16.0 / 9);
    EXPECT_EQ(player.frameSize(), QSize(640, 360));
    shot = grab();
    EXPECT_EQ(shot.pixelColor(40, 180), QColor(128, 128, 128));

    view.setPreviewZoomScale(2);
    // The size asked for grows with the zoom, 640 x 360 times 2, though the view shows just part
    // of it.
    EXPECT_EQ(player.frameSize(), QSize(1280, 720));
    // A new frame is painted when it arrives.
    player.deliver(solidFrame(Qt::red));
    EXPECT_EQ(grab().pixelColor(40, 180), QColor(Qt::red));
}

TEST_F(PlayerPreviewViewTest, NavigatorAppearsAboveScaleOneInTheTopRightCorner) {
    view.setPreviewZoomScale(1);
    EXPECT_TRUE(view.navigator()->isHidden());
    view.setPreviewZoomScale(1.01);
    ASSERT_FALSE(view.navigator()->isHidden());
    // navigatorRect is in the navigator's own coordinates, which include a margin for its shadow;
    // adding its position gives coordinates in the view.
    const QRectF placed = view.navigator()->navigatorRect().translated(view.navigator()->pos());
    EXPECT_EQ(placed, QRectF(640 - 12 - 160, 12, 160, 90));
    // At 1.01 the viewport is 160 / 1.01, about 158.4 wide.
    EXPECT_GT(view.navigator()->viewportRect().width(), 158);

    view.setDisplayAspectRatio(4.0 / 3);
    const QRectF tall = view.navigator()->navigatorRect().translated(view.navigator()->pos());
    EXPECT_EQ(tall, QRectF(640 - 12 - 160, 12, 160, 120));
    view.setPreviewZoomScale(1);
    EXPECT_TRUE(view.navigator()->isHidden());
}

TEST_F(PlayerPreviewViewTest, NavigatorDragsAndDoubleClickReportCentres) {
    std::vector<QPointF> centres;
    view.onPreviewZoomCenterChange = [&](const QPointF& c) { centres.push_back(c); };
    view.setPreviewZoomScale(4);
    ZoomNavigator& nav = *view.navigator();
    const QPointF origin = nav.navigatorRect().topLeft();

    // Centres are fractions of the navigator with y counted from the bottom: (40, 22.5) of 160 x
    // 90 gives (0.25, 0.75). At scale 4 the viewport spans a quarter, so both coordinates are held
    // between 0.125 and 0.875 when the drag leaves the navigator.
    mouse(nav, QEvent::MouseButtonPress, origin + QPointF(40, 22.5), Qt::LeftButton, Qt::LeftButton);
    mouse(nav, QEvent::MouseMove, origin + QPointF(-30, -30), Qt::NoButton, Qt::LeftButton);
    mouse(nav, QEvent::MouseMove, origin + QPointF(400, 400), Qt::NoButton, Qt::LeftButton);
    mouse(nav, QEvent::MouseButtonRelease, origin + QPointF(400, 400), Qt::LeftButton, Qt::NoButton);
    mouse(nav, QEvent::MouseMove, origin + QPointF(80, 45), Qt::NoButton, Qt::NoButton);  // not dragging
    // (150, 10) would be about (0.94, 0.89) and is held at (0.875, 0.875). The second press of a
    // double click arrives as its own event type, and that one recentres to (0.5, 0.5). Releases
    // report nothing.
    mouse(nav, QEvent::MouseButtonPress, origin + QPointF(150, 10), Qt::LeftButton, Qt::LeftButton);
    mouse(nav, QEvent::MouseButtonRelease, origin + QPointF(150, 10), Qt::LeftButton, Qt::NoButton);
    mouse(nav, QEvent::MouseButtonDblClick, origin + QPointF(150, 10), Qt::LeftButton, Qt::LeftButton);
    mouse(nav, QEvent::MouseButtonRelease, origin + QPointF(150, 10), Qt::LeftButton, Qt::NoButton);
    // A press in the shadow margin, outside the rounded navigator, is not its own.
    mouse(nav, QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton);

    const std::vector<QPointF> expected = {{0.25, 0.75}, {0.125, 0.875}, {0.875, 0.125}, {0.875, 0.875}, {0.5, 0.5}};
    ASSERT_EQ(centres.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(centres[i].x(), expected[i].x(), 1e-9) << i;
        EXPECT_NEAR(centres[i].y(), expected[i].y(), 1e-9) << i;
    }
}

TEST_F(PlayerPreviewViewTest, WheelOverTheNavigatorActsOnThePicture) {
    double asked = 0;
    view.onPreviewZoomChange = [&](double s) { asked = s; };
    view.setZoomModeEnabled(true);
    view.setPreviewZoomScale(2);
    // The event goes to the navigator, but the request comes out as the surface's own step: 2 +
    // 0.06.
    wheel(*view.navigator(), {}, {0, 120});
    EXPECT_DOUBLE_EQ(asked, 2.06);
}

TEST_F(PlayerPreviewViewTest, FaceFlashOutlinesThePictureOnlyWhileShown) {
    view.setDisplayAspectRatio(4.0 / 3);  // picture 480 x 360 at x = 80
    EXPECT_EQ(cyanPixels(grab()), 0);

    // Without a duration the opacity applies at once, but the overlay needs both a box and an
    // opacity above 0 to show.
    view.setFaceFlashOpacity(1);  // no box yet
    EXPECT_TRUE(view.faceFlash()->isHidden());
    EXPECT_EQ(cyanPixels(grab()), 0);

    view.setFaceFlashBox(QRectF(0, 0, 1, 1));
    ASSERT_FALSE(view.faceFlash()->isHidden());
    const QImage shot = grab();
    EXPECT_GT(cyanPixels(shot), 1000);
    // One pixel inside the picture's left edge at x = 80, where the outline of a full-picture box
    // runs.
    const QColor edge = shot.pixelColor(81, 180);
    EXPECT_GT(edge.blue(), 150) << "outline at the picture's left edge";
    EXPECT_EQ(shot.pixelColor(40, 180), QColor(Qt::black)) << "nothing over the pillarbox";

    view.setFaceFlashOpacity(0);
    EXPECT_TRUE(view.faceFlash()->isHidden());
    EXPECT_EQ(cyanPixels(grab()), 0);
}

TEST_F(PlayerPreviewViewTest, FaceFlashFadesInAndOut) {
    view.setFaceFlashBox(QRectF(0.25, 0.25, 0.5, 0.5));
    view.setFaceFlashOpacity(1, 150);
    EXPECT_LT(view.faceFlash()->opacity(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.faceFlash()->opacity() == 1; }, 5000));
    EXPECT_FALSE(view.faceFlash()->isHidden());
    view.setFaceFlashOpacity(0, 300);
    // Fading out hides the overlay at the end of the animation, not at its start, or the fade
    // would not be seen.
    EXPECT_FALSE(view.faceFlash()->isHidden());
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.faceFlash()->isHidden(); }, 5000));
    EXPECT_EQ(view.faceFlash()->opacity(), 0);
}
