#include "detection/ReferenceFrameScanner.h"

#include "detection/ScanUtilities.h"
#include "platform/media/SyncSampleIndex.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <unordered_set>

namespace tessaly::ReferenceFrameScanner {

namespace {

class GrabberFrameSource : public FrameSource {
public:
    GrabberFrameSource(const QString& path, const FrameGrabberOptions& options, std::stop_token stop)
        : grabber_(path, options, stop) {}
    FrameGrabber::Frame grab(const MediaTime& time, std::stop_token stop) override { return grabber_.grab(time, stop); }

private:
    FrameGrabber grabber_;
};

// The grabber delivers the first frame inside [t - before, t + after]. A
// window reaching back would hand over a frame up to the tolerance early
// (from the shot before a cut at t, and after decoding a whole group of
// pictures to reach it), so the tolerance only reaches forward: a keyframe
// is taken as it is, and a time between keyframes gets the next frame.
FrameGrabberOptions grabberOptions(const Configuration& configuration, double toleranceSeconds) {
    FrameGrabberOptions options;
    options.maximumSize = configuration.maximumFrameSize.toSize();
    options.toleranceBefore = MediaTime::zero();
    options.toleranceAfter = MediaTime::fromSeconds(toleranceSeconds, 600);
    options.appliesTrackTransform = true;
    // Keyframes are reached by seeking, and after every seek a frame-threaded
    // decoder takes in several packets before it returns a picture: one
    // thread decodes a lone keyframe fastest.
    options.threads = 1;
    return options;
}

int64_t timeKey(double seconds) { return std::llround(600 * seconds); }

// The producer side of one scan: samples, compares and enqueues.
class Producer {
public:
    Producer(ScanPipelineCoordinator<>& coordinator, const CapturedReference& reference,
             const Configuration& configuration, double duration, const ProgressHandler& progress)
        : coordinator_(coordinator), reference_(reference), configuration_(configuration), duration_(duration),
          progress_(progress) {}

    void run(const std::vector<double>& keyframes, FrameSource* frames, std::stop_token stop) {
        Candidate own;
        own.time = reference_.time;
        if (coordinator_.enqueue(own)) ++candidates_;

        const SampleTimes times = sampleTimes(duration_, configuration_.sampleInterval);
        const int64_t count = times.size();
        std::unordered_set<int64_t> evaluated;
        int64_t index = 0;
        for (auto it = times.begin(); it != times.end(); ++it, ++index) {
            throwIfCancelled(stop);
            const double processed = std::isfinite(duration_) && duration_ > 0
                                         ? duration_ * std::clamp(double(index + 1) / double(count), 0.0, 1.0)
                                         : 0.0;
            const double c = *it;
            double a = c;
            const auto snapped = nearestKeyframeTime(keyframes, c);
            if (snapped) {
                a = *snapped;
                if (!evaluated.insert(timeKey(a)).second) {
                    report(processed);
                    continue;
                }
            } else {
                evaluated.insert(timeKey(c));
            }
            ++sampled_;
            compare(frames, a, stop);
            report(processed);
        }
    }

    void report(double processed) const {
        if (progress_) {
            progress_({processed, duration_, sampled_, candidates_, coordinator_.detectedSegmentCount()});
        }
    }

    int sampled() const { return sampled_; }
    int candidates() const { return candidates_; }

private:
    void compare(FrameSource* frames, double a, std::stop_token stop) {
        if (!frames) return;
        const MediaTime time = MediaTime::fromSeconds(a, 600);
        QImage image;
        try {
            // Rounded up so that a keyframe between two ticks is not missed.
            image = frames->grab(MediaTime::make(int64_t(std::ceil(a * 600)), 600), stop).image;
        } catch (const MediaReadError&) {
            return;
        }
        const FeaturePrint print = featurePrint(image);
        const float distance = reference_.featurePrint.distance(print);
        if (distance <= configuration_.similarityThreshold) {
            Candidate candidate;
            candidate.time = time;
            candidate.distance = distance;
            if (coordinator_.enqueue(candidate)) ++candidates_;
        }
    }

    ScanPipelineCoordinator<>& coordinator_;
    const CapturedReference& reference_;
    const Configuration& configuration_;
    const double duration_;
    const ProgressHandler& progress_;
    int sampled_ = 0;
    int candidates_ = 0;
};

}  // namespace

MediaAccess defaultMediaAccess() {
    MediaAccess access;
    access.loadKeyframeTimes = [](const QString& path, std::stop_token stop) { return SyncSampleIndex::load(path, stop); };
    access.openFrames = [](const QString& path, const FrameGrabberOptions& options, std::stop_token stop) {
        return std::make_unique<GrabberFrameSource>(path, options, stop);
    };
    return access;
}

CapturedReference captureReference(const QImage& image, const Configuration& configuration) {
    const QImage small =
        downscaledImage(image, configuration.maximumFrameSize.width(), configuration.maximumFrameSize.height());
    return {MediaTime::invalid(), featurePrint(small)};
}

CapturedReference captureReference(const QString& path, const MediaTime& time, const Configuration& configuration,
                                   std::stop_token stop, const MediaAccess& access) {
    auto frames = access.openFrames(path, grabberOptions(configuration, 0), stop);
    const double s = time.seconds();
    const FrameGrabber::Frame frame =
        frames->grab(MediaTime::fromSeconds(std::isfinite(s) && s >= 0 ? s : 0, 600), stop);
    return {frame.time, featurePrint(frame.image)};
}

Summary scan(const QString& path, double duration, const CapturedReference& reference,
             const Configuration& configuration, int startingSegmentCount, const ProgressHandler& progress,
             const PipelineCallbacks& callbacks, std::stop_token stop, const MediaAccess& access) {
    const std::vector<double> keyframes = access.loadKeyframeTimes(path, stop);
    std::unique_ptr<FrameSource> frames;
    try {
        frames = access.openFrames(path, grabberOptions(configuration, keyframes.empty() ? 1.0 : 0.1), stop);
    } catch (const MediaReadError&) {
        // Like a frame that cannot be decoded: every sample is skipped.
    }
    const double step = configuration.sampleInterval > 0.1 ? configuration.sampleInterval : 0.1;
    ScanPipelineCoordinator<> coordinator(std::max(configuration.resumeSearchGap + 0.25, 2 * step),
                                          startingSegmentCount);
    if (progress) progress({0, duration, 0, 0, startingSegmentCount});

    const auto started = std::chrono::steady_clock::now();
    std::stop_source workerStop;
    std::stop_callback forwardStop(stop, [&workerStop] { workerStop.request_stop(); });
    auto workers = std::async(std::launch::async, [&] {
        return runWorkers(coordinator, 1, callbacks, PipelineLog{}, configuration.resumeSearchGap,
                          workerStop.get_token());
    });

    Producer producer(coordinator, reference, configuration, duration, progress);
    try {
        producer.run(keyframes, frames.get(), stop);
        producer.report(duration);
    } catch (...) {
        // The worker waits for candidates until production is finished.
        workerStop.request_stop();
        coordinator.finishProducing();
        try {
            workers.get();
        } catch (...) {
            // The producer's error is the one reported.
        }
        throw;
    }
    coordinator.finishProducing();
    ScanShotDetectionStats stats = workers.get();
    stats.pipelineWallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (progress) progress({duration, duration, producer.sampled(), producer.candidates(), stats.detectedSegmentCount});
    return {producer.sampled(), producer.candidates(), stats.detectedSegmentCount};
}

}  // namespace tessaly::ReferenceFrameScanner
