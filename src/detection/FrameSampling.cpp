#include "detection/FrameSampling.h"

#include "detection/GradualTransitions.h"

#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

namespace tessaly::ShotBoundaryDetector {

namespace {

constexpr std::size_t kGeneratorSplitCount = 24;
constexpr int kSplitSideAbove = 1919;
constexpr double kSplitMinimumLength = 12.0;
constexpr std::size_t kSplitMinimumTimes = 3;
constexpr double kAfterKeyframe = 0.001;  // seconds, less than any frame
// Frame times and keyframe times of one frame differ by rounding at most.
constexpr double kSameFrame = 0.0001;  // seconds
constexpr double kSingleTimeHalfWindow = 0.01;

std::vector<double> timesBetween(const std::vector<double>& times, double low, double high) {
    std::vector<double> inside;
    std::copy_if(times.begin(), times.end(), std::back_inserter(inside),
                 [&](double t) { return t >= low && t <= high; });
    return inside;
}

// Runs `first` here and `second` on a thread of its own, and waits for both;
// an error of either is thrown once both have ended.
template <typename T, typename A, typename B>
std::pair<T, T> runBoth(A first, B second) {
    T secondResult;
    std::exception_ptr secondError;
    std::jthread worker([&] {
        try {
            secondResult = second();
        } catch (...) {
            secondError = std::current_exception();
        }
    });  // joined on every way out
    T firstResult = first();
    worker.join();
    if (secondError) std::rethrow_exception(secondError);
    return {std::move(firstResult), std::move(secondResult)};
}

std::int64_t monotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- DecoderBudget

DecoderBudget::DecoderBudget(int cores) : cores_(std::max(1, cores)) {}

DecoderBudget& DecoderBudget::shared() {
    static DecoderBudget budget(QThread::idealThreadCount());
    return budget;
}

DecoderBudget::Lease DecoderBudget::acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return active_ < kMaxDecoders; });
    ++active_;
    return Lease(this);
}

std::pair<DecoderBudget::Lease, DecoderBudget::Lease> DecoderBudget::acquirePair() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return active_ + 2 <= kMaxDecoders; });
    active_ += 2;
    return {Lease(this), Lease(this)};
}

void DecoderBudget::release() {
    {
        std::lock_guard lock(mutex_);
        --active_;
    }
    // A pair may be waiting for this slot and another.
    freed_.notify_all();
}

int DecoderBudget::activeDecoders() const {
    std::lock_guard lock(mutex_);
    return active_;
}

int DecoderBudget::fairShare() const {
    std::lock_guard lock(mutex_);
    return std::max(1, cores_ / std::max(1, active_));
}

DecoderBudget::Lease::Lease(Lease&& other) noexcept : budget_(other.budget_) { other.budget_ = nullptr; }

DecoderBudget::Lease::~Lease() {
    if (budget_) budget_->release();
}

// ---- SampleAccumulator

void SampleAccumulator::record(Bytes thumbnail, FeatureEncoding encoding, double sampleTime, double requestedTime,
                               double actualTime) {
    std::lock_guard guard(lock_);
    samples_.push_back({sampleTime, std::move(thumbnail), encoding});
    driftsMs_.push_back(std::abs(actualTime - requestedTime) * 1000.0);
    if (mappingPreview_.size() <= 5) mappingPreview_ << driftPreviewEntry(requestedTime, actualTime);
}

std::optional<SampleLoadResult> SampleAccumulator::completeOne() {
    std::lock_guard guard(lock_);
    if (--remaining_ != 0) return std::nullopt;
    const std::size_t recorded = samples_.size();
    SampleLoadResult result;
    result.samples = deduplicateSamples(std::move(samples_), false);
    std::sort(driftsMs_.begin(), driftsMs_.end());
    SamplingDiagnostics& d = result.diagnostics;
    d.requestedCount = requestedCount_;
    d.actualCount = int(result.samples.size());
    d.duplicateCount = int(recorded - result.samples.size());
    d.medianDriftMs = driftsMs_.empty() ? 0 : driftsMs_[driftsMs_.size() / 2];
    d.maxDriftMs = driftsMs_.empty() ? 0 : driftsMs_.back();
    d.preview = mappingPreview_.join(QStringLiteral(", "));
    return result;
}

