#include "detection/GradualTransitions.h"

#include "detection/FrameFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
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
    bool flat = true;       // dark, bright or without texture: the cut test's rule
    bool textured = false;  // for its brightness; see kGradualTextureLevel
    double mean = 0, spread = 0;  // of its luma, as shares of the full range
    Bytes luma;  // the thumbnail, side x side
    int side = 0;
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
    p.luma = luma;
    p.side = side;
    std::array<std::array<int, 256>, kQuarters> counts{};
    std::array<int, 256> whole{};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const std::uint8_t v = luma[std::size_t(y) * side + x];
            ++counts[(y * 2 / side) * 2 + x * 2 / side][v];
            ++whole[v];
        }
    const Moments m = moments(whole, double(luma.size()));
    p.spread = m.spread / 255;
    p.mean = m.mean / 255;
    p.flat = p.mean <= kDarkLimit || p.mean >= kBrightLimit || p.spread <= kTextureLimit;
    p.textured = p.mean < kBrightLimit && p.spread > kTextureLimit * std::min(1.0, p.mean / kGradualTextureLevel);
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

// The mean absolute difference of `b` from `a` moved by (dx, dy), over the
// part where they overlap. Once the rows summed so far reach `notBelow`,
// what they give is returned: the whole is no less.
double shiftedDifference(const Picture& a, const Picture& b, int dx, int dy,
                         double notBelow = std::numeric_limits<double>::infinity()) {
    const int n = a.side;
    const int x0 = std::max(0, -dx), x1 = std::min(n, n - dx);
    const int y0 = std::max(0, -dy), y1 = std::min(n, n - dy);
    if (x1 <= x0 || y1 <= y0) return 0;
    const double area = double(x1 - x0) * (y1 - y0);
    // Whole numbers: summed as such, the sum is exact in any order.
    std::uint64_t total = 0;
    for (int y = y0; y < y1; ++y) {
        const auto* rowB = b.luma.data() + std::size_t(y) * n;
        const auto* rowA = a.luma.data() + std::size_t(y + dy) * n + dx;
        total += sumAbsDiff(rowB + x0, rowA + x0, std::size_t(x1 - x0));
        if (double(total) / area >= notBelow) break;
    }
    return double(total) / area;
}

// The difference from `a` to `b` once `a` is moved the way that fits best
// (up to a third of the picture across, a tenth up or down).
double movedDifference(const Picture& a, const Picture& b) {
    const int across = a.side / 3, upDown = a.side / 10;
    double best = shiftedDifference(a, b, 0, 0);
    for (int dy = -upDown; dy <= upDown; ++dy)
        for (int dx = -across; dx <= across; ++dx) best = std::min(best, shiftedDifference(a, b, dx, dy, best));
    return best;
}

// How much of the change from `a` to `b` is left once `a` is moved, as a
// share of the change without moving: a pan or a tilt of one picture
// leaves little, a new picture blended in leaves most of it.
double unexplainedByMotion(const Picture& a, const Picture& b) {
    if (a.side != b.side || a.side < 8) return 1;
    const double still = shiftedDifference(a, b, 0, 0);
    if (still <= 0) return 1;
    return movedDifference(a, b) / still;
}

double lumaSpread(const Picture& p) {
    std::array<int, 256> counts{};
    for (std::uint8_t v : p.luma) ++counts[v];
    return moments(counts, double(p.luma.size())).spread;
}

// Whether `b` is a new picture rather than `a` moved: once `a` is moved,
// they still differ by at least kGradualSwapResidual of what two unrelated
// pictures of their contrast differ by on average (sqrt(2 / pi) times the
// root of their grey-level variances summed, for normally spread levels).
bool isNewPicture(const Picture& a, const Picture& b) {
    if (a.side != b.side || a.side < 8) return true;
    const double sa = lumaSpread(a), sb = lumaSpread(b);
    const double unrelated = std::sqrt(2 / std::numbers::pi) * std::sqrt(sa * sa + sb * sb);
    return unrelated <= 0 || movedDifference(a, b) >= kGradualSwapResidual * unrelated;
}

