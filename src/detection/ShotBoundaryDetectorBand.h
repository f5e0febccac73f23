#pragma once

// One pass of the shot detector over a time range (sampling plus the cut
// decision), and the boundary search inside one band beside the playhead:
// a coarse pass, a sequential retry when keyframes alone found nothing, and
// fine passes around the coarse cuts nearest to the playhead.

#include "detection/FrameSampling.h"

#include <optional>
#include <stop_token>
#include <vector>

namespace tessaly {
class MediaAsset;
}

namespace tessaly::ShotBoundaryDetector {

struct BandAnalysis {
    int requestedCount = 0;  // times in the uniform grid of the pass
    int sampleCount = 0;
    int diffCount = 0;
    std::vector<ScoredPair> cuts;  // sorted by time
    std::vector<ScoredPair> gradualCuts;  // of dissolves and fades with no frame standing out, also in `cuts`
    SamplingMode samplingMode = SamplingMode::sequential;
    SamplingDiagnostics diagnostics;
    double elapsedMs = 0;
    std::optional<double> adaptiveThreshold;        // only when raw data was asked for
    std::optional<std::vector<ScoredPair>> rawDiffs;  // every consecutive pair, in order
};

// Which side of the playhead a band lies on.
enum class BandSide { left, right };
QString sideText(BandSide side);

// The decision of one pass over de-duplicated samples.
struct CutAnalysis {
    std::vector<ScoredPair> pairs;
    double threshold = 0;
    std::vector<ScoredPair> cuts;
    std::vector<ScoredPair> gradualCuts;  // of dissolves and fades with no frame standing out, also in `cuts`
};
// None below two samples. Cuts between two samples are placed on the frame
// that changed most between them when `frameChanges` covers it. With
// `findDissolves` each dissolve gets one cut: a cut found inside it, or else
// the pair where it changes most; fades through black between two flat
// shots are looked for too (`sampleFadesInFlatRuns`). Where `frameDifferences` (the thumbnail
// difference of each frame from the one before) covers every frame between
// two samples, their pair is a cut only when one of those frames changed
// by the absolute cut threshold. No cut stands where the samples on either
// side show only a part of the picture at its edge changed
// (`changedPartAtTheEdge`) and `frameCellChanges` (each frame's change per
// cell) show that part changed in steps over several frames, as when
// something comes in or goes out there, or where text was laid over the
// picture (`captionLaidOver`); a part replaced on one frame is a cut.
std::optional<CutAnalysis> analyzeCuts(const std::vector<FrameSample>& samples,
                                       const std::vector<ScoredPair>& supplementalCuts,
                                       const std::vector<ScoredPair>& frameChanges,
                                       const Configuration& configuration, bool findDissolves = false,
                                       const std::vector<ScoredPair>& frameDifferences = {},
                                       const std::vector<CellChanges>& frameCellChanges = {});

// "requested=.. actual=.. duplicates=.. driftMedianMs=.. driftMaxMs=.. preview=[..]"
QString diagnosticsText(const SamplingDiagnostics& diagnostics);

// None when cancelled, when the grid has fewer than two times, when sampling
// fails or when fewer than two samples remain.
// `findDissolves`: also dissolves, which need a second of frames on each
// side (kGradualContext).
std::optional<BandAnalysis> analyzeBand(const FrameAccess& access, const Configuration& configuration,
                                        SamplingMode mode, const std::vector<double>& keyframeTimes, double lower,
                                        double upper, double interval, double tolerance, bool keepRaw,
                                        std::stop_token stop = {}, bool findDissolves = false);
std::optional<BandAnalysis> analyzeBand(const MediaAsset& asset, const Configuration& configuration,
                                        SamplingMode mode, const std::vector<double>& keyframeTimes, double lower,
                                        double upper, double interval, double tolerance, bool keepRaw,
                                        std::stop_token stop = {});

// Sync samples only for sources of 1920 pixels or more on the longer side
// with at least two keyframes in [max(0, lower - tolerance), upper + tolerance].
SamplingMode coarseSamplingMode(const Configuration& configuration, const std::vector<double>& keyframeTimes,
                                double lower, double upper, double tolerance);

// The boundary nearest to the playhead inside [lower, upper], or none. The
// median keyframe interval and the long-GOP flag are accepted for the
// plan's sake and not read.
std::optional<double> searchBand(const FrameAccess& access, BandSide side, const Configuration& configuration,
                                 const std::vector<double>& keyframeTimes,
                                 std::optional<double> medianKeyframeInterval, bool longGOPLike, double lower,
                                 double upper, double sampleInterval, double relaxedRefineTolerance,
                                 std::stop_token stop = {});
std::optional<double> searchBand(const MediaAsset& asset, BandSide side, const Configuration& configuration,
                                 const std::vector<double>& keyframeTimes,
                                 std::optional<double> medianKeyframeInterval, bool longGOPLike, double lower,
                                 double upper, double sampleInterval, double relaxedRefineTolerance,
                                 std::stop_token stop = {});

}  // namespace tessaly::ShotBoundaryDetector