// ---- Generator sampling

std::optional<SampleLoadResult> loadGeneratorSamples(const std::vector<double>& requestedTimes, const GrabFrame& grab,
                                                     int downsampleSize, std::stop_token stop) {
    if (requestedTimes.empty()) return std::nullopt;
    SampleAccumulator accumulator(int(requestedTimes.size()));
    std::optional<SampleLoadResult> result;
    for (double requested : requestedTimes) {
        if (stop.stop_requested()) return std::nullopt;
        if (grab) {
            if (auto frame = grab(requested)) {
                if (auto thumbnail = makeRGBAThumbnail(frame->image, downsampleSize);
                    thumbnail && std::isfinite(requested) && std::isfinite(frame->time))
                    accumulator.record(std::move(*thumbnail), FeatureEncoding::rgbaThumbnail, frame->time, requested,
                                       frame->time);
            }
        }
        if (auto done = accumulator.completeOne()) result = std::move(done);
    }
    return result;
}

namespace {

std::optional<SampleLoadResult> generatorPass(const FrameAccess& access, const std::vector<double>& times,
                                              int downsampleSize, double tolerance, DecoderBudget& budget,
                                              std::stop_token stop, int threads) {
    auto lease = budget.acquire();
    const int count = threads > 0 ? threads : lease.threads();
    GrabFrame grab = access.openGrabber ? access.openGrabber(downsampleSize, std::max(tolerance, 0.0), count, stop)
                                        : GrabFrame{};
    // A grabber that cannot be made fails every request, like a generator
    // whose every callback reports an error.
    return loadGeneratorSamples(times, grab, downsampleSize, stop);
}

}  // namespace

std::optional<SampleLoadResult> sampleWithGenerator(const FrameAccess& access, const std::vector<double>& requestedTimes,
                                                    int downsampleSize, double tolerance, DecoderBudget& budget,
                                                    std::stop_token stop, int threads) {
    if (requestedTimes.empty()) return std::nullopt;
    if (requestedTimes.size() < kGeneratorSplitCount)
        return generatorPass(access, requestedTimes, downsampleSize, tolerance, budget, stop, threads);
    const auto middle = requestedTimes.begin() + requestedTimes.size() / 2;
    const std::vector<double> firstTimes(requestedTimes.begin(), middle), secondTimes(middle, requestedTimes.end());
    auto [first, second] = runBoth<std::optional<SampleLoadResult>>(
        [&] { return generatorPass(access, firstTimes, downsampleSize, tolerance, budget, stop, threads); },
        [&] { return generatorPass(access, secondTimes, downsampleSize, tolerance, budget, stop, threads); });
    return mergeSampleLoadResults(std::move(first), std::move(second), requestedTimes);
}

// ---- Sequential sampling

