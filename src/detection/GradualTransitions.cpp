#include "detection/GradualTransitions.h"

#include "detection/FrameFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace tessaly::ShotBoundaryDetector {

namespace {

// The shape of a thumbnail's luma distribution with brightness and contrast
// taken out: the cumulative share of pixels below each of kBins steps from
// kReach standard deviations under the mean to as far over it. Motion
// inside a shot moves pixels about without changing it much; a new
// picture does change it, and a dissolve's blend moves it over step by step.
constexpr int kBins = 48;
constexpr double kReach = 3.0;

struct Picture {
    std::array<float, kBins> cdf{};
    bool flat = true;
};

Picture picture(const FrameSample& s) {
    Picture p;
    Bytes luma;
    if (s.encoding == FeatureEncoding::lumaThumbnail) {
        luma = s.feature;
    } else {
        luma.reserve(s.feature.size() / 4);
        for (std::size_t i = 0; i + 3 < s.feature.size(); i += 4)
            luma.push_back(std::uint8_t(std::lround(0.299 * s.feature[i] + 0.587 * s.feature[i + 1] +
                                                    0.114 * s.feature[i + 2])));
    }
    if (luma.empty()) return p;
    double sum = 0, squares = 0;
    for (std::uint8_t v : luma) {
        sum += v;
        squares += double(v) * v;
    }
    const double n = double(luma.size());
    const double mean = sum / n;
    const double spread = std::sqrt(std::max(squares / n - mean * mean, 0.0));
    p.flat = mean / 255 <= kDarkLimit || mean / 255 >= kBrightLimit || spread / 255 <= kTextureLimit;
    if (spread <= 0) return p;
    std::array<int, 256> counts{};
    for (std::uint8_t v : luma) ++counts[v];
    std::array<int, kBins> binned{};
    for (int v = 0; v < 256; ++v) {
        const double z = (v - mean) / spread;
        const int bin = std::clamp(int(std::floor((z + kReach) / (2 * kReach) * kBins)), 0, kBins - 1);
        binned[bin] += counts[v];
    }
    double below = 0;
    for (int b = 0; b < kBins; ++b) {
        below += binned[b];
        p.cdf[b] = float(below / n);
    }
    return p;
}

// The earth mover's distance between two distributions, in standard deviations.
double distance(const Picture& a, const Picture& b) {
    double total = 0;
    for (int i = 0; i < kBins; ++i) total += std::abs(a.cdf[i] - b.cdf[i]);
    return total * (2 * kReach / kBins);
}

class Spans {
public:
    Spans(const std::vector<FrameSample>& samples) : samples_(samples) {
        pictures_.reserve(samples.size());
        for (const FrameSample& s : samples) pictures_.push_back(picture(s));
    }

    // The sample nearest `t`, when one lies within `reach` of it.
    std::optional<std::size_t> near(double t, double reach) const {
        auto it = std::lower_bound(samples_.begin(), samples_.end(), t,
                                   [](const FrameSample& s, double time) { return s.time < time; });
        std::optional<std::size_t> best;
        auto consider = [&](std::size_t i) {
            if (std::abs(samples_[i].time - t) <= reach &&
                (!best || std::abs(samples_[i].time - t) < std::abs(samples_[*best].time - t)))
                best = i;
        };
        const std::size_t i = std::size_t(it - samples_.begin());
        if (i < samples_.size()) consider(i);
        if (i > 0) consider(i - 1);
        return best;
    }

    double distanceBetween(std::size_t i, std::size_t j) const { return distance(pictures_[i], pictures_[j]); }

    // Whether the span around sample m, `span` seconds long, crosses a
    // dissolve; its end samples when it does.
    struct Crossing {
        std::size_t from, to;  // the span's end samples
        double imbalance;      // 0 when the middle lies halfway between them
    };
    std::optional<Crossing> dissolveAround(std::size_t m, double span) const {
        const double t = samples_[m].time, reach = span * 0.15;
        const auto a = near(t - span / 2, reach), b = near(t + span / 2, reach);
        if (!a || !b || *a >= m || *b <= m) return std::nullopt;
        const auto earlier = near(samples_[*a].time - span, reach), later = near(samples_[*b].time + span, reach);
        if (!earlier || !later || *earlier >= *a || *later <= *b) return std::nullopt;
        for (std::size_t i = *a; i <= *b; ++i)
            if (pictures_[i].flat) return std::nullopt;

        const double across = distanceBetween(*a, *b);
        const double toMiddle = distanceBetween(*a, m), fromMiddle = distanceBetween(m, *b);
        const double before = distanceBetween(*earlier, *a), after = distanceBetween(*b, *later);
        if (across < kGradualCutDistance) return std::nullopt;
        if (std::max(before, after) > kGradualQuietShare * across ||
            std::min(before, after) > kGradualStillShare * across)
            return std::nullopt;
        const double least = kGradualBlendShare * across, most = (1 - kGradualBlendShare) * across;
        if (toMiddle < least || fromMiddle < least || toMiddle > most || fromMiddle > most) return std::nullopt;
        return Crossing{*a, *b, std::abs(toMiddle - fromMiddle) / across};
    }

private:
    const std::vector<FrameSample>& samples_;
    std::vector<Picture> pictures_;
};

}  // namespace

std::vector<GradualTransition> findGradualTransitions(const std::vector<FrameSample>& samples,
                                                      const std::vector<ScoredPair>& pairs) {
    std::vector<GradualTransition> found;
    if (samples.size() < 5 || pairs.size() + 1 != samples.size()) return found;
    const Spans spans(samples);
    // Middles that lie inside a dissolve, as runs of overlapping spans, each
    // with the middle nearest halfway: the picture changes most around it.
    struct Run {
        std::size_t middle;
        double imbalance, from, to;
    };
    std::vector<Run> runs;
    for (std::size_t m = 1; m + 1 < samples.size(); ++m) {
        for (double span : kGradualSpans) {
            const auto crossing = spans.dissolveAround(m, span);
            if (!crossing) continue;
            const double from = samples[crossing->from].time, to = samples[crossing->to].time;
            if (!runs.empty() && from <= runs.back().to) {
                Run& run = runs.back();
                if (crossing->imbalance < run.imbalance) {
                    run.middle = m;
                    run.imbalance = crossing->imbalance;
                }
                run.from = std::min(run.from, from);
                run.to = std::max(run.to, to);
            } else {
                runs.push_back({m, crossing->imbalance, from, to});
            }
        }
    }
    for (const Run& run : runs) {
        const ScoredPair& before = pairs[run.middle - 1];
        const ScoredPair& after = pairs[run.middle];
        found.push_back({run.from, run.to, after.score > before.score ? after : before});
    }
    return found;
}

}  // namespace tessaly::ShotBoundaryDetector
