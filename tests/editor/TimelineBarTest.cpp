#include "editor/TimelineBar.h"
#include "support/MediaTimes.h"
#include "editor/TimelineBarBinding.h"
#include "support/TrimViewModelTestAccess.h"

#include "core/FakePlayer.h"
#include "core/ShotDetectionSettings.h"
#include "core/TrimViewModel.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "platform/system/SystemIcons.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace tessaly;
using Edge = TrimViewModel::SegmentEdge;
using Kind = TimelineBar::ActiveDrag::Kind;

namespace {

using tessaly::testing::sec;

// A 10 s file on a 400 px bar (40 px a second), bound to a real view model
// over a fake player. The bar's reports are recorded on their way to the
// view model.
class TimelineBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        Preferences::shared().removeAll();
        writable(vm.playback.player).set(player);
        writable(vm.source.duration).set(sec(10));
        bar.resize(400, 28);
        bindTimelineBar(bar, vm);
        bar.show();
        player->calls.clear();

        auto seek = bar.onSeek;
        bar.onSeek = [this, seek](double f, bool isFinal) {
            seeks.emplace_back(f, isFinal);
            seek(f, isFinal);
        };
        auto move = bar.onMoveEdge;
        bar.onMoveEdge = [this, move](const QUuid& id, Edge edge, double f, bool isFinal) {
            moves.push_back({id, edge, f, isFinal});
            move(id, edge, f, isFinal);
        };
    }

    std::vector<QUuid> setSegments(const std::vector<std::pair<double, double>>& spans) {
        TrimSelection s;
        s.videoDuration = sec(10);
        for (const auto& [in, out] : spans) {
            TrimSegment segment;
            segment.inPoint = sec(in);
            segment.outPoint = sec(out);
            s.segments.push_back(segment);
        }
        writable(vm.editing.selection).set(s);
        std::vector<QUuid> ids;
        for (const auto& segment : s.segments) ids.push_back(segment.id);
        return ids;
    }

    void press(double x, double y) { QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(int(x), int(y))); }
    void release(double x, double y) { QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(int(x), int(y))); }
    // A pointer movement, with the left button held while a drag lasts.
    void moveTo(double x, double y) {
        const QPointF local(x, y);
        const Qt::MouseButtons buttons = bar.activeDrag() ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(QEvent::MouseMove, local, bar.mapToGlobal(local), Qt::NoButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&bar, &event);
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(&bar, &event);
    }
    QMenu* openContextMenu(double x, double y) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(int(x), int(y)),
                                bar.mapToGlobal(QPoint(int(x), int(y))));
        QApplication::sendEvent(&bar, &event);
        return bar.findChild<QMenu*>();
    }
    bool wheel(QPoint angle) {
        QWheelEvent event(QPointF(100, 10), bar.mapToGlobal(QPointF(100, 10)), QPoint(), angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        event.setAccepted(false);
        QApplication::sendEvent(&bar, &event);
        return event.isAccepted();
    }

    struct Move {
        QUuid id;
        Edge edge;
        double fraction;
        bool isFinal;
    };

    TrimViewModel vm;
    std::shared_ptr<tessaly::testing::FakePlayer> player = std::make_shared<tessaly::testing::FakePlayer>();
    TimelineBar bar;
    std::vector<std::pair<double, bool>> seeks;
    std::vector<Move> moves;
};

}  // namespace

TEST_F(TimelineBarTest, ScrubReportsFractionsAndFinalOnlyAtTheEnd) {
    press(100, 20);  // a press already seeks
    EXPECT_EQ(bar.activeDrag(), TimelineBar::ActiveDrag{Kind::scrub});
    moveTo(200, 20);
    moveTo(-30, 20);
    moveTo(500, 20);
    release(500, 20);
    const std::vector<std::pair<double, bool>> expected{{0.25, false}, {0.5, false}, {0, false}, {1, false}, {1, true}};
    EXPECT_EQ(seeks, expected);
    EXPECT_FALSE(bar.activeDrag());
    EXPECT_TRUE(moves.empty());
    ASSERT_FALSE(player->calls.isEmpty());
    EXPECT_TRUE(player->calls.last().startsWith("seek 10 ")) << player->calls.last().toStdString();
}

