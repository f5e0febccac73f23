#include "detection/ShotBoundaryDetectorBand.h"

#include "detection/FrameSamplingSources.h"
#include "detection/GradualTransitions.h"
#include "platform/media/MediaAsset.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

namespace tessaly::ShotBoundaryDetector {

namespace {

std::int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double millisecondsSince(std::int64_t startNanoseconds) { return double(nowNanoseconds() - startNanoseconds) / 1e6; }

// `framesShowCut`: the frame-by-frame change shows this pair's change on one
// frame, standing out from the frames around it.
bool isCut(const std::vector<ScoredPair>& pairs, std::size_t k, const Configuration& c, bool framesShowCut) {
    const std::size_t last = pairs.size() - 1;
    const std::size_t radius = std::size_t(std::max(0, c.prominenceRadius));
    const std::size_t from = k > radius ? k - radius : 0;
    const std::size_t to = std::min(k + radius, last);
    double sum = 0;
    int count = 0;
    for (std::size_t i = from; i <= to; ++i) {
        if (i == k) continue;
        sum += pairs[i].score;
        ++count;
    }
    if (count == 0) return true;

    // A fade spreads its change over many pairs, a cut puts it in one: a
    // neighbour with half the candidate's change (or the absolute threshold)
    // is part of the same steady change.
    const double reach = c.maxFadeDuration / 2;
    const double elevatedLevel = std::min(c.absoluteCutThreshold, pairs[k].score / 2);
    int neighbours = 0, elevated = 0;
    auto visit = [&](std::size_t i) {
        ++neighbours;
        if (pairs[i].score >= elevatedLevel) ++elevated;
    };
    for (std::size_t i = k; i-- > 0 && pairs[k].time - pairs[i].time <= reach;) visit(i);
    for (std::size_t i = k + 1; i <= last && pairs[i].time - pairs[k].time <= reach; ++i) visit(i);
    // Fast motion just before a cut raises the level around it as a fade
    // does; the frames tell them apart.
    const bool inFade = c.fadeSuppressionEnabled && !framesShowCut && neighbours >= c.fadeMinSamples &&
                        neighbours > 0 && double(elevated) / neighbours > c.fadeElevatedRatio;
    const double multiplier = inFade ? c.fadeProminenceMultiplier : c.prominenceMultiplier;
    return pairs[k].score >= (sum / count) * multiplier;
}

// Whether every frame from one sample to the next was read and none changed
// from the frame before it by `threshold`: the change between the samples
// built up over several frames, as when an object comes in, and a pass over
// every frame finds no cut there.
bool builtUpOverFrames(const std::vector<ScoredPair>& frameDifferences, const ScoredPair& pair, double threshold) {
    const double previousSample = 2 * pair.time - pair.nextFrameTime;
    auto byFrame = [](const ScoredPair& d, double t) { return d.nextFrameTime < t; };
    auto it = std::lower_bound(frameDifferences.begin(), frameDifferences.end(), previousSample + kDuplicateGap,
                               byFrame);
    double reached = previousSample;
    for (; it != frameDifferences.end() && it->nextFrameTime <= pair.nextFrameTime + kDuplicateGap; ++it) {
        if (std::abs(2 * it->time - it->nextFrameTime - reached) > kDuplicateGap) return false;  // a frame unread
        if (it->score >= threshold) return false;
        reached = it->nextFrameTime;
    }
    return std::abs(reached - pair.nextFrameTime) <= kDuplicateGap;
}

// Whether the picture is replaced between samples k and k + 1 and nowhere
// next to it: unrelated however moved across the pair, one picture moved
// across the pair before and the pair after. A cut into (or out of) a
// shaken shot need not stand out from the shake's frame changes, but the
// shake keeps its picture related from one sample to the next, as a pan
// or a zoom does; only a cut swaps it.
bool replacedOnce(const std::vector<FrameSample>& samples, std::size_t k) {
    if (k == 0 || k + 2 >= samples.size()) return false;
    return isNewPicture(samples[k], samples[k + 1]) && !isNewPicture(samples[k - 1], samples[k]) &&
           !isNewPicture(samples[k + 1], samples[k + 2]);
}

// How much the cells of `part` changed onto one frame, on average.
double partChange(const CellChanges& frame, const CellMask& part) {
    double sum = 0;
    int count = 0;
    for (std::size_t i = 0; i < part.size(); ++i)
        if (part[i]) {
            sum += frame.cells[i];
            ++count;
        }
    return count ? sum / count : 0;
}

// Whether the part changed in steps over several frames, as something
// entering or leaving does: it moves or grows across the frames, so a frame
// next to the one that changed most changed it by more than
// kEdgeStepShare as much. A cut of that part replaces it on one frame
// between two runs in which it goes on, moving or not. Without the frames'
// changes nothing tells them apart: no.
bool changedInSteps(const std::vector<CellChanges>& cellChanges, const CellMask& part, double from, double to) {
    auto byTime = [](const CellChanges& c, double t) { return c.nextFrameTime < t; };
    const auto first = std::lower_bound(cellChanges.begin(), cellChanges.end(), from + kDuplicateGap, byTime);
    const auto last = std::lower_bound(cellChanges.begin(), cellChanges.end(), to + kDuplicateGap, byTime);
    if (first == last) return false;
    const auto most = std::max_element(first, last, [&](const CellChanges& a, const CellChanges& b) {
        return partChange(a, part) < partChange(b, part);
    });
    const double peak = partChange(*most, part);
    if (peak <= 0) return false;
    const bool before = most != cellChanges.begin() && partChange(*std::prev(most), part) > kEdgeStepShare * peak;
    const bool after = std::next(most) != cellChanges.end() && partChange(*std::next(most), part) > kEdgeStepShare * peak;
    return before || after;
}

// Whether the samples on either side of a cut show only a part of the
// picture at its edge changed, and no cut of that part: something coming
// in or going out there (it changed in steps), or text laid over the
// picture.
bool onlyTheEdgeChanged(const std::vector<FrameSample>& samples, const ScoredPair& cut,
                        const std::vector<CellChanges>& cellChanges) {
    auto after = std::lower_bound(samples.begin(), samples.end(), cut.nextFrameTime - kDuplicateGap,
                                  [](const FrameSample& s, double t) { return s.time < t; });
    if (after == samples.begin() || after == samples.end()) return false;
    const FrameSample& before = *std::prev(after);
    const std::optional<CellMask> part = changedPartAtTheEdge(before, *after);
    return part && (captionLaidOver(before, *after, *part) ||
                    changedInSteps(cellChanges, *part, before.time, after->time));
}

BandAnalysis makeAnalysis(const BandSampling& band, CutAnalysis analysis, bool keepRaw) {
    BandAnalysis result;
    result.requestedCount = int(band.grid.size());
    result.sampleCount = int(band.result.samples.size());
    result.diffCount = result.sampleCount - 1;
    result.cuts = std::move(analysis.cuts);
    result.gradualCuts = std::move(analysis.gradualCuts);
    result.samplingMode = band.mode;
    result.diagnostics = band.result.diagnostics;
    result.elapsedMs = millisecondsSince(band.startNanoseconds);
    if (keepRaw) {
        result.adaptiveThreshold = analysis.threshold;
        result.rawDiffs = std::move(analysis.pairs);
    }
    return result;
}

void logPass(BandSide side, const QString& pass, double lower, double upper, double interval, double tolerance,
             const BandAnalysis& a) {
    log(QStringLiteral("band ") + sideText(side) + QStringLiteral(" pass=") + pass + QStringLiteral(" mode=") +
        rawValue(a.samplingMode) + QStringLiteral(" start=") + logNumber(lower, 3) + QStringLiteral("s end=") +
        logNumber(upper, 3) + QStringLiteral("s interval=") + logNumber(interval, 4) + QStringLiteral("s tolerance=") +
        logNumber(tolerance, 4) + QStringLiteral("s samples=") + QString::number(a.sampleCount) +
        QStringLiteral(" diffs=") + QString::number(a.diffCount) + QStringLiteral(" cuts=") +
        QString::number(a.cuts.size()) + QStringLiteral(" elapsedMs=") + logNumber(a.elapsedMs, 1) +
        QLatin1Char(' ') + diagnosticsText(a.diagnostics));
}

// The image-generator form of a fine pass, for when sequential reading failed.
std::optional<BandAnalysis> refineWithGenerator(const FrameAccess& access, const Configuration& c, double lower,
                                                double upper, double sampleInterval, double tolerance) {
    const std::int64_t start = nowNanoseconds();
    std::vector<double> grid = timeGrid(lower, upper, sampleInterval);
    if (grid.size() < 2) return std::nullopt;
    std::optional<SampleLoadResult> loaded =
        sampleWithGenerator(access, grid, c.downsampleSize, std::max(0.0, tolerance));
    if (!loaded || loaded->samples.size() < 2) return std::nullopt;
    std::optional<CutAnalysis> analysis = analyzeCuts(loaded->samples, loaded->supplementalCuts, {}, c);
    if (!analysis) return std::nullopt;
    BandSampling band{std::move(grid), SamplingMode::generator, start, std::move(*loaded)};
    return makeAnalysis(band, std::move(*analysis), false);
}

// Whether a keyframe pass can stand for the band: it found a cut, and no
// pair of keyframes nearer the playhead than that cut changed without being
// taken for one. Where every keyframe sits on a cut, each pair changes and
// few stand out from their neighbours: the frames between must be read.
bool keyframesVouch(const BandAnalysis& pass, BandSide side, double absoluteCutThreshold) {
    if (pass.cuts.empty() || !pass.rawDiffs) return false;
    const double nearest = side == BandSide::right ? pass.cuts.front().time : pass.cuts.back().time;
    for (const ScoredPair& pair : *pass.rawDiffs) {
        const bool nearer = side == BandSide::right ? pair.time < nearest : pair.time > nearest;
        if (nearer && pair.score >= absoluteCutThreshold) return false;
    }
    return true;
}

// A dissolve whose last step is a jump also shows a cut: each dissolve
// keeps one cut, the one found inside it (within a sample step of its
// spans' ends), or else the pair where it changes most. Two cuts there are
// no dissolve but a short shot between them (a blurred one lies between
// its neighbours' pictures): both stay.
template <typename Place>
void keepOneCutPerDissolve(CutAnalysis& analysis, const std::vector<FrameSample>& samples, Place placed) {
    const double step = (samples.back().time - samples.front().time) / double(samples.size() - 1);
    auto byTime = [](const ScoredPair& a, const ScoredPair& b) { return a.time < b.time; };
    for (const GradualTransition& dissolve : findGradualTransitions(samples, analysis.pairs)) {
        const double from = dissolve.from - step, to = dissolve.to + step;
        auto inside = [&](const ScoredPair& cut) { return cut.nextFrameTime > from && cut.time < to; };
        if (std::count_if(analysis.cuts.begin(), analysis.cuts.end(), inside) >= 2) continue;
        std::optional<ScoredPair> kept;
        for (const ScoredPair& cut : analysis.cuts)
            if (inside(cut) && (!kept || cut.score > kept->score)) kept = cut;
        if (!kept) kept = placed(dissolve.boundary);
        std::erase_if(analysis.cuts, inside);
        analysis.cuts.insert(std::upper_bound(analysis.cuts.begin(), analysis.cuts.end(), *kept, byTime), *kept);
        analysis.gradualCuts.push_back(*kept);
    }
}

}  // namespace

QString sideText(BandSide side) { return side == BandSide::left ? QStringLiteral("left") : QStringLiteral("right"); }

std::optional<CutAnalysis> analyzeCuts(const std::vector<FrameSample>& samples,
                                       const std::vector<ScoredPair>& supplementalCuts,
                                       const std::vector<ScoredPair>& frameChanges, const Configuration& c,
                                       bool findDissolves, const std::vector<ScoredPair>& frameDifferences,
                                       const std::vector<CellChanges>& frameCellChanges) {
    if (samples.size() < 2) return std::nullopt;
    CutAnalysis analysis;
    analysis.pairs.reserve(samples.size() - 1);
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        const FrameSample& a = samples[i];
        const FrameSample& b = samples[i + 1];
        const double score = a.encoding == b.encoding ? frameDifference(a.feature, b.feature, a.encoding) : 0.0;
        analysis.pairs.push_back({(a.time + b.time) / 2, b.time, score});
    }
    analysis.threshold = adaptiveThreshold(analysis.pairs, c.absoluteCutThreshold, c.medianMultiplier);
    // Each of these joins two samples, whose midpoint is its time.
    auto placed = [&](const ScoredPair& cut) {
        return placeOnChangedFrame(cut, 2 * cut.time - cut.nextFrameTime, frameChanges);
    };
    // Samples some frames apart differ a lot in motion too; a cut is kept
    // only where one frame between the samples changed by the cut threshold
    // (the least a pass over every frame asks of a cut), and where the
    // frame-by-frame change shows one frame standing out or, after (or
    // before) a shake that changes each frame nearly as much, the picture
    // is replaced there alone. Moving pictures about costs more than the
    // other tests, so it comes last.
    std::vector<ScoredPair> cuts;
    for (std::size_t k = 0; k < analysis.pairs.size(); ++k) {
        if (analysis.pairs[k].score < analysis.threshold) continue;
        if (builtUpOverFrames(frameDifferences, analysis.pairs[k], c.absoluteCutThreshold)) continue;
        const ScoredPair cut = placed(analysis.pairs[k]);
        if (!isCut(analysis.pairs, k, c, hasFrameChange(frameChanges, cut.nextFrameTime))) continue;
        if (standsOut(frameChanges, cut.nextFrameTime) || replacedOnce(samples, k)) cuts.push_back(cut);
    }
    // Fades change the whole picture's light: not a change at its edge.
    std::vector<ScoredPair> fades;
    if (c.quickFadeBoundaryDetectionEnabled) {
        fades = sampleQuickFadeCuts(samples, analysis.pairs, c.absoluteCutThreshold);
        for (ScoredPair& fade : fades) fade = placed(fade);
        cuts = mergeCuts(std::move(cuts), fades, kCutMergeTolerance);
        // Looked for with the dissolves, in sequential passes: no fine pass
        // follows these, so one found between keyframes seconds apart would
        // stand where the keyframes put it.
        if (findDissolves) {
            for (const ScoredPair& fade : sampleFadesInFlatRuns(samples, analysis.pairs, c.absoluteCutThreshold))
                analysis.gradualCuts.push_back(placed(fade));
            cuts = mergeCuts(std::move(cuts), analysis.gradualCuts, kCutMergeTolerance);
            fades.insert(fades.end(), analysis.gradualCuts.begin(), analysis.gradualCuts.end());
        }
    }
    // The supplemental cuts come from every frame: where both lists hold the
    // same cut, theirs is the better place (after a flash, the frame where
    // the new picture comes in).
    analysis.cuts = mergeCuts(supplementalCuts, std::move(cuts), kCutMergeTolerance);
    auto aFade = [&](const ScoredPair& cut) {
        return std::any_of(fades.begin(), fades.end(), [&](const ScoredPair& fade) {
            return std::abs(fade.nextFrameTime - cut.nextFrameTime) <= kCutMergeTolerance;
        });
    };
    std::erase_if(analysis.cuts, [&](const ScoredPair& cut) {
        return !aFade(cut) && onlyTheEdgeChanged(samples, cut, frameCellChanges);
    });
    if (findDissolves) keepOneCutPerDissolve(analysis, samples, placed);
    return analysis;
}

