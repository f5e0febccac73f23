/*
 * Checks the three sampling helpers on tables of input and expected output: the list of sample
 * times, the snap to a keyframe time and the image shrink. The sample times are computed as they
 * are read, so the table test copies them into a vector while the huge one reads just the first
 * few.
 */
#include "pipeline/ScanSampling.h"
#include "platform/system/Cancellation.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace tessaly;

namespace {

std::vector<double> collect(const SampleTimes& times) { return {times.begin(), times.end()}; }

TEST(sampleTimes, LaysOutTimesAsTheTableSays) {
    struct Case {
        double duration, interval;
        std::vector<double> expected;
    };
    // Steps are at least 0.1, so intervals of 0.05, 0 and NaN all act as 0.1. A remainder as short
    // as 0.00005 adds no sample, so 1.00005 ends at 1.0, while 1.1 gets an extra one at its end. A
    // zero, negative or non-finite duration gives none.
    const std::vector<Case> cases = {
        {1.0, 0.25, {0, 0.25, 0.5, 0.75, 1.0}},
        {1.00005, 0.25, {0, 0.25, 0.5, 0.75, 1.0}},
        {1.1, 0.25, {0, 0.25, 0.5, 0.75, 1.0, 1.1}},
        {0.05, 0.25, {0, 0.05}},
        {0.00005, 0.25, {0}},
        {0.3, 0.05, {0, 0.1, 0.2, 0.3}},
        {0.3, 0, {0, 0.1, 0.2, 0.3}},
        {0.3, NAN, {0, 0.1, 0.2, 0.3}},
        {0, 0.25, {}},
        {-1, 0.25, {}},
        {INFINITY, 0.25, {}},
        {NAN, 0.25, {}},
    };
    for (const auto& c : cases) {
        const auto times = sampleTimes(c.duration, c.interval);
        const auto got = collect(times);
        ASSERT_EQ(got.size(), c.expected.size()) << c.duration << " / " << c.interval;
        EXPECT_EQ(times.size(), int64_t(c.expected.size()));
        EXPECT_EQ(times.empty(), c.expected.empty());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-12) << c.duration;
    }
}

TEST(sampleTimes, AccumulatesTheStepRatherThanMultiplying) {
    double expected = 0;
    int index = 0;
    for (double t : sampleTimes(100, 0.1)) {
        // The closing sample is the duration itself, not a sum of steps.
        if (t == 100) break;
        EXPECT_EQ(t, expected) << index;  // exact: each time is the previous plus the step
        expected += 0.1;
        ++index;
    }
}

TEST(sampleTimes, HugeDurationIsReadLazily) {
    const auto times = sampleTimes(1e15, 0.1);
    EXPECT_FALSE(times.empty());
    auto it = times.begin();
    for (int i = 0; i < 3; ++i) ++it;
    EXPECT_NEAR(*it, 0.3, 1e-12);
    // Counting some 1e16 samples would take far too long, so size accepts a stop token and throws
    // once a stop is requested.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(times.size(stop.get_token()), CancelledError);
}

// A target of 3 lies midway between 2 and 4 and gives 2; NaN gives the first key.
TEST(nearestKeyframeTime, SnapsWithTiesToTheEarlierTime) {
    const std::vector<double> keys = {0, 2, 4};
    const std::vector<std::pair<double, double>> cases = {
        {3, 2}, {3.1, 4}, {-5, 0}, {10, 4}, {1, 0}, {2, 2}, {2.9, 2}, {NAN, 0},
    };
    for (const auto& [target, expected] : cases) EXPECT_EQ(nearestKeyframeTime(keys, target), expected) << target;
    EXPECT_EQ(nearestKeyframeTime({7}, 100), 7);
    EXPECT_FALSE(nearestKeyframeTime({}, 1).has_value());
}

TEST(downscaledImage, ShrinksToFitWithoutEnlarging) {
    struct Case {
        int w, h;
        double maxW, maxH;
        int expectedW, expectedH;
    };
    // 1920 by 1080 is scaled by 320/1920 to 320 by 180, and 4000 by 1 keeps a height of 1 though
    // 0.08 would round to 0. A limit of 0 or NaN leaves the image as it is.
    const std::vector<Case> cases = {
        {1920, 1080, 320, 320, 320, 180},
        {100, 50, 320, 320, 100, 50},
        {4000, 1, 320, 320, 320, 1},
        {1080, 1920, 320, 320, 180, 320},
        {640, 480, 0, 320, 640, 480},
        {640, 480, NAN, 320, 640, 480},
    };
    for (const auto& c : cases) {
        QImage image(c.w, c.h, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QImage result = downscaledImage(image, c.maxW, c.maxH);
        EXPECT_EQ(result.size(), QSize(c.expectedW, c.expectedH)) << c.w << "x" << c.h;
        if (result.size() == image.size()) EXPECT_EQ(result.constBits(), image.constBits()) << "no copy when it fits";
        else EXPECT_EQ(result.pixelColor(result.width() / 2, result.height() / 2), QColor(Qt::blue));
    }
    EXPECT_TRUE(downscaledImage(QImage(), 320, 320).isNull());
}

}  // namespace
