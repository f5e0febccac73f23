/*
 * Cuts a movie into overlapping tiles, looks for cuts in two tiles at a time, each on its own
 * thread, and turns the merged cut times into shot ranges. By default a tile is either read
 * sequentially or sampled at its keyframes first, after which only the stretches that changed are
 * decoded. What the first tile learns about keyframes is shared, and later tiles may block on it,
 * so the tile starting at 0 has to run before or beside them. An error or a cancellation leaves by
 * exception before a list of shots exists.
 */
#include "detection/ShotBoundaryDetectorAll.h"

#include "detection/FrameSamplingSources.h"
#include "detection/ShotBoundaryDetector.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <thread>

namespace tessaly::ShotBoundaryDetector {

namespace {

// An empty sink is allowed; calling an empty std::function would throw.
void report(const ProgressSink& progress, double value) {
    if (progress) progress(value);
}

Configuration tileConfiguration(const Configuration& configuration, const VideoMetadataSummary& summary) {
    Configuration c = adaptToSource(configuration, summary.width, summary.height);
    c.scanEntireFile = false;
    c.traceHandler = nullptr;
    return c;
}

std::vector<TimeRange> shotsBetween(const std::vector<double>& cuts, double duration, const Configuration& c) {
    const double tolerance = std::max(0.05, c.minimumShotDuration * 0.5);
    std::vector<double> candidates{0.0};
    candidates.insert(candidates.end(), cuts.begin(), cuts.end());
    candidates.push_back(duration);
    std::sort(candidates.begin(), candidates.end());
    std::vector<double> boundaries;
    for (double t : candidates)
        if (boundaries.empty() || t - boundaries.back() >= tolerance) boundaries.push_back(t);
    // The end is a boundary even when a cut lies closer to it than the tolerance and the loop
    // above dropped it.
    if (boundaries.empty() || boundaries.back() != duration) boundaries.push_back(duration);

    // One percent of slack, so a shot of 0.995 s still passes a minimum of 1 s.
    const double shortest = 0.99 * c.minimumShotDuration;
    std::vector<TimeRange> shots;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const double a = boundaries[i], b = boundaries[i + 1];
        if (a < b && b - a >= shortest)
            shots.push_back(TimeRange::fromStartEnd(MediaTime::fromSeconds(a, 600), MediaTime::fromSeconds(b, 600)));
    }
    return shots;
}

}  // namespace

// A pair's time is the midpoint of its two keyframes, so 2 * time - nextFrameTime gives the
// earlier one: keyframes at 5 and 9 have time 7, and 14 - 9 = 5. For a tile from 0 to 20 with
// keyframes at 1, 5, 9, 13 and 19, a change only between 5 and 9 and a margin of 0.1, the spans
// are 0 to 1, 5 to 9.1 and 19 to 20.
std::vector<KeyframeSpan> spansToDecode(const std::vector<ScoredPair>& keyframePairs,
                                        const std::vector<ScoredPair>& cuts, double start, double end,
                                        double absoluteCutThreshold, double margin) {
    std::vector<KeyframeSpan> spans;
    // Joins a stretch only to the last one, so calls must come in ascending order of `from`. Empty
    // and reversed stretches are dropped.
    auto add = [&](double from, double to) {
        if (!(to > from)) return;
        if (!spans.empty() && from <= spans.back().to) spans.back().to = std::max(spans.back().to, to);
        else spans.push_back({from, to});
    };
    if (keyframePairs.empty()) {
        add(start, end);
        return spans;
    }
    add(start, 2 * keyframePairs.front().time - keyframePairs.front().nextFrameTime);
    for (const ScoredPair& pair : keyframePairs) {
        // The times are compared exactly: a cut marks a pair only while it still carries that
        // pair's own frame time.
        const bool cut = std::any_of(cuts.begin(), cuts.end(),
                                     [&](const ScoredPair& c) { return c.nextFrameTime == pair.nextFrameTime; });
        // A cut on the keyframe itself is the stretch's last frame: read a
        // little past it so the fine pass sees the frames on both sides.
        if (cut || pair.score >= absoluteCutThreshold)
            add(2 * pair.time - pair.nextFrameTime, std::min(end, pair.nextFrameTime + margin));
    }
    add(keyframePairs.back().nextFrameTime, end);
    return spans;
}

