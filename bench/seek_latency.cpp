// Latency from an exact seek request to the frame being shown, against the
// ffmpeg tool decoding one frame at the same positions. Ours is a seek in a
// player that has the file open, which is what a user waits for; the tool
// has to open the file first. So the tool is printed twice: whole, and less
// its own opening (the median of `ffmpeg -i F -frames:v 0 -f null -`), which
// leaves the seek and decoding both do. The seeks and the tool's runs
// alternate; medians over 12 positions, warm cache. Each GOP is measured on
// the picture alone and with a sound track; run once more with
// TESSALY_PLAYER_SOUND=off for a player without sound.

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

// The same 1080p picture with a tone, as most users' movies have sound: a
// player with sound waits for its audio too (TESSALY_PLAYER_SOUND=off
// gives the silent figures).
std::filesystem::path hdClipWithSound(int seconds, int gop) {
    const auto picture = bench::hdClip(seconds, gop);
    return bench::makeInput("hd_" + std::to_string(seconds) + "s_g" + std::to_string(gop) + "_tone.mp4",
                            {"-i", bench::q(picture), "-f", "lavfi", "-i", QString("sine=f=440:d=%1").arg(seconds),
                             "-c:v", "copy", "-c:a", "aac", "-b:a", "96k"});
}

void run(int gop, bool withSound) {
    auto clip = withSound ? hdClipWithSound(60, gop) : bench::hdClip(60, gop);
    QString path = QString::fromStdString(clip.string());
    Player player;
    QEventLoop loop;
    QObject::connect(&player, &Player::itemReady, &loop, &QEventLoop::quit);
    player.load(path);
    loop.exec();

    std::vector<double> positions;
    for (int i = 0; i < 12; ++i) positions.push_back(3.9 + i * 4.7);  // just before keyframes: worst cases
    std::vector<double> ours, peer, opening;
    auto tool = [&](std::vector<QString> args) {
        QStringList all{"-v", "error"};
        for (const auto& a : args) all << a;
        return bench::timeCommand("/usr/bin/ffmpeg", all);
    };
    bench::warmPageCache(clip);
    tool({"-i", path, "-frames:v", "0", "-f", "null", "-"});
    for (double t : positions) {
        ours.push_back(playerSeekMs(player, t));
        peer.push_back(tool({"-ss", QString::number(t, 'f', 3), "-i", path, "-frames:v", "1", "-f", "null", "-"}));
        opening.push_back(tool({"-i", path, "-frames:v", "0", "-f", "null", "-"}));
    }
    const double a = bench::median(ours), b = bench::median(peer), open = bench::median(opening);
    const std::string label = "exact seek, 1080p, " + std::to_string(gop) + "-frame GOP" +
                              (withSound ? ", with sound" : "") + (Player::soundByDefault() ? "" : " (player silent)");
    bench::printRatio(label.c_str(), a, "ffmpeg", b, int(positions.size()), true);
    bench::printRatio("  against the tool less its opening", a, "ffmpeg", b - open, int(positions.size()), true);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (bool withSound : {false, true}) {
        run(60, withSound);
        run(300, withSound);
    }
    return 0;
}
