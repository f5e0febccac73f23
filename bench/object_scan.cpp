// The object scan's decoding at a 0.25 s step over a 10-minute 1080p movie
// (keyframes every 2 s) against the ffmpeg tool making the same pictures:
// `ffmpeg -i F -vf fps=4,format=bgra -f null -` (4 frames a second, full
// size, 32-bit RGB, as the scan takes them). Both run as whole processes
// (ours is this program with --decode: the scan's frame source asked for
// every sample time), in alternating rounds; medians, warm cache.
// Then, inside this process, the whole scan with a generated detector, its
// decoding and detection timed apart. The segment maker returns at once, so
// those figures are decoding and detection only.
//
// Usage: bench_object_scan [SECONDS]   (the movie's length, 600 by default)

#include "BenchUtil.h"

#include "platform/vision/ModelRunner.h"
#include "recognition/ObjectScanner.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace tessaly;
namespace O = tessaly::ObjectScanner;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The tests' colour-following detector, written into the bench folder.
QString generatedDetectorFolder() {
    const auto folder = bench::workDir() / "object_detector";
    std::filesystem::create_directories(folder);
    const auto model = folder / "YOLO26m.onnx";
    if (!std::filesystem::exists(model)) {
        const QString script = QStringLiteral(TESSALY_SOURCE_DIR "/tests/fixtures/make_object_detector.py");
        if (bench::timeCommand("/usr/bin/python3", {script, "guitar", bench::q(model)}) < 0) {
            std::fprintf(stderr, "could not generate the detector (needs python3-onnx)\n");
            std::exit(1);
        }
    }
    return bench::q(folder);
}

O::Configuration scanConfiguration() {
    O::Configuration configuration;
    configuration.sampleInterval = 0.25;
    configuration.confidenceThreshold = 0.4f;
    configuration.resumeSearchGap = 0.5;
    configuration.maxMatches = 50;
    configuration.maximumFrameSize = QSizeF(1920, 1920);
    configuration.iouThreshold = 0.45;
    return configuration;
}

// The scan's frames, decoded and converted as the scan asks for them.
int decodeOnce(const QString& path, int seconds) {
    const O::FrameDecoder decode = O::openExactFrames(path, scanConfiguration(), {});
    int frames = 0;
    for (int k = 0; k < 4 * seconds; ++k) frames += decode(MediaTime::make(k * 150, 600), {}).image.isNull() ? 0 : 1;
    return frames == 4 * seconds ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--decode")
        return decodeOnce(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    const auto file = bench::hdClip(seconds, 60);
    const QString path = bench::q(file);
    // TESSALY_BENCH_MODELS (such as build/share/tessaly/models) runs the
    // scan with that folder's detector instead of the generated one.
    const QString shipped = qEnvironmentVariable("TESSALY_BENCH_MODELS");
    ModelRunner::setSearchFoldersForTesting(QStringList{shipped.isEmpty() ? generatedDetectorFolder() : shipped});
    bench::warmPageCache(file);

    // Each side's CPU time (all threads) is kept beside its wall time; the
    // first, unmeasured round's is dropped as alternate() drops its time.
    std::vector<double> cpu[2];
    const auto timed = [&](int side, std::vector<std::string> args) {
        const bench::ProcessRun run = bench::runProcess(std::move(args));
        cpu[side].push_back(run.cpuMs);
        return run.ms;
    };
    const auto m = bench::alternate(bench::kRounds, {
        [&] { return timed(0, {bench::selfExe(), "--decode", file.string(), std::to_string(seconds)}); },
        [&] {
            return timed(1, {"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-vf", "fps=4,format=bgra", "-f",
                             "null", "-"});
        },
    });
    for (auto& c : cpu) c.erase(c.begin());
    const auto cpuMedian = [](const std::vector<double>& c) {
        return std::any_of(c.begin(), c.end(), [](double v) { return v < 0; }) ? -1 : bench::median(c);
    };
    std::printf("input: %s (%d s, 1920x1080, 30 fps, keyframe every 2 s)\n", file.filename().c_str(), seconds);
    bench::printRatio("decoding at 4 frames/s, wall", m[0], "ffmpeg", m[1], bench::kRounds, true);
    bench::printRatio("decoding at 4 frames/s, CPU", cpuMedian(cpu[0]), "ffmpeg", cpuMedian(cpu[1]), bench::kRounds, true);

    const O::Configuration configuration = scanConfiguration();
    double decodeMs = 0;
    const O::FrameDecoderFactory timedFrames = [&](const QString& p, const O::Configuration& c, std::stop_token s) {
        O::FrameDecoder decode = O::openExactFrames(p, c, s);
        return [&decodeMs, decode](const MediaTime& time, std::stop_token stop) {
            const auto start = Clock::now();
            FrameGrabber::Frame frame = decode(time, stop);
            decodeMs += msSince(start);
            return frame;
        };
    };
    PipelineCallbacks callbacks;
    callbacks.detectSegment = [](const Candidate& c, std::stop_token) -> std::optional<TimeRange> {
        return TimeRange{c.time, MediaTime::make(600, 600)};
    };
    // The scan's log lines would dominate the console; only the figures print.
    QLoggingCategory::setFilterRules(QStringLiteral("tessaly.*=false"));
    const auto start = Clock::now();
    const ScanSummary summary = O::scan(path, seconds, 145, configuration, 0, {}, callbacks, {}, timedFrames);
    const double scanMs = msSince(start);

    std::printf("object scan in this process: %.0f ms for %d frames: decoding %.0f ms, detection and the rest %.0f ms\n",
                scanMs, summary.sampledFrameCount, decodeMs, scanMs - decodeMs);
    return 0;
}
