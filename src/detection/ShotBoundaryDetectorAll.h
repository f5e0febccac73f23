#pragma once

// The shots of a whole movie: overlapping tiles, one coarse band analysis per
// tile (two tiles at a time), their cuts joined into boundaries from 0 to the
// end, and the ranges between boundaries long enough to be shots.

#include "detection/FrameSampling.h"
#include "detection/SamplingPlan.h"
#include "detection/ShotBoundaryConfiguration.h"
#include "platform/media/MediaTime.h"

#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <stop_token>
#include <vector>

namespace tessaly::ShotBoundaryDetector {

// Whether keyframe sampling pays on a file, as its first tile found out:
// when the keyframes at its start flag half of their stretch or more as
// changed, every later tile is read sequentially at once instead of after a
// wasted keyframe pass. Later tiles wait for the first tile's answer.
class KeyframeVerdict {
public:
    void decide(bool keyframesPay);
    bool keyframesPay();  // blocks until decided

private:
    std::mutex mutex_;
    std::condition_variable decided_;
    std::optional<bool> pays_;
};

// A tile's part in the verdict: the first tile decides, the others follow.
struct TileVerdict {
    std::shared_ptr<KeyframeVerdict> verdict;
    bool decides = false;
};

// The first frame after each cut of one tile [start, end], in seconds; no
// times when cancelled or when nothing could be analysed. Throws
// MediaReadError when the file cannot be read through the tile.
// One coarse sequential pass whose cuts are placed on their frames; with
// keyframe sampling, the stretches between keyframes that changed are then
// decoded frame by frame, or the whole tile sequentially when that is less
// work. A tile too short to hide the keyframe pass's fixed cost (1500
// frames) is read sequentially; a longer one first judges the keyframes at
// its start and goes on with the pass only when they did not change across
// half of their stretch.
std::vector<double> analyzeTile(const FrameAccess& access, double start, double end,
                                const Configuration& configuration, double sampleInterval, const SamplingPlan& plan,
                                std::stop_token stop = {}, const TileVerdict& verdict = {});
std::vector<double> analyzeTile(const QString& path, double start, double end, const Configuration& configuration,
                                double sampleInterval, const SamplingPlan& plan, std::stop_token stop = {},
                                const TileVerdict& verdict = {});

// The stretches of a tile that keyframe sampling cannot vouch for: between
// two keyframes whose pictures differ by at least the absolute threshold or
// that the pass took for a cut, and before the first or after the last
// keyframe sampled. Adjoining stretches are joined. `keyframePairs` are the
// pass's consecutive pairs.
struct KeyframeSpan {
    double from = 0, to = 0;
    bool operator==(const KeyframeSpan&) const = default;
};
std::vector<KeyframeSpan> spansToDecode(const std::vector<ScoredPair>& keyframePairs,
                                        const std::vector<ScoredPair>& cuts, double start, double end,
                                        double absoluteCutThreshold, double margin = 0);

// Finite times, sorted, each at least `tolerance` after the last one kept.
std::vector<double> dedupeCutTimes(std::vector<double> times, double tolerance);

// Where the tiles of a movie of `duration` seconds start, and how long they are.
struct TileLayout {
    std::vector<double> starts;
    double length = 0;
};
TileLayout tileLayout(double duration, double searchWindow);

using TileAnalyzer = std::function<std::vector<double>(double start, double end, const Configuration& configuration,
                                                       double sampleInterval, const SamplingPlan& plan,
                                                       std::stop_token stop)>;
// Receives values in 0...1 on the detecting thread, which waits for it; a
// caller that shows progress moves it to its own thread.
using ProgressSink = std::function<void(double)>;

// The shots in ascending order, each from one boundary to the next at
// timescale 600. An invalid, indefinite or non-positive duration gives no
// shots and no progress. Runs on the calling thread and blocks. Throws
// TrackLoadError when the file's tracks cannot be read, MediaReadError when
// its frames cannot be read to the end (a cut-off or damaged file), and
// CancelledError when `stop` is requested; none of them leaves a partial
// list or the final progress. The tile analyser defaults to analyzeTile.
std::vector<TimeRange> detectAllShots(const QString& path, const MediaTime& duration,
                                      const Configuration& configuration, ProgressSink progress,
                                      std::stop_token stop = {}, TileAnalyzer analyzer = {});

}  // namespace tessaly::ShotBoundaryDetector