// The pixel correlation of two pictures over the rectangle [x0, x1) x [y0,
// y1) of their thumbnails: near 1 for the same picture however lit, near 0
// for two unrelated ones.
double correlation(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1) {
    if (a.side != b.side || a.side < 2) return 1;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const double va = a.luma[std::size_t(y) * a.side + x], vb = b.luma[std::size_t(y) * b.side + x];
            sa += va;
            sb += vb;
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
            ++n;
        }
    const double cov = sab / n - sa / n * sb / n;
    const double va = saa / n - sa / n * sa / n, vb = sbb / n - sb / n * sb / n;
    if (va <= 1e-9 || vb <= 1e-9) return 0;
    return cov / std::sqrt(va * vb);
}

// How a cell of a kGradualCells grid changed from one picture to another.
struct CellChange {
    double moved = 0;       // its luma distribution, brightness and contrast taken out
    double correlated = 0;  // its pixels
    double difference = 0;  // the mean absolute difference of its pixels, 0...1
};

// How each cell of a kGradualCells grid changed.
template <typename Visit>
void forEachCell(const Picture& a, const Picture& b, Visit visit) {
    const int n = a.side;
    for (int cy = 0; cy < kGradualCells; ++cy)
        for (int cx = 0; cx < kGradualCells; ++cx) {
            const int x0 = cx * n / kGradualCells, x1 = (cx + 1) * n / kGradualCells;
            const int y0 = cy * n / kGradualCells, y1 = (cy + 1) * n / kGradualCells;
            std::array<int, 256> countsA{}, countsB{};
            int differences = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const std::uint8_t va = a.luma[std::size_t(y) * n + x], vb = b.luma[std::size_t(y) * n + x];
                    ++countsA[va];
                    ++countsB[vb];
                    differences += std::abs(int(va) - int(vb));
                }
            const double pixels = double(x1 - x0) * (y1 - y0);
            visit(cx, cy, CellChange{distance(distribution(countsA, pixels), distribution(countsB, pixels)),
                                     correlation(a, b, x0, y0, x1, y1), differences / (pixels * 255)});
        }
}

// The cells of a kGradualCells grid whose pixels `a` and `b` share: the same
// luma distribution, the pixels correlated.
int keptCells(const Picture& a, const Picture& b) {
    if (a.side != b.side || a.side < kGradualCells) return 0;
    int kept = 0;
    forEachCell(a, b, [&](int, int, const CellChange& cell) {
        if (cell.moved < kGradualKeptShare * kGradualCutDistance && cell.correlated > kGradualQuarterCorrelation)
            ++kept;
    });
    return kept;
}

// The largest of the quarters' correlations.
double mostCorrelatedQuarter(const Picture& a, const Picture& b) {
    const int h = a.side / 2, n = a.side;
    double most = -1;
    for (int q = 0; q < kQuarters; ++q) {
        const int x0 = (q % 2) * h, y0 = (q / 2) * h;
        most = std::max(most, correlation(a, b, x0, y0, q % 2 ? n : h, q / 2 ? n : h));
    }
    return most;
}

// How `middle` lies between `first` and `last` in its pixels: the share
// `along` of the way from the one to the other that fits it best, and the
// share `left` of the change across (in squared differences, brightness
// taken out) that the fit leaves. A blend of the two leaves little; one
// end's picture alone, moved or not, leaves 1 - along^2 (or 1 - (1 -
// along)^2 for the first), whatever it is fitted to.
struct Blend {
    double along = 0, left = 1;
};

Blend blendOf(const Picture& first, const Picture& middle, const Picture& last) {
    if (first.side != middle.side || middle.side != last.side || first.luma.empty()) return {};
    const std::size_t n = first.luma.size();
    double mf = 0, mm = 0, ml = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mf += first.luma[i];
        mm += middle.luma[i];
        ml += last.luma[i];
    }
    mf /= double(n);
    mm /= double(n);
    ml /= double(n);
    double dd = 0, ed = 0, ee = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = (last.luma[i] - ml) - (first.luma[i] - mf), e = (middle.luma[i] - mm) - (first.luma[i] - mf);
        dd += d * d;
        ed += e * d;
        ee += e * e;
    }
    if (dd <= 0) return {};
    return {ed / dd, std::max(ee - ed * ed / dd, 0.0) / dd};
}

