// Shows the timeline bar in a window for screenshots and manual trials:
//   bench_timeline_harness [--duration S] [--segments IN-OUT[/KIN-KOUT],...]
//                          [--many N] [--curve] [--progress P] [--pulse]
//                          [--hover X] [--playhead S] [--width W] [--grab FILE]
// --many lays N segments with keyframe ranges over the file; --curve shows a
// detection curve over the first half; --grab saves the window after half a
// second and quits. Drags, deletions and threshold drags act on the shown
// segments and print what they report.

#include "editor/TimelineBar.h"
#include "TimelineScene.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

using namespace tessaly;

namespace {

using bench::sec;

// Splits on commas, then "/", then "-": "10-20/9.5-21" gives an in point of 10 s, an out point of
// 20 s and resolved points of 9.5 s and 21 s. A missing or unreadable number becomes 0, because
// value() yields an empty string past the end, so "10" alone has its out point at 0. Without a "/"
// part the resolved points keep the defaults of TrimSegment.
std::vector<TrimSegment> parseSegments(const QString& text) {
    std::vector<TrimSegment> segments;
    for (const QString& item : text.split(',', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split('/');
        const QStringList span = parts[0].split('-');
        TrimSegment s;
        s.inPoint = sec(span.value(0).toDouble());
        s.outPoint = sec(span.value(1).toDouble());
        if (parts.size() > 1) {
            const QStringList keys = parts[1].split('-');
            s.resolvedInPoint = sec(keys.value(0).toDouble());
            s.resolvedOutPoint = sec(keys.value(1).toDouble());
        }
        segments.push_back(s);
    }
    return segments;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"duration", "file length in seconds", "s", "60"},
                       {"segments", "segments IN-OUT[/KIN-KOUT],...", "list"},
                       {"many", "lay N segments over the file", "n"},
                       {"curve", "show a detection curve"},
                       {"progress", "progress fraction", "p"},
                       {"pulse", "pulse sweep"},
                       {"hover", "hover at x", "x"},
                       {"playhead", "playhead time", "s", "0"},
                       {"width", "bar width", "w", "960"},
                       {"grab", "save the window to FILE and quit", "file"}});
    parser.process(app);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* bar = new TimelineBar;
    layout->addWidget(bar);
    // The 24 px are the left and right layout margins of 12 each, so --width 960 asks for a 984 px
    // window and leaves the bar 960. The same margins take 24 of the 52 px in height and leave 28.
    window.resize(parser.value("width").toInt() + 24, 52);

    const double duration = parser.value("duration").toDouble();
    // --many wins over --segments. This vector is the harness's own model: the callbacks below
    // capture it by reference, edit it and hand the whole list back to the bar.
    std::vector<TrimSegment> segments = parser.isSet("many")
                                            ? bench::spreadSegments(parser.value("many").toInt(), duration)
                                            : parseSegments(parser.value("segments"));
    bar->setDuration(sec(duration));
    bar->setCurrentTime(sec(parser.value("playhead").toDouble()));
    if (parser.isSet("curve")) {
        bar->setDetectionTrace(bench::syntheticTrace(400, duration / 2));
        bar->setShowsDetectionCurve(true);
        bar->setAllowsSensitivityThresholdDrag(true);
    }
    // Without --progress the setter is not called at all, so the bar keeps its initial state
    // instead of being told 0.
    if (parser.isSet("progress")) bar->setScanProgress(parser.value("progress").toDouble());
    bar->setPulseSegmentBars(parser.isSet("pulse"));

    // f is a fraction of the file: with a 60 s duration, 0.25 sets the playhead to 15 s.
    bar->onSeek = [&](double f, bool isFinal) {
        std::printf("seek %.4f%s\n", f, isFinal ? " final" : "");
        bar->setCurrentTime(sec(f * duration));
    };
    bar->onMoveEdge = [&](const QUuid& id, TimelineBar::SegmentEdge edge, double f, bool isFinal) {
        std::printf("move %s edge to %.4f%s\n", edge == TimelineBar::SegmentEdge::inPoint ? "in" : "out", f,
                    isFinal ? " final" : "");
        // The conditional yields a reference to one of the two points, so a single assignment
        // serves both edges. The resolved keyframe points stay as they were, and an id that
        // matches no segment changes nothing.
        for (auto& s : segments)
            if (s.id == id) (edge == TimelineBar::SegmentEdge::inPoint ? s.inPoint : s.outPoint) = sec(f * duration);
        bar->setSegments(segments);
    };
    bar->onDeleteSegment = [&](const QUuid& id) {
        std::erase_if(segments, [&](const TrimSegment& s) { return s.id == id; });
        bar->setSegments(segments);
    };
    bar->onAdjustSensitivityPercent = [](double delta) { std::printf("sensitivity %+.4f\n", delta); };
    bar->onHorizontalScroll = [](double delta, bool precise) { std::printf("scroll %.2f %d\n", delta, precise); };
    window.show();
    bar->setSegments(segments);
    // sendEvent delivers before it returns, so the event can live on the stack. It is sent after
    // show(), and y = 20 falls inside the 28 px left for the bar.
    if (parser.isSet("hover")) {
        const QPointF at(parser.value("hover").toDouble(), 20);
        QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
    }

    if (parser.isSet("grab")) {
        // grabWindow reads what is on the screen, so the event loop has to run first for the
        // window to appear and paint. quit() then ends exec().
        QTimer::singleShot(500, &app, [&] {
            window.screen()->grabWindow(window.winId()).save(parser.value("grab"));
            app.quit();
        });
    }
    return app.exec();
}
