#include "detection/ReferenceFrameScanner.h"

#include "pipeline/ScanSampling.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tessaly::ReferenceFrameScanner {

namespace {

// The grabber delivers the first frame inside [t - before, t + after]. A
// window reaching back would hand over a frame up to the tolerance early
// (from the shot before a cut at t, and after decoding a whole group of
// pictures to reach it), so the tolerance only reaches forward: a keyframe
// is taken as it is, and a time between keyframes gets the next frame.
FrameGrabberOptions grabberOptions(const Configuration& configuration, double toleranceSeconds,
                                   bool loneKeyframes = true) {
    FrameGrabberOptions options;
    options.maximumSize = configuration.maximumFrameSize.toSize();
    options.toleranceBefore = MediaTime::zero();
    options.toleranceAfter = MediaTime::fromSeconds(toleranceSeconds, 600);
    options.appliesTrackTransform = true;
    // Keyframes are reached by seeking, and after every seek a frame-threaded
    // decoder takes in several packets before it returns a picture: one
    // thread decodes a lone keyframe fastest. Decoding forward through every
    // frame is what the decoder's own threads are for.
    options.threads = loneKeyframes ? 1 : 0;
    return options;
}

constexpr int kMaximumDecoders = 3;

// Decodes and describes the plan's frames ahead of the producer, on one
// thread per frame source, and hands them over in plan order. A frame that
// cannot be decoded comes back without a print; a print that cannot be made
// comes back as its error, raised when the producer reaches it.
class FrameFeed {
public:
    struct Frame {
        std::optional<FeaturePrint> print;
        std::exception_ptr error;
    };

    FrameFeed(SamplePlan plan, std::vector<std::unique_ptr<FrameSource>> sources, std::stop_token stop)
        : plan_(std::move(plan)), sources_(std::move(sources)), window_(2 * sources_.size()) {
        for (auto& source : sources_) {
            threads_.emplace_back([this, frames = source.get()](std::stop_token own) { decodeLoop(frames, own); });
        }
        forwardStop_.emplace(stop, StopAll{this});
    }

    ~FrameFeed() { stopAll(); }

    Frame next(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [&] { return ready_.count(consumed_) > 0; });
        throwIfCancelled(stop);
        Frame frame = std::move(ready_[consumed_]);
        ready_.erase(consumed_++);
        changed_.notify_all();
        return frame;
    }

private:
    struct StopAll {
        FrameFeed* feed;
        void operator()() const { feed->stopAll(); }
    };

    void stopAll() {
        for (auto& thread : threads_) thread.request_stop();
        changed_.notify_all();
    }

    void decodeLoop(FrameSource* frames, std::stop_token stop) {
        while (true) {
            int64_t index = 0;
            double time = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, stop, [&] { return assigned_ - consumed_ < int64_t(window_); });
                if (stop.stop_requested()) return;
                std::optional<double> frameTime;
                while (!frameTime) {
                    auto step = plan_.next();
                    if (!step) return;
                    frameTime = step->frameTime;
                }
                index = assigned_++;
                time = *frameTime;
            }
            Frame frame = describe(frames, time, stop);
            std::lock_guard lock(mutex_);
            ready_[index] = std::move(frame);
            changed_.notify_all();
        }
    }

    static Frame describe(FrameSource* frames, double time, std::stop_token stop) {
        Frame frame;
        try {
            // Rounded up so that a keyframe between two ticks is not missed.
            const QImage image = frames->grab(MediaTime::make(int64_t(std::ceil(time * 600)), 600), stop).image;
            frame.print = featurePrint(image);
        } catch (const MediaReadError&) {
        } catch (...) {
            frame.error = std::current_exception();
        }
        return frame;
    }

    SamplePlan plan_;
    std::vector<std::unique_ptr<FrameSource>> sources_;
    const size_t window_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int64_t assigned_ = 0;
    int64_t consumed_ = 0;
    std::map<int64_t, Frame> ready_;
    std::vector<std::jthread> threads_;  // joined before the state above goes
    std::optional<std::stop_callback<StopAll>> forwardStop_;
};

// The producer side of one scan: samples, compares and enqueues.
class Producer {
public:
    Producer(ScanPipelineCoordinator<>& coordinator, const CapturedReference& reference,
             const Configuration& configuration, double duration, const ProgressHandler& progress)
        : coordinator_(coordinator), reference_(reference), configuration_(configuration), duration_(duration),
          progress_(progress) {}

    void run(const std::vector<double>& keyframes, std::vector<std::unique_ptr<FrameSource>> sources,
             std::stop_token stop) {
        Candidate own;
        own.time = reference_.time;
        if (coordinator_.enqueue(own)) ++candidates_;

        const int64_t count = sampleTimes(duration_, configuration_.sampleInterval).size(stop);
        SamplePlan plan(duration_, configuration_.sampleInterval, count, keyframes);
        std::optional<FrameFeed> feed;
        if (!sources.empty()) {
            feed.emplace(SamplePlan(duration_, configuration_.sampleInterval, count, keyframes), std::move(sources),
                         stop);
        }
        while (auto step = plan.next()) {
            throwIfCancelled(stop);
            if (step->frameTime) {
                ++sampled_;
                if (feed) compare(feed->next(stop), *step->frameTime);
            }
            report(step->processed);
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
    void compare(FrameFeed::Frame frame, double a) {
        if (frame.error) std::rethrow_exception(frame.error);
        if (!frame.print) return;
        const float distance = reference_.featurePrint.distance(*frame.print);
        if (distance <= configuration_.similarityThreshold) {
            Candidate candidate;
            candidate.time = MediaTime::fromSeconds(a, 600);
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

FeaturePrint featurePrint(const QImage& image) {
    auto print = FeaturePrint::compute(image);
    if (!print) throw ScannerError(ScannerError::Kind::failedToGenerateFeaturePrint);
    return std::move(*print);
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
    // Lone keyframes decode in parallel on a few frame sources; without
    // keyframes one source decodes forward through the whole movie.
    const int sourceCount =
        keyframes.empty() ? 1 : std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, kMaximumDecoders);
    std::vector<std::unique_ptr<FrameSource>> sources;
    try {
        for (int i = 0; i < sourceCount; ++i) {
            sources.push_back(access.openFrames(
                path, grabberOptions(configuration, keyframes.empty() ? 1.0 : 0.1, !keyframes.empty()), stop));
        }
    } catch (const MediaReadError&) {
        // Like a frame that cannot be decoded: every sample is skipped.
        sources.clear();
    }
    const double step = configuration.sampleInterval > 0.1 ? configuration.sampleInterval : 0.1;
    ScanPipelineCoordinator<> coordinator(std::max(configuration.resumeSearchGap + 0.25, 2 * step),
                                          startingSegmentCount);
    if (progress) progress({0, duration, 0, 0, startingSegmentCount});

    Producer producer(coordinator, reference, configuration, duration, progress);
    const ScanShotDetectionStats stats =
        runPipeline(coordinator, 1, callbacks, PipelineLog{}, configuration.resumeSearchGap, stop, [&] {
            producer.run(keyframes, std::move(sources), stop);
            producer.report(duration);
        });
    if (progress) progress({duration, duration, producer.sampled(), producer.candidates(), stats.detectedSegmentCount});
    return {producer.sampled(), producer.candidates(), stats.detectedSegmentCount};
}

}  // namespace tessaly::ReferenceFrameScanner
