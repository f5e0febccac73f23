#include "detection/GradualTransitions.h"

#include "detection/FrameFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace tessaly::ShotBoundaryDetector {

namespace {

// The shape of the luma distribution in each quarter of a thumbnail, with
// that quarter's brightness and contrast taken out: the cumulative share of
// its pixels below each of kBins steps from kReach standard deviations under
// its mean to as far over it. Motion inside a shot moves pixels about
// without changing it much, and a shadow or a light dip darkens a quarter
// evenly; a new picture does change it, in every quarter, and a dissolve's
// blend moves it over step by step.
constexpr int kBins = 48;
constexpr double kReach = 3.0;
constexpr int kQuarters = 4;

using Distribution = std::array<float, kBins>;

struct Picture {
    std::array<Distribution, kQuarters> quarters{};
    bool flat = true;
};

Bytes lumaOf(const FrameSample& s) {
    if (s.encoding == FeatureEncoding::lumaThumbnail) return s.feature;
    Bytes luma;
    luma.reserve(s.feature.size() / 4);
    for (std::size_t i = 0; i + 3 < s.feature.size(); i += 4)
        luma.push_back(
            std::uint8_t(std::lround(0.299 * s.feature[i] + 0.587 * s.feature[i + 1] + 0.114 * s.feature[i + 2])));
    return luma;
}

struct Moments {
    double mean = 0, spread = 0;
};

Moments moments(const std::array<int, 256>& counts, double n) {
    double sum = 0, squares = 0;
    for (int v = 0; v < 256; ++v) {
        sum += double(counts[v]) * v;
        squares += double(counts[v]) * v * v;
    }
    const double mean = sum / n;
    return {mean, std::sqrt(std::max(squares / n - mean * mean, 0.0))};
}

Distribution distribution(const std::array<int, 256>& counts, double n) {
    Distribution cdf{};
    const Moments m = moments(counts, n);
    if (m.spread <= 0) return cdf;
    std::array<double, kBins> binned{};
    for (int v = 0; v < 256; ++v) {
        const double z = (v - m.mean) / m.spread;
        binned[std::clamp(int(std::floor((z + kReach) / (2 * kReach) * kBins)), 0, kBins - 1)] += counts[v];
    }
    double below = 0;
    for (int b = 0; b < kBins; ++b) {
        below += binned[b];
        cdf[b] = float(below / n);
    }
    return cdf;
}

Picture picture(const FrameSample& s) {
    Picture p;
    const Bytes luma = lumaOf(s);
    const int side = int(std::lround(std::sqrt(double(luma.size()))));
    if (side < 2 || std::size_t(side) * side != luma.size()) return p;
    std::array<std::array<int, 256>, kQuarters> counts{};
    std::array<int, 256> whole{};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const std::uint8_t v = luma[std::size_t(y) * side + x];
            ++counts[(y * 2 / side) * 2 + x * 2 / side][v];
            ++whole[v];
        }
    const Moments m = moments(whole, double(luma.size()));
    p.flat = m.mean / 255 <= kDarkLimit || m.mean / 255 >= kBrightLimit || m.spread / 255 <= kTextureLimit;
    for (int q = 0; q < kQuarters; ++q) {
        const int n = ((q / 2 + 1) * side / 2 - (q / 2) * side / 2) * ((q % 2 + 1) * side / 2 - (q % 2) * side / 2);
        p.quarters[q] = distribution(counts[q], double(n));
    }
    return p;
}

// The earth mover's distance between two distributions, in standard deviations.
double distance(const Distribution& a, const Distribution& b) {
    double total = 0;
    for (int i = 0; i < kBins; ++i) total += std::abs(a[i] - b[i]);
    return total * (2 * kReach / kBins);
}

struct Change {
    double mean = 0, least = 0;  // over the quarters
};

Change change(const Picture& a, const Picture& b) {
    Change c{0, 1e9};
    for (int q = 0; q < kQuarters; ++q) {
        const double d = distance(a.quarters[q], b.quarters[q]);
        c.mean += d / kQuarters;
        c.least = std::min(c.least, d);
    }
    return c;
}

class Spans {
public:
    explicit Spans(const std::vector<FrameSample>& samples) : samples_(samples) {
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

    double distanceBetween(std::size_t i, std::size_t j) const { return change(pictures_[i], pictures_[j]).mean; }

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
        const Change whole = change(pictures_[*a], pictures_[*b]);
        const double across = whole.mean;
        if (across < kGradualCutDistance || whole.least < kGradualPartShare * kGradualCutDistance) return std::nullopt;
        for (std::size_t i = *a; i <= *b; ++i)
            if (pictures_[i].flat) return std::nullopt;
        const double before = distanceBetween(*earlier, *a), after = distanceBetween(*b, *later);
        const double toMiddle = distanceBetween(*a, m), fromMiddle = distanceBetween(m, *b);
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
