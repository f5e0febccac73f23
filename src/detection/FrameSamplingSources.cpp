#include "detection/FrameSamplingSources.h"

#include "platform/media/FrameGrabber.h"
#include "platform/media/FrameReader.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/Cancellation.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace tessaly::ShotBoundaryDetector {

namespace {

MediaTime ticks(double seconds) { return MediaTime::fromSeconds(seconds, 600); }

// A frame reader whose decoder follows its thread share: when the share
// has changed at a keyframe, a new decoder starts at that keyframe and the
// old one is dropped, so no frame is read twice or missed.
class SharingReader {
public:
    SharingReader(QString path, MediaTime end, ThreadShare share, std::stop_token stop)
        : path_(std::move(path)), end_(end), share_(share), stop_(std::move(stop)) {}

    bool open(const MediaTime& start) {
        threads_ = share_();
        reader_ = openAt(start, threads_);
        return reader_ != nullptr;
    }

    // Throws what FrameReader throws, CancelledError once stopped, and
    // MediaReadError when the file could not be read on to the range's end.
    bool read() {
        if (!reader_->read(frame_, stop_)) {
            throwIfCutOff();
            return false;
        }
        delivered_ = true;
        if (frame_.keyframe && share_() != threads_ && !stop_.stop_requested() && restPaysForDecoder()) follow();
        return true;
    }

    const FrameReader::Frame& frame() const { return frame_; }

private:
    std::unique_ptr<FrameReader> openAt(const MediaTime& start, int threads) const {
        try {
            FrameReader::Options options;
            options.range = TimeRange::fromStartEnd(start, end_);
            options.threads = threads;
            // The pictures are averaged down to thumbnails, which deblocking
            // barely moves.
            options.skipNonReferenceDeblocking = true;
            return std::make_unique<FrameReader>(path_, options);
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    // A new decoder costs a frame pool of its own and the frames the old
    // one already had in flight, about a second of decoding: near the
    // range's end it would cost more than its threads save.
    bool restPaysForDecoder() const { return end_.seconds() - frame_.time.seconds() >= kFollowMinimumRest; }

    void follow() {
        const int threads = share_();
        std::unique_ptr<FrameReader> fresh = openAt(frame_.time, threads);
        FrameReader::Frame first;
        try {
            if (!fresh || !fresh->read(first, stop_) || first.time != frame_.time) return;
        } catch (const std::exception&) {
            return;
        }
        reader_ = std::move(fresh);
        frame_ = first;
        threads_ = threads;
    }

    // A damaged tail after the last frame (some writers leave one) is no
    // loss; reading that stops well before the range's end is.
    void throwIfCutOff() const {
        const std::string& error = reader_->readError();
        if (error.empty()) return;
        const double last = delivered_ ? frame_.time.seconds() : -1;
        if (delivered_ && last + kTailSlack >= end_.seconds()) return;
        char text[160];
        std::snprintf(text, sizeof text, "The video could not be read past %.3f s (%s).", std::max(last, 0.0),
                      error.c_str());
        throw MediaReadError(text);
    }

    static constexpr double kTailSlack = 0.5;  // seconds
    static constexpr double kFollowMinimumRest = 3.0;  // seconds

    const QString path_;
    const MediaTime end_;
    const ThreadShare share_;
    const std::stop_token stop_;
    int threads_ = 0;
    std::unique_ptr<FrameReader> reader_;
    FrameReader::Frame frame_;
    bool delivered_ = false;
};

NextFrame openReader(const QString& path, double start, double end, const ThreadShare& share, std::stop_token stop) {
    auto reader = std::make_shared<SharingReader>(path, ticks(end), share, std::move(stop));
    if (!reader->open(ticks(start))) return {};
    // A stopped read delivers nothing more; a file that cannot be read on
    // is an error, not the end of the movie.
    return [reader]() -> std::optional<DecodedFrame> {
        try {
            if (!reader->read()) return std::nullopt;
        } catch (const CancelledError&) {
            return std::nullopt;
        }
        const FrameReader::Frame& frame = reader->frame();
        DecodedFrame decoded;
        decoded.time = frame.time.seconds();
        auto plane = [](const FrameReader::Plane& p) { return PlaneView{p.data, p.width, p.height, p.stride}; };
        decoded.planes.planes = {plane(frame.luma), plane(frame.cb), plane(frame.cr)};
        decoded.planes.planeCount = frame.luma.data ? 3 : 0;
        return decoded;
    };
}

GrabFrame openGrabber(const QString& path, int maxSide, double tolerance, int threads, std::stop_token stop) {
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
    return [grabber, stop](double requested) -> std::optional<GrabbedFrame> {
        try {
            FrameGrabber::Frame frame = grabber->grab(ticks(requested), stop);
            if (frame.image.isNull()) return std::nullopt;
            return GrabbedFrame{frame.image, frame.time.seconds()};
        } catch (const CancelledError&) {
            return std::nullopt;
        }
    };
}

}  // namespace

FrameAccess movieFrameAccess(const QString& path) {
    FrameAccess access;
    access.openReader = [path](double start, double end, const ThreadShare& threads, std::stop_token stop) {
        return openReader(path, start, end, threads, std::move(stop));
    };
    access.openGrabber = [path](int maxSide, double tolerance, int threads, std::stop_token stop) {
        return openGrabber(path, maxSide, tolerance, threads, std::move(stop));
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
