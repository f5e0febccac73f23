// Detect All on one file as a program of its own, the way bench_shot_accuracy
// times it against the ffmpeg tool: "FILE KEYFRAMES [DURATION]" prints the
// frames it read and the boundaries it found. It runs the library code the editor
// runs, linked file by file, so the process loads only the libraries that
// code uses, as the tool loads only its own.

#include "core/ShotDetectionSettings.h"
#include "detection/FrameSamplingSources.h"
#include "detection/ShotBoundaryDetector.h"
#include "detection/ShotBoundaryDetectorAll.h"
#include "platform/media/MediaAsset.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <memory>

using namespace tessaly;

namespace {

namespace sbd = ShotBoundaryDetector;

// The movie's frame access, counting every frame decoded in order and every
// picture grabbed.
sbd::FrameAccess countingAccess(const QString& path, std::shared_ptr<std::atomic<long>> frames) {
    sbd::FrameAccess movie = sbd::movieFrameAccess(path), access;
    access.openReader = [movie, frames](double start, double end, const sbd::ThreadShare& threads,
                                        std::stop_token stop) {
        sbd::NextFrame next = movie.openReader(start, end, threads, stop);
        if (!next) return next;
        return sbd::NextFrame([next, frames] {
            std::optional<sbd::DecodedFrame> frame = next();
            if (frame) ++*frames;
            return frame;
        });
    };
    access.openGrabber = [movie, frames](int maxSide, double tolerance, int threads, std::stop_token stop) {
        sbd::GrabFrame grab = movie.openGrabber(maxSide, tolerance, threads, stop);
        if (!grab) return grab;
        return sbd::GrabFrame([grab, frames](double t) {
            ++*frames;
            return grab(t);
        });
    };
    return access;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 4) {
        std::fprintf(stderr, "usage: %s FILE KEYFRAMES(0|1) [DURATION as VALUE/TIMESCALE]\n", argv[0]);
        return 2;
    }
    const QString path = args[1];
    // The editor starts Detect All with the duration of the file it has
    // open; without one given, the file is probed for it first.
    const QStringList given = args.size() == 4 ? args[3].split('/') : QStringList{};
    const MediaTime duration = given.size() == 2 ? MediaTime::make(given[0].toLongLong(), given[1].toInt())
                                                 : MediaAsset::probe(path).duration();
    std::fprintf(stderr, "duration %lld/%d\n", static_cast<long long>(duration.value), duration.timescale);
    sbd::Configuration c = ShotDetectionSettings::detectorConfiguration();
    c.preferSequentialCoarseSampling = args[2] != "1";
    auto frames = std::make_shared<std::atomic<long>>(0);
    const sbd::FrameAccess access = countingAccess(path, frames);
    auto verdict = std::make_shared<sbd::KeyframeVerdict>();
    sbd::TileAnalyzer analyzer = [&](double start, double end, const sbd::Configuration& tile, double interval,
                                     const sbd::SamplingPlan& plan, std::stop_token stop) {
        return sbd::analyzeTile(access, start, end, tile, interval, plan, stop, {verdict, start == 0});
    };
    const std::vector<TimeRange> shots = sbd::detectAllShots(path, duration, c, {}, {}, analyzer);
    std::printf("frames %ld\n", long(*frames));
    for (std::size_t i = 1; i < shots.size(); ++i) std::printf("%.6f\n", shots[i].start.seconds());
    return 0;
}