namespace {

// What one decoded frame gives the sampling; made on the thread that
// decoded it.
struct FrameRecord {
    double time = 0;
    std::optional<SceneStatFrame> stat;
    std::optional<Bytes> thumbnail;
};

FrameRecord recordOf(const DecodedFrame& frame, int downsampleSize) {
    return {frame.time, sceneStatFrame(frame.planes, frame.time), makeLumaThumbnail(frame.planes, downsampleSize)};
}

bool usable(const DecodedFrame& frame, double start, double end) {
    return std::isfinite(frame.time) && frame.time >= start && frame.time <= end && frame.planes.planeCount > 0;
}

// The mean luma of each cell of the kCellGrid grid of a luma thumbnail, and
// its standard deviation, 0...1.
struct CellLevels {
    std::array<double, kCellGrid * kCellGrid> mean{}, spread{};
};

CellLevels cellLevels(const Bytes& thumbnail) {
    CellLevels levels;
    const int n = int(std::lround(std::sqrt(double(thumbnail.size()))));
    if (n < kCellGrid || std::size_t(n) * n != thumbnail.size()) return levels;
    std::array<double, kCellGrid * kCellGrid> squares{};
    std::array<int, kCellGrid * kCellGrid> counts{};
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const std::size_t cell = std::size_t((y * kCellGrid / n) * kCellGrid + x * kCellGrid / n);
            const double v = thumbnail[std::size_t(y) * n + x] / 255.0;
            levels.mean[cell] += v;
            squares[cell] += v * v;
            ++counts[cell];
        }
    for (std::size_t i = 0; i < counts.size(); ++i) {
        levels.mean[i] /= counts[i];
        levels.spread[i] = std::sqrt(std::max(squares[i] / counts[i] - levels.mean[i] * levels.mean[i], 0.0));
    }
    return levels;
}

// The frame a share `w` of the way from `a` to `b`, at `time`.
FrameRecord blendOf(const FrameRecord& a, const FrameRecord& b, double w, double time) {
    FrameRecord blend{time, {}, {}};
    if (a.stat && b.stat) {
        auto mix = [&](double x, double y) { return x + (y - x) * w; };
        blend.stat = SceneStatFrame{time, mix(a.stat->meanLuminance, b.stat->meanLuminance),
                                    mix(a.stat->spatialStdDev, b.stat->spatialStdDev),
                                    mix(a.stat->meanCb, b.stat->meanCb), mix(a.stat->meanCr, b.stat->meanCr)};
    }
    if (a.thumbnail && b.thumbnail && a.thumbnail->size() == b.thumbnail->size()) {
        Bytes pixels(a.thumbnail->size());
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = std::uint8_t(std::lround((*a.thumbnail)[i] + ((*b.thumbnail)[i] - (*a.thumbnail)[i]) * w));
        blend.thumbnail = std::move(pixels);
    }
    return blend;
}

// The in-order part of a sequential read: each frame's change from the one
// before, and each requested time served by the first frame within half a
// step of it.
//
// A few frames can interrupt a shot without ending it: a camera flash
// washing out the picture or a part of it, or a hand or a passer-by
// crossing close to the lens within a few frames. Where the picture after
// them is the one before them (no cut between the two, as a pass over
// every frame with them taken out would find), they are taken for what the
// camera would have shown without them, blends of the frames on either
// side, so that no test finds a change there. Where another picture
// follows, they stay: the cut lies where that picture comes in. A steady
// other picture for a few frames (an insert) is no interruption, and frames
// at either end of the frames read stay as they are.
class SequentialSampler {
public:
    SequentialSampler(const std::vector<double>& times, double cutThreshold)
        : times_(times),
          halfStep_(times.size() >= 2 ? (times[1] - times[0]) / 2 : kSingleTimeHalfWindow),
          cutThreshold_(cutThreshold) {}

    bool done() const { return k_ == times_.size(); }
    // Past this time no frame serves a requested time.
    double lastUseful() const { return times_.empty() ? 0 : times_.back() + halfStep_; }

    void add(FrameRecord frame) {
        if (!held_.empty()) {
            if (flash_ ? endsFlash(frame) : held_.size() >= 2 && returns(frame) && hidPicture()) {
                fillHeld(frame, !flash_ || returns(frame));
                useHeld();
                use(std::move(frame));
                return;
            }
            const bool within = frame.time - held_.front().time <= kFlashSpan;
            const bool goesOn = flash_ ? isFlashFrame(frame) : movesOn(frame) && !beginsFlash(frame);
            if (within && goesOn) {
                held_.push_back(std::move(frame));
                return;
            }
            useHeld();
        }
        if (const std::optional<CellMask> washed = beginsFlash(frame)) {
            flash_ = washed;
            held_.push_back(std::move(frame));
        } else if (jumps(frame)) {
            held_.push_back(std::move(frame));
        } else {
            use(std::move(frame));
        }
    }

