/*
 * Turns one moment of a video, or one still picture, into reference faces, each with a box,
 * embeddings, a prototype and a preview. For a video, the frame got for the requested time
 * supplies the boxes; every accepted box is then matched again in frames at several offsets around
 * that time, read by concurrent tasks, and the embeddings found are reduced to a prototype. A
 * still picture goes through the same filters and ordering but gives one embedding per face. A
 * sample that yields no embedding is dropped, a face left with none loses its option, and a
 * capture left without options throws.
 */
#include "recognition/FaceScanner.h"

#include "pipeline/ScanSampling.h"
#include "platform/media/FrameGrabber.h"
#include "platform/media/TimeText.h"
#include "platform/system/Cancellation.h"
#include "platform/system/DecimalText.h"
#include "platform/system/Elapsed.h"
#include "recognition/RecognitionLogText.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <mutex>
#include <set>

namespace tessaly::FaceScanner {

namespace {

using Clock = std::chrono::steady_clock;

QString frameSizeText(const Configuration& configuration) {
    return QStringLiteral("%1x%2")
        .arg(int(configuration.maximumFrameSize.width()))
        .arg(int(configuration.maximumFrameSize.height()));
}

QString confidenceList(const std::vector<FaceObservation>& faces, bool quoted) {
    QStringList items;
    for (const FaceObservation& face : faces) {
        const QString text = QString::asprintf("%.3f", face.confidence);
        items << (quoted ? QStringLiteral("\"%1\"").arg(text) : text);
    }
    return items.join(QStringLiteral(", "));
}

// Several samples decode at once, so each grabber keeps to one thread.
FrameGrabber::Frame grabFrame(const QString& path, double seconds, const Configuration& configuration,
                              std::stop_token stop) {
    FrameGrabberOptions options;
    options.maximumSize = configuration.maximumFrameSize.toSize();
    options.threads = 1;
    FrameGrabber grabber(path, options, stop);
    return grabber.grab(MediaTime::fromSeconds(seconds, 600), stop);
}

// The position of a face in accepted becomes its option's index, so the order must not change once
// options are being built.
struct AcceptedFaces {
    std::vector<FaceObservation> detected;
    std::vector<FaceObservation> accepted;  // in prominence order
};

// Every face of the picture, and those that pass the configuration's
// filters, logged under `picture` ("reference frame", "reference still
// image"). Throws noFaceDetectedInReferenceFrame when none passes.
AcceptedFaces acceptFaces(const QImage& image, const Configuration& configuration, const QString& picture) {
    AcceptedFaces faces;
    // Zero floors let the log show the confidences of faces that the filters below then reject,
    // which tells a picture without faces from limits set too high.
    faces.detected = detectFaces(image, 0, 0);
    for (const FaceObservation& face : faces.detected) {
        // Both limits are inclusive: a face exactly at the minimum confidence and area passes.
        if (face.confidence >= configuration.minimumFaceConfidence && face.area() >= configuration.minimumFaceArea)
            faces.accepted.push_back(face);
    }
    QString heading = picture;
    heading[0] = heading[0].toUpper();
    logInfo(QStringLiteral("%1 faces: %2 detected, %3 above confidence %4  [%5]")
                .arg(heading)
                .arg(faces.detected.size())
                .arg(faces.accepted.size())
                .arg(shortestDecimal(configuration.minimumFaceConfidence), confidenceList(faces.detected, false)));
    if (faces.accepted.empty()) {
        log(QStringLiteral("No face detected in %1 (all confidences: [%2])")
                .arg(picture, confidenceList(faces.detected, true)),
            LogLevel::error);
        throw ScannerError(ScannerError::Kind::noFaceDetectedInReferenceFrame);
    }
    // Done here so that both kinds of capture number their options from the most prominent face
    // down. Being stable, the sort leaves faces of equal score in the order they were detected.
    std::stable_sort(faces.accepted.begin(), faces.accepted.end(), prominenceOrder);
    return faces;
}

// Falls back to the whole picture when the crop comes out null, so an option still has something
// to show.
QImage previewOf(const QImage& image, const FaceObservation& face, const Configuration& configuration) {
    QImage preview = paddedFaceCrop(image, face.boundingBox, configuration.faceCropPadding);
    return preview.isNull() ? image : preview;
}

// Reads one frame, looks for the face closest to the reference box and embeds it. An unreadable
// frame, a frame without a match and a failed embedding all return normally with an empty
// embedding, which the caller logs as SKIP. Other exceptions pass through to runSamples, which
// ends the whole group.
ReferenceSampleResult captureReferenceSample(const QString& path, double centre, double offset, const QRectF& box,
                                             const Configuration& configuration, std::stop_token stop) {
    ReferenceSampleResult result;
    result.offset = offset;
    const double t = centre + offset;
    auto started = Clock::now();
    QImage frame;
    try {
        // Samples before the start are read at 0: centre 0.1 with offset -0.25 gives -0.15, hence
        // 0, while the result keeps the offset -0.25. The comparison is written so that a NaN time
        // also becomes 0.
        frame = grabFrame(path, t >= 0 ? t : 0, configuration, stop).image;
    } catch (const MediaReadError&) {
        // The time spent on a failed read is kept, so it still counts in the stage totals.
        result.frameGenerationMs = millisecondsSince(started);
        return result;
    }
    result.frameGenerationMs = millisecondsSince(started);

    started = Clock::now();
    // The reference frame's limits apply before matching, so a weak or tiny face cannot be chosen
    // even if it lies nearest to the box.
    const std::vector<FaceObservation> faces =
        detectFaces(frame, configuration.minimumFaceConfidence, configuration.minimumFaceArea);
    result.faceDetectionMs = millisecondsSince(started);
    result.faceCount = int(faces.size());
    const std::optional<FaceObservation> match = nearestObservation(faces, box);
    if (!match) return result;

    result.matchedFaceArea = match->area();
    result.aligned = match->hasEyes();
    started = Clock::now();
    // An empty vector stands for a failed embedding; matchedFaceArea and aligned stay set, so the
    // log still shows that a face was matched.
    result.embedding = faceEmbedding(frame, *match, configuration.faceCropPadding).value_or(std::vector<float>{});
    result.embeddingMs = millisecondsSince(started);
    return result;
}

// Runs the samples at once; the first failure stops the others and is
// rethrown once all have ended.
std::vector<ReferenceSampleResult> runSamples(const QString& path, double centre, const std::vector<double>& offsets,
                                              const QRectF& box, const Configuration& configuration,
                                              std::stop_token stop) {
    // The tasks get a stop source of their own because a failing sample has to stop its siblings,
    // and the caller's token can only be observed. The callback passes the caller's stop on, at
    // once if it was requested already.
    std::stop_source group;
    std::stop_callback forward(stop, [&group] { group.request_stop(); });
    std::mutex lock;
    std::exception_ptr firstError;
    // Declared after the stop source, the mutex and the error, and therefore destroyed before
    // them. If starting a later task throws, the futures' destructors wait for the running tasks
    // while everything those tasks refer to still exists.
    std::vector<std::future<ReferenceSampleResult>> children;
    for (double offset : offsets) {
        // launch::async starts each task right away instead of deferring it to get(). The offset
        // is copied since the loop variable changes; the other captures are references, which hold
        // because this function does not return before the tasks have ended.
        children.push_back(std::async(std::launch::async, [&, offset]() -> ReferenceSampleResult {
            try {
                return captureReferenceSample(path, centre, offset, box, configuration, group.get_token());
            } catch (...) {
                std::lock_guard hold(lock);
                // Only the first error is kept, as later ones may merely result from the stop it
                // triggers. The empty result returned here never reaches the caller, because the
                // error is rethrown instead.
                if (!firstError) firstError = std::current_exception();
                group.request_stop();
                return {};
            }
        }));
    }
    std::vector<ReferenceSampleResult> results;
    // Waits for every task, so firstError can be read below without the lock. Results come out in
    // the order of offsets, whichever task finishes first.
    for (auto& child : children) results.push_back(child.get());
    if (firstError) std::rethrow_exception(firstError);
    return results;
}

// Logs how far one face's samples lie from each other and from their prototype. Each pair appears
// once: three embeddings give the pairs 0-1, 0-2 and 1-2, then three distances to the prototype.
void logSpread(int n, const std::vector<std::vector<float>>& embeddings, const std::vector<float>& prototype) {
    QStringList pairs;
    for (std::size_t j = 0; j < embeddings.size(); ++j) {
        for (std::size_t k = j + 1; k < embeddings.size(); ++k)
            pairs << QString::asprintf("%.4f", cosineDistance(embeddings[j], embeddings[k]));
    }
    QStringList toPrototype;
    for (const auto& e : embeddings) toPrototype << QString::asprintf("%.4f", cosineDistance(prototype, e));
    logInfo(QStringLiteral("Reference option #%1 spread: pairwise=[%2]  proto-to-sample=[%3]")
                .arg(n)
                .arg(pairs.join(QStringLiteral(", ")), toPrototype.join(QStringLiteral(", "))));
}

}  // namespace

bool prominenceOrder(const FaceObservation& a, const FaceObservation& b) {
    const auto score = [](const FaceObservation& face) {
        const QRectF& box = face.boundingBox;
        const QPointF centre = box.center();
        return box.width() * box.height() + 0.15 * face.confidence -
               0.08 * std::hypot(centre.x() - 0.5, centre.y() - 0.5);
    };
    return score(a) > score(b);
}

// Zero for identical boxes, growing with centre distance and with differences in size and shape.
// The logarithms make twice as large cost the same as half as large, so the arguments can be
// swapped. Doubling both sides about the same centre costs 0.35 * ln 4, about 0.485, as much as
// moving the box by nearly half the picture.
double boxAssociationCost(const QRectF& a, const QRectF& b) {
    const double centre = std::hypot(a.center().x() - b.center().x(), a.center().y() - b.center().y());
    // The 1e-4 floors keep empty boxes from causing a division by zero or the logarithm of zero.
    // Areas below the floor count as equal.
    const double areaRatio =
        std::max(1e-4, a.width() * a.height()) / std::max(1e-4, b.width() * b.height());
    const auto aspect = [](const QRectF& r) { return std::max(1e-4, r.width() / std::max(1e-4, r.height())); };
    return centre + 0.35 * std::abs(std::log(areaRatio)) + 0.15 * std::abs(std::log(aspect(a) / aspect(b)));
}

// Takes the face of lowest cost, the earlier one on a tie. The cost has no upper limit, so a list
// with any face in it gives a match; only an empty list gives none.
std::optional<FaceObservation> nearestObservation(const std::vector<FaceObservation>& faces, const QRectF& box) {
    std::optional<FaceObservation> best;
    double bestCost = 0;
    for (const FaceObservation& face : faces) {
        const double cost = boxAssociationCost(face.boundingBox, box);
        if (!best || cost < bestCost) {
            best = face;
            bestCost = cost;
        }
    }
    return best;
}

// Returns the usable embeddings by ascending offset. The list may be shorter than the offsets, or
// empty, and the caller has to handle that.
std::vector<std::vector<float>> captureReferenceEmbeddings(const QString& path, double centreSeconds,
                                                           const QRectF& box, const Configuration& configuration,
                                                           std::stop_token stop) {
    // The set sorts the offsets and drops repeats: 0.5, 0, 0.5, -0.5 becomes -0.5, 0, 0.5. A
    // repeated offset would otherwise be decoded twice and enter the prototype twice.
    const std::set<double> distinct(configuration.referenceSampleOffsets.begin(),
                                    configuration.referenceSampleOffsets.end());
    const std::vector<double> offsets(distinct.begin(), distinct.end());
    QStringList offsetTexts;
    for (double offset : offsets) offsetTexts << QString::asprintf("%+.2f", offset);
    logInfo(QStringLiteral("Capturing reference embeddings: %1 offsets [%2]s around %3")
                .arg(offsets.size())
                .arg(offsetTexts.join(QStringLiteral(", ")), TimeText::timecode(centreSeconds, QStringLiteral("--"))));

    std::vector<ReferenceSampleResult> results = runSamples(path, centreSeconds, offsets, box, configuration, stop);
    std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });

    // These add up the times of samples that ran side by side, so they can exceed the time that
    // passed: three concurrent reads of 100 ms count as 300.
    double frameSum = 0;
    double detectionSum = 0;
    double embeddingSum = 0;
    std::vector<std::vector<float>> embeddings;
    for (const ReferenceSampleResult& r : results) {
        logInfo(QString::asprintf("  refSample offset=%+.2fs: %s  faces=%d  area=%.4f  aligned=%s  "
                                  "frameGenerationMs=%.1f  faceDetectionMs=%.1f  embeddingMs=%.1f",
                                  r.offset, r.embedding.empty() ? "SKIP" : "OK", r.faceCount, r.matchedFaceArea,
                                  r.aligned ? "true" : "false", r.frameGenerationMs, r.faceDetectionMs,
                                  r.embeddingMs));
        frameSum += r.frameGenerationMs;
        detectionSum += r.faceDetectionMs;
        embeddingSum += r.embeddingMs;
        if (!r.embedding.empty()) embeddings.push_back(r.embedding);
    }
    // Frame generation wins a tie with either other stage, and detection wins one with embedding:
    // 40, 90 and 90 ms report faceDetection.
    const char* dominant = "frameGeneration";
    if (detectionSum > frameSum && detectionSum >= embeddingSum) dominant = "faceDetection";
    else if (embeddingSum > frameSum && embeddingSum > detectionSum) dominant = "faceMatching";
    logInfo(QString::asprintf("Reference embedding performance: samples=%d frameGenerationMs=%.1f "
                              "faceDetectionMs=%.1f embeddingMs=%.1f dominantStage=%s",
                              int(results.size()), frameSum, detectionSum, embeddingSum, dominant));
    return embeddings;
}

