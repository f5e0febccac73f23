/*
 * Checks that the distance between feature prints tells frames of one shot from frames of another,
 * and when two prints may be compared at all. Frames pass through printOf, which brings them to
 * one size limit before computing the print. The first test measures both sides of the threshold;
 * the others cover identical, resized, null and flat pictures and prints that do not match in
 * version or length.
 */
#include "platform/vision/FeaturePrint.h"

#include "fixtures/ScanFixtures.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>

using namespace tessaly;
using fixtures::ShotVariant;

namespace {

// The scanner compares frames decoded at no more than 320 px.
FeaturePrint printOf(const QImage& frame) {
    auto print = FeaturePrint::compute(frame.scaled(320, 320, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    EXPECT_TRUE(print.has_value());
    // An empty result is already recorded as a failure; the fallback only spares the caller from
    // reading an empty optional.
    return print.value_or(FeaturePrint(0, {}));
}

constexpr double kShotTime = 1.0;

// The calibration the threshold of 0.4 rests on: every changed frame of a
// shot stays well below it, every other shot well above it.
TEST(FeaturePrint, SeparatesFramesOfOneShotFromOtherShots) {
    const int count = int(fixtures::shotSources().size());
    std::vector<FeaturePrint> plain;
    for (int s = 0; s < count; ++s) plain.push_back(printOf(fixtures::loadShotFrame(s, kShotTime, ShotVariant::Plain)));

    // The two extremes feed only the printed line, which shows how much room the threshold has;
    // the limits of 0.3 and 0.45 are checked pair by pair.
    float sameWorst = 0;
    for (int s = 0; s < count; ++s) {
        for (auto variant : {ShotVariant::Later, ShotVariant::Noise, ShotVariant::Reencoded, ShotVariant::Moved}) {
            const float d = plain[s].distance(printOf(fixtures::loadShotFrame(s, kShotTime, variant)));
            EXPECT_LT(d, 0.3f) << fixtures::shotSources()[s] << " variant " << int(variant);
            sameWorst = std::max(sameWorst, d);
        }
    }
    float otherBest = 1;
    for (int s = 0; s < count; ++s) {
        // Starting at s + 1 visits each pair once and never a shot with itself; the reverse
        // direction is covered by the symmetry check.
        for (int t = s + 1; t < count; ++t) {
            const float d = plain[s].distance(plain[t]);
            EXPECT_GT(d, 0.45f) << fixtures::shotSources()[s] << " vs " << fixtures::shotSources()[t];
            EXPECT_FLOAT_EQ(d, plain[t].distance(plain[s]));
            otherBest = std::min(otherBest, d);
        }
    }
    std::printf("worst same-shot distance %.3f, closest other shot %.3f\n", sameWorst, otherBest);
}

TEST(FeaturePrint, IdenticalAndEmptyPictures) {
    const QImage frame = fixtures::loadShotFrame(0, kShotTime, ShotVariant::Plain);
    EXPECT_EQ(printOf(frame).distance(printOf(frame)), 0.0f);
    // The description does not depend on the decoded size.
    EXPECT_LT(printOf(frame).distance(*FeaturePrint::compute(frame.scaled(97, 55))), 0.1f);
    EXPECT_FALSE(FeaturePrint::compute(QImage()).has_value());
    QImage flat(16, 9, QImage::Format_RGB32);
    flat.fill(Qt::darkGray);
    // Has to stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(FeaturePrint::compute(flat).has_value());
    EXPECT_EQ(FeaturePrint::compute(flat)->distance(*FeaturePrint::compute(flat)), 0.0f);
}

TEST(FeaturePrint, PrintsOfAnotherVersionCannotBeCompared) {
    QImage flat(16, 9, QImage::Format_RGB32);
    flat.fill(Qt::red);
    const FeaturePrint print = *FeaturePrint::compute(flat);
    // Carries the same values under the next version number, so only the version can cause the
    // refusal. The second check turns this round: the right version with a single value.
    const FeaturePrint other(FeaturePrint::kCurrentVersion + 1, print.values());
    EXPECT_THROW(print.distance(other), FeaturePrintError);
    EXPECT_THROW(print.distance(FeaturePrint(FeaturePrint::kCurrentVersion, {1.0f})), FeaturePrintError);
}

}  // namespace
