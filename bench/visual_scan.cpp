// Frames per second of the visually-similar scan over a 10-minute 1080p movie
// (keyframes every 2 s), with its keyframes and with none known, against
// `ffmpeg -skip_frame nokey -i F -vf scale=320:-2 -f null -` on the same file.
// The segment maker returns at once, so the figures are sampling, decoding
// and comparing only.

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
    const auto file = bench::hdClip(600, 60);
    const QString path = QString::fromStdString(file.string());
    const R::Configuration configuration{0.25, 0.4f, 0.5, 50, QSizeF(320, 320)};
    const R::CapturedReference reference = R::captureReference(path, MediaTime::fromSeconds(30), configuration);

    const double toolMs = bench::timeCommand(
        "/usr/bin/ffmpeg", {"-v", "error", "-threads", "0", "-skip_frame", "nokey", "-i", path, "-vf", "scale=320:-2",
                            "-f", "null", "-"});
    const double keyframes = 300;  // 600 s with a keyframe every 2 s
    std::printf("input: %s (600 s, 1920x1080, 30 fps, keyframe every 2 s)\n", file.filename().c_str());
    std::printf("ffmpeg -skip_frame nokey, scale=320:-2: %.0f ms, %.1f frames/s\n", toolMs,
                keyframes / (toolMs / 1000));

    for (bool withKeyframes : {true, false}) {
        const Result r = runScan(path, reference, withKeyframes);
        std::printf("scan %s keyframes: %.0f ms, %d frames sampled, %.1f frames/s, %d candidates, %d segments; "
                    "time ratio scan/ffmpeg %.2f\n",
                    withKeyframes ? "with" : "without", r.ms, r.summary.sampledFrameCount,
                    r.summary.sampledFrameCount / (r.ms / 1000), r.summary.candidateCount,
                    r.summary.detectedSegmentCount, r.ms / toolMs);
    }
    return 0;
}