TEST_F(TimelineBarTest, EdgeDragIsOneAdjustSegmentStep) {
    const auto ids = setSegments({{2, 5}});
    moveTo(82, 5);
    EXPECT_EQ(bar.cursor().shape(), Qt::SizeHorCursor);
    press(82, 5);  // 2 px off the in edge at 80
    EXPECT_EQ(bar.cursor().shape(), Qt::ClosedHandCursor);
    moveTo(40, 5);
    moveTo(60, 5);
    release(60, 5);
    ASSERT_EQ(moves.size(), 4u);
    for (const auto& m : moves) EXPECT_TRUE(m.id == ids[0] && m.edge == Edge::inPoint);
    EXPECT_TRUE(moves.back().isFinal);
    EXPECT_FALSE(moves[2].isFinal);
    EXPECT_TRUE(seeks.empty());
    EXPECT_DOUBLE_EQ(vm.editing.selection().segments[0].inPoint.seconds(), 1.5);
    EXPECT_EQ(vm.editing.undoManager.stack().index(), 1);
    EXPECT_EQ(vm.undoMenuTitle(), "Undo Adjust Segment");
    EXPECT_EQ(bar.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(TimelineBarTest, TheKindOfDragIsFixedAtThePress) {
    const auto ids = setSegments({{2, 5}, {6, 8}});
    // From A's out edge (200) across B's in edge (240).
    press(200, 5);
    moveTo(240, 5);
    moveTo(260, 5);
    release(260, 5);
    ASSERT_EQ(moves.size(), 4u);
    for (const auto& m : moves) EXPECT_TRUE(m.id == ids[0] && m.edge == Edge::outPoint);
    EXPECT_DOUBLE_EQ(moves.back().fraction, 0.65);
    EXPECT_TRUE(seeks.empty());

    // From off every edge, across both of B's edges: a scrub throughout.
    moves.clear();
    press(220, 5);
    moveTo(240, 5);
    moveTo(320, 5);
    release(330, 5);
    EXPECT_TRUE(moves.empty());
    ASSERT_EQ(seeks.size(), 4u);
    EXPECT_EQ(seeks.back(), std::make_pair(330.0 / 400, true));
}

TEST_F(TimelineBarTest, ContextMenuDeletesTheHoveredSegment) {
    const auto ids = setSegments({{2, 5}, {6, 8}});
    moveTo(220, 20);  // the gap between the segments
    EXPECT_FALSE(bar.hoveredSegmentID());
    EXPECT_EQ(openContextMenu(220, 20), nullptr);

    moveTo(100, 20);
    EXPECT_EQ(bar.hoveredSegmentID(), ids[0]);
    // Nothing is offered during a drag.
    press(100, 20);
    EXPECT_EQ(openContextMenu(100, 20), nullptr);
    release(100, 20);

    QMenu* menu = openContextMenu(100, 20);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* remove = menu->actions().front();
    EXPECT_EQ(remove->text(), "Delete Segment");
    EXPECT_EQ(remove->toolTip(), "Remove this segment from the selection");
    EXPECT_EQ(themeIconName("trash"), "user-trash");
    EXPECT_FALSE(remove->icon().isNull());
    remove->trigger();
    ASSERT_EQ(vm.editing.selection().segments.size(), 1u);
    EXPECT_EQ(vm.editing.selection().segments[0].id, ids[1]);
    EXPECT_EQ(vm.undoMenuTitle(), "Undo Delete Segment");
    menu->close();
}

TEST_F(TimelineBarTest, HoveredSegmentOutlivesTheLeaveByTheHideDelay) {
    const auto ids = setSegments({{2, 5}});
    moveTo(100, 20);
    ASSERT_EQ(bar.hoveredSegmentID(), ids[0]);
    EXPECT_TRUE(bar.isHovering());

    // Leaving and coming back in time keeps it.
    leave();
    EXPECT_FALSE(bar.isHovering());
    EXPECT_TRUE(bar.isHideScheduled());
    moveTo(110, 20);
    EXPECT_FALSE(bar.isHideScheduled());
    EXPECT_EQ(bar.hoveredSegmentID(), ids[0]);

    // Leaving for good forgets it after 0.45 s, not at once.
    QElapsedTimer clock;
    clock.start();
    leave();
    EXPECT_EQ(bar.hoveredSegmentID(), ids[0]);
    QSignalSpy forgotten(&bar, &TimelineBar::hoveredSegmentChanged);
    ASSERT_TRUE(forgotten.wait(5000));
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_FALSE(bar.hoveredSegmentID());
}

TEST_F(TimelineBarTest, HorizontalSwipesScrubAndOthersPassOn) {
    std::vector<std::pair<double, bool>> scrolls;
    bar.onHorizontalScroll = [&](double delta, bool precise) { scrolls.emplace_back(delta, precise); };
    // Angles are eighths of a degree: 120 is one notch.
    EXPECT_FALSE(wheel({-60, 0}));  // |dx| exactly 0.5
    EXPECT_TRUE(wheel({-61, 0}));
    EXPECT_FALSE(wheel({-120, 60}));  // |dx| exactly twice |dy|
    EXPECT_TRUE(wheel({-121, 60}));
    EXPECT_FALSE(wheel({0, 120}));
    ASSERT_EQ(scrolls.size(), 2u);
    EXPECT_NEAR(scrolls[0].first, 61.0 / 120, 1e-9);
    EXPECT_FALSE(scrolls[0].second);
}

TEST_F(TimelineBarTest, ThresholdDragTunesTheSensitivityWithoutSeeking) {
    ShotBoundaryDetector::DetectionTrace trace;
    trace.samples = {{1, 0.2, 0}, {2, 0.8, 0}, {3, 0.4, 0}};
    trace.threshold = 0.5;
    writable(vm.scan.lastDetectionTrace).set(trace);
    // maxV = 0.8 x 1.05, so the line lies at y = 28 x (1 - 0.5 / 0.84), about 11.3.

    // Hidden curve: a press on the line scrubs.
    press(300, 12);
    release(300, 12);
    EXPECT_EQ(seeks.size(), 2u);
    seeks.clear();

    // The preference shows the curve at once.
    Preferences::shared().setValue(PreferenceKeys::UI::showDetectionCurve, true);
    const double before = ShotDetectionSettings::sensitivityPercent();
    moveTo(300, 14);
    EXPECT_EQ(bar.cursor().shape(), Qt::SizeVerCursor);
    moveTo(300, 20);
    EXPECT_EQ(bar.cursor().shape(), Qt::ArrowCursor);
    player->calls.clear();
    press(300, 12);
    EXPECT_EQ(bar.activeDrag(), TimelineBar::ActiveDrag{Kind::threshold});
    moveTo(300, 5);
    EXPECT_DOUBLE_EQ(ShotDetectionSettings::sensitivityPercent(), before);  // only at the end
    release(300, -2);  // 14 px up: half the height
    EXPECT_NEAR(ShotDetectionSettings::sensitivityPercent(), before + 0.16, 1e-9);
    EXPECT_TRUE(seeks.empty());
    EXPECT_TRUE(player->calls.isEmpty());

    // A drag under 2 px changes nothing.
    press(300, 12);
    release(301, 12);
    EXPECT_NEAR(ShotDetectionSettings::sensitivityPercent(), before + 0.16, 1e-9);
}

TEST_F(TimelineBarTest, AddedAndRemovedSegmentsFadeOnceThenSettle) {
    const auto ids = setSegments({{2, 5}, {6, 8}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.isAnimating(); }, 5000));
    vm.deleteSegments(std::vector<QUuid>{ids[0]});
    EXPECT_TRUE(bar.isAnimating());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar.isAnimating(); }, 5000));

    // Moving an edge keeps every segment: nothing fades.
    vm.moveSegmentEdge(ids[1], Edge::outPoint, 0.9, true);
    EXPECT_FALSE(bar.isAnimating());
}

