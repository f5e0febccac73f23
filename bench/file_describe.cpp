// What the editor waits for when it opens a file, against ffprobe doing the
// same: the file's description (its streams, length and last frames), then
// its keyframes. Ours is this program with --load: one FileLoad, as a
// window starts it, until the keyframes are read, printing their times; the
// peer is `ffprobe -show_entries format=...:stream=...:packet=pts_time,flags
// -select_streams v:0`, printing the format, the video stream and every
// video packet. Both run as whole processes, printing to /dev/null, in
// alternated rounds, warm cache; medians as ours/ffprobe. This program links
// the media layer alone (no player, no vision or speech libraries), as a
// program that only opens files would.
//
// The inputs, generated once into the work folder: a 2 h movie of small
// pictures (2-second groups with B-frames, AAC) as MP4, Matroska with cues,
// Matroska written to a pipe (no cues, no length) and MPEG-TS.
//
//   bench_file_describe [work folder]   (default /tmp/tessaly-bench)

#include "BenchUtil.h"
#include "platform/media/FileLoad.h"

#include <QCoreApplication>

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

int loadOnce(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto load = FileLoad::start(QString::fromLocal8Bit(argv[2]));
    int status = 1;
    load->whenKeyframesRead(&app, [&](std::shared_ptr<const std::vector<double>> times) {
        const auto& d = *load->description();
        std::printf("%s %.6f\n", d.asset.containerName().c_str(), d.asset.duration().seconds());
        for (double t : *times) std::printf("%.6f\n", t);
        status = d.asset.isReadable() && !times->empty() ? 0 : 1;
        app.quit();
    });
    app.exec();
    return status;
}

fs::path make(const fs::path& dir, const std::string& name, const std::string& command) {
    const fs::path out = dir / name;
    if (fs::exists(out)) return out;
    std::fprintf(stderr, "generating %s ...\n", name.c_str());
    const fs::path tmp = dir / ("tmp-" + name);
    if (!bench::runProcess({"/bin/sh", "-c", command + " '" + tmp.string() + "'"}).ok) {
        std::fprintf(stderr, "could not make %s\n", name.c_str());
        std::exit(1);
    }
    fs::rename(tmp, out);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace bench;
    if (argc == 3 && std::string(argv[1]) == "--load") return loadOnce(argc, argv);
    if (!fs::exists("/usr/bin/ffprobe")) {
        std::fprintf(stderr, "the peer, /usr/bin/ffprobe, is missing\n");
        return 1;
    }
    const fs::path dir = argc > 1 ? argv[1] : "/tmp/tessaly-bench";
    fs::create_directories(dir);
    const std::string ffmpeg = "/usr/bin/ffmpeg -y -v error ";
    // A minute encoded once and copied over two hours.
    const fs::path minute = make(dir, "describe_1min.mp4",
                                 ffmpeg + "-f lavfi -i testsrc2=s=320x180:r=25:d=60 -f lavfi -i sine=d=60 -c:v libx264 "
                                          "-preset ultrafast -bf 2 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p "
                                          "-c:a aac -shortest");
    const std::string loop = ffmpeg + "-stream_loop 119 -i '" + minute.string() + "' -map 0 -c copy ";
    const std::pair<const char*, fs::path> files[] = {
        {"2 h MP4", make(dir, "describe_2h.mp4", loop)},
        {"2 h Matroska with cues", make(dir, "describe_2h.mkv", loop)},
        {"2 h Matroska written to a pipe", make(dir, "describe_2h_piped.mkv", loop + "-f matroska - >")},
        {"2 h MPEG-TS", make(dir, "describe_2h.ts", loop)},
    };
    std::printf("peer: ffprobe (%s), the format, the video stream and its packets\n", "/usr/bin/ffprobe");
    for (const auto& [label, file] : files) {
        warmPageCache(file);
        const auto medians = alternate(kRounds, {
            [&] { return runProcess({selfExe(), "--load", file.string()}).ms; },
            [&] {
                return runProcess({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                   "format=duration,start_time:stream=index,codec_name,duration:packet=pts_time,flags",
                                   "-select_streams", "v:0", "-of", "csv", file.string()})
                    .ms;
            },
        });
        printRatio(label, medians[0], "ffprobe", medians[1], kRounds, true);
        std::printf("  load average %s\n", qPrintable(loadAverage()));
    }
    return 0;
}
