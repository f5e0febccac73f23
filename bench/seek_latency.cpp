// Latency from an exact seek request to the frame being shown, against the
// ffmpeg tool decoding one frame at the same positions.

#include "BenchUtil.h"
#include "platform/media/Player.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

using tessaly::MediaTime;
using tessaly::Player;

namespace {

double playerSeekMs(Player& player, double seconds) {
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    player.seekExact(MediaTime::fromSeconds(seconds), [&](bool) { loop.quit(); });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return timer.nsecsElapsed() / 1e6;
}

void run(int gop) {
    auto clip = bench::hdClip(60, gop);
    QString path = QString::fromStdString(clip.string());
    Player player;
    QEventLoop loop;
    QObject::connect(&player, &Player::itemReady, &loop, &QEventLoop::quit);
    player.load(path);
    loop.exec();

    std::vector<double> positions;
    for (int i = 0; i < 12; ++i) positions.push_back(3.9 + i * 4.7);  // just before keyframes: worst cases
    std::vector<double> ours, peer;
    for (double t : positions) {
        ours.push_back(playerSeekMs(player, t));
        peer.push_back(bench::timeCommand("/usr/bin/ffmpeg", {"-v", "error", "-ss", QString::number(t, 'f', 3), "-i",
                                                              path, "-frames:v", "1", "-f", "null", "-"}));
    }
    double a = bench::median(ours), b = bench::median(peer);
    std::printf("exact seek, 1080p, %d-frame GOP: median %.1f ms (ffmpeg -ss: %.1f ms), ratio %.2f\n", gop, a, b,
                a / b);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    run(60);
    run(300);
    return 0;
}