    std::optional<SampleLoadResult> finish(const SupplementalCutSettings& cuts) {
        useHeld();
        const std::size_t sampled = samples_.size();
        std::vector<FrameSample> kept = deduplicateSamples(std::move(samples_), true);
        if (kept.size() < 2) return std::nullopt;
        std::vector<double> keptTimes;
        for (const auto& s : kept) keptTimes.push_back(s.time);

        SampleLoadResult result;
        result.supplementalCuts = deriveSupplementalCuts(stats_, cuts);
        result.frameChanges = sceneChangeScore(stats_);
        result.frameDifferences = std::move(differences_);
        result.frameCellChanges = std::move(cellChanges_);
        result.diagnostics = makeSamplingDiagnostics(times_, keptTimes, int(sampled - kept.size()));
        result.samples = std::move(kept);
        return result;
    }

private:
    // The cells washed out by a flash: far brighter than in the frame used
    // last and at least kFlatRunDepth inside the bright or the texture
    // limit, at least kFlashCells of them, every cell that brightened so
    // among them. A picture washed out whole counts whole.
    std::optional<CellMask> beginsFlash(const FrameRecord& frame) const {
        if (!frame.stat || !frame.thumbnail || !lastStat_ || !previous_ || previous_->time != lastStat_->time)
            return std::nullopt;
        if (frame.stat->meanLuminance - lastStat_->meanLuminance >= kFlashRise &&
            (frame.stat->meanLuminance >= kBrightLimit + kFlatRunDepth ||
             frame.stat->spatialStdDev <= kTextureLimit - kFlatRunDepth)) {
            CellMask all;
            all.fill(true);
            return all;
        }
        const CellLevels now = cellLevels(*frame.thumbnail), before = cellLevels(previous_->feature);
        CellMask washed{};
        int count = 0;
        for (std::size_t i = 0; i < washed.size(); ++i) {
            if (now.mean[i] - before.mean[i] < kFlashRise) continue;
            if (now.mean[i] < kBrightLimit + kFlatRunDepth && now.spread[i] > kTextureLimit - kFlatRunDepth)
                return std::nullopt;
            washed[i] = true;
            ++count;
        }
        if (count < kFlashCells) return std::nullopt;
        return washed;
    }
    // The mean luma where the flash washed the picture out.
    double flashedLuma(const Bytes& thumbnail) const {
        const CellLevels levels = cellLevels(thumbnail);
        double sum = 0;
        int count = 0;
        for (std::size_t i = 0; i < levels.mean.size(); ++i)
            if ((*flash_)[i]) {
                sum += levels.mean[i];
                ++count;
            }
        return sum / std::max(1, count);
    }
    // Still far brighter there than the frame used last.
    bool isFlashFrame(const FrameRecord& frame) const {
        return frame.thumbnail && flashedLuma(*frame.thumbnail) - flashedLuma(previous_->feature) >= kFlashRise;
    }
    // Far darker there than every frame of the flash held.
    bool endsFlash(const FrameRecord& frame) const {
        if (!frame.thumbnail) return false;
        const double now = flashedLuma(*frame.thumbnail);
        return std::all_of(held_.begin(), held_.end(),
                           [&](const FrameRecord& held) { return flashedLuma(*held.thumbnail) - now >= kFlashRise; });
    }

