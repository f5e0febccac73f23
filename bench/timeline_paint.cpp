// Repaint cost of the timeline bar on a long file:
//   bench_timeline_paint [--png DIR] [--width PX] [--ratio R] [--cached-only]
// A 2-hour file with 1,000 segments (each with keyframe-aligned bounds), a
// 3,999-point detection curve shown, progress and pulse on, painted into
// images 1280 and 1920 px wide at device pixel ratios 1 and 2. For segment
// changes (one edge moved, as during a drag; one segment deleted or brought
// back, which fades), a width change (every cached image drawn again), a
// playhead step, a pulse frame and a hover move it prints the median and
// worst time per repaint, beside
// the same scene drawn the straightforward way (every shape antialiased,
// nothing cached), and the memory the bar adds. No outside program draws
// this bar: the yardstick is the 16.7 ms frame of a 60 Hz display.

#include "editor/TimelineBar.h"
#include "editor/TimelineGeometry.h"
#include "editor/TimelineOverlays.h"
#include "TimelineScene.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tessaly;
using namespace tessaly::timeline;

namespace {

// The load is dense on purpose of the figures: 1,000 segments on a 1280 px bar leave 1.28 px of
// width for each, and 3,999 samples give about three curve points per pixel.
constexpr double kSeconds = 7200;
constexpr int kSegments = 1000;
constexpr int kSamples = 3999;
constexpr double kProgress = 0.4;

using bench::sec;

struct Figures {
    double median = 0;
    double worst = 0;
};

// Times each run on its own and sorts the results. The median is the element at size / 2, so 200
// runs give index 100, the upper of the two middle values. runs must be at least 1, since an empty
// list has no median or last element; with exactly 1 both figures are the same.
Figures measure(int runs, const std::function<void()>& step) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        step();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// The second field of statm is the resident size in pages, turned into bytes for 4 KiB pages:
// 25,000 pages are 102.4 MB. Returns 0 where the file can't be opened, which makes the difference
// of two readings 0 as well.
long residentBytes() {
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLong() * 4096;
}

// The same scene drawn the plain way: every shape antialiased at its exact
// position, nothing kept between repaints.
void paintStraightforward(QPainter& p, const std::vector<TrimSegment>& segments,
                          const ShotBoundaryDetector::DetectionTrace& trace, double W, double playhead, double hoverX,
                          double pulseSeconds, const QColor& primary) {
    const double H = trackHeight, r = trackHeight / 6;
    // Scales the alpha the colour already has instead of replacing it: 0.3 on a half-transparent
    // colour gives 0.15.
    const auto alpha = [](QColor c, double a) {
        c.setAlphaF(float(c.alphaF() * a));
        return c;
    };
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Two fills laid over each other, not one of 0.18: with an opaque primary they cover 1 - 0.9 *
    // 0.92 = 0.172.
    p.fillRect(QRectF(0, 0, W, H), alpha(primary, 0.1));
    p.fillRect(QRectF(0, 0, W, H), alpha(primary, 0.08));
    const double B = pulseBandWidth(W), bx = pulseBandX(pulseSeconds, W);
    QLinearGradient band(bx, 0, bx + B, 0);
    band.setColorAt(0, alpha(primary, 0));
    band.setColorAt(0.5, alpha(primary, 0.16));
    band.setColorAt(1, alpha(primary, 0));
    p.fillRect(QRectF(bx, 0, B, H), band);
    // The curve and the threshold line both take this maximum, so they share one vertical scale
    // and the line crosses the curve at the right height.
    const double maxV = DetectionCurveOverlay{trace, kSeconds, W, H, true}.maxV();
    p.setPen(QPen(alpha(curveColor(), 0.85), 1, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.drawPath(DiffCurveShape{trace.samples, maxV, kSeconds}.path(QRectF(0, 0, W, H)));
    QPen dashed(alpha(thresholdColor(), 0.9), 1, Qt::CustomDashLine, Qt::RoundCap);
    // Dash lengths count in pen widths, here 1 px. The round caps add half a pixel at each end, so
    // 4 on and 3 off look like about 5 on and 2 off.
    dashed.setDashPattern({4, 3});
    p.setPen(dashed);
    p.drawPath(ThresholdLineShape{maxV, trace.threshold}.path(QRectF(0, 0, W, H)));
    QPen in(inColor(), bracketLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPen out(outColor(), bracketLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    for (const auto& s : segments) {
        // The previous segment left its out-bracket pen set; without this reset the range and the
        // bar would get an outline. The brush is cleared further down for the same reason, so that
        // the bracket paths are stroked and not filled.
        p.setPen(Qt::NoPen);
        if (const auto range = keyframeRangeRect(s, kSeconds, W)) {
            p.setBrush(alpha(keyframeColor(), 0.12));
            p.drawRoundedRect(*range, r, r);
        }
        const QRectF bar = segmentRect(s.inPoint.seconds(), s.outPoint.seconds(), kSeconds, W);
        p.setBrush(alpha(primary, 0.3));
        p.drawRoundedRect(bar, r, r);
        p.setBrush(Qt::NoBrush);
        p.setPen(in);
        p.drawPath(BracketInShape{r}.path(QRectF(bar.x(), 0, bracketArmLength, H)));
        // The out bracket is placed from the out time itself and not from the bar's right edge;
        // its arm reaches back to the left from there.
        const double xOut = xForSeconds(s.outPoint.seconds(), kSeconds, W);
        p.setPen(out);
        p.drawPath(BracketOutShape{r}.path(QRectF(xOut - bracketArmLength, 0, bracketArmLength, H)));
    }
    p.setPen(Qt::NoPen);
    const double pw = progressWidth(kProgress, W);
    p.fillRect(QRectF(0, 0, pw, H), alpha(primary, 0.08));
    // The glow trails 100 px behind the progress edge and is strongest at the edge, where a solid
    // 1 px line closes it.
    QLinearGradient glow(pw - 100, 0, pw, 0);
    glow.setColorAt(0, alpha(curveColor(), 0));
    glow.setColorAt(1, alpha(curveColor(), 0.5));
    p.fillRect(QRectF(pw - 100, 0, 100, H), glow);
    p.fillRect(QRectF(pw - 1, 0, 1, H), curveColor());
    p.fillRect(QRectF(hoverX, 0, 1, H), QColor(255, 255, 255, 77));
    // Centres the 2 px playhead on its time. The shadow beneath it is 4 px wide, one more on each
    // side, and must be drawn first to stay behind the white.
    const double x = xForSeconds(playhead, kSeconds, W) - 1;
    p.setBrush(QColor(0, 0, 0, 64));
    p.drawRoundedRect(QRectF(x - 1, -1, 4, H + 2), 2, 2);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(x, 0, 2, H), 1, 1);
}

void hover(TimelineBar& bar, double x) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 20), QPointF(x, 20), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &move);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication is constructed, which is when Qt picks its platform plugin.
    // A value already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"png", "save each configuration's last repaint into DIR", "dir"});
    parser.addOption({"width", "measure only this width, as for a profile", "px"});
    parser.addOption({"ratio", "measure only this device pixel ratio", "ratio"});
    parser.addOption({"cached-only", "skip the straightforward drawing, as for a profile of the bar's own"});
    parser.process(app);

    const std::vector<TrimSegment> segments = bench::spreadSegments(kSegments, kSeconds);
    const ShotBoundaryDetector::DetectionTrace trace = bench::syntheticTrace(kSamples, kSeconds);
    std::printf(
        "timeline_paint: %.0f s file, %d segments with keyframe ranges, %d-point curve, progress and pulse on\n",
        kSeconds, kSegments, kSamples);
    std::printf(
        "yardstick: a 60 Hz frame is 16.7 ms; goal: every repaint under 8 ms, playhead and pulse under 1 ms\n\n");
    std::printf("%-6s %-5s %-16s %10s %10s   %s\n", "width", "ratio", "repaint", "median ms", "worst ms",
                "straightforward median / worst ms");

    for (const int width : {1280, 1920}) {
        for (const double dpr : {1.0, 2.0}) {
            // Comparing doubles exactly works because 1 and 2 have exact representations. A width
            // or ratio outside the two lists matches no configuration, and only the heading is
            // printed.
            if ((parser.isSet("width") && parser.value("width").toInt() != width) ||
                (parser.isSet("ratio") && parser.value("ratio").toDouble() != dpr))
                continue;
            // Read before the bar exists, so that the later difference includes everything the bar
            // allocates. The target image and the edited segment lists are created in between too
            // and count with it.
            const long rssBefore = residentBytes();
            auto bar = std::make_unique<TimelineBar>();
            bar->resize(width, int(trackHeight));
            bar->setDuration(sec(kSeconds));
            bar->setSegments(segments);
            bar->setDetectionTrace(trace);
            bar->setShowsDetectionCurve(true);
            bar->setScanProgress(kProgress);
            bar->setPulseSegmentBars(true);
            bar->setCurrentTime(sec(1000));
            hover(*bar, width * 0.3);
            bar->show();  // segments added or removed fade only in a shown bar

            // The image is sized in physical pixels, 2560 across for width 1280 at ratio 2, and
            // the ratio set on it lets the bar paint in logical coordinates.
            QImage target(int(width * dpr), int(trackHeight * dpr), QImage::Format_ARGB32_Premultiplied);
            target.setDevicePixelRatio(dpr);
            // Clearing keeps the previous frame from showing through translucent parts. Its cost
            // is part of every timed repaint.
            const auto repaint = [&] {
                target.fill(Qt::transparent);
                bar->render(&target);
            };
            // An untimed first repaint, so that one-time setup is not charged to the edge moves.
            repaint();

            std::vector<TrimSegment> edited = segments;
            // Shared by the edge, width and deletion runs, which alternate on its parity. Their
            // counts, 200, 20 and 40, are even, so each of them starts on an even step; an odd
            // count would swap the order in those that follow.
            int step = 0;
            const Figures change = measure(200, [&] {
                // An edge drag: one out point moves each repaint.
                TrimSegment& s = edited[500];
                // Even steps add half a second and odd ones take it away, so after 200 runs the
                // out point is back where it began.
                s.outPoint = sec(s.outPoint.seconds() + (step++ % 2 ? -0.5 : 0.5));
                bar->setSegments(edited);
                repaint();
            });
            // A window resized by a pixel: every cached image, the curve's too.
            const Figures resize = measure(20, [&] {
                bar->resize(width - step++ % 2, int(trackHeight));
                repaint();
            });
            // The last width run, step 219, left the bar one pixel narrow. The untimed repaint
            // after restoring it keeps the cost of redrawing the images out of the first playhead
            // step.
            bar->resize(width, int(trackHeight));
            repaint();
            double playhead = 1000;
            const Figures playheadStep = measure(300, [&] {
                // One frame at 30 fps. The 300 runs move the playhead from 1000 s to 1010 s, about
                // 1.8 px on a 1280 px bar.
                playhead += 1.0 / 30;
                bar->setCurrentTime(sec(playhead));
                repaint();
            });
            // Nothing is set between these repaints; the pulse switched on during setup is what is
            // being timed.
            const Figures pulse = measure(300, repaint);
            double hx = width * 0.3;
            const Figures hoverMove = measure(300, [&] {
                // 300 moves of 1.5 px cover 450 px, from 384 to 834 at width 1280, so the pointer
                // stays inside the bar.
                hx += 1.5;
                hover(*bar, hx);
                repaint();
            });
            // A deletion and its undo: the segment fades out or in, and every
            // cached image is drawn again.
            std::vector<TrimSegment> without = edited;
            // Drops the same segment that the edge drag moved. The counter stands at 220 here, so
            // the first run deletes it and the next brings it back.
            without.erase(without.begin() + 500);
            const Figures deletion = measure(40, [&] {
                bar->setSegments(step++ % 2 ? edited : without);
                repaint();
            });
            bar->setSegments(edited);
            // Read before the image for the plain drawing is allocated, which keeps that image out
            // of the bar's figure.
            const long rssAfter = residentBytes();

            const QColor primary = bar->palette().color(QPalette::WindowText);
            QImage plain(target.size(), QImage::Format_ARGB32_Premultiplied);
            plain.setDevicePixelRatio(dpr);
            // With --cached-only one run still takes place, because the table and --png need its
            // result; median and worst are then equal. Ratio 2 has four times the pixels, hence
            // fewer runs.
            const int plainRuns = parser.isSet("cached-only") ? 1 : dpr > 1 ? 8 : 30;
            const Figures straightforward = measure(plainRuns, [&] {
                plain.fill(Qt::transparent);
                QPainter p(&plain);
                // Uses the playhead and hover positions the timed runs ended on, so the scene
                // corresponds to the bar's final state; the pulse is held at 0.5 s. The painter is
                // created and destroyed inside the run, so finishing the drawing is timed too.
                paintStraightforward(p, edited, trace, width, playhead, hx, 0.5, primary);
            });

            const std::pair<const char*, Figures> rows[] = {{"edge move", change},    {"segment delete", deletion},
                                                            {"width change", resize}, {"playhead step", playheadStep},
                                                            {"pulse frame", pulse},   {"hover move", hoverMove}};
            // The plain drawing redoes the whole scene whatever changed, so it is measured once
            // per configuration and the same pair is repeated on each row.
            for (const auto& [name, f] : rows)
                std::printf("%-6d %-5.0f %-16s %10.3f %10.3f   %.1f / %.1f\n", width, dpr, name, f.median, f.worst,
                            straightforward.median, straightforward.worst);
            std::printf("%-6d %-5.0f memory added: %.1f MB resident, cached images %.2f MB\n\n", width, dpr,
                        (rssAfter - rssBefore) / 1e6, bar->cacheBytes() / 1e6);

            if (parser.isSet("png")) {
                const QString dir = parser.value("png");
                // The target still holds the last deletion run's repaint, the one that brought the
                // segment back. Names come out like timeline_1280_x2.png, and DIR must already
                // exist, since saving an image does not create directories.
                target.save(QString("%1/timeline_%2_x%3.png").arg(dir).arg(width).arg(dpr));
                plain.save(QString("%1/straightforward_%2_x%3.png").arg(dir).arg(width).arg(dpr));
            }
        }
    }
    return 0;
}
