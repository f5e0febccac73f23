/*
 * Checks that percentText() rounds to whole percents: 0.125 is 12.5 and becomes 13%, while 0.994
 * stays at 99%.
 */
#include "widgets/PercentText.h"

#include <gtest/gtest.h>

#include <utility>

using namespace tessaly;

TEST(PercentText, RoundsHalvesAwayFromZero) {
    const std::pair<double, const char*> cases[] = {
        {0, "0%"}, {0.125, "13%"}, {0.994, "99%"}, {0.995, "100%"}, {1, "100%"}};
    for (const auto& [fraction, text] : cases) EXPECT_EQ(percentText(fraction), text) << fraction;
}
