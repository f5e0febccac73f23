/*
 * Checks the pure calculations behind the preview: where the picture and the face box lie, what
 * the navigator shows and reports, and what a wheel movement means. No widget is involved; most
 * cases are table rows whose label is printed on failure. Centres and face boxes are fractions of
 * the picture with their origin at the bottom left, while the resulting rectangles have y growing
 * downwards, so many expected values depend on that flip. Wheel input takes two stages, first a
 * delta from the Qt event, then a step chosen from the delta.
 */
#include "editor/PreviewGeometry.h"

#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::preview;

namespace {

constexpr double kTolerance = 1e-9;

// Compares each side with a tolerance, since the fitted sizes come from divisions such as 4.0 / 3
// that are not exact in a double.
void expectRect(const QRectF& actual, const QRectF& expected, const std::string& label) {
    EXPECT_NEAR(actual.x(), expected.x(), kTolerance) << label;
    EXPECT_NEAR(actual.y(), expected.y(), kTolerance) << label;
    EXPECT_NEAR(actual.width(), expected.width(), kTolerance) << label;
    EXPECT_NEAR(actual.height(), expected.height(), kTolerance) << label;
}

}  // namespace

TEST(PreviewPictureRect, LaysOutFittedZoomedAndClamped) {
    struct Case {
        std::string label;
        QSizeF view;
        std::optional<double> ratio;
        double scale;
        QPointF center;
        QRectF expected;
    };
    const QPointF mid(0.5, 0.5);
    // Fitting 4:3 into 1600 x 900 gives a width of 900 x 4 / 3 = 1200 and 200 to spare on each
    // side. When zoomed, each axis is handled alone. At 1.2 the picture is 1440 wide, still
    // narrower than the view, so it stays centred at 80 whatever the centre. At 2 it is 2400 wide;
    // centre x = 0 would put its left edge at 800, so it is held at 0 to leave no gap.
    const std::vector<Case> cases = {
        {"4:3 pillarboxed in 16:9", {1600, 900}, 4.0 / 3, 1, mid, {200, 0, 1200, 900}},
        {"16:9 letterboxed in 4:3", {1200, 900}, 16.0 / 9, 1, mid, {0, 112.5, 1200, 675}},
        {"scale 0 counts as 1", {1600, 900}, 4.0 / 3, 0, mid, {200, 0, 1200, 900}},
        {"scale -1 counts as 1", {1600, 900}, 4.0 / 3, -1, mid, {200, 0, 1200, 900}},
        {"scale 0.5 counts as 1", {1600, 900}, 4.0 / 3, 0.5, mid, {200, 0, 1200, 900}},
        {"no ratio stretches", {1600, 900}, std::nullopt, 1, mid, {0, 0, 1600, 900}},
        {"ratio 0 stretches", {1600, 900}, 0.0, 1, mid, {0, 0, 1600, 900}},
        {"negative ratio stretches", {1600, 900}, -1.5, 1, mid, {0, 0, 1600, 900}},
        {"no ratio, zoom enlarges the stretched picture", {100, 50}, std::nullopt, 2, mid, {-50, -25, 200, 100}},
        {"zero width with a ratio gives the bounds", {0, 900}, 4.0 / 3, 2, mid, {0, 0, 0, 900}},
        {"zero height with a ratio gives the bounds", {1600, 0}, 4.0 / 3, 1, mid, {0, 0, 1600, 0}},
        {"scale 1 centres whatever the centre", {1600, 900}, 4.0 / 3, 1, {0, 1}, {200, 0, 1200, 900}},
        // The picture's bottom-left quarter fills the view.
        {"scale 2, centre (0, 0)", {160, 90}, 16.0 / 9, 2, {0, 0}, {0, -90, 320, 180}},
        {"scale 2, centre (1, 1)", {160, 90}, 16.0 / 9, 2, {1, 1}, {-160, 0, 320, 180}},
        // Zoomed pillarbox: wider than the view horizontally, clamped; not
        // yet taller on the other axis beyond the view's own edges.
        {"pillarbox at 1.2 keeps x centred", {1600, 900}, 4.0 / 3, 1.2, {0, 0.5}, {80, -90, 1440, 1080}},
        {"pillarbox at 2 clamps x", {1600, 900}, 4.0 / 3, 2, {0, 0.5}, {0, -450, 2400, 1800}},
    };
    for (const auto& c : cases) expectRect(pictureRect(c.view, c.ratio, c.scale, c.center), c.expected, c.label);
}