// Returns at least one option or throws: noFaceDetectedInReferenceFrame when no face passes the
// filters, failedToGenerateEmbedding when none of those that pass can be embedded.
std::vector<ReferenceFaceOption> captureReference(const QString& path, const MediaTime& time,
                                                  const Configuration& configuration, std::stop_token stop) {
    const double requested = time.seconds();
    logInfo(QStringLiteral("Capturing reference face at %1  threshold=%2  minConfidence=%3  frameSize=%4")
                .arg(TimeText::timecode(requested, QStringLiteral("--")), shortestDecimal(configuration.faceSimilarityThreshold),
                     shortestDecimal(configuration.minimumFaceConfidence), frameSizeText(configuration)));
    const auto started = Clock::now();
    // A negative, infinite or NaN request reads the frame at 0.
    const FrameGrabber::Frame frame =
        grabFrame(path, std::isfinite(requested) && requested >= 0 ? requested : 0, configuration, stop);
    const double frameMs = millisecondsSince(started);
    // The samples are centred on the time of the frame actually returned, not on the requested
    // one, because the boxes were measured in that frame.
    const double frameSeconds = frame.time.seconds();
    logInfo(QStringLiteral("Reference frame: %1x%2 px at %3")
                .arg(frame.image.width())
                .arg(frame.image.height())
                .arg(TimeText::timecode(frameSeconds, QStringLiteral("--"))));

    const auto detectionStarted = Clock::now();
    const AcceptedFaces faces = acceptFaces(frame.image, configuration, QStringLiteral("reference frame"));
    const double detectionMs = millisecondsSince(detectionStarted);

    std::vector<ReferenceFaceOption> options;
    for (std::size_t i = 0; i < faces.accepted.size(); ++i) {
        // Checked before each face, since every face costs a full round of frame reads and
        // detections.
        throwIfCancelled(stop);
        const FaceObservation& face = faces.accepted[i];
        const int n = int(i) + 1;
        logInfo(QStringLiteral("Reference face option #%1: bbox=%2  confidence=%3  area=%4")
                    .arg(n)
                    .arg(boxText(face.boundingBox), QString::asprintf("%.3f", face.confidence),
                         QString::asprintf("%.4f", face.area())));
        std::vector<std::vector<float>> embeddings =
            captureReferenceEmbeddings(path, frameSeconds, face.boundingBox, configuration, stop);
        // One face without embeddings does not end the capture; the remaining faces are still
        // tried.
        if (embeddings.empty()) {
            log(QStringLiteral("Failed to generate any reference face embeddings for option #%1").arg(n),
                LogLevel::error);
            continue;
        }
        std::vector<float> prototype = meanPrototype(embeddings);
        const std::size_t k = embeddings.size();
        logInfo(QStringLiteral("Reference option #%1 embeddings generated successfully (%2 sample%3, %4 dims)")
                    .arg(n)
                    .arg(k)
                    .arg(k == 1 ? QString() : QStringLiteral("s"))
                    .arg(prototype.size()));
        if (k >= 2) logSpread(n, embeddings, prototype);
        // The prototype and embeddings are moved away here, so the logging that reads them has to
        // come first. The index counts accepted faces, not options: if option #1 failed, the list
        // starts with index 1, logged as #2.
        options.push_back({int(i),
                           {frame.time, face.boundingBox, std::move(prototype), std::move(embeddings)},
                           previewOf(frame.image, face, configuration),
                           face.confidence,
                           face.area()});
    }
    if (options.empty()) {
        log(QStringLiteral("Failed to generate any usable reference face options"), LogLevel::error);
        throw ScannerError(ScannerError::Kind::failedToGenerateEmbedding);
    }
    // What remains after the first read and detection is reported as option time, prototypes,
    // previews and logging included: 900 ms in total less 120 and 80 leaves 700.
    const double totalMs = millisecondsSince(started);
    logInfo(QStringLiteral("Reference capture timings: totalMs=%1 frameGenerationMs=%2 faceDetectionMs=%3 "
                           "optionEmbeddingMs=%4 options=%5")
                .arg(millisecondsText(totalMs), millisecondsText(frameMs), millisecondsText(detectionMs),
                     millisecondsText(std::max(0.0, totalMs - frameMs - detectionMs)))
                .arg(options.size()));
    return options;
}

