// Lossless export speed against the ffmpeg tool on the same work: three
// ranges of a 2-hour movie merged into one file, at three output sizes
// (about 10 MB, 200 MB and 2 GB). Ours runs as a whole process (this program
// with --export: probe, then export with fsync and rename), ffmpeg copies the
// same ranges with its concat demuxer (in and out points), and cp copies our
// output, the same number of bytes. Ours ends with its file on the disk, so
// ffmpeg's and cp's times include an fsync of their output, timed with them;
// their times without it are printed too. Rounds alternate the three; each
// output is removed before the next contender runs.
// Also printed: what an fsync of that many freshly written bytes costs.
//
// Usage: bench_passthrough [work folder] [sizes]   (default /tmp/tessaly-bench;
// sizes: how many of the output sizes to run, smallest first, default all)
// The source takes about 2.3 GB; the outputs up to 2 GB each, one at a time.

#include "BenchUtil.h"
#include "export/VideoTrimExporter.h"

#include <fcntl.h>

#include <fstream>
#include <sstream>

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

struct Range {
    int from, to;
};

// "a-b,c-d" <-> ranges in whole seconds.
std::string encode(const std::vector<Range>& ranges) {
    std::string text;
    for (const auto& r : ranges) text += (text.empty() ? "" : ",") + std::to_string(r.from) + "-" + std::to_string(r.to);
    return text;
}

std::vector<TimeRange> decode(const std::string& text) {
    std::vector<TimeRange> ranges;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        int from = std::stoi(item.substr(0, item.find('-'))), to = std::stoi(item.substr(item.find('-') + 1));
        ranges.push_back(TimeRange::fromStartEnd(MediaTime::make(from, 1), MediaTime::make(to, 1)));
    }
    return ranges;
}

int exportOnce(const char* source, const char* output, const char* ranges) {
    try {
        MediaAsset asset = MediaAsset::probe(QString::fromLocal8Bit(source));
        VideoTrimExporter::exportMovie(asset, decode(ranges), std::nullopt, QString::fromLocal8Bit(output),
                                       OutputContainer::mpeg4);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "export failed: %s\n", e.what());
        return 1;
    }
}

// A 2-hour 720p movie at about 2.5 Mbit/s with AAC audio: one generated
// minute, repeated by stream copy.
fs::path makeSource(const fs::path& dir) {
    fs::path source = dir / "source_2h_720p.mp4";
    if (fs::exists(source)) return source;
    fs::path minute = dir / "minute_720p.mp4", tmp = dir / "source.tmp.mp4";
    std::printf("Generating %s (once)...\n", source.c_str());
    std::fflush(stdout);
    bool ok = bench::runProcess({"/usr/bin/ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                          "testsrc2=s=1280x720:r=30:d=60", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=60", "-c:v",
                          "libx264", "-preset", "veryfast", "-b:v", "2400k", "-g", "60", "-bf", "2", "-threads", "3",
                          "-c:a", "aac", "-b:a", "128k", minute.string()})
                  .ok &&
              bench::runProcess({"/usr/bin/ffmpeg", "-y", "-v", "error", "-stream_loop", "119", "-i", minute.string(), "-c",
                          "copy", tmp.string()})
                  .ok;
    fs::remove(minute);
    if (!ok) return {};
    fs::rename(tmp, source);
    return source;
}

// Writes a file's dirty pages to disk; milliseconds.
double flush(const fs::path& file) {
    return bench::timeMs([&] {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        ::fsync(fd);
        ::close(fd);
    });
}

struct Size {
    const char* label;
    std::vector<Range> ranges;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace bench;
    if (argc == 5 && std::string(argv[1]) == "--export") return exportOnce(argv[2], argv[3], argv[4]);

