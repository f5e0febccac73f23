#include "recognition/FaceScanner.h"
#include "recognition/FaceScannerServices.h"

#include "pipeline/ScanSampling.h"
#include "platform/media/FrameGrabber.h"
#include "platform/system/Cancellation.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace tessaly::FaceScanner {

namespace {

struct Identity {
    std::vector<std::vector<float>> embeddings;
    // The mean of `embeddings`, left unnormalised, so that a face's cosine
    // distance to it is the face's average distance to the members. The
    // shipped embedding is a Gaussian kernel of the network's descriptors:
    // renormalising the mean of members that differ divides by its length
    // (0.8 to 0.9 for one person seen close and small) and draws in faces
    // farther than the threshold from every member, and once two people
    // share an identity, more of them.
    std::vector<float> prototype;
    UniqueFace bestFace;
};

// A missing model or an output it cannot read fails every face the same
// way: the collection must fail too, not report no people.
std::optional<std::vector<float>> embeddingOrSkip(const QImage& image, const FaceObservation& face,
                                                   double padding) {
    try {
        auto embedded = faceEmbedding(image, face, padding);
        if (embedded && embedded->empty()) return std::nullopt;
        return embedded;
    } catch (const ScannerError& error) {
        if (error.kind() == ScannerError::Kind::faceRecognitionModelUnavailable ||
            error.kind() == ScannerError::Kind::unsupportedEmbeddingDataType)
            throw;
        return std::nullopt;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

UniqueFace pictureOf(const FrameGrabber::Frame& frame, const FaceObservation& face, std::vector<float> embedding,
                     const Configuration& configuration) {
    QImage crop = paddedFaceCrop(frame.image, face.boundingBox, configuration.faceCropPadding);
    return {crop.isNull() ? frame.image : crop, frame.time, face.confidence, face.area(), std::move(embedding)};
}

// The identity nearest to `embedding` (the earlier one on a tie) and its
// distance; none and infinity while there are none.
std::pair<Identity*, float> nearestIdentity(std::vector<Identity>& identities, const std::vector<float>& embedding) {
    Identity* nearest = nullptr;
    float best = std::numeric_limits<float>::infinity();
    for (Identity& identity : identities) {
        const float d = cosineDistance(identity.prototype, embedding);
        if (d < best) {
            best = d;
            nearest = &identity;
        }
    }
    return {nearest, best};
}

}  // namespace

std::vector<UniqueFace> collectUniqueFaces(const QString& path, double durationSeconds,
                                           const Configuration& configuration, const ProgressReport& progress,
                                           std::stop_token stop) {
    FrameGrabberOptions options;
    options.maximumSize = configuration.maximumFrameSize.toSize();
    options.toleranceBefore = MediaTime::fromSeconds(0.5, 600);
    options.toleranceAfter = options.toleranceBefore;
    options.appliesTrackTransform = true;

    const SampleTimes times = sampleTimes(durationSeconds, configuration.sampleInterval);
    const int64_t count = times.size(stop);
    const float threshold = std::min(configuration.faceSimilarityThreshold, 0.65f);
    logInfo(QString::asprintf("Unique face dedup threshold: %.3f (from scan threshold %.3f)", threshold,
                              configuration.faceSimilarityThreshold));

    std::unique_ptr<FrameGrabber> grabber;
    if (count > 0) {
        try {
            grabber = std::make_unique<FrameGrabber>(path, options, stop);
        } catch (const MediaReadError&) {
            // Every sample is then a frame that cannot be decoded.
        }
    }
    std::vector<Identity> identities;
    int64_t index = 0;
    for (const double t : times) {
        throwIfCancelled(stop);
        ++index;
        std::optional<FrameGrabber::Frame> frame;
        try {
            if (grabber) frame = grabber->grab(MediaTime::fromSeconds(t, 600), stop);
        } catch (const MediaReadError&) {
        }
        const std::vector<FaceObservation> faces =
            frame ? detectFaces(frame->image, configuration.minimumFaceConfidence, configuration.minimumFaceArea)
                  : std::vector<FaceObservation>{};
        for (const FaceObservation& face : faces) {
            std::optional<std::vector<float>> embedded =
                embeddingOrSkip(frame->image, face, configuration.faceCropPadding);
            if (!embedded) continue;
            auto [nearest, distance] = nearestIdentity(identities, *embedded);
            if (!nearest || distance > threshold) {
                Identity identity;
                identity.embeddings = {*embedded};
                identity.prototype = *embedded;
                identity.bestFace = pictureOf(*frame, face, std::move(*embedded), configuration);
                identities.push_back(std::move(identity));
                logInfo(QStringLiteral("New unique face #%1 at %2  distance=%3  area=%4")
                            .arg(identities.size())
                            .arg(formatTime(t),
                                 std::isinf(distance) ? QStringLiteral("inf") : QString::asprintf("%.4f", distance),
                                 QString::asprintf("%.4f", face.area())));
                continue;
            }
            nearest->embeddings.push_back(*embedded);
            nearest->prototype = meanEmbedding(nearest->embeddings);
            if (face.area() > nearest->bestFace.area)
                nearest->bestFace = pictureOf(*frame, face, std::move(*embedded), configuration);
        }
        if (progress) progress(double(index) / double(count));
    }

    std::size_t detections = 0;
    std::vector<UniqueFace> result;
    for (Identity& identity : identities) {
        detections += identity.embeddings.size();
        result.push_back(std::move(identity.bestFace));
    }
    logInfo(QStringLiteral("Unique face collection complete: %1 identities from %2 samples (%3 total detections)")
                .arg(result.size())
                .arg(count)
                .arg(detections));
    return result;
}

}  // namespace tessaly::FaceScanner
