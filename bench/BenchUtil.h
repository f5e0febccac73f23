#pragma once

// Shared helpers of the benchmark programs: input generation with the ffmpeg
// tool, timing of whole processes, and rounds that alternate ours and the
// peer. Every bench prints ours/peer (below 1 is faster), the median of its
// rounds, and whether the page cache held the inputs.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline std::filesystem::path workDir() {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessaly-bench";
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs a command to completion; returns its wall time in milliseconds, or -1.
inline double timeCommand(const QString& program, const QStringList& args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) return -1;
    return timer.nsecsElapsed() / 1e6;
}

// Makes an input once (kept between runs in the temporary folder).
inline std::filesystem::path makeInput(const std::string& name, const QStringList& ffmpegArgs) {
    auto path = workDir() / name;
    if (std::filesystem::exists(path)) return path;
    std::fprintf(stderr, "generating %s ...\n", name.c_str());
    QStringList args{"-y", "-hide_banner", "-loglevel", "error"};
    args << ffmpegArgs << QString::fromStdString(path.string());
    if (timeCommand("/usr/bin/ffmpeg", args) < 0) {
        std::filesystem::remove(path);
        std::fprintf(stderr, "could not generate %s\n", name.c_str());
        std::exit(1);
    }
    return path;
}

// A 1080p H.264 test pattern with a fixed keyframe interval.
inline std::filesystem::path hdClip(int seconds, int gop) {
    return makeInput("hd_" + std::to_string(seconds) + "s_g" + std::to_string(gop) + ".mp4",
                     {"-f", "lavfi", "-i", QString("testsrc2=s=1920x1080:r=30:d=%1").arg(seconds),
                      "-c:v", "libx264", "-preset", "veryfast", "-g", QString::number(gop),
                      "-keyint_min", QString::number(gop), "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
}

inline QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
inline QString loadAverage() {
    QFile file("/proc/loadavg");
    file.open(QIODevice::ReadOnly);
    return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}

// Reads a file once so that the first program timed on it does not alone pay
// for reading it from disk.
inline void warmPageCache(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    std::vector<char> chunk(1 << 20);
    while (std::fread(chunk.data(), 1, chunk.size(), f) == chunk.size()) {
    }
    std::fclose(f);
}

// Evicts a file from the page cache, so that the next program timed on it
// reads it from disk (a cold start for that file alone).
inline void evictPageCache(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Wall time of one call, in milliseconds.
template <typename F>
double timeMs(F&& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One whole process: wall time from fork to exit, CPU time (user and
// system, all threads) and peak resident memory.
struct ProcessRun {
    double ms = -1;
    double cpuMs = -1;
    double peakMB = 0;
    bool ok = false;
};

// Its output goes to `output` (by default nowhere).
inline ProcessRun runProcess(std::vector<std::string> args, const char* output = "/dev/null") {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) ::dup2(fd, 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t waited = -1;
    do waited = wait4(pid, &status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    ProcessRun run;
    run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.peakMB = usage.ru_maxrss / 1024.0;
    const auto toMs = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    run.cpuMs = toMs(usage.ru_utime) + toMs(usage.ru_stime);
    run.ok = waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok) {
        // A failed round says why, so a reported failure can be traced.
        if (waited != pid)
            std::fprintf(stderr, "%s: could not be waited for: %s\n", args[0].c_str(), std::strerror(errno));
        else if (WIFSIGNALED(status))
            std::fprintf(stderr, "%s: ended by signal %d\n", args[0].c_str(), WTERMSIG(status));
        else
            std::fprintf(stderr, "%s: exit status %d\n", args[0].c_str(), WEXITSTATUS(status));
        run.ms = run.cpuMs = -1;
    }
    return run;
}

// This program, to run our side as a whole process of its own. The child
// execs the running program's own file through the link: by its path name
// it would fail (exit 127) in every round after a rebuild replaced the file
// while the bench ran.
inline std::string selfExe() { return "/proc/self/exe"; }
// The folder this program was started from (the build's bench folder).
inline std::filesystem::path selfFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// Runs each contender once per round, in turn, over `rounds` rounds after one
// unmeasured round (which fills the page cache); the medians, in the order
// given. A contender returns its milliseconds, negative on failure.
inline std::vector<double> alternate(int rounds, const std::vector<std::function<double()>>& contenders) {
    for (const auto& c : contenders) c();
    std::vector<std::vector<double>> ms(contenders.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < contenders.size(); ++i) ms[i].push_back(contenders[i]());
    std::vector<double> medians;
    for (const auto& m : ms) {
        const bool failed = std::any_of(m.begin(), m.end(), [](double v) { return v < 0; });
        medians.push_back(failed ? -1 : median(m));
    }
    return medians;
}

constexpr int kRounds = 5;
inline const char* cacheState(bool warm) { return warm ? "warm cache" : "cold cache"; }

// One line: both medians and ours/peer.
inline void printRatio(const char* label, double ours, const char* peer, double theirs, int rounds, bool warm) {
    if (ours < 0 || theirs < 0) {
        std::printf("%-34s a run failed (ours %.1f ms, %s %.1f ms)\n", label, ours, peer, theirs);
    } else {
        std::printf("%-34s ours %9.1f ms  %s %9.1f ms  ours/%s %5.2f  (median of %d alternated rounds, %s)\n",
                    label, ours, peer, theirs, peer, ours / theirs, rounds, cacheState(warm));
    }
    std::fflush(stdout);
}

}  // namespace bench