    fs::path dir = argc > 1 ? argv[1] : "/tmp/tessaly-bench";
    const size_t sizeCount = argc > 2 ? size_t(std::max(1, std::atoi(argv[2]))) : size_t(-1);
    fs::create_directories(dir);
    fs::path source = makeSource(dir);
    if (source.empty()) {
        std::fprintf(stderr, "could not generate the source movie\n");
        return 1;
    }
    warmPageCache(source);
    const Size sizes[] = {
        {"about 10 MB (3 x 11 s)", {{100, 111}, {2000, 2011}, {4000, 4011}}},
        {"about 200 MB (3 x 3.5 min)", {{100, 310}, {2000, 2210}, {4000, 4210}}},
        {"about 2 GB (3 x 36 min)", {{30, 2190}, {2400, 4560}, {4800, 6960}}},
        {"the whole 2 hours (1 range)", {{0, 7200}}},
    };
    const fs::path ours = dir / "ours.mp4", theirs = dir / "ffmpeg.mp4", copy = dir / "copy.mp4",
                   list = dir / "concat.txt";
    for (const Size& size : sizes) {
        if (size_t(&size - sizes) >= sizeCount) break;
        std::ofstream out(list);
        for (const auto& r : size.ranges)
            out << "file '" << source.string() << "'\ninpoint " << r.from << "\noutpoint " << r.to << "\n";
        out.close();

        double oursPeak = 0, ffmpegPeak = 0;
        uintmax_t oursBytes = 0, ffmpegBytes = 0;
        std::vector<double> fsyncs, cpUnsynced, ffmpegUnsynced;
        auto medians = alternate(kRounds, {
            [&] {
                ProcessRun run = runProcess({selfExe(), "--export", source.string(), ours.string(), encode(size.ranges)});
                // Kept for cp, which removes it; ours is on disk already.
                if (run.ok) oursBytes = fs::file_size(ours);
                oursPeak = std::max(oursPeak, run.peakMB);
                return run.ms;
            },
            [&] {
                ProcessRun run = runProcess({"/usr/bin/ffmpeg", "-y", "-v", "error", "-f", "concat", "-safe", "0",
                                             "-i", list.string(), "-map", "0", "-c", "copy", theirs.string()});
                // Its file on the disk, as ours is when it ends.
                const double synced = flush(theirs);
                if (run.ok) ffmpegBytes = fs::file_size(theirs);
                fs::remove(theirs);
                ffmpegPeak = std::max(ffmpegPeak, run.peakMB);
                ffmpegUnsynced.push_back(run.ms);
                return run.ok ? run.ms + synced : -1.0;
            },
            [&] {
                // cp copies our output, which is still in place.
                ProcessRun run = runProcess({"/bin/cp", ours.string(), copy.string()});
                fsyncs.push_back(flush(copy));
                cpUnsynced.push_back(run.ms);
                fs::remove(copy);
                fs::remove(ours);
                return run.ok ? run.ms + fsyncs.back() : -1.0;
            },
        });
        // The first, unmeasured round filled the cache.
        for (auto* times : {&fsyncs, &cpUnsynced, &ffmpegUnsynced})
            if (!times->empty()) times->erase(times->begin());
        std::printf("%s: ours %.1f MB, ffmpeg %.1f MB\n", size.label, oursBytes / 1e6, ffmpegBytes / 1e6);
        // Ours syncs its file before the rename: the peers' times include an
        // fsync of their file, and, on the lines marked so, leave it out.
        printRatio("  export vs ffmpeg -c copy + fsync", medians[0], "ffmpeg", medians[1], kRounds, true);
        printRatio("  export vs cp + fsync", medians[0], "cp", medians[2], kRounds, true);
        printRatio("  export vs ffmpeg, no fsync", medians[0], "ffmpeg", median(ffmpegUnsynced), kRounds, true);
        printRatio("  export vs cp, no fsync", medians[0], "cp", median(cpUnsynced), kRounds, true);
        std::printf("  peak memory: ours %.1f MB, ffmpeg %.1f MB; an fsync of that many new bytes: %.1f ms "
                    "(%.0f %% of ours)\n",
                    oursPeak, ffmpegPeak, median(fsyncs), 100 * median(fsyncs) / medians[0]);
        std::printf("  load average %s\n", qPrintable(bench::loadAverage()));
        std::fflush(stdout);
    }
    fs::remove(list);
    return 0;
}