TEST_F(TimelineBarTest, PulseAndProgressAnimateOnlyWhileTheViewModelAsks) {
    EXPECT_FALSE(bar.isAnimating());
    writable(vm.speech.isTranscribing).set(true);
    EXPECT_TRUE(pulsesSegmentBars(vm));
    EXPECT_TRUE(bar.isAnimating());
    writable(vm.speech.isTranscribing).set(false);
    EXPECT_FALSE(bar.isAnimating());

    // The progress layer breathes while it is shown.
    writable(vm.scan.isDetectingAllShots).set(true);
    writable(vm.scan.scanProgress).set(0.4);
    EXPECT_TRUE(bar.isAnimating());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.scanProgressPulseOpacity() < 0.99; }, 5000));
    writable(vm.scan.isDetectingAllShots).set(false);
    EXPECT_EQ(bar.scanProgressPulseOpacity(), 1.0);
    // Only the layer's fade-out is left, and it ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar.isAnimating(); }, 5000));
}

// The progress layer fades in and out; a removed layer keeps drawing its
// last progress while it fades, and once the fade ends the bar looks as if
// it never had one.
TEST_F(TimelineBarTest, ProgressLayerFadesInAndOutThenSettles) {
    const auto render = [&] {
        QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        bar.render(&image);
        return image;
    };
    const QImage without = render();
    writable(vm.scan.isDetectingAllShots).set(true);
    writable(vm.scan.scanProgress).set(0.5);
    EXPECT_EQ(bar.progressLayerOpacity(), 0.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.progressLayerOpacity() == 1.0; }, 5000));

    writable(vm.scan.isDetectingAllShots).set(false);
    EXPECT_NE(render(), without);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.isAnimating(); }, 5000));
    EXPECT_EQ(bar.progressLayerOpacity(), 1.0);
    EXPECT_EQ(render(), without);
}

