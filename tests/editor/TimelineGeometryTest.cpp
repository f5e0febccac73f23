#include "editor/TimelineGeometry.h"
#include "editor/TimelineOverlays.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <limits>

using namespace tessaly;
using namespace tessaly::timeline;
using Edge = TrimViewModelState::SegmentEdge;

namespace {

constexpr double kEps = 1e-9;

TrimSegment segment(double in, double out, std::optional<double> rIn = {}, std::optional<double> rOut = {}) {
    TrimSegment s;
    s.inPoint = MediaTime::fromSeconds(in);
    s.outPoint = MediaTime::fromSeconds(out);
    if (rIn) s.resolvedInPoint = MediaTime::fromSeconds(*rIn);
    if (rOut) s.resolvedOutPoint = MediaTime::fromSeconds(*rOut);
    return s;
}

// The points a path passes through, without the control points of its
// curves.
std::vector<QPointF> anchors(const QPainterPath& path) {
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        if (e.isCurveTo()) {
            points.emplace_back(path.elementAt(i + 2));
            i += 2;
        } else {
            points.emplace_back(e);
        }
    }
    return points;
}

void expectPoints(const std::vector<QPointF>& actual, const std::vector<QPointF>& expected, const char* label) {
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].x(), expected[i].x(), kEps) << label << " point " << i;
        EXPECT_NEAR(actual[i].y(), expected[i].y(), kEps) << label << " point " << i;
    }
}

}  // namespace

TEST(TimelineLayout, UnusableDurationsLayOutAsOneSecond) {
    struct Case {
        const char* label;
        MediaTime duration;
        double D;
    };
    const Case cases[] = {
        {"ten seconds", MediaTime::fromSeconds(10), 10},
        {"zero", MediaTime::zero(), 1},
        {"negative", MediaTime::fromSeconds(-5), 1},
        {"indefinite", MediaTime::indefinite(), 1},
        {"invalid (NaN seconds)", MediaTime::invalid(), 1},
        {"infinite", MediaTime::positiveInfinity(), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layoutSeconds(c.duration), c.D) << c.label;
        EXPECT_DOUBLE_EQ(xForSeconds(0.25, layoutSeconds(c.duration), 400), 0.25 / c.D * 400) << c.label;
    }
    EXPECT_EQ(layoutSeconds(std::numeric_limits<double>::quiet_NaN()), 1);
}

TEST(TimelineLayout, SegmentsAndKeyframeRangesKeepTwoPixels) {
    // 10 s over 100 px: 10 px a second.
    EXPECT_EQ(segmentRect(2, 5, 10, 100), QRectF(20, 0, 30, trackHeight));
    EXPECT_EQ(segmentRect(3, 3, 10, 100), QRectF(30, 0, 2, trackHeight));
    EXPECT_EQ(segmentRect(3, 3.05, 10, 100), QRectF(30, 0, 2, trackHeight));

    EXPECT_FALSE(keyframeRangeRect(segment(2, 5), 10, 100));
    EXPECT_EQ(keyframeRangeRect(segment(2, 5, 1.5, 6), 10, 100), QRectF(15, 0, 45, trackHeight));
    // One resolved bound: the other side is the segment's own.
    EXPECT_EQ(keyframeRangeRect(segment(2, 5, 1.5), 10, 100), QRectF(15, 0, 35, trackHeight));
    EXPECT_EQ(keyframeRangeRect(segment(2, 5, {}, 2), 10, 100), QRectF(20, 0, 2, trackHeight));
}

TEST(TimelineLayout, PointerFractionsAndProgressStayInside) {
    EXPECT_EQ(fractionAt(-5, 100), 0);
    EXPECT_EQ(fractionAt(150, 100), 1);
    EXPECT_EQ(fractionAt(25, 100), 0.25);
    EXPECT_EQ(fractionAt(10, 0), 0);

    EXPECT_EQ(progressWidth(-0.2, 100), 0);
    EXPECT_EQ(progressWidth(1.5, 100), 100);
    EXPECT_EQ(progressWidth(0.25, 100), 25);
}

