#pragma once

// What the playlist batch benchmarks share: copies of one generated clip, our
// batch measured in a child process (wall time from the child, peak memory
// from wait4), the ffmpeg tool run once per file through /usr/bin/time, and
// rounds alternating the two.

#include "BenchUtil.h"
#include "core/DesktopServices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct BatchRun {
    double seconds = 0;
    double peakMB = 0;
    // What the child reports about its result (files written, segments found).
    int count = 0;
    bool ok = false;
};

// Runs a program to completion; false unless it exits with 0.
inline bool runTool(std::vector<std::string> args) { return runProcess(std::move(args)).ok; }

// `count` copies of `source` in dir/clips, made once by the ffmpeg arguments
// given (the output path is appended).
inline std::vector<std::filesystem::path> clipCopies(const std::filesystem::path& dir, const std::string& source,
                                                     std::vector<std::string> ffmpegArgs, int count) {
    namespace fs = std::filesystem;
    const fs::path original = dir / source;
    if (!fs::exists(original)) {
        std::printf("Generating %s (once)...\n", original.c_str());
        const fs::path tmp = dir / "source.tmp.mp4";
        ffmpegArgs.insert(ffmpegArgs.begin(), {"/usr/bin/ffmpeg", "-y", "-v", "error"});
        ffmpegArgs.push_back(tmp.string());
        if (!runTool(ffmpegArgs)) return {};
        fs::rename(tmp, original);
    }
    std::vector<fs::path> clips;
    fs::create_directories(dir / "clips");
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "clip_%03d.mp4", i);
        clips.push_back(dir / "clips" / name);
        if (!fs::exists(clips.back())) fs::copy_file(original, clips.back());
    }
    return clips;
}

// Waits on the event loop for the future and returns the wall time in seconds.
inline double awaitSeconds(const std::function<QFuture<void>()>& start) {
    QElapsedTimer timer;
    timer.start();
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(start());
    if (!watcher.isFinished()) loop.exec();
    return timer.nsecsElapsed() / 1e9;
}

// The window's folder panel, answering one folder; an alert counts as a
// failure.
class FolderAnswer : public tessaly::DesktopServices {
public:
    explicit FolderAnswer(QString folder) : folder_(std::move(folder)) {}
    bool failed = false;
    std::optional<SavePanelResult> runSavePanel(const SavePanel&) override { return std::nullopt; }
    std::optional<QString> runFolderPanel(const FolderPanel&) override { return folder_; }
    std::optional<QStringList> runOpenPanel(const OpenPanel&) override { return std::nullopt; }
    bool confirmReplace(const QString&) override { return true; }
    void showWarningAlert(const QString&, const QString& text) override {
        std::fprintf(stderr, "Export Failed: %s\n", qPrintable(text));
        failed = true;
    }
    void clearClipboard() override {}
    bool writeImageToClipboard(const QImage&) override { return false; }

private:
    QString folder_;
};

// Runs `work` in a child process with its own application object (`App`:
// a QGuiApplication where text is drawn); `work` gives its wall time
// (negative on failure) and its count.
template <class App = QCoreApplication>
BatchRun runInChild(const char* name, const std::function<std::pair<double, int>()>& work) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        int argc = 1;
        std::string program = name;
        char* argv[] = {program.data(), nullptr};
        std::pair<double, int> result;
        {
            App app(argc, argv);
            result = work();
        }
        const ssize_t written = write(pipeEnds[1], &result, sizeof result);
        _exit(written == sizeof result && result.first >= 0 ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::pair<double, int> result{-1, 0};
    const bool readOK = read(pipeEnds[0], &result, sizeof result) == sizeof result;
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    BatchRun run;
    run.seconds = result.first;
    run.count = result.second;
    run.peakMB = usage.ru_maxrss / 1024.0;
    run.ok = readOK && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// One tool run per file, each through /usr/bin/time for its peak; the
// largest peak is kept. `command` gives the tool's arguments for a file.
inline BatchRun toolLoop(const std::vector<std::filesystem::path>& clips, const std::filesystem::path& memory,
                         const std::function<std::vector<std::string>(const std::filesystem::path&)>& command) {
    BatchRun run;
    run.ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& clip : clips) {
        std::vector<std::string> args{"/usr/bin/time", "-f", "%M", "-o", memory.string(), "/usr/bin/ffmpeg"};
        const auto rest = command(clip);
        args.insert(args.end(), rest.begin(), rest.end());
        run.ok &= runTool(args);
        std::ifstream in(memory);
        double kilobytes = 0;
        in >> kilobytes;
        run.peakMB = std::max(run.peakMB, kilobytes / 1024.0);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

// The median of one side's runs, with the largest peak of them.
inline BatchRun medianOf(std::vector<BatchRun> runs) {
    std::sort(runs.begin(), runs.end(), [](const BatchRun& a, const BatchRun& b) { return a.seconds < b.seconds; });
    BatchRun result = runs[runs.size() / 2];
    for (const BatchRun& run : runs) {
        result.peakMB = std::max(result.peakMB, run.peakMB);
        result.ok &= run.ok;
    }
    return result;
}

// Ours and the peer in alternating rounds after one warm round (page cache,
// libraries); the median of each.
template <class Ours, class Peer>
std::pair<BatchRun, BatchRun> alternateRuns(Ours ours, Peer peer) {
    ours();
    peer();
    std::vector<BatchRun> a, b;
    for (int i = 0; i < kRounds; ++i) {
        a.push_back(ours());
        b.push_back(peer());
    }
    return {medianOf(a), medianOf(b)};
}

inline void printBatch(const BatchRun& ours, const char* peer, const BatchRun& theirs) {
    std::printf("  ours %.3f s, peak %.1f MB | %s %.3f s, largest peak %.1f MB\n", ours.seconds, ours.peakMB, peer,
                theirs.seconds, theirs.peakMB);
    printRatio("  time", ours.seconds * 1000, peer, theirs.seconds * 1000, kRounds, true);
    if (!ours.ok || !theirs.ok) std::printf("  (a run failed)\n");
}

}  // namespace bench
