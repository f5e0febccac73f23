// The playlist's visually-similar batch scan against a shell loop of
// `ffmpeg -skip_frame nokey -i F -vf scale=320:-2 -f null -` runs over the
// same files (the tool decoding the same keyframes at the same size), in the
// same run, at 10 and 100 files. The clips are copies of one generated clip:
// 10 s, 640x360 H.264 with a keyframe every second.
//
// Ours runs in a child process: a window's playlist of the clips, the batch
// started from the first clip at 2 s and awaited on the event loop. Its wall
// time is the batch's; its peak memory is the child's (getrusage through
// wait4). Each tool run goes through /usr/bin/time, and the largest peak is
// reported. Times are the median of three runs after a warm one.
//
// Usage: bench_batch_scan [work folder]   (default /tmp/tessaly-bench/batch-scan)

#include "core/ShotDetectionSettings.h"
#include "core/TrimViewModel.h"
#include "detection/ReferenceFrameScanner.h"
#include "platform/media/MediaAsset.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 3;

struct Run {
    double seconds = 0;
    double peakMB = 0;
    int segments = 0;
    bool ok = false;
};

// Runs a program to completion; false unless it exits with 0.
bool runTool(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<fs::path> makeClips(const fs::path& dir, int count) {
    const fs::path source = dir / "source_10s_640x360.mp4";
    if (!fs::exists(source)) {
        std::printf("Generating %s (once)...\n", source.c_str());
        const fs::path tmp = dir / "source.tmp.mp4";
        if (!runTool({"/usr/bin/ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=10",
                      "-c:v", "libx264", "-preset", "veryfast", "-g", "30", "-keyint_min", "30", "-sc_threshold", "0",
                      "-pix_fmt", "yuv420p", tmp.string()}))
            return {};
        fs::rename(tmp, source);
    }
    std::vector<fs::path> clips;
    fs::create_directories(dir / "clips");
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "clip_%03d.mp4", i);
        clips.push_back(dir / "clips" / name);
        if (!fs::exists(clips.back())) fs::copy_file(source, clips.back());
    }
    return clips;
}

// The child's part. Returns the batch's wall time and the segments found.
std::pair<double, int> runOurBatch(const std::vector<fs::path>& clips) {
    int argc = 1;
    char name[] = "bench_batch_scan";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TrimViewModel vm;
    std::vector<PlaylistItem> items;
    for (const fs::path& clip : clips) {
        const QString path = QString::fromStdString(clip.string());
        items.push_back(PlaylistItem::make(QUrl::fromLocalFile(path), MediaAsset::probe(path).duration()));
    }
    vm.playlist.items.set(items);
    const QString first = QString::fromStdString(clips.front().string());
    const auto reference = ReferenceFrameScanner::captureReference(
        first, MediaTime::make(2, 1), ShotDetectionSettings::similarShotScanConfiguration());

    QElapsedTimer timer;
    timer.start();
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(vm.playlist.startBatchVisualScan(reference, QUrl::fromLocalFile(first)));
    if (!watcher.isFinished()) loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    int segments = 0;
    for (const PlaylistItem& item : vm.playlist.items()) segments += int(item.segments.size());
    return {seconds, segments};
}

Run measureOurs(const std::vector<fs::path>& clips) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        const auto result = runOurBatch(clips);
        const ssize_t written = write(pipeEnds[1], &result, sizeof result);
        _exit(written == sizeof result ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::pair<double, int> result{-1, 0};
    const bool readOK = read(pipeEnds[0], &result, sizeof result) == sizeof result;
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = result.first;
    run.segments = result.second;
    run.peakMB = usage.ru_maxrss / 1024.0;
    run.ok = readOK && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The loop: one tool run per file, each through /usr/bin/time for its peak.
Run measureTool(const std::vector<fs::path>& clips, const fs::path& dir) {
    const fs::path memory = dir / "tool_peak.txt";
    Run run;
    run.ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& clip : clips) {
        run.ok &= runTool({"/usr/bin/time", "-f", "%M", "-o", memory.string(), "/usr/bin/ffmpeg", "-v", "error",
                           "-skip_frame", "nokey", "-i", clip.string(), "-vf", "scale=320:-2", "-f", "null", "-"});
        std::ifstream in(memory);
        double kilobytes = 0;
        in >> kilobytes;
        run.peakMB = std::max(run.peakMB, kilobytes / 1024.0);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

template <class Measure>
Run median(Measure measure) {
    measure();  // warm the page cache and the libraries
    std::vector<Run> runs;
    for (int i = 0; i < kRuns; ++i) runs.push_back(measure());
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    Run result = runs[kRuns / 2];
    for (const Run& run : runs) {
        result.peakMB = std::max(result.peakMB, run.peakMB);
        result.ok &= run.ok;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/tessaly-bench/batch-scan");
    fs::create_directories(dir);
    const std::vector<fs::path> all = makeClips(dir, 100);
    if (all.empty()) {
        std::fprintf(stderr, "could not generate the clips\n");
        return 1;
    }
    for (int count : {10, 100}) {
        const std::vector<fs::path> clips(all.begin(), all.begin() + count);
        const Run ours = median([&] { return measureOurs(clips); });
        const Run tool = median([&] { return measureTool(clips, dir); });
        std::printf("%d files of 10 s, visually similar to the first at 2 s\n", count);
        std::printf("  tessaly %.3f s, peak %.1f MB, %d segments | ffmpeg loop %.3f s, largest peak %.1f MB\n",
                    ours.seconds, ours.peakMB, ours.segments, tool.seconds, tool.peakMB);
        std::printf("  time ratio tessaly/ffmpeg %.2f%s\n", ours.seconds / tool.seconds,
                    ours.ok && tool.ok ? "" : "  (a run failed)");
    }
    return 0;
}