TEST(TimelineEdgeHit, TopBandRadiusAndTies) {
    // 10 px a second. A [2, 5] and B [5, 8] meet at 50; C [3, 3] has both
    // edges at 30; D [8.75, 9] has its in edge 7.5 px after B's out edge.
    const TrimSegment A = segment(2, 5), B = segment(5, 8), C = segment(3, 3), D = segment(8.75, 9);
    const std::vector<TrimSegment> segments{A, B, C, D};
    struct Case {
        const char* label;
        double x, y;
        std::optional<EdgeHit> hit;
    };
    const Case cases[] = {
        {"on A's in edge", 20, 5, EdgeHit{A.id, Edge::inPoint}},
        {"y = 0 is in the band", 20, 0, EdgeHit{A.id, Edge::inPoint}},
        {"y = 14 is in the band", 20, 14, EdgeHit{A.id, Edge::inPoint}},
        {"y = 14.01 scrubs", 20, 14.01, std::nullopt},
        {"above the bar", 20, -0.01, std::nullopt},
        {"radius 7 reaches", 13, 5, EdgeHit{A.id, Edge::inPoint}},
        {"7.01 away misses", 12.99, 5, std::nullopt},
        {"the nearer edge wins", 26, 5, EdgeHit{C.id, Edge::inPoint}},
        {"a tie keeps the earlier segment", 50, 5, EdgeHit{A.id, Edge::outPoint}},
        {"one segment's in edge before its out edge", 30, 5, EdgeHit{C.id, Edge::inPoint}},
        {"equal distance to B's out and D's in keeps B", 83.75, 5, EdgeHit{B.id, Edge::outPoint}},
        {"just nearer D", 83.8, 5, EdgeHit{D.id, Edge::inPoint}},
    };
    for (const auto& c : cases) EXPECT_EQ(edgeHit(segments, 10, c.x, c.y, 100), c.hit) << c.label;
    EXPECT_FALSE(edgeHit({}, 10, 20, 5, 100));
}

TEST(TimelineSegmentAt, FirstSegmentWithBothEndsInclusive) {
    const TrimSegment A = segment(2, 5), B = segment(5, 8), C = segment(1, 9);
    const std::vector<TrimSegment> segments{A, B, C};
    EXPECT_EQ(segmentAt(segments, 10, 0.2), A.id);
    EXPECT_EQ(segmentAt(segments, 10, 0.5), A.id);
    EXPECT_EQ(segmentAt(segments, 10, 0.8), B.id);
    EXPECT_EQ(segmentAt(segments, 10, 0.15), C.id);
    EXPECT_EQ(segmentAt(segments, 10, 0.95), std::nullopt);
    EXPECT_EQ(segmentAt(std::vector<TrimSegment>{A, B}, 10, 0.1), std::nullopt);
}

TEST(TimelineAnimation, PulseSweepAndBreathing) {
    // The band (380 px over 1000) enters at the left and leaves at the right.
    EXPECT_DOUBLE_EQ(pulseBandWidth(1000), 380);
    EXPECT_DOUBLE_EQ(pulseBandWidth(100), 100);
    EXPECT_DOUBLE_EQ(pulseBandX(0, 1000), -380);
    EXPECT_NEAR(pulseBandX(0.7, 1000), 0.5 * 1380 - 380, kEps);
    EXPECT_NEAR(pulseBandX(1.4 + 0.7, 1000), 0.5 * 1380 - 380, 1e-6);

    EXPECT_DOUBLE_EQ(breathingOpacity(0), 1);
    EXPECT_NEAR(breathingOpacity(0.45), 0.75, kEps);
    EXPECT_NEAR(breathingOpacity(0.9), 0.5, kEps);
    EXPECT_NEAR(breathingOpacity(1.8), 1, kEps);
    EXPECT_LT(breathingOpacity(0.2), breathingOpacity(0.1));
}

TEST(TimelineBrackets, PathsFollowTheCornerRadius) {
    // The bar's own brackets: 6 x 28 with a corner radius of 28 / 6 gives
    // r = 3, a vertical stroke whose ends curve 3 px inwards with no straight
    // arm left (the path drops the arms' empty lines).
    const double r = trackHeight / 6;
    expectPoints(anchors(BracketInShape{r}.path(QRectF(0, 0, 6, 28))),
                 {{3, 0}, {0, 3}, {0, 25}, {3, 28}}, "in");
    expectPoints(anchors(BracketOutShape{r}.path(QRectF(10, 0, 6, 28))),
                 {{13, 0}, {16, 3}, {16, 25}, {13, 28}}, "out, offset rectangle");
    // Narrower than twice the radius: half the width.
    expectPoints(anchors(BracketInShape{3}.path(QRectF(0, 0, 4, 28))),
                 {{2, 0}, {0, 2}, {0, 26}, {2, 28}}, "narrow");
    // A small radius leaves straight arms.
    expectPoints(anchors(BracketOutShape{1}.path(QRectF(0, 0, 6, 10))),
                 {{3, 0}, {5, 0}, {6, 1}, {6, 9}, {5, 10}, {3, 10}}, "straight arms");
}