    // Changed from the frame used last as much as a cut changes a frame.
    bool changedFromBefore(const FrameRecord& frame) const {
        return frame.thumbnail && previous_ && frameDifferenceLuma(previous_->feature, *frame.thumbnail) >= cutThreshold_;
    }
    // The mean change of the last kMotionFrames frames used: the camera's
    // own motion.
    double motionPerFrame() const {
        const std::size_t count = std::min(differences_.size(), kMotionFrames);
        double sum = 0;
        for (std::size_t i = differences_.size() - count; i < differences_.size(); ++i) sum += differences_[i].score;
        return count ? sum / double(count) : 0;
    }
    // Changed from the frame used last as a cut does, and kAcrossMotionRatio
    // times as much as the camera's motion changes a frame: not a shaken
    // camera's drift.
    bool jumps(const FrameRecord& frame) const {
        if (!frame.thumbnail || !previous_) return false;
        const double change = frameDifferenceLuma(previous_->feature, *frame.thumbnail);
        return change >= cutThreshold_ && change >= kAcrossMotionRatio * motionPerFrame();
    }
    // Still far from the picture before, and changed from the frame held
    // last as a cut changes a frame: something moving across close to the
    // lens, not a steady other picture (an insert) or the camera's drift.
    bool movesOn(const FrameRecord& frame) const {
        return changedFromBefore(frame) &&
               frameDifferenceLuma(*held_.back().thumbnail, *frame.thumbnail) >= cutThreshold_;
    }
    // Whether a frame held hid the picture before behind something else,
    // as a hand close to the lens does: a camera shaken away and back only
    // moves it.
    bool hidPicture() const {
        return std::any_of(held_.begin(), held_.end(), [&](const FrameRecord& held) {
            return isNewPicture(*previous_, {held.time, *held.thumbnail, FeatureEncoding::lumaThumbnail});
        });
    }
    // Whether `after` shows the picture of the frame used last: they differ
    // by less than the cut threshold or, where the camera moves (a pan or a
    // zoom goes on while the frames between are away), by less than
    // kAcrossMotionRatio times what its motion changes over as many frames
    // and `after` is that picture moved, not a new one (which a picture
    // without texture cannot show).
    bool returns(const FrameRecord& after) const {
        if (!after.thumbnail || !previous_) return false;
        const FrameSample next{after.time, *after.thumbnail, FeatureEncoding::lumaThumbnail};
        const double across = frameDifferenceLuma(previous_->feature, next.feature);
        if (across < cutThreshold_) return true;
        const double motion = motionPerFrame() * double(held_.size() + 1);
        return across < kAcrossMotionRatio * motion && isPictureMoved(*previous_, next);
    }
    // The frames held as the camera would have shown them: blends of the
    // frames on either side where the picture after is the one before, or
    // else (a flash into another picture) the picture before until the
    // new one comes in, so that the cut lies there alone.
    void fillHeld(const FrameRecord& after, bool returned) {
        const FrameRecord before{previous_->time, lastStat_, previous_->feature};
        const double span = after.time - before.time;
        for (FrameRecord& held : held_)
            held = blendOf(before, after, returned ? (held.time - before.time) / span : 0, held.time);
    }
    void useHeld() {
        for (FrameRecord& held : held_) use(std::move(held));
        held_.clear();
        flash_.reset();
    }

    void use(FrameRecord frame) {
        const double t = frame.time;
        if (frame.stat) stats_.push_back(*frame.stat);
        if (frame.thumbnail) {
            if (previous_) {
                differences_.push_back(
                    {(previous_->time + t) / 2, t, frameDifferenceLuma(previous_->feature, *frame.thumbnail)});
                cellChanges_.push_back({t, cellDifferencesLuma(previous_->feature, *frame.thumbnail)});
            }
            previous_ = FrameSample{t, *frame.thumbnail, FeatureEncoding::lumaThumbnail};
        }
        lastStat_ = frame.stat;
        while (k_ < times_.size() && times_[k_] + halfStep_ < t) ++k_;
        if (k_ == times_.size() || std::abs(t - times_[k_]) > halfStep_ || !frame.thumbnail) return;
        samples_.push_back({t, std::move(*frame.thumbnail), FeatureEncoding::lumaThumbnail});
        ++k_;
    }

    // The camera's motion is the mean change of this many frames before.
    static constexpr std::size_t kMotionFrames = 10;

