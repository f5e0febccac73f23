/*
 * Pins down the arithmetic of MediaTime, a count of ticks of 1/timescale second, and of the
 * TimeRange built from two such times. Infinite, indefinite and invalid times take part in
 * comparison and addition too, so their results are fixed here beside the ordinary ones.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <gtest/gtest.h>

using tessaly::MediaTime;
using tessaly::TimeRange;

TEST(MediaTime, SameInstantAtDifferentTimescalesIsEqual) {
    EXPECT_EQ(MediaTime::make(600, 600), MediaTime::make(1000, 1000));
    EXPECT_LT(MediaTime::make(599, 600), MediaTime::make(1000, 1000));
    // Both are 1 s and so equal, but identical() also tells apart the value and timescale that
    // express it.
    EXPECT_FALSE(MediaTime::make(600, 600).identical(MediaTime::make(1000, 1000)));
}

TEST(MediaTime, SpecialTimesOrder) {
    MediaTime numeric = MediaTime::make(1'000'000'000, 1);
    EXPECT_LT(MediaTime::negativeInfinity(), MediaTime::make(-5, 1));
    EXPECT_LT(numeric, MediaTime::indefinite());
    EXPECT_LT(MediaTime::indefinite(), MediaTime::positiveInfinity());
    // Invalid sorts last, even after infinity, and equals itself, unlike a floating-point NaN.
    EXPECT_LT(MediaTime::positiveInfinity(), MediaTime::invalid());
    EXPECT_EQ(MediaTime::invalid(), MediaTime::invalid());
}

TEST(MediaTime, SecondsConversionRoundsToNearestTick) {
    // 4.96 s at one tick a second is 4.96 ticks: rounding gives 5, cutting off would give 4.
    EXPECT_EQ(MediaTime::fromSeconds(4.96, 1).value, 5);
    EXPECT_EQ(MediaTime::fromSeconds(1.0 / 3.0, 600).value, 200);
    EXPECT_FALSE(MediaTime::fromSeconds(NAN).isValid());
    EXPECT_TRUE(MediaTime::fromSeconds(INFINITY).isPositiveInfinity());
    EXPECT_TRUE(std::isnan(MediaTime::indefinite().seconds()));
    EXPECT_DOUBLE_EQ(MediaTime::make(3, 2).seconds(), 1.5);
}

TEST(MediaTime, AdditionAcrossTimescales) {
    MediaTime sum = MediaTime::make(1, 600) + MediaTime::make(1, 1000);
    // 3000 is the least common multiple of 600 and 1000, so the sum is exact: 5/3000 + 3/3000 =
    // 8/3000.
    EXPECT_EQ(sum.timescale, 3000);
    EXPECT_EQ(sum.value, 8);
    EXPECT_TRUE((MediaTime::positiveInfinity() + MediaTime::make(1, 1)).isPositiveInfinity());
    EXPECT_FALSE((MediaTime::positiveInfinity() + MediaTime::negativeInfinity()).isValid());
    EXPECT_FALSE((MediaTime::invalid() + MediaTime::make(1, 1)).isValid());
    EXPECT_EQ(MediaTime::make(5, 1) - MediaTime::make(1500, 600), MediaTime::make(5, 2));
}

TEST(TimeRange, ContainsIsHalfOpen) {
    TimeRange r = TimeRange::fromStartEnd(MediaTime::make(1, 1), MediaTime::make(3, 1));
    EXPECT_TRUE(r.containsTime(MediaTime::make(1, 1)));
    // Leaving out the end means that ranges from 1 to 3 s and from 3 to 5 s share no instant.
    EXPECT_FALSE(r.containsTime(MediaTime::make(3, 1)));
    EXPECT_EQ(r.end(), MediaTime::make(1800, 600));
}