// A change of the hovered segment animates the hover line: appearing with
// it, the line fades in; already shown, it glides to the pointer. Moves
// within a segment, and coming back to the segment just left, do not
// animate.
TEST_F(TimelineBarTest, HoverLineAnimatesWithANewHoveredSegment) {
    setSegments({{2, 5}, {6, 8}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.isAnimating(); }, 5000));
    moveTo(100, 20);
    EXPECT_TRUE(bar.isAnimating());
    EXPECT_LT(bar.hoverLineOpacity(), 1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.isAnimating(); }, 5000));
    EXPECT_EQ(bar.hoverLineOpacity(), 1.0);

    moveTo(120, 20);
    EXPECT_FALSE(bar.isAnimating());
    EXPECT_DOUBLE_EQ(bar.hoverLineX(), 120);
    moveTo(250, 20);
    EXPECT_DOUBLE_EQ(bar.hoverLineX(), 120);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.isAnimating(); }, 5000));
    EXPECT_DOUBLE_EQ(bar.hoverLineX(), 250);

    leave();
    moveTo(260, 20);
    EXPECT_FALSE(bar.isAnimating());
    EXPECT_EQ(bar.hoverLineOpacity(), 1.0);
    EXPECT_DOUBLE_EQ(bar.hoverLineX(), 260);
}

namespace {

// Forty segments over a minute on a 300 px bar, with a curve.
struct CacheScene {
    std::vector<TrimSegment> segments;
    ShotBoundaryDetector::DetectionTrace trace;