    const std::vector<double>& times_;
    const double halfStep_;
    const double cutThreshold_;
    std::size_t k_ = 0;
    std::vector<FrameSample> samples_;
    std::vector<SceneStatFrame> stats_;
    std::vector<ScoredPair> differences_;
    std::vector<CellChanges> cellChanges_;
    std::optional<FrameSample> previous_;
    std::optional<SceneStatFrame> lastStat_;  // of the frame used last
    std::vector<FrameRecord> held_;  // held until the frame after shows what they are
    std::optional<CellMask> flash_;  // where the frames held are washed out by a flash
};

// Reads [start, end] with the lease's decoder, handing each frame to `use`
// until it returns false; false when no reader could be made. The lease
// ends with the reading.
template <typename Use>
bool readFrames(const FrameAccess& access, double start, double end, DecoderBudget::Lease lease,
                std::stop_token stop, Use use) {
    if (!access.openReader) return false;
    NextFrame next = access.openReader(start, end, [&lease] { return lease.threads(); }, stop);
    if (!next) return false;
    while (!stop.stop_requested()) {
        std::optional<DecodedFrame> frame = next();
        if (!frame || !use(*frame)) break;
    }
    return true;
}

}  // namespace

std::optional<SampleLoadResult> sampleSequentialFrames(const NextFrame& next, double start, double end,
                                                       const std::vector<double>& times, int downsampleSize,
                                                       const SupplementalCutSettings& cuts, std::stop_token stop) {
    SequentialSampler sampler(times, cuts.absoluteCutThreshold);
    while (!sampler.done()) {
        if (stop.stop_requested()) return std::nullopt;
        std::optional<DecodedFrame> frame = next();
        if (!frame) break;
        if (usable(*frame, start, end)) sampler.add(recordOf(*frame, downsampleSize));
    }
    return sampler.finish(cuts);
}

std::optional<SampleLoadResult> readSequentialSamples(const FrameAccess& access, double start, double end,
                                                      const std::vector<double>& requestedTimes, int downsampleSize,
                                                      const SupplementalCutSettings& cuts, DecoderBudget& budget,
                                                      std::stop_token stop) {
    if (!access.openReader) return std::nullopt;
    auto lease = budget.acquire();
    NextFrame next = access.openReader(start, end, [&lease] { return lease.threads(); }, stop);
    if (!next) return std::nullopt;
    return sampleSequentialFrames(next, start, end, requestedTimes, downsampleSize, cuts, stop);
}

bool splitsSequentialBand(const BandSamplingSettings& settings, double start, double end, std::size_t gridCount) {
    return std::max(settings.sourceVideoWidth, settings.sourceVideoHeight) > kSplitSideAbove &&
           end - start >= kSplitMinimumLength && gridCount > kSplitMinimumTimes;
}