// The first answer stands and later ones are ignored, which lets VerdictGuard answer again on its
// way out without undoing a real finding.
void KeyframeVerdict::decide(bool keyframesPay) {
    {
        std::lock_guard lock(mutex_);
        if (pays_) return;
        pays_ = keyframesPay;
    }
    decided_.notify_all();
}

bool KeyframeVerdict::keyframesPay() {
    std::unique_lock lock(mutex_);
    // The predicate covers an answer given before the wait began. The wait does not watch a stop
    // token; a cancelled first tile releases it through its VerdictGuard.
    decided_.wait(lock, [&] { return pays_.has_value(); });
    return *pays_;
}

namespace {

// The first tile's answer on every way out; a tile that learnt nothing
// leaves the others to their own keyframe pass.
class VerdictGuard {
public:
    // Keeps a reference, so the TileVerdict must outlive the guard.
    explicit VerdictGuard(const TileVerdict& v) : v_(v) {}
    ~VerdictGuard() { decide(true); }
    void decide(bool keyframesPay) const {
        if (v_.verdict && v_.decides) v_.verdict->decide(keyframesPay);
    }
    // True when the first tile found that keyframes do not pay. The deciding tile must not get as
    // far as the blocking call, since it would wait for its own answer.
    bool othersSayPass() const { return v_.verdict && !v_.decides && !v_.verdict->keyframesPay(); }

private:
    const TileVerdict& v_;
};

}  // namespace

namespace {

// The keyframe pass has a fixed cost: a decoder to open and a seek per
// keyframe, about as much as decoding 70 frames at 1080p. Below this many
// frames a tile's sequential read is too short to hide it when the pass
// finds every stretch changed, as on most camera footage.
constexpr double kKeyframeTileFrames = 1500;
// The pass first grabs this many keyframes at the tile's start; when those
// changed across half of their stretch or more, the rest of the tile (and,
// for the first tile, the rest of the file) is read sequentially at once.
constexpr std::size_t kProbeKeyframes = 5;

// The share of the stretch that would still need decoding after a keyframe pass: the spans 0 to 1,
// 5 to 9.1 and 19 to 20 of a 20 s tile make 6.1 / 20, about 0.31. A pass that yields nothing
// counts as fully changed, which sends the caller to the sequential read.
double changedShare(const FrameAccess& access, const Configuration& c, const std::vector<double>& keyframes,
                    double start, double end, double interval, double tolerance, double margin,
                    std::stop_token stop, std::vector<KeyframeSpan>* spans = nullptr) {
    std::optional<BandAnalysis> coarse =
        analyzeBand(access, c, SamplingMode::syncSamples, keyframes, start, end, interval, tolerance, true, stop);
    if (!coarse) return 1;
    std::vector<KeyframeSpan> found =
        spansToDecode(*coarse->rawDiffs, coarse->cuts, start, end, c.absoluteCutThreshold, margin);
    double covered = 0;
    for (const KeyframeSpan& span : found) covered += span.to - span.from;
    // Without a cut in the pass the caller gets no spans, even if some pairs reached the
    // threshold.
    if (spans) *spans = coarse->cuts.empty() ? std::vector<KeyframeSpan>{} : std::move(found);
    return covered / (end - start);
}

}  // namespace

