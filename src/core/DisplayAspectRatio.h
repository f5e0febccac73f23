#pragma once

#include <optional>
#include <span>

namespace tessaly {

// The position of the first of `declaredRatios` (width over height) within
// 0.02 of `ratio`, inclusive; none for an absent or non-positive ratio.
std::optional<size_t> displayAspectIndexForRatio(std::optional<double> ratio, std::span<const double> declaredRatios);

}  // namespace tessaly
