// Playback at 1x in a 1280x720 player preview under Qt's offscreen platform:
// frames shown per second, frames dropped, render and paint time per frame,
// and the main thread's longest stall (how late a 1 ms timer fires), next to
// the decode speed of `ffmpeg -i F -f null -` on the same file.

#include "BenchUtil.h"
#include "editor/PlayerPreviewView.h"
#include "editor/PlayerSurface.h"
#include "platform/media/Player.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <cmath>

using namespace tessaly;

namespace {

// Clip length in seconds. It also goes into the clip's file name, the time limit in run() and the
// ffmpeg speed figures.
constexpr int kSeconds = 10;

// Times the main thread's work per frame: taking the frame from the render
// thread and painting it.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    QObject* player = nullptr;
    QObject* surface = nullptr;
    QElapsedTimer clock;
    std::vector<double> renderMs;   // on the render thread
    std::vector<double> receiveMs;  // the queued hand-over on the main thread
    std::vector<double> paintMs;
    int framesPainted = 0;
    bool framePending = false;

    // Qt delivers the main thread's events through here, so timing the base call covers all a
    // handler does before it returns. The clock must be running already, which main() sees to
    // before run().
    bool notify(QObject* receiver, QEvent* event) override {
        if (receiver != player && receiver != surface) return QApplication::notify(receiver, event);
        const bool painting = receiver == surface && event->type() == QEvent::Paint;
        const bool receiving = receiver == player && event->type() == QEvent::MetaCall;
        const qint64 start = clock.nsecsElapsed();
        const bool result = QApplication::notify(receiver, event);
        const double ms = (clock.nsecsElapsed() - start) / 1e6;
        if (receiving) receiveMs.push_back(ms);
        if (painting) {
            paintMs.push_back(ms);
            // A paint counts as a shown frame only if frameReady came since the last one: two
            // frames before one paint count once, and a repaint without a new frame adds a paint
            // time but no frame.
            if (std::exchange(framePending, false)) ++framesPainted;
        }
        return result;
    }

    void reset() {
        renderMs.clear();
        receiveMs.clear();
        paintMs.clear();
        framesPainted = 0;
        framePending = false;
    }
};

