// The playlist's trimmed batch ("Export Videos…" with one segment per item)
// against a shell loop of `ffmpeg -ss 1 -to 4 -i F -c copy` runs over the same
// files, in the same run, at 10 and 100 files. The clips are copies of one
// generated clip: 5 s, 640x360 H.264 with a keyframe every second, AAC.
//
// Ours runs in a child process that plays the window: a view model whose
// folder panel answers the output folder, the command awaited on the event
// loop. Its wall time is the command's; its peak memory is the child's
// (getrusage through wait4). Each tool run goes through /usr/bin/time, and the
// largest peak is reported. Times are the median of three runs after a warm
// one.
//
// Usage: bench_batch_export [work folder]   (default /tmp/tessaly-bench/batch)

#include "core/DesktopServices.h"
#include "core/TrimViewModel.h"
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

void resetFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

std::vector<fs::path> makeClips(const fs::path& dir, int count) {
    const fs::path source = dir / "source_5s_640x360.mp4";
    if (!fs::exists(source)) {
        std::printf("Generating %s (once)...\n", source.c_str());
        const fs::path tmp = dir / "source.tmp.mp4";
        if (!runTool({"/usr/bin/ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=5",
                      "-f", "lavfi", "-i", "sine=f=440:r=48000:d=5", "-c:v", "libx264", "-preset", "veryfast", "-g",
                      "30", "-keyint_min", "30", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                      "128k", tmp.string()}))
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

// The window's folder panel, answering one folder.
class FolderAnswer : public DesktopServices {
public:
    explicit FolderAnswer(QString folder) : folder_(std::move(folder)) {}
    bool failed = false;
    std::optional<SavePanelResult> runSavePanel(const SavePanel&) override { return std::nullopt; }
    std::optional<QString> runFolderPanel(const FolderPanel&) override { return folder_; }
    std::optional<QStringList> runOpenPanel(const OpenPanel&) override { return std::nullopt; }
    void showWarningAlert(const QString&, const QString& text) override {
        std::fprintf(stderr, "Export Failed: %s\n", qPrintable(text));
        failed = true;
    }
    void clearClipboard() override {}
    bool writeImageToClipboard(const QImage&) override { return false; }

private:
    QString folder_;
};

// The child's part: the playlist of the clips, each cut 1 s to 4 s, exported
// by the batch command. Returns the command's wall time, or -1.
double runOurBatch(const std::vector<fs::path>& clips, const fs::path& output) {
    int argc = 1;
    char name[] = "bench_batch_export";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TrimViewModel vm;
    auto panels = std::make_shared<FolderAnswer>(QString::fromStdString(output.string()));
    vm.desktopServices = panels;
    std::vector<PlaylistItem> items;
    for (const fs::path& clip : clips) {
        const QString path = QString::fromStdString(clip.string());
        PlaylistItem item = PlaylistItem::make(QUrl::fromLocalFile(path), MediaAsset::probe(path).duration());
        item.segments.push_back({.inPoint = MediaTime::make(1, 1), .outPoint = MediaTime::make(4, 1)});
        items.push_back(std::move(item));
    }
    vm.playlist.items.set(items);

    QElapsedTimer timer;
    timer.start();
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(vm.playlist.exportVideos());
    if (!watcher.isFinished()) loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    return panels->failed ? -1 : seconds;
}

Run measureOurs(const std::vector<fs::path>& clips, const fs::path& output) {
    resetFolder(output);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        const double seconds = runOurBatch(clips, output);
        const ssize_t written = write(pipeEnds[1], &seconds, sizeof seconds);
        _exit(written == sizeof seconds && seconds >= 0 ? 0 : 1);
    }
    close(pipeEnds[1]);
    double seconds = -1;
    const bool read_ok = read(pipeEnds[0], &seconds, sizeof seconds) == sizeof seconds;
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = seconds;
    run.peakMB = usage.ru_maxrss / 1024.0;
    const auto written = std::distance(fs::directory_iterator(output), fs::directory_iterator());
    run.ok = read_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 && written == std::ptrdiff_t(clips.size());
    return run;
}

// The loop: one tool run per file, each through /usr/bin/time for its peak.
Run measureTool(const std::vector<fs::path>& clips, const fs::path& output) {
    resetFolder(output);
    const fs::path memory = output.parent_path() / "tool_peak.txt";
    Run run;
    run.ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& clip : clips) {
        run.ok &= runTool({"/usr/bin/time", "-f", "%M", "-o", memory.string(), "/usr/bin/ffmpeg", "-y", "-v", "error",
                           "-ss", "1", "-to", "4", "-i", clip.string(), "-c", "copy",
                           (output / clip.filename()).string()});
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
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/tessaly-bench/batch");
    fs::create_directories(dir);
    const std::vector<fs::path> all = makeClips(dir, 100);
    if (all.empty()) {
        std::fprintf(stderr, "could not generate the clips\n");
        return 1;
    }
    for (int count : {10, 100}) {
        const std::vector<fs::path> clips(all.begin(), all.begin() + count);
        const Run ours = median([&] { return measureOurs(clips, dir / "ours"); });
        const Run tool = median([&] { return measureTool(clips, dir / "tool"); });
        std::printf("%d files, one segment each (1 s to 4 s of 5 s)\n", count);
        std::printf("  tessaly %.3f s, peak %.1f MB | ffmpeg loop %.3f s, largest peak %.1f MB\n", ours.seconds,
                    ours.peakMB, tool.seconds, tool.peakMB);
        std::printf("  time ratio tessaly/ffmpeg %.2f%s\n", ours.seconds / tool.seconds,
                    ours.ok && tool.ok ? "" : "  (a run failed)");
    }
    return 0;
}