    CacheScene() {
        for (int i = 0; i < 40; ++i) {
            TrimSegment s;
            s.inPoint = sec(i * 1.5 + 0.2);
            s.outPoint = sec(i * 1.5 + 0.2 + 0.3 * (i % 4 + 1));
            if (i % 3 == 0) s.resolvedInPoint = sec(i * 1.5);
            segments.push_back(s);
        }
        for (int i = 0; i < 200; ++i) trace.samples.push_back({i * 0.3, 0.3 + 0.2 * std::sin(i * 0.7), 0});
        trace.threshold = 0.45;
    }

    void setUp(TimelineBar& bar, const std::vector<TrimSegment>& shown) const {
        bar.resize(300, 28);
        bar.setDuration(sec(60));
        bar.setDetectionTrace(trace);
        bar.setShowsDetectionCurve(true);
        bar.setCurrentTime(sec(12));
        bar.setSegments(shown);
    }

    QImage freshRender(const std::vector<TrimSegment>& shown, double dpr) const {
        TimelineBar fresh;
        setUp(fresh, shown);
        return render(fresh, dpr);
    }

    static QImage render(TimelineBar& bar, double dpr) {
        QImage image(int(300 * dpr), int(28 * dpr), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        bar.render(&image);
        return image;
    }
};

std::vector<TrimSegment> without(std::vector<TrimSegment> segments, size_t index) {
    segments.erase(segments.begin() + long(index));
    return segments;
}

}  // namespace

// An edge move repaints only the strip it touched; the result must match a
// bar drawn afresh, at both ratios.
TEST(TimelineBarCache, RepaintAfterAnEdgeMoveMatchesAFreshBar) {
    const CacheScene scene;
    for (const double dpr : {1.0, 2.0}) {
        TimelineBar edited;
        scene.setUp(edited, scene.segments);
        CacheScene::render(edited, dpr);
        std::vector<TrimSegment> moved = scene.segments;
        moved[10].outPoint = sec(21);  // across two neighbours
        moved[11].inPoint = sec(16.4);
        edited.setSegments(moved);
        const QImage partial = CacheScene::render(edited, dpr);
        moved[10].outPoint = sec(18);
        edited.setSegments(moved);
        const QImage back = CacheScene::render(edited, dpr);

        EXPECT_EQ(back, scene.freshRender(moved, dpr)) << "ratio " << dpr;
        EXPECT_NE(partial, back) << "ratio " << dpr;
    }
}

// A deletion, its undo while the segment still fades out, another deletion
// ending that fade early, a change that brings one segment back and takes
// another, and the end of the last fade each repaint only the strips they
// touch; the bar must end as one drawn afresh.
TEST(TimelineBarCache, RepaintAfterDeletionsAndTheirFadesMatchesAFreshBar) {
    const CacheScene scene;
    for (const double dpr : {1.0, 2.0}) {
        TimelineBar edited;
        // Shown, so that segments fade, but painted only through render().
        edited.setAttribute(Qt::WA_DontShowOnScreen);
        scene.setUp(edited, scene.segments);
        edited.show();
        CacheScene::render(edited, dpr);
        edited.setSegments(without(scene.segments, 10));
        CacheScene::render(edited, dpr);
        edited.setSegments(scene.segments);
        ASSERT_TRUE(edited.isAnimating());
        CacheScene::render(edited, dpr);
        edited.setSegments(without(scene.segments, 25));
        CacheScene::render(edited, dpr);
        const std::vector<TrimSegment> last = without(scene.segments, 32);
        edited.setSegments(last);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                CacheScene::render(edited, dpr);
                return !edited.isAnimating();
            },
            5000));

        EXPECT_EQ(CacheScene::render(edited, dpr), scene.freshRender(last, dpr)) << "ratio " << dpr;
    }
}