namespace {

// Where the second half of a split band starts. A reader decodes from the
// keyframe before its start, so the split lies on the keyframe nearest the
// band's middle and the second decoder decodes nothing the first one
// needs; with keyframes known and none in the middle half of the band, the
// band is read whole. Unknown keyframes: the middle.
std::optional<double> splitTime(const std::vector<double>& keyframeTimes, double start, double end) {
    const double mid = (start + end) / 2;
    if (keyframeTimes.empty()) return mid;
    std::optional<double> nearest;
    for (double k : keyframeTimes)
        if (std::abs(k - mid) <= (end - start) / 4 && (!nearest || std::abs(k - mid) < std::abs(*nearest - mid)))
            nearest = k;
    return nearest;
}

// The band read by two decoders at once, the frames before `split` by the
// first and the rest by the second, and sampled as one reader's frames
// would be: the second half's frames wait until the first half is done.
// The first decoder reads on to the split keyframe itself, which also
// gives it the pictures shown before that keyframe but stored after it.
std::optional<SampleLoadResult> readInTwo(const FrameAccess& access, const BandSamplingSettings& settings,
                                          const std::vector<double>& grid, double start, double end, double split,
                                          DecoderBudget& budget, std::stop_token stop) {
    const int n = settings.downsampleSize;
    const double boundary = split - kSameFrame;
    SequentialSampler sampler(grid, settings.cuts.absoluteCutThreshold);
    const double lastUseful = sampler.lastUseful();
    std::vector<FrameRecord> rest;
    // Both slots at once: a decoder opened before the other one counts
    // would take every core and be reopened with half of them at once.
    auto leases = budget.acquirePair();
    runBoth<bool>(
        [&] {
            // Ends just after the split: the frame shown then is the keyframe,
            // whatever the rounding of the reader's times.
            return readFrames(access, start, split + kAfterKeyframe, std::move(leases.first), stop,
                              [&](const DecodedFrame& frame) {
                if (frame.time >= boundary) return false;
                if (usable(frame, start, end)) sampler.add(recordOf(frame, n));
                return !sampler.done();
            });
        },
        [&] {
            return readFrames(access, split + kAfterKeyframe, end, std::move(leases.second), stop,
                              [&](const DecodedFrame& frame) {
                if (frame.time > end) return false;
                if (usable(frame, boundary, end)) rest.push_back(recordOf(frame, n));
                return frame.time <= lastUseful;
            });
        });
    if (stop.stop_requested()) return std::nullopt;
    for (FrameRecord& frame : rest) {
        if (sampler.done()) break;
        sampler.add(std::move(frame));
    }
    return sampler.finish(settings.cuts);
}

std::optional<SampleLoadResult> sampleSequentialBand(const FrameAccess& access, const BandSamplingSettings& settings,
                                                     const std::vector<double>& keyframeTimes,
                                                     const std::vector<double>& grid, double start, double end,
                                                     DecoderBudget& budget, std::stop_token stop) {
    if (splitsSequentialBand(settings, start, end, grid.size()))
        if (const std::optional<double> split = splitTime(keyframeTimes, start, end))
            return readInTwo(access, settings, grid, start, end, *split, budget, stop);
    return readSequentialSamples(access, start, end, grid, settings.downsampleSize, settings.cuts, budget, stop);
}

}  // namespace

std::optional<BandSampling> sampleBand(const FrameAccess& access, const BandSamplingSettings& settings,
                                       SamplingMode mode, const std::vector<double>& keyframeTimes, double start,
                                       double end, double interval, double tolerance, std::stop_token stop,
                                       DecoderBudget& budget) {
    if (stop.stop_requested()) return std::nullopt;
    BandSampling band;
    band.startNanoseconds = monotonicNanoseconds();
    band.grid = timeGrid(start, end, interval);
    if (band.grid.size() < 2) return std::nullopt;

    std::optional<SampleLoadResult> result;
    switch (mode) {
    case SamplingMode::syncSamples: {
        std::vector<double> requested = timesBetween(keyframeTimes, std::max(0.0, start - tolerance), end + tolerance);
        if (requested.size() < 2) requested = band.grid;
        band.mode = requested == band.grid ? SamplingMode::generator : SamplingMode::syncSamples;
        // A keyframe decodes on its own: frame threads would only decode
        // the frames after it, which the next seek throws away.
        result = sampleWithGenerator(access, requested, settings.downsampleSize, tolerance, budget, stop,
                                     band.mode == SamplingMode::syncSamples ? 1 : 0);
        break;
    }
    case SamplingMode::generator:
        band.mode = SamplingMode::generator;
        result = sampleWithGenerator(access, band.grid, settings.downsampleSize, tolerance, budget, stop);
        break;
    case SamplingMode::sequential:
        band.mode = SamplingMode::sequential;
        result = sampleSequentialBand(access, settings, keyframeTimes, band.grid, start, end, budget, stop);
        break;
    }
    if (!result) return std::nullopt;
    band.result = std::move(*result);
    return band;
}

}  // namespace tessaly::ShotBoundaryDetector