TEST(DetectionCurveOverlay, ScaleCurveAndThresholdLine) {
    using Sample = ShotBoundaryDetector::DiffSample;
    ShotBoundaryDetector::DetectionTrace trace;
    const DetectionCurveOverlay overlay{trace, 10, 100, 28, true};

    // No samples: only the line; a threshold of 0 or below floors the scale.
    trace.threshold = 0;
    EXPECT_DOUBLE_EQ(overlay.maxV(), 0.00000105);
    EXPECT_DOUBLE_EQ(overlay.thresholdY(), 28);
    trace.threshold = -0.000001;
    EXPECT_GT(overlay.thresholdY(), 28);
    EXPECT_TRUE((DiffCurveShape{trace.samples, overlay.maxV(), 10}.path(QRectF(0, 0, 100, 28)).isEmpty()));
    EXPECT_EQ(anchors(ThresholdLineShape{1, 0.5}.path(QRectF(0, 0, 100, 28))),
              (std::vector<QPointF>{{0, 14}, {100, 14}}));

    // One sample draws no curve.
    trace.samples = {Sample{5, 0.4, 0}};
    EXPECT_TRUE((DiffCurveShape{trace.samples, overlay.maxV(), 10}.path(QRectF(0, 0, 100, 28)).isEmpty()));

    // A peak below the threshold keeps the line at 1 / 1.05 of the height.
    trace.samples = {Sample{2, 0.1, 0}, Sample{3, 0.2, 0}, Sample{4, 0.1, 0}};
    trace.threshold = 0.5;
    EXPECT_DOUBLE_EQ(overlay.maxV(), 0.525);
    EXPECT_NEAR(overlay.thresholdY(), 28 - 28 / 1.05, kEps);

    // Samples sit at their time in the file, scaled by the larger peak.
    trace.threshold = 0.1;
    const double maxV = overlay.maxV();
    EXPECT_DOUBLE_EQ(maxV, 0.21);
    expectPoints(anchors(DiffCurveShape{trace.samples, maxV, 10}.path(QRectF(0, 0, 100, 28))),
                 {{20, 28 * (1 - 0.1 / 0.21)}, {30, 28 * (1 - 0.2 / 0.21)}, {40, 28 * (1 - 0.1 / 0.21)}}, "curve");
}

// At 2x the curve's four one-device-pixel traces are laid down from two
// rasterised strips. They must cover what four strokes cover, also where the
// traces run off the bar's edges, within the rounding of a premultiplied
// blend. Just off 2x the same traces are stroked one by one.
TEST(DetectionCurveOverlay, TracesFromStripsMatchFourStrokes) {
    ShotBoundaryDetector::DetectionTrace trace;
    trace.threshold = -1;  // the dashed line below the bar, out of the picture
    // From the left edge to the right one, dropping to the bottom now and then.
    for (int i = 0; i <= 200; ++i)
        trace.samples.push_back({i * 0.0497 + 0.0013, i % 20 == 0 ? 0.0 : 0.5 + 0.4 * std::sin(i * 0.9), 0});
    // A device's own ratio is kept to 1/65536, so the painter's scale sets
    // the ratio that is just off 2.
    const auto draw = [&](double dpr, double scale) {
        QImage image(200, 56, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.scale(scale, scale);
        DetectionCurveOverlay{trace, 10, 100, 28, false}.paint(p);
        return image;
    };
    const QImage strips = draw(2, 1), strokes = draw(1, 2 + 1e-8);
    int largest = 0, drawn = 0;
    for (int y = 0; y < strips.height(); ++y) {
        const uchar* a = strips.constScanLine(y);
        const uchar* b = strokes.constScanLine(y);
        for (int i = 0; i < strips.bytesPerLine(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
        for (int x = 0; x < strips.width(); ++x) drawn += qAlpha(strokes.pixel(x, y)) > 0;
    }
    EXPECT_LE(largest, 3);
    EXPECT_GT(drawn, 1000);
}

TEST(DetectionCurveOverlay, ThresholdDragDelta) {
    const ShotBoundaryDetector::DetectionTrace trace;
    struct Case {
        const char* label;
        double height;
        QPointF translation;
        std::optional<double> delta;
    };
    const Case cases[] = {
        {"up by the full height", 28, {0, -28}, 0.32},
        {"down by the full height", 28, {0, 28}, -0.32},
        {"sideways moves change nothing", 28, {40, -14}, 0.16},
        {"under 2 px: nothing", 28, {1, -1}, std::nullopt},
        {"exactly 2 px counts", 28, {0, -2}, 2.0 / 28 * 0.32},
        {"a height below 1 divides by 1", 0.5, {0, -2}, 0.64},
    };
    for (const auto& c : cases) {
        const auto delta = DetectionCurveOverlay{trace, 10, 100, c.height, true}.adjustment(c.translation);
        ASSERT_EQ(delta.has_value(), c.delta.has_value()) << c.label;
        if (delta) { EXPECT_NEAR(*delta, *c.delta, kEps) << c.label; }
    }
    EXPECT_FALSE((DetectionCurveOverlay{trace, 10, 100, 28, false}.adjustment({0, -28})));
}
