// Frames per second of the visually-similar scan over a 10-minute 1080p movie
// (keyframes every 2 s), with its keyframes and with none known, against
// `ffmpeg -skip_frame nokey -i F -vf scale=320:-2 -f null -` on the same file.
// The segment maker returns at once, so the figures are sampling, decoding
// and comparing (and the reference capture). Both sides run as whole
// processes (ours is this program with --keyframes or --none), in
// alternating rounds; medians, warm cache.

#include "BenchUtil.h"

#include "detection/ReferenceFrameScanner.h"

#include <QCoreApplication>
#include <chrono>

using namespace tessaly;
namespace R = tessaly::ReferenceFrameScanner;

namespace {

struct Result {
    double ms = 0;
    R::Summary summary;
};

Result runScan(const QString& path, const R::CapturedReference& reference, bool withKeyframes) {
    R::Configuration configuration{0.25, 0.4f, 0.5, 50, QSizeF(320, 320)};
    R::MediaAccess access = R::defaultMediaAccess();
    if (!withKeyframes) access.loadKeyframeTimes = [](const QString&, std::stop_token) { return std::vector<double>{}; };
    PipelineCallbacks callbacks;
    callbacks.detectSegment = [](const Candidate& c, std::stop_token) -> std::optional<TimeRange> {
        return TimeRange{c.time, MediaTime::make(600, 600)};
    };
    const auto start = std::chrono::steady_clock::now();
    Result result;
    result.summary = R::scan(path, 600, reference, configuration, 0, {}, callbacks, {}, access);
    result.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const R::Configuration configuration{0.25, 0.4f, 0.5, 50, QSizeF(320, 320)};
    if (argc == 3) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        const R::CapturedReference reference = R::captureReference(path, MediaTime::fromSeconds(30), configuration);
        const Result r = runScan(path, reference, std::string(argv[1]) == "--keyframes");
        std::printf("%d frames sampled, %d candidates, %d segments\n", r.summary.sampledFrameCount,
                    r.summary.candidateCount, r.summary.detectedSegmentCount);
        return r.summary.sampledFrameCount > 0 ? 0 : 1;
    }
    const auto file = bench::hdClip(600, 60);
    bench::warmPageCache(file);
    std::printf("input: %s (600 s, 1920x1080, 30 fps, keyframe every 2 s)\n", file.filename().c_str());
    const auto m = bench::alternate(bench::kRounds, {
        [&] { return bench::runProcess({bench::selfExe(), "--keyframes", file.string()}).ms; },
        [&] { return bench::runProcess({bench::selfExe(), "--none", file.string()}).ms; },
        [&] {
            return bench::runProcess({"/usr/bin/ffmpeg", "-v", "error", "-threads", "0", "-skip_frame", "nokey", "-i",
                                      file.string(), "-vf", "scale=320:-2", "-f", "null", "-"})
                .ms;
        },
    });
    bench::printRatio("scan with keyframes", m[0], "ffmpeg", m[2], bench::kRounds, true);
    bench::printRatio("scan without keyframes", m[1], "ffmpeg", m[2], bench::kRounds, true);
    return 0;
}