// Whether the middle lies between the ends, as a blend's frame does, and
// not at one of them, as a hard cut's does: its luma distribution part of
// the way from each, or, where the blend's distribution moves over early
// (a pixel dissolve is most of the way there in shape before it is half
// way in pixels), its pixels a blend of theirs.
bool liesBetween(const Picture& first, const Picture& middle, const Picture& last, double toMiddle,
                 double fromMiddle, double across) {
    const double least = kGradualBlendShare * across, most = (1 - kGradualBlendShare) * across;
    if (toMiddle >= least && fromMiddle >= least && toMiddle <= most && fromMiddle <= most) return true;
    const Blend blend = blendOf(first, middle, last);
    const double nearer = std::max(blend.along, 1 - blend.along);
    return nearer <= 1 - kGradualBlendShare && blend.left <= kGradualBlendLeftShare * (1 - nearer * nearer);
}

// Whether `middle`, between two pictures with texture, is flat: bright, or
// with less texture for its brightness than a blend of the two keeps.
// Blended, two unrelated pictures keep less contrast than either (at the
// least the product of their spreads over the root of their squares
// summed), so a dissolve between two low-contrast pictures dips under the
// texture limit halfway; a fade through a plain picture goes far lower.
bool flatBetween(const Picture& first, const Picture& middle, const Picture& last) {
    if (middle.textured) return false;
    if (middle.mean >= kBrightLimit) return true;
    const double blended = first.spread * last.spread / std::hypot(first.spread, last.spread);
    return middle.spread < kGradualBlendContrastShare * blended;
}

class Spans {
public:
    Spans(const std::vector<FrameSample>& samples, const std::vector<ScoredPair>& pairs)
        : samples_(samples), pairs_(pairs) {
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
        // The farther end's change from the middle, as a share of the
        // change across: a half when the middle lies halfway along the
        // blend, more when it lies nearer one end or off the way between
        // (the shot's own motion added).
        double offCentre;
    };
    std::optional<Crossing> dissolveAround(std::size_t m, double span) const {
        const double t = samples_[m].time, reach = span * 0.15;
        const auto a = near(t - span / 2, reach), b = near(t + span / 2, reach);
        if (!a || !b || *a >= m || *b <= m) return std::nullopt;
        const auto earlier = near(samples_[*a].time - span, reach), later = near(samples_[*b].time + span, reach);
        if (!earlier || !later || *earlier >= *a || *later <= *b) return std::nullopt;
        const Picture &first = pictures_[*a], &middle = pictures_[m], &last = pictures_[*b];
        const Change whole = change(first, last);
        const double across = whole.mean;
        if (across < kGradualCutDistance) return std::nullopt;
        // Every quarter changes, in the shape of its luma distribution or,
        // where a quarter of the new picture happens to have the old one's
        // shape (a textured close-up into a dim room), in its pixels.
        if (whole.least < kGradualPartShare * kGradualCutDistance &&
            mostCorrelatedQuarter(first, last) > kGradualQuarterCorrelation)
            return std::nullopt;
        if (!first.textured || !last.textured) return std::nullopt;
        for (std::size_t i = *a + 1; i < *b; ++i)
            if (flatBetween(first, pictures_[i], last)) return std::nullopt;
        // A shaken shot can bring its picture back to where it was a span
        // later, by chance: each side changes as much as the larger of its
        // pair and the pair one sample farther out, which the same chance
        // seldom meets again.
        const double before = std::max(distanceBetween(*earlier, *a),
                                        *earlier > 0 ? distanceBetween(*earlier - 1, *a - 1) : 0.0);
        const double after = std::max(distanceBetween(*b, *later),
                                       *later + 1 < samples_.size() ? distanceBetween(*b + 1, *later + 1) : 0.0);
        const double toMiddle = distanceBetween(*a, m), fromMiddle = distanceBetween(m, *b);
        if (std::max(before, after) > kGradualQuietShare * across) return std::nullopt;
        // Two moving shots blended leave neither side still, but the picture
        // is swapped: its ends keep far less relation than a side keeps over
        // as long, which a camera's own motion does not do.
        if (std::min(before, after) > kGradualStillShare * across &&
            mostCorrelatedQuarter(first, last) >
                kGradualSwapShare * std::max(mostCorrelatedQuarter(pictures_[*earlier], first),
                                             mostCorrelatedQuarter(last, pictures_[*later])))
            return std::nullopt;
        if (keptCells(first, last) >= kGradualKeptCells) return std::nullopt;
        if (!liesBetween(first, middle, last, toMiddle, fromMiddle, across)) return std::nullopt;
        // A quick pan or tilt between two still stretches: the middle is
        // each end moved.
        if (std::max(unexplainedByMotion(first, middle), unexplainedByMotion(middle, last)) < kGradualMotionShare)
            return std::nullopt;
        // Two jumps with little change between them are two cuts around a
        // short shot, however much that shot looks like a blend.
        double total = 0;
        for (std::size_t i = *a; i < *b; ++i) total += pairs_[i].score;
        int jumps = 0;
        for (std::size_t i = *a; i < *b; ++i)
            if (pairs_[i].score >= kGradualJumpShare * total) ++jumps;
        if (jumps >= 2) return std::nullopt;
        // A camera shaking with something moving in front can change a
        // second as much as a dissolve while the second beside it, by
        // chance, changes little; its ends are still one picture moved.
        if (!isNewPicture(first, last)) return std::nullopt;
        return Crossing{*a, *b, std::max(toMiddle, fromMiddle) / across};
    }

private:
    const std::vector<FrameSample>& samples_;
    const std::vector<ScoredPair>& pairs_;
    std::vector<Picture> pictures_;
};

}  // namespace

