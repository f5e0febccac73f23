/*
 * Maps a ratio to a list position by linear scan, so an earlier entry wins over a closer later
 * one.
 */
#include "core/DisplayAspectRatio.h"

#include <cmath>

namespace tessaly {

std::optional<size_t> displayAspectIndexForRatio(std::optional<double> ratio, std::span<const double> declaredRatios) {
    if (!ratio || !(*ratio > 0)) return std::nullopt;
    for (size_t i = 0; i < declaredRatios.size(); ++i)
        if (std::fabs(declaredRatios[i] - *ratio) <= 0.02) return i;
    return std::nullopt;
}

}  // namespace tessaly
