/*
 * Builds reference detections from one movie frame or a still picture, and searches a whole movie
 * for one class. Both reference paths end in detectReference, which refuses an empty result. scan
 * opens a decoder, walks the sample times, asks bestMatchConfidence about each one and passes
 * matches to a coordinator, while runPipeline turns them into segments through the callbacks.
 * Decoders come from a factory argument, so scan and captureReference reach the movie only through
 * it. The counters live for one scan call and feed progress, log and summary.
 */
#include "recognition/ObjectScanner.h"

#include "pipeline/ScanSampling.h"
#include "platform/system/Cancellation.h"
#include "platform/system/DecimalText.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tessaly::ObjectScanner {

namespace {

// Diagnostics stay bounded on long scans: the first frames get the verbose
// detection, the first class mismatches a line each.
constexpr int kDiagnosticFrames = 5;
constexpr int kMismatchLines = 10;

QString sizeText(const QImage& image) { return QStringLiteral("%1x%2").arg(image.width()).arg(image.height()); }

// "person 87%, cup 52%".
QString detectionsText(const std::vector<DetectedObject>& detections) {
    QStringList parts;
    for (const DetectedObject& d : detections)
        parts << d.label + QLatin1Char(' ') + QString::asprintf("%.0f", double(d.confidence) * 100) + QLatin1Char('%');
    return parts.join(QStringLiteral(", "));
}

CapturedObjectReference detectReference(const QImage& image, const MediaTime& time,
                                        const Configuration& configuration, const QString& source) {
    std::vector<DetectedObject> detections = detectObjects(image, false, configuration.confidenceThreshold, configuration.iouThreshold);
    // Logged before the check below, so that an empty result leaves a line too.
    logInfo(QStringLiteral("Detected %1 objects in %2: ").arg(detections.size()).arg(source) +
            detectionsText(detections));
    if (detections.empty()) throw ScannerError(ScannerError::Kind::noObjectsDetected);
    return {time, std::move(detections), image};
}

// Tallies of one scan. sampled includes frames that failed to decode, and candidates holds only
// those the coordinator accepted; frameFailures and classMismatchFrames go to the log, not into
// the summary.
struct ScanCounters {
    int sampled = 0;
    int candidates = 0;
    int frameFailures = 0;
    int classMismatchFrames = 0;
    int mismatchLines = 0;
    int diagnosticFrames = 0;
};

// The best confidence of the target class in the frame at `seconds`; none
// when no detection matches or the frame fails to decode twice.
std::optional<float> bestMatchConfidence(double seconds, const FrameDecoder& decode, int targetClassIndex,
                                         const Configuration& configuration, ScanCounters& counters,
                                         std::stop_token stop) {
    const MediaTime time = MediaTime::fromSeconds(seconds, 600);
    const QString when = formatTime(seconds);
    FrameGrabber::Frame frame;
    // A failure gets one more attempt at the same time. Only MediaReadError is absorbed here;
    // other exceptions, such as a cancellation, leave the function and end the scan.
    try {
        frame = decode(time, stop);
    } catch (const MediaReadError& first) {
        logInfo(QStringLiteral("Frame generation failed at ") + when + QStringLiteral(", retrying: ") + first.text());
        try {
            frame = decode(time, stop);
        } catch (const MediaReadError& second) {
            logInfo(QStringLiteral("Frame generation retry also failed at ") + when + QStringLiteral(": ") +
                    second.text());
            // Counted once per sample, after both attempts. The caller gets the same nullopt as
            // for a frame without the target, so only the counter and the log tell them apart.
            ++counters.frameFailures;
            return std::nullopt;
        }
    }

    const float threshold = configuration.confidenceThreshold;
    std::vector<DetectedObject> detections;
    // Frames that failed to decode have returned earlier and do not use up this allowance.
    if (counters.diagnosticFrames < kDiagnosticFrames) {
        const int k = ++counters.diagnosticFrames;
        logInfo(QStringLiteral("Diagnostic frame #%1 at %2: %3 px, targetClassIndex=%4, confThreshold=%5")
                    .arg(k)
                    .arg(when, sizeText(frame.image))
                    .arg(targetClassIndex)
                    .arg(shortestDecimal(threshold)));
        detections = detectObjects(frame.image, true, threshold, configuration.iouThreshold);
        logInfo(QStringLiteral("  Filtered detections (conf >= %1): %2")
                    .arg(shortestDecimal(threshold))
                    .arg(detections.size()));
    } else {
        detections = detectObjects(frame.image, false, threshold, configuration.iouThreshold);
    }

    // A frame may show several objects of the class; the most confident one stands for the frame,
    // so 0.52 and 0.87 give 0.87.
    std::optional<float> best;
    for (const DetectedObject& d : detections) {
        if (d.classIndex == targetClassIndex && (!best || d.confidence > *best)) best = d.confidence;
    }
    // A frame with no detections at all is not a mismatch; it just yields no match.
    if (!best && !detections.empty()) {
        ++counters.classMismatchFrames;
        if (counters.mismatchLines < kMismatchLines) {
            ++counters.mismatchLines;
            QStringList labels;
            for (const DetectedObject& d : detections) labels << d.label;
            logInfo(QStringLiteral("Frame at %1: %2 objects detected but none matched target class (found: %3)")
                        .arg(when)
                        .arg(detections.size())
                        .arg(labels.join(QStringLiteral(", "))));
        }
    }
    return best;
}

}  // namespace

