// Lossless cut speed against the ffmpeg tool on the same input, in the same run:
// one range of a 10-minute 1080p movie (ffmpeg -ss -t -c copy) and ten ranges
// merged (ffmpeg's concat demuxer with in and out points), plus a plain cp of
// the output as the floor. Each contender runs in a child process so its peak
// memory can be read; times are the median of five warm runs.
//
// Usage: bench_passthrough [work folder]   (default /tmp/tessaly-bench)

#include "export/VideoTrimExporter.h"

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

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

struct Run {
    double seconds = 0;
    double peakMB = 0;
    bool ok = false;
};

// Runs `work` in a child process; its time and peak resident memory. The
// output is removed first: exports get fresh, collision-free names, and
// replacing a file costs the file system extra work on its own.
Run measure(const fs::path& output, const std::function<int()>& work) {
    fs::remove(output);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) _exit(work());
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMB = usage.ru_maxrss / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

int runTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return 127;
}

Run median(const fs::path& output, const std::function<int()>& work) {
    measure(output, work);  // warm the page cache
    std::vector<Run> runs;
    for (int i = 0; i < 5; ++i) runs.push_back(measure(output, work));
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    return runs[2];
}

fs::path makeSource(const fs::path& dir) {
    fs::path source = dir / "source_10min_1080p.mp4";
    if (fs::exists(source)) return source;
    std::printf("Generating %s (once)...\n", source.c_str());
    fs::path tmp = dir / "source.tmp.mp4";
    Run r = measure(tmp, [&] {
        return runTool({"/usr/bin/ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc2=s=1920x1080:r=30:d=600", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=600",
                        "-c:v", "libx264", "-preset", "superfast", "-b:v", "8M", "-g", "60", "-bf", "2",
                        "-threads", "3", "-c:a", "aac", "-b:a", "128k", tmp.string()});
    });
    if (!r.ok) return {};
    fs::rename(tmp, source);
    return source;
}

void report(const char* name, const Run& ours, const Run& ffmpeg, const Run& copy, const fs::path& output) {
    double mb = fs::file_size(output) / 1e6;
    std::printf("%s: output %.0f MB\n", name, mb);
    std::printf("  tessaly %.3f s, peak %.1f MB | ffmpeg %.3f s, peak %.1f MB | cp %.3f s\n", ours.seconds,
                ours.peakMB, ffmpeg.seconds, ffmpeg.peakMB, copy.seconds);
    std::printf("  time ratio tessaly/ffmpeg %.2f, tessaly/cp %.2f%s\n", ours.seconds / ffmpeg.seconds,
                ours.seconds / copy.seconds, ours.ok && ffmpeg.ok && copy.ok ? "" : "  (a run failed)");
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = argc > 1 ? argv[1] : "/tmp/tessaly-bench";
    fs::create_directories(dir);
    fs::path source = makeSource(dir);
    if (source.empty()) {
        std::fprintf(stderr, "could not generate the source movie\n");
        return 1;
    }
    MediaAsset asset = MediaAsset::probe(QString::fromStdString(source.string()));
    auto range = [](int from, int to) {
        return TimeRange::fromStartEnd(MediaTime::make(from, 1), MediaTime::make(to, 1));
    };
    auto cp = [](const fs::path& from, const fs::path& to) {
        return median(to, [=] { return runTool({"/bin/cp", from.string(), to.string()}); });
    };

    // A running program has its libraries bound already: export once here so
    // the measured children do not pay for lazy symbol binding.
    VideoTrimExporter::exportMovie(asset, {range(0, 2)}, std::nullopt,
                                   QString::fromStdString((dir / "warm.mp4").string()), OutputContainer::mpeg4);

    // One range.
    fs::path ours1 = dir / "ours_one.mp4", theirs1 = dir / "ffmpeg_one.mp4";
    Run a = median(ours1, [&] {
        VideoTrimExporter::exportMovie(asset, {range(60, 300)}, std::nullopt,
                                       QString::fromStdString(ours1.string()), OutputContainer::mpeg4);
        return 0;
    });
    Run b = median(theirs1, [&] {
        return runTool({"/usr/bin/ffmpeg", "-y", "-v", "error", "-ss", "60", "-t", "240", "-i", source.string(),
                        "-map", "0", "-c", "copy", theirs1.string()});
    });
    Run c = cp(ours1, dir / "copy_one.mp4");
    report("One range (60 s to 300 s)", a, b, c, ours1);

    // Ten ranges, merged.
    std::vector<TimeRange> ranges;
    std::ofstream list(dir / "concat.txt");
    for (int i = 0; i < 10; ++i) {
        int from = 4 + 58 * i, to = from + 30;
        ranges.push_back(range(from, to));
        list << "file '" << source.string() << "'\ninpoint " << from << "\noutpoint " << to << "\n";
    }
    list.close();
    fs::path ours10 = dir / "ours_ten.mp4", theirs10 = dir / "ffmpeg_ten.mp4";
    a = median(ours10, [&] {
        VideoTrimExporter::exportMovie(asset, ranges, std::nullopt, QString::fromStdString(ours10.string()),
                                       OutputContainer::mpeg4);
        return 0;
    });
    b = median(theirs10, [&] {
        return runTool({"/usr/bin/ffmpeg", "-y", "-v", "error", "-f", "concat", "-safe", "0", "-i",
                        (dir / "concat.txt").string(), "-map", "0", "-c", "copy", theirs10.string()});
    });
    c = cp(ours10, dir / "copy_ten.mp4");
    report("Ten ranges merged (10 x 30 s)", a, b, c, ours10);
    return 0;
}
