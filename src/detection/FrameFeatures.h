#pragma once

// The small stateless computations under the shot detector: thumbnails and
// their differences, per-frame colour statistics and the scene-change score,
// quick fades to or from a flat picture, the adaptive threshold, time grids,
// de-duplication and merging of samples and cuts, and sampling diagnostics.
// Every function is pure and may run on any thread.

#include "detection/ShotDetectorRecords.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QImage;

namespace tessaly::ShotBoundaryDetector {

using Bytes = std::vector<std::uint8_t>;

// One 8-bit plane of a decoded frame; rows are `bytesPerRow` apart (padded).
struct PlaneView {
    const std::uint8_t* data = nullptr;
    int width = 0;        // in samples (chroma samples for a chroma plane)
    int height = 0;
    int bytesPerRow = 0;
};

// The planes of one decoded frame, as the sequential reader hands them out.
// planes[0] is luma. With two planes, planes[1] holds interleaved Cb, Cr
// pairs; with three, planes[1] is Cb and planes[2] is Cr. A frame with no
// planes is not planar.
struct PixelBufferView {
    std::array<PlaneView, 3> planes{};
    int planeCount = 0;
};

// Colour statistics of one decoded frame, all in 0...1 except the time.
struct SceneStatFrame {
    double time = 0;
    double meanLuminance = 0;
    double spatialStdDev = 0;
    double meanCb = 0.5;  // 0.5 when the frame has no usable chroma plane
    double meanCr = 0.5;
    bool operator==(const SceneStatFrame&) const = default;
};

// The configuration values the supplemental cuts read.
struct SupplementalCutSettings {
    double absoluteCutThreshold = 0;
    bool sceneChangeBoundaryDetectionEnabled = false;
    double sceneChangeCutThreshold = 0;
    double sceneChangeMedianMultiplier = 0;
    int prominenceRadius = 0;
    double sceneChangeProminenceMultiplier = 0;
};

// Flat-frame limits and other fixed values.
inline constexpr double kDarkLimit = 0.15;
inline constexpr double kBrightLimit = 0.88;
inline constexpr double kTextureLimit = 0.05;
// A plain picture (black, white, one colour) keeps next to no texture: a
// quarter of the texture limit at the most.
inline constexpr double kPlainLimit = kTextureLimit / 4;
inline constexpr double kQuickFadeSpan = 2.0;
inline constexpr double kFadeScoreFloor = 0.14;
// A flat run is a fade or flash when it reaches this far inside the flat
// limits and this far (in scene-change score) from the picture next to it.
inline constexpr double kFlatRunDepth = 0.02;
inline constexpr double kFlatRunDistance = 0.05;
// A camera flash: frames washed out (at least kFlatRunDepth inside the
// bright or the texture limit) and kFlashRise brighter in mean luma than the
// frames on both sides, the first and last of them at most kFlashSpan
// seconds apart.
inline constexpr double kFlashRise = 0.2;
inline constexpr double kFlashSpan = 0.2;
// A flash lighting a part of the picture washes out at least this many
// cells of the kCellGrid grid (a quarter of the picture).
inline constexpr int kFlashCells = 4;
// The picture after an interruption of a few frames is the one before it
// unless it changed kAcrossMotionRatio times as much as the camera's motion
// changes it over as many frames.
inline constexpr double kAcrossMotionRatio = 2.0;
// A fade between two flat shots is judged against the frames this far
// (in seconds) from its plain frames on each side.
inline constexpr double kFadeDipReach = 1.0;
inline constexpr double kDuplicateGap = 0.005;
inline constexpr double kCutMergeTolerance = 0.12;

// The whole luma plane area-averaged onto an n x n grid (aspect not kept):
// the detector's one downsampler, on the processor. None for a frame
// without a usable luma plane or n <= 0.
std::optional<Bytes> makeLumaThumbnail(const PixelBufferView& frame, int n);
// How makeLumaThumbnail makes its thumbnails, for the detector's start line.
inline constexpr char kLumaThumbnailPath[] = "cpu-area-average";
// The image stretched to n x n, as premultiplied R, G, B, A bytes.
std::optional<Bytes> makeRGBAThumbnail(const QImage& image, int n);

// The sum of the absolute differences of `count` bytes.
std::uint64_t sumAbsDiff(const std::uint8_t* a, const std::uint8_t* b, std::size_t count);

// Mean absolute difference in 0...1; 0 when the first is empty or the lengths differ.
double frameDifferenceLuma(const Bytes& a, const Bytes& b);
double frameDifferenceRGBA(const Bytes& a, const Bytes& b);  // alpha ignored
double frameDifference(const Bytes& a, const Bytes& b, FeatureEncoding encoding);

// The difference of two n x n luma thumbnails in each cell of the
// kCellGrid grid; all 0 when their sizes differ.
std::array<float, kCellGrid * kCellGrid> cellDifferencesLuma(const Bytes& a, const Bytes& b);

double thumbnailMeanLuma(const Bytes& thumbnail, FeatureEncoding encoding);
double thumbnailLumaStdDev(const Bytes& thumbnail, FeatureEncoding encoding);

// A scene change below the scene-change threshold is still a cut when one
// frame alone makes it, this many times the change around it: a cut
// between two dark shots changes their statistics little.
inline constexpr double kSuddenChangeFloor = 0.03;
inline constexpr double kSuddenChangeRatio = 6.0;

// Statistics over a grid of at most 16 x 16 luma and 8 x 8 chroma samples.
std::optional<SceneStatFrame> sceneStatFrame(const PixelBufferView& frame, double time);
double sceneChangeScore(const SceneStatFrame& a, const SceneStatFrame& b);
// One pair per two consecutive frames.
std::vector<ScoredPair> sceneChangeScore(const std::vector<SceneStatFrame>& frames);

std::vector<ScoredPair> statQuickFadeCuts(const std::vector<SceneStatFrame>& frames, double cutScore);
std::vector<ScoredPair> sampleQuickFadeCuts(const std::vector<FrameSample>& samples,
                                            const std::vector<ScoredPair>& pairs, double cutScore);
// Fades through black between two shots that look flat themselves, inside
// one long flat run: no frame of such a fade stands out for a fine pass to
// find. `samples` are time-ordered; `pairs` their consecutive differences.
std::vector<ScoredPair> sampleFadesInFlatRuns(const std::vector<FrameSample>& samples,
                                              const std::vector<ScoredPair>& pairs, double cutScore);
std::vector<ScoredPair> deriveSupplementalCuts(const std::vector<SceneStatFrame>& frames,
                                               const SupplementalCutSettings& settings);
SupplementalCutSettings supplementalCutSettings(const Configuration& configuration);
inline std::vector<ScoredPair> deriveSupplementalCuts(const std::vector<SceneStatFrame>& frames,
                                                      const Configuration& configuration) {
    return deriveSupplementalCuts(frames, supplementalCutSettings(configuration));
}

// max(absolute, median score x multiplier), the median being the upper one.
double adaptiveThreshold(const std::vector<ScoredPair>& pairs, double absoluteThreshold, double medianMultiplier);

std::vector<double> timeGrid(double start, double end, double step);
std::vector<double> timeDeltas(const std::vector<double>& values);
std::vector<FrameSample> deduplicateSamples(std::vector<FrameSample> samples, bool alreadySorted);
std::vector<ScoredPair> mergeCuts(std::vector<ScoredPair> primary, std::vector<ScoredPair> secondary,
                                  double tolerance);

// Two halves' frame changes as one list by frame time; a frame both halves
// read counts once.
std::vector<ScoredPair> mergeFrameChanges(std::vector<ScoredPair> first, std::vector<ScoredPair> second);
// Whether the change onto a frame stands out from the level of change
// around it: at least kDiscontinuityRatio times the mean of the
// kDiscontinuityRadius frame changes on each side (itself excluded). A cut
// does; a steady high level of change (motion, lighting, a fade) does not.
// `changes` are one per frame in time order; k indexes the frame's change.
// True when there is nothing to compare with or nothing changes around it.
inline constexpr std::size_t kDiscontinuityRadius = 5;
inline constexpr double kDiscontinuityRatio = 4.0;
bool standsOut(const std::vector<ScoredPair>& changes, std::size_t k, double ratio = kDiscontinuityRatio);
// The same for the frame shown at `frameTime`; true when `frameChanges`
// holds no change onto that frame (no frame-level evidence).
bool standsOut(const std::vector<ScoredPair>& frameChanges, double frameTime);
// Whether `frameChanges` holds the change onto the frame shown at `frameTime`.
bool hasFrameChange(const std::vector<ScoredPair>& frameChanges, double frameTime);
// The cut between two samples moved onto the frame after `previousSampleTime`,
// up to the cut's own next frame, whose change is largest; the cut's score is
// kept. Unchanged when no frame change lies in that span.
ScoredPair placeOnChangedFrame(const ScoredPair& cut, double previousSampleTime,
                               const std::vector<ScoredPair>& frameChanges);

// "1.500->1.533": three fraction digits in the current locale.
QString driftPreviewEntry(double requested, double delivered);
SamplingDiagnostics makeSamplingDiagnostics(const std::vector<double>& requested,
                                            const std::vector<double>& delivered, int duplicateCount);
std::optional<SampleLoadResult> mergeSampleLoadResults(std::optional<SampleLoadResult> first,
                                                       std::optional<SampleLoadResult> second,
                                                       const std::vector<double>& requested);

}  // namespace tessaly::ShotBoundaryDetector