FrameDecoder openExactFrames(const QString& path, const Configuration& configuration, std::stop_token stop) {
    FrameGrabberOptions options;
    options.maximumSize = configuration.maximumFrameSize.toSize();
    options.toleranceBefore = MediaTime::zero();
    options.toleranceAfter = MediaTime::zero();
    options.appliesTrackTransform = true;
    // The detector reads a picture scaled down to its input: colour
    // interpolated for every pixel would cost more than decoding the frame.
    options.exactChroma = false;
    // std::function needs a copyable callable, so the grabber is held by shared_ptr: copies of the
    // decoder share one grabber, which lives as long as the last of them.
    auto grabber = std::make_shared<FrameGrabber>(path, options, stop);
    return [grabber](const MediaTime& time, std::stop_token stop) { return grabber->grab(time, stop); };
}

CapturedObjectReference captureReference(const QString& path, const MediaTime& time,
                                         const Configuration& configuration, std::stop_token stop,
                                         const FrameDecoderFactory& frames) {
    // isNumeric comes first, so seconds() is read only from a numeric time; -3 s, like an infinite
    // time, becomes 0.
    const double requested = time.isNumeric() && std::isfinite(time.seconds()) && time.seconds() >= 0
                                 ? time.seconds()
                                 : 0.0;
    const FrameDecoder decode = frames(path, configuration, stop);
    const FrameGrabber::Frame frame = decode(MediaTime::fromSeconds(requested, 600), stop);
    logInfo(QStringLiteral("Reference frame: ") + sizeText(frame.image) + QStringLiteral(" px at ") +
            formatTime(frame.time.seconds()));
    return detectReference(frame.image, frame.time, configuration, QStringLiteral("reference frame"));
}

CapturedObjectReference detectInImageFile(const QImage& image, const Configuration& configuration) {
    const QImage scaled =
        downscaledImage(image, configuration.maximumFrameSize.width(), configuration.maximumFrameSize.height());
    logInfo(QStringLiteral("Reference still image: ") + sizeText(scaled) + QStringLiteral(" px"));
    return detectReference(scaled, MediaTime::invalid(), configuration, QStringLiteral("still image"));
}