std::vector<double> analyzeTile(const FrameAccess& access, double start, double end, const Configuration& c,
                                double sampleInterval, const SamplingPlan& plan, std::stop_token stop,
                                const TileVerdict& verdict) {
    // Comes before the first return, so that a tile cancelled at once still releases those waiting
    // for it.
    const VerdictGuard guard(verdict);
    if (stop.stop_requested()) return {};
    const double interval = std::max(2 * sampleInterval, c.coarseInterval);
    const double tolerance = interval * c.coarseToleranceMultiplier;
    const std::vector<double>& keyframes = plan.keyframeTimes;
    auto cutTimes = [](const std::optional<BandAnalysis>& analysis) {
        std::vector<double> times;
        if (analysis)
            for (const ScoredPair& cut : analysis->cuts) times.push_back(cut.nextFrameTime);
        return times;
    };
    auto sequential = [&] {
        return cutTimes(
            analyzeBand(access, c, SamplingMode::sequential, keyframes, start, end, interval, tolerance, false, stop,
                        true));
    };
    std::vector<double> inside;
    std::copy_if(keyframes.begin(), keyframes.end(), std::back_inserter(inside),
                 [&](double k) { return k >= start && k <= end; });
    // At 30 samples a second the limit of 1500 frames is 50 s. The answer is given before the long
    // read, so a tile waiting in the same batch can go on meanwhile.
    if (coarseSamplingMode(c, keyframes, start, end, tolerance) == SamplingMode::sequential ||
        (end - start) / sampleInterval < kKeyframeTileFrames) {
        guard.decide(true);
        return sequential();
    }
    if (guard.othersSayPass()) return sequential();
    const double margin = 2 * sampleInterval;
    // Keyframes only tell which stretches changed. Those are decoded
    // frame by frame to find every cut in them and its frame; when they
    // make up half the tile or more, one sequential read costs less.
    if (inside.size() > kProbeKeyframes) {
        // The probe ends on the fifth keyframe, and a sixth must exist for it to be shorter than
        // the pass. With keyframes every 2 s from the tile's start it covers 8 s, and two changed
        // pairs already reach half.
        const double probeEnd = inside[kProbeKeyframes - 1];
        const bool probePays =
            changedShare(access, c, keyframes, start, probeEnd, interval, tolerance, margin, stop) < 0.5;
        guard.decide(probePays);
        if (!probePays) return sequential();
    }
    if (stop.stop_requested()) return {};
    std::vector<KeyframeSpan> spans;
    const bool pays =
        changedShare(access, c, keyframes, start, end, interval, tolerance, margin, stop, &spans) < 0.5;
    // Counts only for a tile with too few keyframes for a probe; otherwise the probe's answer
    // already stands.
    guard.decide(pays);
    // No spans means here that the whole tile is read, not that nothing is left to decode.
    if (spans.empty() || !pays) return sequential();
    const double fineTolerance =
        std::max(plan.relaxedRefineTolerance, sampleInterval * c.refineToleranceMultiplier);
    std::vector<double> times;
    for (const KeyframeSpan& span : spans) {
        if (stop.stop_requested()) return {};
        const std::vector<double> found = cutTimes(analyzeBand(access, c, SamplingMode::sequential, keyframes,
                                                               span.from, span.to, sampleInterval, fineTolerance,
                                                               false, stop, true));
        times.insert(times.end(), found.begin(), found.end());
    }
    return times;
}

std::vector<double> analyzeTile(const QString& path, double start, double end, const Configuration& c,
                                double sampleInterval, const SamplingPlan& plan, std::stop_token stop,
                                const TileVerdict& verdict) {
    return analyzeTile(movieFrameAccess(path), start, end, c, sampleInterval, plan, stop, verdict);
}

// Non-finite times go first because a NaN would break the ordering std::sort relies on. Distance
// is measured from the last time kept, not the last one seen: 1.0, 1.3 and 1.6 with a tolerance of
// 0.5 leave 1.0 and 1.6.
std::vector<double> dedupeCutTimes(std::vector<double> times, double tolerance) {
    std::erase_if(times, [](double t) { return !std::isfinite(t); });
    std::sort(times.begin(), times.end());
    std::vector<double> kept;
    for (double t : times)
        if (kept.empty() || !(t - kept.back() < tolerance)) kept.push_back(t);
    return kept;
}