std::vector<GradualTransition> findGradualTransitions(const std::vector<FrameSample>& samples,
                                                      const std::vector<ScoredPair>& pairs) {
    std::vector<GradualTransition> found;
    if (samples.size() < 5 || pairs.size() + 1 != samples.size()) return found;
    const Spans spans(samples, pairs);
    // Middles that lie inside a dissolve, as runs of overlapping spans, each
    // with the middle nearest halfway: the picture changes most around it.
    // A span reaching only into the dissolve's start can have its middle in
    // the moving shot before, as far from both ends alike as the dissolve's
    // own middle, but farther from them.
    struct Run {
        std::size_t middle;
        double offCentre, from, to;
    };
    std::vector<Run> runs;
    for (std::size_t m = 1; m + 1 < samples.size(); ++m) {
        for (double span : kGradualSpans) {
            const auto crossing = spans.dissolveAround(m, span);
            if (!crossing) continue;
            const double from = samples[crossing->from].time, to = samples[crossing->to].time;
            if (!runs.empty() && from <= runs.back().to) {
                Run& run = runs.back();
                if (crossing->offCentre < run.offCentre) {
                    run.middle = m;
                    run.offCentre = crossing->offCentre;
                }
                run.from = std::min(run.from, from);
                run.to = std::max(run.to, to);
            } else {
                runs.push_back({m, crossing->offCentre, from, to});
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

namespace {

// The picture with its brightness and contrast set to one level: a fade or
// a light change alters those, not what the picture shows.
Picture levelled(Picture p) {
    std::array<int, 256> counts{};
    for (std::uint8_t v : p.luma) ++counts[v];
    const Moments m = moments(counts, double(p.luma.size()));
    if (m.spread <= 0) return p;
    for (std::uint8_t& v : p.luma)
        v = std::uint8_t(std::clamp(std::lround(128 + 48 * (v - m.mean) / m.spread), 0L, 255L));
    return p;
}

}  // namespace

bool isNewPicture(const FrameSample& a, const FrameSample& b) {
    const Picture first = picture(a), second = picture(b);
    return !first.flat && !second.flat && isNewPicture(levelled(first), levelled(second));
}

bool isPictureMoved(const FrameSample& a, const FrameSample& b) {
    const Picture first = picture(a), second = picture(b);
    return !first.flat && !second.flat && !isNewPicture(levelled(first), levelled(second));
}

// `p` moved by (dx, dy), its edge pixels repeated into the space it leaves.
Picture shifted(Picture p, int dx, int dy) {
    const int n = p.side;
    Bytes moved(p.luma.size());
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            moved[std::size_t(y) * n + x] =
                p.luma[std::size_t(std::clamp(y + dy, 0, n - 1)) * n + std::size_t(std::clamp(x + dx, 0, n - 1))];
    p.luma = std::move(moved);
    return p;
}

// `a` moved the way that brings it nearest `b`, by a pixel or two of the
// thumbnail at most: a hand-held camera's drift between two samples.
Picture alignedTo(const Picture& a, const Picture& b) {
    constexpr int kReach = 2;
    int bestX = 0, bestY = 0;
    double best = shiftedDifference(a, b, 0, 0);
    for (int dy = -kReach; dy <= kReach; ++dy)
        for (int dx = -kReach; dx <= kReach; ++dx)
            if (const double d = shiftedDifference(a, b, dx, dy, best); d < best) {
                best = d;
                bestX = dx;
                bestY = dy;
            }
    return bestX == 0 && bestY == 0 ? a : shifted(a, bestX, bestY);
}

std::optional<CellMask> changedPartAtTheEdge(const FrameSample& a, const FrameSample& b) {
    const Picture second = picture(b);
    const Picture unaligned = picture(a);
    if (!unaligned.textured || !second.textured || unaligned.side != second.side || second.side < kGradualCells)
        return std::nullopt;
    const Picture first = alignedTo(unaligned, second);
    CellMask changed{};
    int kept = 0;
    // The columns and rows holding a changed cell.
    int left = kGradualCells, right = -1, top = kGradualCells, bottom = -1;
    forEachCell(first, second, [&](int cx, int cy, const CellChange& cell) {
        // A plain stretch (sky, a wall) has no pixels to correlate: it keeps
        // them when they hardly change.
        if ((cell.moved < kEdgeKeptDistance && cell.correlated > kEdgeKeptCorrelation) ||
            cell.difference < kEdgeStillShare * std::min(first.spread, second.spread)) {
            ++kept;
            return;
        }
        changed[std::size_t(cy * kGradualCells + cx)] = true;
        left = std::min(left, cx);
        right = std::max(right, cx);
        top = std::min(top, cy);
        bottom = std::max(bottom, cy);
    });
    // Nothing but the light changed: not what this test tells.
    if (kept < kEdgeKeptCells || kept == kGradualCells * kGradualCells) return std::nullopt;
    const int half = kGradualCells / 2;
    if (right < half || left >= half || bottom < half || top >= half) return changed;
    return std::nullopt;
}

bool captionLaidOver(const FrameSample& a, const FrameSample& b, const CellMask& part) {
    const Picture second = picture(b);
    const Picture unaligned = picture(a);
    const int n = second.side;
    if (unaligned.side != n || n < kGradualCells) return false;
    const Picture first = alignedTo(unaligned, second);
    std::vector<int> rowChanged(std::size_t(n), 0), rowPixels(std::size_t(n), 0);
    std::vector<int> columnChanged(std::size_t(n), 0), columnPixels(std::size_t(n), 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            if (!part[std::size_t((y * kGradualCells / n) * kGradualCells + x * kGradualCells / n)]) continue;
            const std::size_t i = std::size_t(y) * n + x;
            const bool changed = std::abs(int(first.luma[i]) - int(second.luma[i])) > kCaptionPixelChange;
            ++rowPixels[std::size_t(y)];
            ++columnPixels[std::size_t(x)];
            rowChanged[std::size_t(y)] += changed;
            columnChanged[std::size_t(x)] += changed;
        }
    auto span = [&](const std::vector<int>& changed, const std::vector<int>& pixels) {
        int from = n, to = -1;
        for (int i = 0; i < n; ++i)
            if (pixels[std::size_t(i)] > 0 && changed[std::size_t(i)] >= kCaptionLineShare * pixels[std::size_t(i)]) {
                from = std::min(from, i);
                to = std::max(to, i);
            }
        return std::pair{from, to};
    };
    const auto [top, bottom] = span(rowChanged, rowPixels);
    const auto [left, right] = span(columnChanged, columnPixels);
    if (bottom < top) return false;
    const int height = bottom - top + 1, width = right - left + 1;
    const bool nearAnEdge = top >= n - n * kCaptionReach || bottom < n * kCaptionReach;
    return nearAnEdge && height <= kCaptionHeight * n && width >= kCaptionWidth * height;
}

}  // namespace tessaly::ShotBoundaryDetector