ScanSummary scan(const QString& path, double duration, int targetClassIndex, const Configuration& configuration,
                 int startingSegmentCount, const ScanProgressHandler& progress, const PipelineCallbacks& callbacks,
                 std::stop_token stop, const FrameDecoderFactory& frames) {
    FrameDecoder decode;
    try {
        // Only a MediaReadError on opening is deferred: the replacement decoder throws it again at
        // each attempt, so the scan runs to its end with each sample in frameFailures and no
        // candidates.
        decode = frames(path, configuration, stop);
    } catch (const MediaReadError&) {
        // Like a frame that cannot be decoded: every sample fails and is
        // counted.
        decode = [failure = std::current_exception()](const MediaTime&, std::stop_token) -> FrameGrabber::Frame {
            std::rethrow_exception(failure);
        };
    }
    logInfo(QStringLiteral("Object scan: sampling every ") + shortestDecimal(configuration.sampleInterval) +
            QStringLiteral("s with exact frame decode (no keyframe snapping)"));
    // The floor keeps a zero or tiny interval from asking for endless or very many samples; 0.02
    // becomes 0.1.
    const double step = std::max(configuration.sampleInterval, 0.1);
    // The first argument exceeds the resume gap by 0.25 s and spans at least two steps: gap 1 and
    // step 1 give max(1.25, 2) = 2, gap 3 and step 0.5 give 3.25.
    ScanPipelineCoordinator<> coordinator(std::max(configuration.resumeSearchGap + 0.25, 2 * step),
                                          startingSegmentCount);
    const SampleTimes times = sampleTimes(duration, step);
    const int64_t count = times.size(stop);
    ScanCounters counters;
    auto report = [&](double processed, int detected) {
        if (progress) progress({processed, duration, counters.sampled, counters.candidates, detected});
    };
    report(0, startingSegmentCount);

    const ScanShotDetectionStats stats = runPipeline(
        coordinator, 1, callbacks, PipelineLog(logInfo), configuration.resumeSearchGap, stop, [&] {
            int64_t index = 0;
            for (const double t : times) {
                throwIfCancelled(stop);
                // Uses index + 1 because the current sample counts as processed: with 10 s and 20
                // samples the first reports 0.5 s and the last 10 s. A zero or non-finite duration
                // reports 0.
                const double processed = std::isfinite(duration) && duration > 0
                                             ? duration * std::clamp(double(index + 1) / double(count), 0.0, 1.0)
                                             : 0.0;
                ++index;
                ++counters.sampled;
                if (const auto best =
                        bestMatchConfidence(t, decode, targetClassIndex, configuration, counters, stop)) {
                    Candidate candidate;
                    // Same conversion as in bestMatchConfidence, so the candidate carries the time
                    // asked of the decoder, not the decoded frame's own.
                    candidate.time = MediaTime::fromSeconds(t, 600);
                    // Higher confidence means smaller distance: 0.87 gives 0.13.
                    candidate.distance = 1 - *best;
                    // A candidate may be refused; only accepted ones are numbered and counted, so
                    // the log can show fewer matches than there were frames with the target.
                    if (coordinator.enqueue(candidate)) {
                        ++counters.candidates;
                        logInfo(QStringLiteral("MATCH at %1: confidence=%2  candidate#%3")
                                    .arg(formatTime(t), QString::asprintf("%.2f", double(*best)))
                                    .arg(counters.candidates));
                    }
                }
                report(processed, coordinator.detectedSegmentCount());
            }
            logInfo(QStringLiteral("Recognition pass done: sampled=%1 frameFailures=%2 classMismatchFrames=%3 "
                                   "candidates=%4; draining shot pipeline")
                        .arg(counters.sampled)
                        .arg(counters.frameFailures)
                        .arg(counters.classMismatchFrames)
                        .arg(counters.candidates));
            // Sampling is over, yet queued candidates may still become segments, so this count can
            // be provisional.
            report(duration, coordinator.detectedSegmentCount());
        });
    // The final count comes from stats, once the pipeline has drained.
    report(duration, stats.detectedSegmentCount);
    return {counters.sampled, counters.candidates, stats.detectedSegmentCount};
}

}  // namespace tessaly::ObjectScanner