TEST(PreviewFaceFlashRect, PlacesTheBoxOnThePicture) {
    struct Case {
        std::string label;
        QSizeF view;
        std::optional<double> ratio;
        double scale;
        QPointF center;
        QRectF box;
        QRectF expected;
    };
    const QPointF mid(0.5, 0.5);
    // The box is placed within the picture rectangle and its y turned over. A box of height 0.25
    // at the bottom of a 900 high picture starts at 900 - 225 = 675. Parts outside the view are
    // kept, not cut off. A view without area gives an empty rectangle even where pictureRect would
    // return the bounds.
    const std::vector<Case> cases = {
        {"whole box outlines the pillarboxed picture", {1600, 900}, 4.0 / 3, 1, mid, {0, 0, 1, 1}, {200, 0, 1200, 900}},
        {"box origin is the picture's bottom-left", {1600, 900}, 4.0 / 3, 1, mid, {0, 0, 0.5, 0.25},
         {200, 675, 600, 225}},
        {"no ratio uses the view's own shape", {1000, 500}, std::nullopt, 1, mid, {0.5, 0.5, 0.5, 0.5},
         {500, 0, 500, 250}},
        {"zoomed and panned the box moves with the picture", {160, 90}, 16.0 / 9, 2, {0, 0}, {0, 0, 0.5, 0.5},
         {0, 0, 160, 90}},
        {"zoomed the box may lie outside", {160, 90}, 16.0 / 9, 2, {0, 0}, {0.75, 0.75, 0.25, 0.25},
         {240, -90, 80, 45}},
        {"zero-size view with a ratio is empty", {0, 900}, 4.0 / 3, 1, mid, {0, 0, 1, 1}, {}},
        {"zero-size view without a ratio is empty", {1600, 0}, std::nullopt, 1, mid, {0, 0, 1, 1}, {}},
    };
    for (const auto& c : cases) {
        expectRect(faceFlashRect(c.view, c.ratio, c.scale, c.center, c.box), c.expected, c.label);
    }
}

TEST(PreviewNavigator, SizeViewportAndDrag) {
    // The width is fixed at 160 and the height follows the ratio, 160 / (4 / 3) = 120. A missing
    // or zero ratio falls back to 16:9.
    EXPECT_EQ(navigatorSize(16.0 / 9), QSizeF(160, 90));
    EXPECT_EQ(navigatorSize(std::nullopt), QSizeF(160, 90));
    EXPECT_EQ(navigatorSize(0.0), QSizeF(160, 90));
    EXPECT_EQ(navigatorSize(4.0 / 3), QSizeF(160, 120));

    // At 1.01 the viewport nearly fills the navigator.
    const QRectF nearlyAll = navigatorViewport({160, 90}, 1.01, {0.5, 0.5});
    EXPECT_NEAR(nearlyAll.width(), 160 / 1.01, kTolerance);
    EXPECT_NEAR(nearlyAll.center().x(), 80, kTolerance);
    EXPECT_NEAR(nearlyAll.center().y(), 45, kTolerance);
    expectRect(navigatorViewport({160, 90}, 2, {0, 0}), {0, 45, 80, 45}, "scale 2, bottom-left");
    // The viewport is 160 / 4 by 90 / 4. A centre of 0.9 lies 9 below the top, and half the height
    // is 11.25, so the top would be at -2.25 and is held at 0.
    expectRect(navigatorViewport({160, 90}, 4, {0.5, 0.9}), {60, 0, 40, 22.5}, "scale 4, clamped at the top");
    expectRect(navigatorViewport({160, 90}, 0.5, {0, 0}), {0, 0, 160, 90}, "below 1 shows everything");

    struct Drag {
        std::string label;
        QPointF location;
        std::optional<double> ratio;
        double scale;
        QPointF expected;
    };
    // The inverse of the viewport: a location becomes a centre. (40, 90) gives y = 1 - 90 / 120 =
    // 0.25 in the 4:3 navigator. Without a ratio the same point is on the bottom edge, where y = 0
    // is raised to 0.25, half the viewport's share at scale 2. Below 1 the viewport covers
    // everything, leaving 0.5 as the one possible centre.
    const std::vector<Drag> drags = {
        {"middle", {80, 45}, 16.0 / 9, 2, {0.5, 0.5}},
        {"top-left beyond the edge", {-50, -50}, 16.0 / 9, 4, {0.125, 0.875}},
        {"bottom-right beyond the edge", {500, 500}, 16.0 / 9, 4, {0.875, 0.125}},
        {"4:3 navigator is 120 high", {40, 90}, 4.0 / 3, 2, {0.25, 0.25}},
        {"no ratio is 90 high", {40, 90}, std::nullopt, 2, {0.25, 0.25}},
        {"below 1 always centres", {10, 10}, 16.0 / 9, 0.5, {0.5, 0.5}},
    };
    for (const auto& d : drags) {
        const QPointF c = navigatorDragCenter(d.location, d.ratio, d.scale);
        EXPECT_NEAR(c.x(), d.expected.x(), kTolerance) << d.label;
        EXPECT_NEAR(c.y(), d.expected.y(), kTolerance) << d.label;
    }
}

