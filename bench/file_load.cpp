// Opening a file in a window: a view model loads a movie with the real
// player, the way the window does, until the load has finished (probe,
// keyframes, the playlist entry), the player knows the keyframes too and
// mpv has the file. Each round is a whole
// process; its wall time and peak memory are measured against the same
// program built from an earlier tree (the peer), in alternated rounds.
//
//   bench_file_load PEER_PROGRAM
//
// The inputs: a 2 h movie of small pictures (Matroska), and a 100+ MB
// Matroska recording cut short (its last quarter missing).
//
// "--child FILE" is one round's process.

#include "BenchUtil.h"
#include "core/TrimViewModel.h"
#include "platform/media/Player.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

int loadInChild(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSALY_PLAYER_SOUND", "off");
    QGuiApplication app(argc, argv);
    TrimViewModel vm;
    const QFuture<void> loaded = vm.loadVideo(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
    const auto loadedFully = [&] {
        const auto* player = dynamic_cast<const Player*>(vm.playback.player().get());
        return loaded.isFinished() && player && player->isItemReady() && !player->keyframeTimes().empty();
    };
    QElapsedTimer clock;
    clock.start();
    while (!loadedFully() && clock.elapsed() < 600000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const bool done = loadedFully();
    std::fflush(stdout);
    // The load is what is measured, not the teardown.
    _exit(done && !vm.presentation.showError() ? 0 : 1);
}

fs::path twoHourMovie() {
    return bench::makeInput("file_load_2h.mkv",
                            {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=7200", "-f", "lavfi", "-i", "sine=f=440:d=7200",
                             "-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac",
                             "-b:a", "32k", "-shortest"});
}

fs::path cutOffRecording() {
    const fs::path whole = bench::makeInput(
        "file_load_recording_whole.mkv",
        {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=60", "-f", "lavfi", "-i", "sine=f=440:d=60", "-c:v", "libx264",
         "-preset", "ultrafast", "-b:v", "20M", "-maxrate", "20M", "-bufsize", "40M", "-g", "30", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-shortest"});
    const fs::path cut = bench::workDir() / "file_load_recording_cut.mkv";
    if (!fs::exists(cut)) {
        fs::copy_file(whole, cut);
        fs::resize_file(cut, fs::file_size(whole) * 3 / 4);
    }
    return cut;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") return loadInChild(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PEER_PROGRAM (this bench built from an earlier tree)\n", argv[0]);
        return 1;
    }
    const std::string peer = argv[1];
    if (::access(peer.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "the peer, %s, cannot be run\n", peer.c_str());
        return 1;
    }
    std::printf("peer: %s (this bench built from an earlier tree)\n", peer.c_str());
    for (const auto& [label, file] : {std::pair{"load, 2 h movie", twoHourMovie()},
                                      std::pair{"load, cut-off recording", cutOffRecording()}}) {
        bench::warmPageCache(file);
        std::vector<double> ourMs, peerMs, ourMB, peerMB;
        auto round = [&](const std::string& program, std::vector<double>& ms, std::vector<double>& mb) {
            const bench::ProcessRun run = bench::runProcess({program, "--child", file.string()});
            ms.push_back(run.ok ? run.ms : -1);
            mb.push_back(run.peakMB);
        };
        std::vector<double> unused;
        round(bench::selfExe(), unused, unused);
        round(peer, unused, unused);
        for (int r = 0; r < bench::kRounds; ++r) {
            round(bench::selfExe(), ourMs, ourMB);
            round(peer, peerMs, peerMB);
        }
        const bool failed = std::any_of(ourMs.begin(), ourMs.end(), [](double v) { return v < 0; }) ||
                            std::any_of(peerMs.begin(), peerMs.end(), [](double v) { return v < 0; });
        bench::printRatio(label, failed ? -1 : bench::median(ourMs), "earlier", failed ? -1 : bench::median(peerMs),
                          bench::kRounds, true);
        std::printf("  peak memory: ours %.1f MB, earlier %.1f MB, ours/earlier %.2f (%.0f MB file)\n",
                    bench::median(ourMB), bench::median(peerMB), bench::median(ourMB) / bench::median(peerMB),
                    fs::file_size(file) / 1e6);
        std::printf("  load average %s\n", qPrintable(bench::loadAverage()));
        if (failed) return 1;
    }
    return 0;
}
