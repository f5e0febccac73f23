// Keyframe lists against ffprobe on the same 2-hour movie in four containers:
// MP4, Matroska with cues, Matroska without cues (written to a pipe, as a
// live recording is) and MPEG-TS. Both sides run as whole processes: ours is
// this program with --load (open, read the keyframes, print their times),
// the peer `ffprobe -select_streams v:0 -show_entries packet=pts_time,flags
// -of csv`, both printing to /dev/null. Rounds alternate the two. This
// program links only the readers that need no FFmpeg (the ones the editor
// uses first for these four files), so its start-up is Qt Core's. Also
// printed: ours inside this running program, as the editor loads them.
//
//   bench_keyframes [work folder]   (default /tmp/tessaly-bench)

#include "BenchUtil.h"
#include "platform/media/SyncSampleIndex.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

// Prints every keyframe's time, as ffprobe prints every key packet's.
int loadOnce(const char* path) {
    auto times = SyncSampleIndex::fromOwnReaders(QString::fromLocal8Bit(path));
    if (!times) return 2;
    for (double t : *times) std::printf("%.6f\n", t);
    return 0;
}

const char* method(const QString& path) {
    if (SyncSampleIndex::fromSampleTables(path)) return "sample tables";
    if (SyncSampleIndex::fromMatroskaBlocks(path)) return "cues or blocks";
    if (SyncSampleIndex::fromTransportStream(path)) return "TS packets";
    return "NONE: left to the demuxer";
}

// ffprobe's keyframe list: the key packets of the first video stream, not
// marked to be discarded, minus the container's start time, ascending.
std::vector<double> ffprobeKeyframes(const fs::path& file) {
    QProcess p;
    p.start("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", bench::q(file)});
    p.waitForFinished(-1);
    const double start = QString::fromLatin1(p.readAllStandardOutput()).trimmed().toDouble();
    p.start("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags",
                                 "-of", "csv=p=0", bench::q(file)});
    p.waitForFinished(-1);
    std::vector<double> times;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        bool ok = false;
        const double t = fields[0].toDouble(&ok);
        if (ok && fields.size() > 1 && fields[1].contains('K') && !fields[1].contains('D')) times.push_back(t - start);
    }
    std::sort(times.begin(), times.end());
    return times;
}

// Whether both lists hold the same times (ffprobe prints microseconds).
bool same(const std::vector<double>& ours, const std::vector<double>& theirs) {
    return ours.size() == theirs.size() &&
           std::equal(ours.begin(), ours.end(), theirs.begin(), [](double a, double b) { return std::abs(a - b) < 1e-5; });
}

fs::path derive(const fs::path& dir, const std::string& name, const fs::path& from, const std::string& extra) {
    fs::path out = dir / name;
    if (fs::exists(out)) return out;
    std::fprintf(stderr, "generating %s ...\n", name.c_str());
    fs::path tmp = dir / ("tmp-" + name);
    std::string command =
        "/usr/bin/ffmpeg -y -v error -i '" + from.string() + "' -map 0 -c copy " + extra + " '" + tmp.string() + "'";
    if (!bench::runProcess({"/bin/sh", "-c", command}).ok) {
        std::fprintf(stderr, "could not make %s\n", name.c_str());
        std::exit(1);
    }
    fs::rename(tmp, out);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace bench;
    if (argc == 3 && std::string(argv[1]) == "--load") return loadOnce(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "--start") return 0;
    fs::path dir = argc > 1 ? argv[1] : "/tmp/tessaly-bench";
    fs::create_directories(dir);

    // Two hours, 2-second GOPs with B-frames, AAC audio: a recording's shape at
    // a small picture size, so the file is quick to make.
    fs::path mp4 = dir / "keyframes_2h_180p.mp4";
    if (!fs::exists(mp4)) {
        std::fprintf(stderr, "generating %s ...\n", mp4.filename().c_str());
        fs::path tmp = dir / "tmp-keyframes.mp4";
        if (!runProcess({"/usr/bin/ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=7200",
                         "-f", "lavfi", "-i", "sine=d=7200", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
                         "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac",
                         tmp.string()})
                 .ok)
            return 1;
        fs::rename(tmp, mp4);
    }
    const fs::path mkv = derive(dir, "keyframes_2h_180p.mkv", mp4, "");
    // Written to a pipe, the Matroska muxer cannot go back to add cues.
    const fs::path noCues = derive(dir, "keyframes_2h_180p_nocues.mkv", mp4, "-f matroska - >");
    const fs::path ts = derive(dir, "keyframes_2h_180p.ts", mp4, "");

    const std::pair<const char*, fs::path> files[] = {
        {"2 h MP4", mp4}, {"2 h Matroska with cues", mkv}, {"2 h Matroska without cues", noCues}, {"2 h MPEG-TS", ts}};
    // What start-up alone costs each side: this program doing nothing, and
    // ffprobe printing its version.
    const auto startUp = alternate(kRounds, {
        [&] { return runProcess({selfExe(), "--start"}).ms; },
        [&] { return runProcess({"/usr/bin/ffprobe", "-version"}).ms; },
    });
    printRatio("start-up alone", startUp[0], "ffprobe -version", startUp[1], kRounds, true);
    for (const auto& [label, file] : files) {
        warmPageCache(file);
        const std::vector<double> ours = SyncSampleIndex::fromOwnReaders(q(file)).value_or(std::vector<double>{}),
                                  theirs = ffprobeKeyframes(file);
        std::printf("%s (%s): %zu keyframes, ffprobe %zu, %s\n", label, method(q(file)), ours.size(), theirs.size(),
                    same(ours, theirs) ? "the same times" : "DIFFERENT TIMES");
        auto medians = alternate(kRounds, {
            [&] { return runProcess({selfExe(), "--load", file.string()}).ms; },
            [&] {
                return runProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "packet=pts_time,flags", "-of", "csv", file.string()})
                    .ms;
            },
        });
        printRatio("  whole processes", medians[0], "ffprobe", medians[1], kRounds, true);
        // The editor is running when it loads keyframes: its start-up is no
        // part of the wait, while ffprobe's is part of its user's.
        std::vector<double> inside;
        for (int i = 0; i < kRounds; ++i) inside.push_back(timeMs([&] { SyncSampleIndex::fromOwnReaders(q(file)); }));
        printRatio("  ours inside a running program", median(inside), "ffprobe", medians[1], kRounds, true);
        std::printf("  load average %s\n", qPrintable(loadAverage()));
    }
    return 0;
}