QString diagnosticsText(const SamplingDiagnostics& d) {
    return QStringLiteral("requested=") + QString::number(d.requestedCount) + QStringLiteral(" actual=") +
           QString::number(d.actualCount) + QStringLiteral(" duplicates=") + QString::number(d.duplicateCount) +
           QStringLiteral(" driftMedianMs=") + logNumber(d.medianDriftMs, 1) + QStringLiteral(" driftMaxMs=") +
           logNumber(d.maxDriftMs, 1) + QStringLiteral(" preview=[") + d.preview + QLatin1Char(']');
}

std::optional<BandAnalysis> analyzeBand(const FrameAccess& access, const Configuration& configuration,
                                        SamplingMode mode, const std::vector<double>& keyframeTimes, double lower,
                                        double upper, double interval, double tolerance, bool keepRaw,
                                        std::stop_token stop, bool findDissolves) {
    std::optional<BandSampling> band = sampleBand(access, bandSamplingSettings(configuration), mode, keyframeTimes,
                                                  lower, upper, interval, tolerance, stop);
    if (!band) return std::nullopt;
    std::optional<CutAnalysis> analysis = analyzeCuts(band->result.samples, band->result.supplementalCuts,
                                                      band->result.frameChanges, configuration, findDissolves,
                                                      band->result.frameDifferences, band->result.frameCellChanges);
    if (!analysis) return std::nullopt;
    return makeAnalysis(*band, std::move(*analysis), keepRaw);
}