std::filesystem::path clip(int width, int height) {
    // Height and length are in the name, so the two clips get separate files, such as
    // play_1080p30_10s.mp4.
    const std::string name = "play_" + std::to_string(height) + "p30_" + std::to_string(kSeconds) + "s.mp4";
    return bench::makeInput(name, {"-f", "lavfi", "-i",
                                   QString("testsrc2=s=%1x%2:r=30:d=%3").arg(width).arg(height).arg(kSeconds), "-f",
                                   "lavfi", "-i", QString("sine=f=440:d=%1").arg(kSeconds), "-c:v", "libx264",
                                   "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// Nearest rank on a sorted copy, so the caller's order stays. With 300 values, p = 0.95 gives
// 284.05 + 0.5, cut to index 284; p = 1 gives index 299, the maximum. Empty input gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / v.size();
}

void run(TimedApplication& app, const char* label, const std::filesystem::path& file) {
    // Timed before the player exists, so decoding and playback don't compete for the processor.
    const double ffmpegMs = bench::timeCommand("/usr/bin/ffmpeg", {"-v", "error", "-i", bench::q(file), "-f", "null", "-"});

    Player::Options options;
    options.audioOutput = "null";
    Player player(options);
    PlayerPreviewView view;
    view.resize(1280, 720);
    view.setDisplayAspectRatio(16.0 / 9);
    view.setPlayer(&player);
    view.show();
    app.player = &player;
    app.surface = view.surface();
    app.reset();
    // With no context object, the lambda runs directly in the thread that emits the signal.
    QObject::connect(&player, &PlayerControl::frameReady, [&] {
        app.renderMs.push_back(player.lastRenderMs());
        app.framePending = true;
    });

    QEventLoop loop;
    QObject::connect(&player, &Player::itemReady, &loop, &QEventLoop::quit);
    player.load(bench::q(file));
    loop.exec();
    bool seeked = false;
    player.seekExact(MediaTime::zero(), [&](bool) { seeked = true; loop.quit(); });
    // The callback may run before seekExact returns. A quit() before exec() has no effect, so
    // without the flag this would wait for a quit that had already happened.
    if (!seeked) loop.exec();

    // The main thread's stalls: a 1 ms timer's lateness during playback.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QElapsedTimer sinceTick;
    QElapsedTimer wall;
    double longestStallMs = 0, longestStallAt = 0;
    int stallsOver10Ms = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The gap since the last tick less the 1 ms interval: a 13.5 ms gap is 12.5 ms late and
        // counts as over 10 ms.
        const double late = sinceTick.nsecsElapsed() / 1e6 - 1;
        if (late > 10) ++stallsOver10Ms;
        if (late > longestStallMs) {
            longestStallMs = late;
            longestStallAt = wall.nsecsElapsed() / 1e9;
        }
        sinceTick.start();
    });

    // Drops what loading and seeking recorded, so the figures cover playback alone.
    app.reset();
    QObject::connect(&player, &Player::playedToEnd, &loop, &QEventLoop::quit);
    // Ends the wait after 30 s if playedToEnd doesn't come. With the loop as context, the timer
    // can't fire into the next run.
    QTimer::singleShot((kSeconds + 20) * 1000, &loop, &QEventLoop::quit);
    wall.start();
    sinceTick.start();
    tick.start();
    player.play();
    loop.exec();
    tick.stop();
    const double playedMs = wall.nsecsElapsed() / 1e6;
    const double playedSeconds = player.currentTime().seconds();

    // The clips run at 30 fps. Counting from the position reached, not the clip length, keeps
    // frames never due out of the drops; 9.99 s gives 299.7, rounded to 300.
    const int sourceFrames = static_cast<int>(std::lround(playedSeconds * 30));
    const int dropped = std::max(0, sourceFrames - app.framesPainted);
    std::printf("%s in 1280x720 (render %dx%d): %d of %d frames shown in %.2f s wall = %.1f fps, %d dropped\n", label,
                player.renderSize().width(), player.renderSize().height(), app.framesPainted, sourceFrames,
                playedMs / 1000, app.framesPainted / (playedMs / 1000), dropped);
    std::printf("  render per frame (render thread): mean %.2f ms, p95 %.2f ms, max %.2f ms\n", mean(app.renderMs),
                percentile(app.renderMs, 0.95), percentile(app.renderMs, 1));
    std::printf("  main thread per frame: hand-over mean %.2f ms, max %.2f ms; paint mean %.2f ms, p95 %.2f ms, max %.2f ms\n",
                mean(app.receiveMs), percentile(app.receiveMs, 1), mean(app.paintMs), percentile(app.paintMs, 0.95),
                percentile(app.paintMs, 1));
    std::printf("  main-thread stalls (1 ms timer lateness): longest %.2f ms at %.2f s, %d over 10 ms\n",
                longestStallMs, longestStallAt, stallsOver10Ms);
    std::printf("  ffmpeg -i F -f null -: %.2f s = %.0f fps decode (%.1fx real time)\n", ffmpegMs / 1000,
                kSeconds * 30 / (ffmpegMs / 1000), kSeconds / (ffmpegMs / 1000));
    // Both objects die on return while app lives on, and notify() compares addresses.
    app.player = nullptr;
    app.surface = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede the QApplication constructor, which picks the platform plugin. A value already
    // set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    QFile load("/proc/loadavg");
    if (load.open(QIODevice::ReadOnly)) std::printf("load average: %s", load.readLine().constData());
    app.clock.start();
    run(app, "1080p30", clip(1920, 1080));
    run(app, "4K30", clip(3840, 2160));
    return 0;
}