// Gives the most prominent face that could be embedded, which is not the most prominent one
// overall if that face failed. All accepted faces are sampled before the rest are discarded, so
// this costs as much as captureReference.
CapturedFaceReference capturePrimaryReference(const QString& path, const MediaTime& time,
                                              const Configuration& configuration, std::stop_token stop) {
    std::vector<ReferenceFaceOption> options = captureReference(path, time, configuration, stop);
    if (options.empty()) throw ScannerError(ScannerError::Kind::noFaceDetectedInReferenceFrame);
    return std::move(options.front().reference);
}

std::vector<ReferenceFaceOption> captureReferenceFromImage(const QImage& source, const Configuration& configuration) {
    logInfo(QStringLiteral("Capturing reference face from still image  threshold=%1  minConfidence=%2  frameSize=%3")
                .arg(shortestDecimal(configuration.faceSimilarityThreshold), shortestDecimal(configuration.minimumFaceConfidence),
                     frameSizeText(configuration)));
    // Detection, embedding and preview all use this scaled picture, held to the same maximum size
    // as video frames.
    const QImage image =
        downscaledImage(source, configuration.maximumFrameSize.width(), configuration.maximumFrameSize.height());
    logInfo(QStringLiteral("Reference still image: %1x%2 px").arg(image.width()).arg(image.height()));

    const AcceptedFaces faces = acceptFaces(image, configuration, QStringLiteral("reference still image"));

    std::vector<ReferenceFaceOption> options;
    for (std::size_t i = 0; i < faces.accepted.size(); ++i) {
        const FaceObservation& face = faces.accepted[i];
        const int n = int(i) + 1;
        logInfo(QStringLiteral("Reference face option #%1 (still image): bbox=%2  confidence=%3  area=%4")
                    .arg(n)
                    .arg(boxText(face.boundingBox), QString::asprintf("%.3f", face.confidence),
                         QString::asprintf("%.4f", face.area())));
        std::optional<std::vector<float>> embedding = faceEmbedding(image, face, configuration.faceCropPadding);
        if (!embedding) {
            log(QStringLiteral("Failed to generate reference face embedding for still-image option #%1").arg(n),
                LogLevel::error);
            continue;
        }
        // A still has no media time, hence the invalid one. Its single embedding serves both as
        // the prototype and as the only sample, so code that reads either finds a value.
        options.push_back({int(i),
                           {MediaTime::invalid(), face.boundingBox, *embedding, {*embedding}},
                           previewOf(image, face, configuration),
                           face.confidence,
                           face.area()});
    }
    if (options.empty()) {
        log(QStringLiteral("Failed to generate any usable reference face options from still image"), LogLevel::error);
        throw ScannerError(ScannerError::Kind::failedToGenerateEmbedding);
    }
    return options;
}

}  // namespace tessaly::FaceScanner
