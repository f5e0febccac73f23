#include "detection/FrameSamplingSources.h"

#include "platform/media/FrameGrabber.h"
#include "platform/media/FrameReader.h"
#include "platform/media/MediaAsset.h"

#include <memory>

namespace tessaly::ShotBoundaryDetector {

namespace {

MediaTime ticks(double seconds) { return MediaTime::fromSeconds(seconds, 600); }

NextFrame openReader(const QString& path, double start, double end, int threads) {
    std::shared_ptr<FrameReader> reader;
    try {
        FrameReader::Options options;
        options.range = TimeRange::fromStartEnd(ticks(start), ticks(end));
        options.threads = threads;
        reader = std::make_shared<FrameReader>(path, options);
    } catch (const std::exception&) {
        return {};
    }
    auto frame = std::make_shared<FrameReader::Frame>();
    return [reader, frame]() -> std::optional<DecodedFrame> {
        try {
            if (!reader->read(*frame)) return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
        DecodedFrame decoded;
        decoded.time = frame->time.seconds();
        auto plane = [](const FrameReader::Plane& p) { return PlaneView{p.data, p.width, p.height, p.stride}; };
        decoded.planes.planes = {plane(frame->luma), plane(frame->cb), plane(frame->cr)};
        decoded.planes.planeCount = frame->luma.data ? 3 : 0;
        return decoded;
    };
}

GrabFrame openGrabber(const QString& path, int maxSide, double tolerance, int threads) {
    std::shared_ptr<FrameGrabber> grabber;
    try {
        FrameGrabber::Options options;
        options.maximumSize = QSize(maxSide, maxSide);
        options.toleranceBefore = options.toleranceAfter = ticks(tolerance);
        options.threads = threads;
        grabber = std::make_shared<FrameGrabber>(path, options);
    } catch (const std::exception&) {
        return {};
    }
    return [grabber](double requested) -> std::optional<GrabbedFrame> {
        try {
            FrameGrabber::Frame frame = grabber->grab(ticks(requested));
            if (frame.image.isNull()) return std::nullopt;
            return GrabbedFrame{frame.image, frame.time.seconds()};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}

}  // namespace

FrameAccess movieFrameAccess(const QString& path) {
    FrameAccess access;
    access.openReader = [path](double start, double end, int threads) { return openReader(path, start, end, threads); };
    access.openGrabber = [path](int maxSide, double tolerance, int threads) {
        return openGrabber(path, maxSide, tolerance, threads);
    };
    return access;
}

std::optional<BandSampling> sampleBand(const MediaAsset& asset, const Configuration& configuration, SamplingMode mode,
                                       const std::vector<double>& keyframeTimes, double start, double end,
                                       double interval, double tolerance, std::stop_token stop) {
    return sampleBand(movieFrameAccess(asset.path()), bandSamplingSettings(configuration), mode, keyframeTimes, start,
                      end, interval, tolerance, stop);
}

std::optional<SampleLoadResult> sampleWithGenerator(const MediaAsset& asset, const std::vector<double>& requestedTimes,
                                                    int downsampleSize, double tolerance) {
    return sampleWithGenerator(movieFrameAccess(asset.path()), requestedTimes, downsampleSize, tolerance);
}

std::optional<SampleLoadResult> readSequentialSamples(const MediaAsset& asset, double start, double end,
                                                      const std::vector<double>& requestedTimes, int downsampleSize,
                                                      const SupplementalCutSettings& cuts) {
    return readSequentialSamples(movieFrameAccess(asset.path()), start, end, requestedTimes, downsampleSize, cuts);
}

}  // namespace tessaly::ShotBoundaryDetector