std::optional<BandAnalysis> analyzeBand(const MediaAsset& asset, const Configuration& configuration,
                                        SamplingMode mode, const std::vector<double>& keyframeTimes, double lower,
                                        double upper, double interval, double tolerance, bool keepRaw,
                                        std::stop_token stop) {
    return analyzeBand(movieFrameAccess(asset.path()), configuration, mode, keyframeTimes, lower, upper, interval,
                       tolerance, keepRaw, stop);
}

SamplingMode coarseSamplingMode(const Configuration& c, const std::vector<double>& keyframeTimes, double lower,
                                double upper, double tolerance) {
    if (c.preferSequentialCoarseSampling || std::max(c.sourceVideoWidth, c.sourceVideoHeight) < 1920)
        return SamplingMode::sequential;
    const double from = std::max(0.0, lower - tolerance), to = upper + tolerance;
    const auto inside = std::count_if(keyframeTimes.begin(), keyframeTimes.end(),
                                      [&](double k) { return k >= from && k <= to; });
    return inside >= 2 ? SamplingMode::syncSamples : SamplingMode::sequential;
}

std::optional<double> searchBand(const FrameAccess& access, BandSide side, const Configuration& c,
                                 const std::vector<double>& keyframeTimes, std::optional<double>, bool, double lower,
                                 double upper, double sampleInterval, double relaxedRefineTolerance,
                                 std::stop_token stop) {
    if (stop.stop_requested()) return std::nullopt;
    const std::int64_t bandStart = nowNanoseconds();
    const double interval = std::max(c.coarseInterval, 2 * sampleInterval);
    const double tolerance = interval * c.coarseToleranceMultiplier;
    const SamplingMode mode = coarseSamplingMode(c, keyframeTimes, lower, upper, tolerance);

    const bool keyframePass = mode == SamplingMode::syncSamples;
    // A sequential pass also looks for dissolves, which need a second of
    // frames past the band on each side; only the band's own cuts count.
    // The context before the band stops at a keyframe inside it: reading
    // on past that keyframe would decode from the one before, often seconds
    // of frames nobody looks at.
    double contextStart = std::max(0.0, lower - kGradualContext);
    for (double k : keyframeTimes)
        if (k > contextStart && k <= lower) contextStart = k;
    auto sequentialPass = [&] {
        return analyzeBand(access, c, SamplingMode::sequential, keyframeTimes, contextStart, upper + kGradualContext,
                           interval, tolerance, false, stop, true);
    };
    std::optional<BandAnalysis> coarse =
        keyframePass ? analyzeBand(access, c, mode, keyframeTimes, lower, upper, interval, tolerance, true, stop)
                     : sequentialPass();
    if (!coarse) return std::nullopt;
    logPass(side, QStringLiteral("coarse"), lower, upper, interval, tolerance, *coarse);
    if (keyframePass && !keyframesVouch(*coarse, side, c.absoluteCutThreshold)) {
        std::optional<BandAnalysis> fallback = sequentialPass();
        if (!fallback) return std::nullopt;
        logPass(side, QStringLiteral("coarse-fallback"), lower, upper, interval, tolerance, *fallback);
        coarse = std::move(fallback);
    }

    std::vector<ScoredPair> candidates;
    std::copy_if(coarse->cuts.begin(), coarse->cuts.end(), std::back_inserter(candidates),
                 [&](const ScoredPair& cut) { return cut.time >= lower && cut.time <= upper; });
    if (side == BandSide::left) std::reverse(candidates.begin(), candidates.end());
    candidates.resize(std::min(candidates.size(), std::size_t(std::max(1, c.refinementCandidateLimit))));

    auto found = [&](double boundary) {
        log(QStringLiteral("band ") + sideText(side) + QStringLiteral(" refined boundary=") + logNumber(boundary, 3) +
            QStringLiteral("s totalElapsedMs=") + logNumber(millisecondsSince(bandStart), 1));
        return std::optional<double>(boundary);
    };
    const double padding = std::max(2 * sampleInterval, interval * c.refinementPaddingMultiplier);
    const double refineTolerance = std::max(relaxedRefineTolerance, sampleInterval * c.refineToleranceMultiplier);
    for (const ScoredPair& candidate : candidates) {
        if (stop.stop_requested()) return std::nullopt;
        // A dissolve, or a fade between two flat shots, has no frame that
        // stands out for a fine pass to find: the boundary is where the
        // picture changes most.
        const bool gradual = std::any_of(coarse->gradualCuts.begin(), coarse->gradualCuts.end(),
                                         [&](const ScoredPair& d) { return d.nextFrameTime == candidate.nextFrameTime; });
        if (gradual) return found(side == BandSide::right ? candidate.time : candidate.nextFrameTime);
        // Keyframes seconds apart only say that the picture changed between
        // them: the cut may lie anywhere from the keyframe before.
        const double previousSample =
            coarse->samplingMode == SamplingMode::sequential ? candidate.time : 2 * candidate.time - candidate.nextFrameTime;
        const double from = std::max(lower, std::min(candidate.time, previousSample) - padding);
        // A right band may end inside a flash: the fine pass reads on past
        // it, so the boundary lands where the new picture comes in.
        const double to = side == BandSide::right ? candidate.nextFrameTime + padding
                                                  : std::min(upper, candidate.nextFrameTime + padding);
        std::optional<BandAnalysis> fine = analyzeBand(access, c, SamplingMode::sequential, keyframeTimes, from, to,
                                                       sampleInterval, refineTolerance, false, stop);
        if (!fine) {
            if (stop.stop_requested()) return std::nullopt;
            fine = refineWithGenerator(access, c, from, to, sampleInterval, refineTolerance);
            if (!fine) continue;
        }
        logPass(side, QStringLiteral("refine"), from, to, sampleInterval, refineTolerance, *fine);
        if (fine->cuts.empty()) continue;
        return found(side == BandSide::right ? fine->cuts.front().time : fine->cuts.back().nextFrameTime);
    }
    return std::nullopt;
}

std::optional<double> searchBand(const MediaAsset& asset, BandSide side, const Configuration& configuration,
                                 const std::vector<double>& keyframeTimes,
                                 std::optional<double> medianKeyframeInterval, bool longGOPLike, double lower,
                                 double upper, double sampleInterval, double relaxedRefineTolerance,
                                 std::stop_token stop) {
    return searchBand(movieFrameAccess(asset.path()), side, configuration, keyframeTimes, medianKeyframeInterval,
                      longGOPLike, lower, upper, sampleInterval, relaxedRefineTolerance, stop);
}

}  // namespace tessaly::ShotBoundaryDetector
