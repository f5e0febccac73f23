/*
 * Checks that a ratio yields the index of a declared aspect within 0.02 of it, else nothing: 1.79
 * is 0.012 from 16:9 and matches, 1.80 is 0.022 away and does not.
 */
#include "core/DisplayAspectRatio.h"

#include <gtest/gtest.h>

using namespace tessaly;

TEST(displayAspectIndexForRatio, MatchesWithinTwoHundredths) {
    const double declared[] = {16.0 / 9.0, 4.0 / 3.0};
    const std::pair<std::optional<double>, std::optional<size_t>> cases[] = {
        {1.79, 0},  {1.76, 0}, {1.80, std::nullopt}, {1.35, 1}, {1.32, 1}, {1.3, std::nullopt},
        {std::nullopt, std::nullopt}, {0.0, std::nullopt}, {-1.78, std::nullopt}, {2.39, std::nullopt},
    };
    for (const auto& [ratio, want] : cases)
        EXPECT_EQ(displayAspectIndexForRatio(ratio, declared), want) << ratio.value_or(-99);
}
