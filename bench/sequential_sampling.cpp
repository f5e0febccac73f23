// Sequential sampling of a 10-minute 1080p file into 64 x 64 luma thumbnails
// with per-frame scene statistics, against `ffmpeg -i F -vf scale=64:64 -f
// null -` on the same file. Both run as whole processes (ours is this
// program with --band or --single), in alternating rounds; medians, warm
// cache. Then the per-frame costs of one reader, inside this process.

#include "BenchUtil.h"

#include "detection/FrameSampling.h"
#include "detection/FrameSamplingSources.h"
#include "platform/media/FrameReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>

using namespace tessaly;
using namespace tessaly::ShotBoundaryDetector;

namespace {

double millisecondsSince(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

// One reader over the whole file; times the statistics and thumbnails apart.
void perFrameCosts(const QString& path) {
    FrameReader reader(path);
    FrameReader::Frame frame;
    std::chrono::steady_clock::duration statsTime{}, thumbTime{};
    int frames = 0;
    QElapsedTimer total;
    total.start();
    while (reader.read(frame)) {
        PixelBufferView view;
        view.planes = {PlaneView{frame.luma.data, frame.luma.width, frame.luma.height, frame.luma.stride},
                       PlaneView{frame.cb.data, frame.cb.width, frame.cb.height, frame.cb.stride},
                       PlaneView{frame.cr.data, frame.cr.width, frame.cr.height, frame.cr.stride}};
        view.planeCount = 3;
        auto t0 = std::chrono::steady_clock::now();
        auto stat = sceneStatFrame(view, frame.time.seconds());
        auto t1 = std::chrono::steady_clock::now();
        auto thumb = makeLumaThumbnail(view, 64);
        auto t2 = std::chrono::steady_clock::now();
        statsTime += t1 - t0;
        thumbTime += t2 - t1;
        frames += stat && thumb ? 1 : 0;
    }
    const double all = millisecondsSince(total);
    const double stats = std::chrono::duration<double, std::milli>(statsTime).count();
    const double thumbs = std::chrono::duration<double, std::milli>(thumbTime).count();
    const double decode = all - stats - thumbs;
    std::printf("single reader, every frame: %d frames in %.0f ms\n", frames, all);
    std::printf("  scene statistics: %.1f ms (%.2f %% of decoding), 64x64 thumbnails: %.1f ms (%.2f %% of decoding)\n",
                stats, 100 * stats / decode, thumbs, 100 * thumbs / decode);
}

}  // namespace

// The detector's sequential band over the whole file, every frame a sample:
// 1080p bands of 12 s or more are read in two halves at once. Or one reader.
int sampleOnce(const std::string& mode, const QString& path) {
    BandSamplingSettings settings{64, 1920, 1080, {0.1, true, 0.05, 3, 3, 2}};
    if (mode == "--band") {
        auto band = sampleBand(movieFrameAccess(path), settings, SamplingMode::sequential, {}, 0, 600, 1.0 / 30, 0);
        return band && !band->result.samples.empty() ? 0 : 1;
    }
    auto single = readSequentialSamples(movieFrameAccess(path), 0, 600, timeGrid(0, 600, 1.0 / 30), 64, settings.cuts);
    return single && !single->samples.empty() ? 0 : 1;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3) return sampleOnce(argv[1], QString::fromLocal8Bit(argv[2]));
    // A private folder: other benchmarks clean up the shared one.
    const auto file = std::filesystem::temp_directory_path() / "tessaly-bench-sampling" / "hd_600s_g60.mp4";
    if (!std::filesystem::exists(file)) {
        std::filesystem::create_directories(file.parent_path());
        std::fprintf(stderr, "generating %s ...\n", file.c_str());
        const auto partial = file.parent_path() / "partial.mp4";
        if (bench::timeCommand("/usr/bin/ffmpeg",
                               {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc2=s=1920x1080:r=30:d=600", "-c:v", "libx264", "-preset", "veryfast", "-g",
                                "60", "-keyint_min", "60", "-sc_threshold", "0", "-pix_fmt", "yuv420p",
                                QString::fromStdString(partial.string())}) < 0)
            return 1;
        std::filesystem::rename(partial, file);
    }
    const QString path = QString::fromStdString(file.string());

    bench::warmPageCache(file);
    auto m = bench::alternate(bench::kRounds, {
        [&] { return bench::runProcess({bench::selfExe(), "--band", file.string()}).ms; },
        [&] { return bench::runProcess({bench::selfExe(), "--single", file.string()}).ms; },
        [&] {
            return bench::runProcess({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-i", file.string(),
                                      "-vf", "scale=64:64", "-f", "null", "-"})
                .ms;
        },
    });
    bench::printRatio("sampleBand sequential (two halves)", m[0], "ffmpeg", m[2], bench::kRounds, true);
    bench::printRatio("readSequentialSamples (one reader)", m[1], "ffmpeg", m[2], bench::kRounds, true);
    perFrameCosts(path);
    return 0;
}
