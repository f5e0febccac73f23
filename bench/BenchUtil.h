#pragma once

// Shared helpers of the benchmark programs: input generation with the ffmpeg
// tool, timing of external commands, and medians.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <filesystem>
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

}  // namespace bench