TEST(PreviewWheelStep, ChoosesScrubZoomOrPassOn) {
    using Kind = WheelStep::Kind;
    struct Case {
        std::string label;
        WheelDelta delta;
        double scale;
        Kind kind;
        // Compared for zoom steps alone, so the other rows leave it at 0.
        double zoomTo = 0;
    };
    // An axis wins when it is above 0.5 and more than twice the other; both limits are strict, so
    // exact hits pass on. A positive dy zooms out, by 0.01 per precise unit or 0.06 per notch:
    // from 2, ten units give 1.9 and one notch gives 1.94.
    const std::vector<Case> cases = {
        {"horizontal scrubs", {3, 1, true}, 1, Kind::scrub},
        {"|dx| exactly 0.5 passes on", {0.5, 0, true}, 1, Kind::passOn},
        {"|dx| exactly twice |dy| passes on", {4, 2, true}, 1, Kind::passOn},
        {"|dy| exactly 0.5 passes on", {0, 0.5, true}, 1, Kind::passOn},
        {"|dy| exactly twice |dx| passes on", {-2, 4, true}, 1, Kind::passOn},
        {"precise dy +10 at 2", {0, 10, true}, 2, Kind::zoom, 1.9},
        {"notched dy +1 at 2", {0, 1, false}, 2, Kind::zoom, 1.94},
        {"notched dy -1 zooms in", {0, -1, false}, 1, Kind::zoom, 1.06},
        {"zoom steps from the scale handed down, unclamped", {0, 1, false}, 0.5, Kind::zoom, 0.44},
    };
    for (const auto& c : cases) {
        const WheelStep step = wheelStep(c.delta, c.scale);
        EXPECT_EQ(step.kind, c.kind) << c.label;
        if (c.kind == Kind::zoom) {
            EXPECT_NEAR(step.scale, c.zoomTo, kTolerance) << c.label;
        }
    }
}

TEST(PreviewWheelDelta, MapsQtDeltasToScrubAndZoomDirections) {
    struct Case {
        std::string label;
        QPoint pixel;
        QPoint angle;
        bool inverted;
        WheelDelta expected;
    };
    // Qt's signs are turned round, so an angle of 120 becomes -1 and -240 becomes 2. Pixel deltas
    // are taken as they are, without dividing by 120, and replace the angle when present. An
    // inverted event has its sign turned once more, so (-7, 3) stays (-7, 3).
    const std::vector<Case> cases = {
        {"wheel rolled away zooms in", {}, {0, 120}, false, {0, -1, false}},
        {"two notches toward the user", {}, {0, -240}, false, {0, 2, false}},
        {"wheel tilted right goes forward", {}, {-120, 0}, false, {1, 0, false}},
        {"pixel deltas are precise and win", {-7, 3}, {-120, 0}, false, {7, -3, true}},
        {"natural scrolling is undone", {-7, 3}, {}, true, {-7, 3, true}},
    };
    for (const auto& c : cases) {
        const QWheelEvent event(QPointF(5, 5), QPointF(5, 5), c.pixel, c.angle, Qt::NoButton, Qt::NoModifier,
                                Qt::NoScrollPhase, c.inverted);
        const WheelDelta d = wheelDelta(event);
        EXPECT_DOUBLE_EQ(d.dx, c.expected.dx) << c.label;
        EXPECT_DOUBLE_EQ(d.dy, c.expected.dy) << c.label;
        EXPECT_EQ(d.precise, c.expected.precise) << c.label;
    }
}
