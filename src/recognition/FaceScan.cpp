/*
 * Looks for one person throughout a film by judging sampled frames one after another and queuing
 * the close ones for segment making. scan() opens the film and hands the recognition loop to
 * runPipeline; for each planned step with a frame the loop takes a decoded picture from the feed,
 * detects and compares its faces, and lets the smallest distance decide whether the frame becomes
 * a candidate. Decoding runs one frame ahead on its own thread, so a step's picture must be taken
 * before the next step is asked for. The counters belong to the loop, while the coordinator is
 * shared with the pipeline.
 */
#include "recognition/FaceScan.h"

#include "pipeline/ScanSampling.h"
#include "platform/system/Cancellation.h"
#include "platform/system/Elapsed.h"
#include "recognition/FaceScanner.h"
#include "recognition/RecognitionLogText.h"

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <cmath>
#include <limits>

namespace tessaly::FaceScanner {

namespace {

using Clock = std::chrono::steady_clock;

QString distanceText(float value) { return QString::asprintf("%.4f", value); }

// Milliseconds per stage, used both for a single frame and for the totals of a scan.
// frameGenerationMs is the time recognition waited for the picture, not the decoding time, so it
// is small when the decoding ahead had already finished.
struct MatchTiming {
    double frameGenerationMs = 0;
    double faceDetectionMs = 0;
    double faceMatchingMs = 0;
};

struct PerFaceResult {
    float distance = 0;
    // The distance to the reference's prototype. bestRefDistance is the smallest distance to one
    // of its sample embeddings, or this same value when it has none.
    float protoDistance = 0;
    float bestRefDistance = 0;
    QRectF bbox;
    bool aligned = false;
    std::vector<float> embedding;
};

struct FaceMatchResult {
    // Empty when the picture was null, no face passed the detector's limits, or no face gave an
    // embedding. The embedding and the box are set together with it and belong to the same face.
    std::optional<float> distance;
    std::vector<float> embedding;
    QRectF faceBoundingBox;
    // Counts the detected faces, including those that gave no embedding, so it can be larger than
    // the number compared.
    int faceCount = 0;
    MatchTiming timing;
};

// The stage that took longest, the earlier one on a tie.
const char* dominantStage(const MatchTiming& timing) {
    // The fixed 0.0 for shotDetection cannot win against times of zero or more, because only a
    // strictly larger value replaces the best. With all times at zero the answer is
    // frameGeneration.
    const std::pair<const char*, double> stages[] = {{"frameGeneration", timing.frameGenerationMs},
                                                     {"faceDetection", timing.faceDetectionMs},
                                                     {"faceMatching", timing.faceMatchingMs},
                                                     {"shotDetection", 0.0}};
    auto best = stages[0];
    for (const auto& stage : stages) {
        if (stage.second > best.second) best = stage;
    }
    // Points to a string literal, so it may be kept after the call, as slowestStage_ does.
    return best.first;
}

// 1 - dot product over the common length, without clamping above: the
// reference's own sample embeddings are compared as they were stored.
float sampleDistance(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    float dot = 0;
    for (std::size_t i = 0; i < n; ++i) dot += a[i] * b[i];
    // A dot product of -1 or less gives 2 and one above 1 counts as 1, so the result stays between
    // 0 and 2.
    return dot <= -1 ? 2.0f : 1 - std::min(dot, 1.0f);
}

// Measures one face against the prototype and against each sample, and keeps the smaller distance.
// With a prototype distance of 0.42 and sample distances of 0.50 and 0.38, bestRefDistance and
// distance are both 0.38. Gives nothing when the face cannot be cropped. compareFaces runs it on
// several threads with the same image and reference, so it must only read them.
std::optional<PerFaceResult> perFaceResult(const QImage& image, const FaceObservation& face,
                                           const Configuration& configuration,
                                           const CapturedFaceReference& reference) {
    std::optional<std::vector<float>> embedded = faceEmbedding(image, face, configuration.faceCropPadding);
    if (!embedded || embedded->empty()) return std::nullopt;
    PerFaceResult result;
    result.aligned = face.hasEyes();
    result.protoDistance = cosineDistance(reference.prototypeEmbedding, *embedded);
    result.bestRefDistance = result.protoDistance;
    if (!reference.referenceEmbeddings.empty()) {
        // Starts at infinity so that the first sample replaces it. Without samples the prototype
        // distance has to stay, or infinity would be logged as bestRef.
        result.bestRefDistance = std::numeric_limits<float>::infinity();
        for (const auto& sample : reference.referenceEmbeddings)
            result.bestRefDistance = std::min(result.bestRefDistance, sampleDistance(sample, *embedded));
    }
    result.distance = std::min(result.bestRefDistance, result.protoDistance);
    result.bbox = face.boundingBox;
    result.embedding = std::move(*embedded);
    return result;
}

// Needs at least one result, sorted closest first. The margin is distance minus threshold, so a
// hit has a margin of zero or less: 0.3100 against a threshold of 0.4000 prints -0.0900.
QString frameLine(std::size_t faceCount, const std::vector<PerFaceResult>& results, float threshold) {
    const PerFaceResult& best = results.front();
    QString line = QStringLiteral("Frame faces=%1: best %2 d=%3 (proto=%4 bestRef=%5) margin=%6 bbox=%7 aligned=%8")
                       .arg(faceCount)
                       .arg(best.distance <= threshold ? QStringLiteral("HIT") : QStringLiteral("miss"),
                            distanceText(best.distance), distanceText(best.protoDistance),
                            distanceText(best.bestRefDistance), QString::asprintf("%+.4f", best.distance - threshold),
                            QString::asprintf("(%.3f, %.3f, %.3f, %.3f)", best.bbox.x(), best.bbox.y(),
                                              best.bbox.width(), best.bbox.height()),
                            best.aligned ? QStringLiteral("true") : QStringLiteral("false"));
    if (results.size() >= 2) {
        QStringList others;
        for (std::size_t i = 1; i < results.size(); ++i) others << distanceText(results[i].distance);
        line += QStringLiteral("  others=[") + others.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    return line;
}

// The faces of one frame are embedded at once; the model itself runs one
// pass at a time, but cropping and aligning overlap.
std::vector<PerFaceResult> compareFaces(const QImage& image, const std::vector<FaceObservation>& faces,
                                        const Configuration& configuration, const CapturedFaceReference& reference) {
    std::vector<std::future<std::optional<PerFaceResult>>> children;
    // Starts at 1 because the calling thread handles the first face itself, so a frame with one
    // face needs no extra thread. The index is captured by value since the loop goes on changing
    // it.
    for (std::size_t i = 1; i < faces.size(); ++i) {
        children.push_back(std::async(std::launch::async, [&, i] {
            return perFaceResult(image, faces[i], configuration, reference);
        }));
    }
    std::vector<PerFaceResult> results;
    std::exception_ptr error;
    // An error is held back until every child has been collected, because the children refer to
    // this function's arguments. The first face's error wins, then the earliest one in detector
    // order.
    try {
        if (auto first = perFaceResult(image, faces.front(), configuration, reference)) results.push_back(*first);
    } catch (...) {
        error = std::current_exception();
    }
    for (auto& child : children) {
        try {
            if (auto result = child.get()) results.push_back(std::move(*result));
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
    // Closest first, so front() is the face that decides the frame. The stable sort keeps detector
    // order for equal distances.
    std::stable_sort(results.begin(), results.end(),
                     [](const PerFaceResult& a, const PerFaceResult& b) { return a.distance < b.distance; });
    return results;
}

// `image` waits for the frame's picture (null when it cannot be decoded).
FaceMatchResult matchFrame(const std::function<QImage()>& image, const CapturedFaceReference& reference,
                           const Configuration& configuration) {
    FaceMatchResult result;
    auto started = Clock::now();
    // Called exactly once and before any return: scanning passes FrameFeed::take() here, and a
    // skipped call would leave the feed without its next steps.
    const QImage picture = image();
    result.timing.frameGenerationMs = millisecondsSince(started);
    if (picture.isNull()) return result;

    started = Clock::now();
    const std::vector<FaceObservation> faces =
        detectFaces(picture, configuration.minimumFaceConfidence, configuration.minimumFaceArea);
    result.timing.faceDetectionMs = millisecondsSince(started);
    if (faces.empty()) return result;

    started = Clock::now();
    result.faceCount = int(faces.size());
    std::vector<PerFaceResult> results = compareFaces(picture, faces, configuration, reference);
    if (!results.empty()) {
        logInfo(frameLine(faces.size(), results, configuration.faceSimilarityThreshold));
        result.distance = results.front().distance;
        result.embedding = std::move(results.front().embedding);
        result.faceBoundingBox = results.front().bbox;
    }
    // The faces overlap, so this is the elapsed time for all of them and not the sum over faces.
    // It includes the log line.
    result.timing.faceMatchingMs = millisecondsSince(started);
    return result;
}

// Hands out the plan's steps while the next frame to analyse is already
// being decoded on a thread of its own: frames are still judged one after
// another, but decoding overlaps the analysis of the frame before.
class FrameFeed {
public:
    FrameFeed(SamplePlan plan, ScanFrameSource* frames, std::stop_token stop)
        : plan_(std::move(plan)), frames_(frames), stop_(std::move(stop)) {
        fill();
    }

    // Gives steps in plan order, with or without a frame. After a step with a frameTime the caller
    // must call take() before asking again: only take() refills the queue, and an empty queue
    // reads as the end of the plan. After a step without one, take() must not be called, as a
    // waiting picture would belong to a later step.
    std::optional<SamplePlan::Step> next() {
        if (steps_.empty()) return std::nullopt;
        SamplePlan::Step step = steps_.front();
        steps_.pop_front();
        return step;
    }

    // The picture of the step just taken; decoding of the next one starts.
    // The source decodes one frame at a time: the next starts once this one
    // is done.
    QImage take() {
        // fill() replaces ahead_, so calling it first would lose this picture. An error from the
        // decoding other than MediaReadError is rethrown by get().
        QImage image = ahead_.get();
        fill();
        return image;
    }

private:
    // Reads the plan up to and including the next step with a frame, and
    // starts decoding that frame.
    void fill() {
        // With step A having no frame, B having one, C none and D one, the constructor queues A
        // and B and starts decoding B; taking B's picture queues C and D and starts D. At the end
        // of the plan the remaining steps are queued and no decoding starts.
        while (auto step = plan_.next()) {
            steps_.push_back(*step);
            if (step->frameTime) {
                // Captures copies, so the task does not depend on this object. The source is only
                // borrowed and must outlive the task.
                ahead_ = std::async(std::launch::async, [frames = frames_, t = *step->frameTime, stop = stop_] {
                    // A film that could not be opened (null source) and a frame that cannot be
                    // read both give a null picture, so the scan goes on and counts the frame as
                    // one without faces.
                    try {
                        return frames ? frames->grab(MediaTime::fromSeconds(t, 600), stop).image : QImage();
                    } catch (const MediaReadError&) {
                        return QImage();
                    }
                });
                return;
            }
        }
    }

    SamplePlan plan_;
    ScanFrameSource* frames_;
    std::stop_token stop_;
    std::deque<SamplePlan::Step> steps_;
    // Comes from std::async, so destroying it waits for the task. The feed therefore never ends
    // while a decoding still uses the source, even when an exception leaves the loop.
    std::future<QImage> ahead_;
};

using Coordinator = ScanPipelineCoordinator<std::vector<float>>;

// The recognition loop of one scan, with the counters it alone touches.
class Recognition {
public:
    // Keeps references to everything but the duration, so the other arguments must outlive this
    // object.
    Recognition(Coordinator& coordinator, const CapturedFaceReference& reference, const Configuration& configuration,
                double duration, const ProgressHandler& progress)
        : coordinator_(coordinator), reference_(reference), configuration_(configuration), duration_(duration),
          progress_(progress) {}

    void run(const std::vector<double>& keyframes, ScanFrameSource* frames, double step, std::stop_token stop) {
        queueReferenceMoment();
        FrameFeed feed(SamplePlan(duration_, step, sampleTimes(duration_, step).size(stop), keyframes), frames, stop);
        while (auto next = feed.next()) {
            // Checked before each step, so a stop takes effect between frames. The decoding under
            // way holds the same token.
            throwIfCancelled(stop);
            if (next->frameTime) analyse([&feed] { return feed.take(); }, *next->frameTime);
            // Steps without a frame are reported too, so progress moves on even where nothing is
            // analysed.
            report(next->processed);
        }
    }

    void report(double processed) const {
        if (progress_)
            progress_({processed, duration_, sampled_, matched_, coordinator_.detectedSegmentCount()});
    }

    int sampled() const { return sampled_; }
    int matched() const { return matched_; }

    // Frames with and without faces add up to the frames sampled, while matched also counts an
    // accepted reference moment. closestMiss_ is still infinite when no distance lay above the
    // threshold, which prints as n/a.
    QString statsLine(int segments) const {
        return QStringLiteral("Scan stats: %1 frames sampled, %2 had faces, %3 no faces, %4 matched, %5 segments  "
                              "closestMiss=%6")
            .arg(sampled_)
            .arg(withFaces_)
            .arg(withoutFaces_)
            .arg(matched_)
            .arg(segments)
            .arg(std::isinf(closestMiss_) ? QStringLiteral("n/a")
                                          : distanceText(closestMiss_) + QStringLiteral(" at ") +
                                                formatTime(closestMissTime_));
    }

    // The frame total is measured on its own and also covers queuing and logging, so it can exceed
    // the sum of the three stages. The average is 0 when no frame was sampled, which avoids a
    // division by zero. The first arg() call fills %1 to %9, leaving %10 and %11 for the second.
    QString performanceLine(const ScanShotDetectionStats& stats) const {
        const bool any = sampled_ > 0;
        return QStringLiteral("Scan performance: recognitionFrameTotalMs=%1 avgFrameMs=%2 frameGenerationMs=%3 "
                              "faceDetectionMs=%4 faceMatchingMs=%5 shotDetectionSumMs=%6 parallelPipelineWallMs=%7 "
                              "dominantRecognitionStage=%8 slowestFrame=%9 slowestFrameMs=%10 slowestFrameStage=%11")
            .arg(millisecondsText(frameTotalMs_), millisecondsText(any ? frameTotalMs_ / sampled_ : 0.0),
                 millisecondsText(totals_.frameGenerationMs), millisecondsText(totals_.faceDetectionMs),
                 millisecondsText(totals_.faceMatchingMs), millisecondsText(stats.totalShotDetectionMs),
                 millisecondsText(stats.pipelineWallMs), QString::fromLatin1(dominantStage(totals_)),
                 formatTime(slowestTime_))
            .arg(millisecondsText(slowestMs_), QString::fromLatin1(slowestStage_));
    }

private:
    // The reference needs no comparison: its time, box and prototype go in directly, and the
    // candidate's distance keeps its default. When accepted it counts as a match, so the first
    // match among the sampled frames is logged as candidate#2.
    void queueReferenceMoment() {
        Candidate own;
        own.time = reference_.time;
        own.faceBoundingBox = reference_.faceBoundingBox;
        if (coordinator_.enqueue(own, reference_.prototypeEmbedding)) {
            ++matched_;
            logInfo(QStringLiteral("Enqueued reference frame at %1 as first candidate")
                        .arg(formatTime(reference_.time.seconds())));
        }
    }

    void analyse(const std::function<QImage()>& image, double frameTime) {
        ++sampled_;
        const auto started = Clock::now();
        FaceMatchResult result = matchFrame(image, reference_, configuration_);
        totals_.frameGenerationMs += result.timing.frameGenerationMs;
        totals_.faceDetectionMs += result.timing.faceDetectionMs;
        totals_.faceMatchingMs += result.timing.faceMatchingMs;
        // No distance also covers an undecodable picture and a frame whose faces gave no
        // embedding, so all of these count as frames without faces.
        if (!result.distance) {
            ++withoutFaces_;
            // Tests for equality so that a stretch of 25 such frames logs once, at its tenth. A
            // frame with a face starts the count anew.
            if (++faceless_ == 10)
                logInfo(QStringLiteral("No faces detected for 10 consecutive frames ending at ") + formatTime(frameTime));
        } else {
            ++withFaces_;
            faceless_ = 0;
            judge(result, frameTime);
        }
        // Taken after judge(), so queuing and logging a match are included. judge() may move the
        // embedding out of result but leaves the timing, which dominantStage() still needs.
        const double wallMs = millisecondsSince(started);
        frameTotalMs_ += wallMs;
        if (wallMs > slowestMs_) {
            slowestMs_ = wallMs;
            slowestTime_ = frameTime;
            slowestStage_ = dominantStage(result.timing);
        }
    }

    void judge(FaceMatchResult& result, double frameTime) {
        const float d = *result.distance;
        const float threshold = configuration_.faceSimilarityThreshold;
        // Keeps the smallest distance that still failed: with a threshold of 0.40, frames at 0.52,
        // 0.45 and 0.47 leave 0.45. A distance equal to the threshold is a match, as in
        // frameLine().
        if (closestMiss_ > d && d > threshold) {
            closestMiss_ = d;
            closestMissTime_ = frameTime;
        }
        if (d > threshold || result.embedding.empty()) return;
        Candidate candidate;
        candidate.time = MediaTime::fromSeconds(frameTime, 600);
        candidate.distance = d;
        candidate.faceBoundingBox = result.faceBoundingBox;
        const MatchTiming& t = result.timing;
        const double path = t.frameGenerationMs + t.faceDetectionMs + t.faceMatchingMs;
        // The embedding is moved away here and must not be read afterwards. A refused candidate is
        // not counted in matched_, though its frame stays in withFaces_.
        if (!coordinator_.enqueue(candidate, std::move(result.embedding))) {
            logInfo(QStringLiteral("Skipped candidate at %1 due to dedupe").arg(formatTime(frameTime)));
            return;
        }
        ++matched_;
        logInfo(QStringLiteral("MATCH at %1: distance=%2  faces=%3  candidate#%4  matchPathMs=%5  "
                               "frameGenerationMs=%6  faceDetectionMs=%7  faceMatchingMs=%8")
                    .arg(formatTime(frameTime), distanceText(d))
                    .arg(result.faceCount)
                    .arg(matched_)
                    .arg(millisecondsText(path), millisecondsText(t.frameGenerationMs),
                         millisecondsText(t.faceDetectionMs), millisecondsText(t.faceMatchingMs)));
        logInfo(QStringLiteral("Queued candidate at %1 for shot detection  matchPathMs=%2")
                    .arg(formatTime(frameTime), millisecondsText(path)));
    }

    Coordinator& coordinator_;
    const CapturedFaceReference& reference_;
    const Configuration& configuration_;
    const double duration_;
    const ProgressHandler& progress_;
    int sampled_ = 0;
    int withFaces_ = 0;
    int withoutFaces_ = 0;
    int faceless_ = 0;
    int matched_ = 0;
    float closestMiss_ = std::numeric_limits<float>::infinity();
    double closestMissTime_ = 0;
    MatchTiming totals_;
    double frameTotalMs_ = 0;
    double slowestMs_ = 0;
    double slowestTime_ = 0;
    const char* slowestStage_ = "n/a";
};

FrameGrabberOptions grabberOptions(const Configuration& configuration, double toleranceSeconds) {
    FrameGrabberOptions options;
    options.maximumSize = configuration.maximumFrameSize.toSize();
    options.toleranceBefore = MediaTime::fromSeconds(toleranceSeconds, 600);
    options.toleranceAfter = options.toleranceBefore;
    options.appliesTrackTransform = true;
    return options;
}

}  // namespace

Summary scan(const QString& path, double durationSeconds, const CapturedFaceReference& reference,
             const Configuration& configuration, int initialSegmentCount, const ProgressHandler& progress,
             const PipelineCallbacks& callbacks, std::stop_token stop, const ScanMediaAccess& access) {
    const auto scanStarted = Clock::now();
    const std::vector<double> keyframes = access.loadKeyframeTimes(path, stop);
    std::unique_ptr<ScanFrameSource> frames;
    try {
        // The keyframes are loaded first because the tolerance depends on them: 0.1 seconds each
        // way when sample times can snap to keyframes, 1 second when there are none.
        frames = access.openFrames(path, grabberOptions(configuration, keyframes.empty() ? 1.0 : 0.1), stop);
    } catch (const MediaReadError&) {
        // Like a frame that cannot be decoded: every sample has no faces.
    }
    // Never below 0.1 seconds: 0.05 becomes 0.1 and 0.5 stays. A NaN fails the comparison and also
    // gives 0.1.
    const double step = configuration.sampleInterval > 0.1 ? configuration.sampleInterval : 0.1;
    if (keyframes.empty())
        logInfo(QStringLiteral("Keyframe snapping unavailable, using relaxed tolerance for scan"));
    else
        logInfo(QStringLiteral("Keyframe snapping enabled: %1 sync samples detected").arg(keyframes.size()));

    // The first argument grows with the sampling step: a gap of 1 second gives 1.25 with a step of
    // 0.5, but 4 with a step of 2.
    Coordinator coordinator(std::max(configuration.resumeSearchGap + 0.25, 2 * step), initialSegmentCount);
    if (progress) progress({0, durationSeconds, 0, 0, initialSegmentCount});

    Recognition recognition(coordinator, reference, configuration, durationSeconds, progress);
    const ScanShotDetectionStats stats =
        runPipeline(coordinator, 1, callbacks, PipelineLog(&logInfo), configuration.resumeSearchGap, stop, [&] {
            // The feed lives inside run(), so no decoding uses the frame source once this returns
            // or throws.
            recognition.run(keyframes, frames.get(), step, stop);
            logInfo(QStringLiteral("Face recognition complete (%1 candidates); draining shot pipeline  "
                                   "recognitionWallMs=%2")
                        .arg(recognition.matched())
                        .arg(millisecondsText(millisecondsSince(scanStarted))));
            // Recognition has reached the end, but the pipeline may still hold candidates. This
            // segment count is the current one; the call after runPipeline reports the final one.
            if (progress)
                progress({durationSeconds, durationSeconds, recognition.sampled(), recognition.matched(),
                          coordinator.detectedSegmentCount()});
        });

    logInfo(recognition.statsLine(stats.detectedSegmentCount));
    logInfo(recognition.performanceLine(stats));
    if (progress)
        progress({durationSeconds, durationSeconds, recognition.sampled(), recognition.matched(),
                  stats.detectedSegmentCount});
    return {recognition.sampled(), recognition.matched(), stats.detectedSegmentCount};
}

}  // namespace tessaly::FaceScanner
