/*
 * Drops boxes that overlap better-scored ones of their group: boxes are visited from the highest
 * score down and compared only with those already kept, so a dropped box suppresses nothing.
 */
#include "recognition/OverlapSuppression.h"

#include <algorithm>
#include <numeric>

namespace tessaly {

double overlapRatio(const QRectF& a, const QRectF& b) {
    const QRectF shared = a.intersected(b);
    const double inter = shared.width() * shared.height();
    const double joined = a.width() * a.height() + b.width() * b.height() - inter;
    // Two 2 x 2 boxes shifted sideways by 1 share 2 of 6, giving 1/3; two empty boxes give 0
    // instead of dividing by zero.
    return joined > 0 ? inter / joined : 0.0;
}

std::vector<std::size_t> suppressOverlaps(const std::vector<ScoredBox>& candidates, double overlapLimit) {
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return candidates[a].score > candidates[b].score; });
    std::vector<std::size_t> kept;
    for (const std::size_t i : order) {
        const ScoredBox& c = candidates[i];
        const bool covered = std::any_of(kept.begin(), kept.end(), [&](std::size_t k) {
            return candidates[k].group == c.group && overlapRatio(candidates[k].box, c.box) > overlapLimit;
        });
        if (!covered) kept.push_back(i);
    }
    return kept;
}

}  // namespace tessaly
