#pragma once

// Frame sampling of one band (a time range) for the shot detector: a uniform
// time grid, thumbnails of the frames at or near the requested times in one
// of three modes, and the sampling statistics, as a SampleLoadResult.
//
// - sync-samples: generator thumbnails at the keyframe times of the band;
// - generator: generator thumbnails at the grid times;
// - sequential: the band decoded in order; the first frame within half a grid
//   step of each grid time gives a luma thumbnail, and every decoded frame
//   gives colour statistics for the supplemental cuts, and its change from the
//   frame before, whole and per cell. A few frames interrupting a shot (a
//   camera flash, a hand crossing close to the lens) after which the picture
//   is the one before are read as blends of the frames on either side.
//
// The frames come through a FrameAccess, so the algorithms run on synthetic
// frames in tests and on FrameReader / FrameGrabber for movies.

#include "detection/FrameFeatures.h"

#include <QImage>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tessaly::ShotBoundaryDetector {

// One decoded frame; the planes stay valid until the next call of the source.
struct DecodedFrame {
    double time = 0;  // presentation time, seconds from the file's start
    PixelBufferView planes;  // planeCount 0 when the frame has no picture
};
// The next decoded frame of a sequential reader, or none at the end. Throws
// MediaReadError when the file cannot be read on to the end of the range.
using NextFrame = std::function<std::optional<DecodedFrame>()>;

// A picture delivered for a requested time, and the time of the frame used.
struct GrabbedFrame {
    QImage image;
    double time = 0;
};
// Grabs the picture for a requested time; none when it fails. Throws
// MediaReadError when the file cannot be read there.
using GrabFrame = std::function<std::optional<GrabbedFrame>(double requestedTime)>;

// How many decoder threads a reader should use now; the answer changes as
// other decoders start and end.
using ThreadShare = std::function<int()>;

struct FrameAccess {
    // A reader over [start, end] decoding with `threads()` threads, which it
    // asks again at keyframes to follow its share; an empty function when no
    // reader can be made (no video track, unreadable file). Once `stop` is
    // requested it delivers nothing more, even within one delivery (the
    // frames before `start` that a reader decodes on its way there).
    std::function<NextFrame(double start, double end, const ThreadShare& threads, std::stop_token stop)> openReader;
    // A grabber delivering pictures no larger than maxSide x maxSide within
    // the tolerance (seconds) before and after; empty when none can be made.
    // Once `stop` is requested it delivers nothing more, even within a grab.
    std::function<GrabFrame(int maxSide, double tolerance, int threads, std::stop_token stop)> openGrabber;
};

// What the sampling reads of the detector configuration.
struct BandSamplingSettings {
    int downsampleSize = 0;
    int sourceVideoWidth = 0;
    int sourceVideoHeight = 0;
    SupplementalCutSettings cuts;
};

// At most four decoders run at once, and they share the cores evenly: each
// one's share is cores / decoders running, at least one thread. The share
// changes as decoders start and end, and readers follow it (they reopen
// their decoder at a keyframe), so a decoder that ends early hands its
// threads to the others. A lease holds one decoder's slot.
class DecoderBudget {
public:
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        // This decoder's share now.
        int threads() const { return budget_->fairShare(); }

    private:
        friend class DecoderBudget;
        explicit Lease(DecoderBudget* budget) : budget_(budget) {}
        DecoderBudget* budget_;
    };

    static constexpr int kMaxDecoders = 4;

    explicit DecoderBudget(int cores);
    static DecoderBudget& shared();

    // Blocks while four decoders run.
    Lease acquire();
    // Two slots taken at once, for two decoders that start together.
    std::pair<Lease, Lease> acquirePair();
    int activeDecoders() const;
    int fairShare() const;

private:
    void release();

    const int cores_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    int active_ = 0;
};

// Collects the deliveries of one generator request, from any thread.
class SampleAccumulator {
public:
    explicit SampleAccumulator(int requestedCount) : remaining_(requestedCount), requestedCount_(requestedCount) {}

    void record(Bytes thumbnail, FeatureEncoding encoding, double sampleTime, double requestedTime, double actualTime);
    // The result once the last expected delivery completed; none before.
    std::optional<SampleLoadResult> completeOne();

private:
    std::mutex lock_;
    std::vector<FrameSample> samples_;
    std::vector<double> driftsMs_;
    QStringList mappingPreview_;
    int remaining_;
    const int requestedCount_;
};

// The band's sampling: its grid, the mode actually used, when it started
// (monotonic nanoseconds) and the samples.
struct BandSampling {
    std::vector<double> grid;
    SamplingMode mode = SamplingMode::sequential;
    std::int64_t startNanoseconds = 0;
    SampleLoadResult result;
};

// The sampling below stops, giving none, once `stop` is requested: it
// checks before each frame it reads or grabs.
std::optional<SampleLoadResult> loadGeneratorSamples(const std::vector<double>& requestedTimes, const GrabFrame& grab,
                                                     int downsampleSize, std::stop_token stop = {});
// `threads`: the grabber's decoder threads, 0 for the decoder's fair share.
std::optional<SampleLoadResult> sampleWithGenerator(const FrameAccess& access, const std::vector<double>& requestedTimes,
                                                    int downsampleSize, double tolerance,
                                                    DecoderBudget& budget = DecoderBudget::shared(),
                                                    std::stop_token stop = {}, int threads = 0);

// Serves each requested time (ascending, constant step) with the first frame
// within half a step of it, from frames in presentation order.
std::optional<SampleLoadResult> sampleSequentialFrames(const NextFrame& next, double start, double end,
                                                       const std::vector<double>& requestedTimes, int downsampleSize,
                                                       const SupplementalCutSettings& cuts, std::stop_token stop = {});
std::optional<SampleLoadResult> readSequentialSamples(const FrameAccess& access, double start, double end,
                                                      const std::vector<double>& requestedTimes, int downsampleSize,
                                                      const SupplementalCutSettings& cuts,
                                                      DecoderBudget& budget = DecoderBudget::shared(),
                                                      std::stop_token stop = {});

// Whether a sequential band is read in two concurrent halves: frames larger
// than 1919 pixels on a side, at least 12 s and more than three grid times.
bool splitsSequentialBand(const BandSamplingSettings& settings, double start, double end, std::size_t gridCount);

inline BandSamplingSettings bandSamplingSettings(const Configuration& c) {
    return {c.downsampleSize, c.sourceVideoWidth, c.sourceVideoHeight, supplementalCutSettings(c)};
}

std::optional<BandSampling> sampleBand(const FrameAccess& access, const BandSamplingSettings& settings,
                                       SamplingMode mode, const std::vector<double>& keyframeTimes, double start,
                                       double end, double interval, double tolerance, std::stop_token stop = {},
                                       DecoderBudget& budget = DecoderBudget::shared());

}  // namespace tessaly::ShotBoundaryDetector