// Tiles overlap by a tenth of their length unless the 0.5 s floor on the stride applies. A window
// of 15 s gives tiles of 30 s every 27 s: a 100 s movie starts them at 0, 27, 54 and 81, while one
// of 84 s stops at 54, because that tile already reaches the end.
TileLayout tileLayout(double duration, double searchWindow) {
    TileLayout layout;
    layout.length = std::min(std::max(1.0, 2 * searchWindow), duration);
    const double stride = std::max(0.5, 0.9 * layout.length);
    // The loop below would give such a short movie no tile at all.
    if (duration - 0.01 <= 0) return {{0.0}, layout.length};
    for (std::size_t i = 0; double(i) * stride < duration - 0.01; ++i) {
        // A tile inside the one before would only decode its frames again
        // (from the keyframe before it, often most of a short file).
        if (i > 0 && double(i - 1) * stride + layout.length >= duration) break;
        layout.starts.push_back(double(i) * stride);
    }
    return layout;
}

std::vector<TimeRange> detectAllShots(const QString& path, const MediaTime& duration,
                                      const Configuration& configuration, ProgressSink progress, std::stop_token stop,
                                      TileAnalyzer analyzer) {
    if (!duration.isNumeric()) return {};
    const double D = duration.seconds();
    if (!std::isfinite(D) || !(D > 0)) return {};
    throwIfCancelled(stop);
    if (!analyzer) {
        auto verdict = std::make_shared<KeyframeVerdict>();
        analyzer = [path, verdict](double start, double end, const Configuration& c, double interval,
                                   const SamplingPlan& plan, std::stop_token stop) {
            // The exact comparison holds because tileLayout computes the first start as 0 times
            // the stride.
            return analyzeTile(path, start, end, c, interval, plan, stop, {verdict, start == 0});
        };
    }

    const MediaAsset asset = MediaAsset::probe(path, stop);
    const double sampleInterval = loadSampleInterval(asset, configuration.frameStep);
    throwIfCancelled(stop);
    const SamplingPlan plan = loadSamplingPlan(asset, sampleInterval);
    throwIfCancelled(stop);
    const Configuration c = tileConfiguration(configuration, loadVideoMetadata(asset));
    const TileLayout tiles = tileLayout(D, c.searchWindow);
    std::vector<double> allCuts;
    throwIfCancelled(stop);

    const std::size_t count = tiles.starts.size();
    for (std::size_t next = 0; next < count;) {
        const std::size_t batchEnd = std::min(next + 2, count);
        // One slot per tile: each thread writes only its own, so no lock is needed, and the slots
        // are read only after the join.
        std::vector<std::vector<double>> found(batchEnd - next);
        std::vector<std::exception_ptr> errors(batchEnd - next);
        {
            std::vector<std::jthread> children;
            for (std::size_t i = next; i < batchEnd; ++i)
                children.emplace_back([&, i] {
                    const double start = tiles.starts[i];
                    try {
                        found[i - next] =
                            analyzer(start, std::min(start + tiles.length, D), c, sampleInterval, plan, stop);
                    } catch (...) {
                        // An exception that left the thread's function would end the program, so
                        // it is carried over to the calling thread.
                        errors[i - next] = std::current_exception();
                    }
                });
        }  // joins the batch
        // Both tiles have finished by now. If both failed, the earlier tile's error is thrown, and
        // an error goes before a cancellation.
        for (const std::exception_ptr& error : errors)
            if (error) std::rethrow_exception(error);
        for (const std::vector<double>& cuts : found) allCuts.insert(allCuts.end(), cuts.begin(), cuts.end());
        // Tiles that saw the cancellation gave up early: what they found is
        // not the movie's list of cuts.
        throwIfCancelled(stop);
        next = batchEnd;
        // Five tiles report 0.4, 0.8 and 1.0; the call after the loop repeats 1.0 once the list is
        // built.
        report(progress, double(next) / double(count));
    }

    // A cut seen by two overlapping tiles becomes one here. shotsBetween applies the same
    // tolerance again, with 0 and the end among the times.
    const double tolerance = std::max(0.05, c.minimumShotDuration * 0.5);
    std::vector<TimeRange> shots = shotsBetween(dedupeCutTimes(std::move(allCuts), tolerance), D, c);
    report(progress, 1.0);
    return shots;
}

}  // namespace tessaly::ShotBoundaryDetector
