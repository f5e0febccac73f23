/*
 * Checks that a thumbnail fits within 200 pixels, keeps the shown proportions and comes from near
 * the requested time. Failure and cancellation both give a null image, not an exception.
 */
#include "core/Thumbnail.h"
#include "support/Paths.h"

#include "fixtures/FrameFixtures.h"

#include <gtest/gtest.h>

using namespace tessaly;

namespace {

using tessaly::testing::q;

}  // namespace

TEST(makeThumbnail, UprightWithinTwoHundredPixelsNearTheTime) {
    // The last clip is already within 200 pixels and keeps its 160 by 96, so pictures are reduced
    // but not enlarged.
    struct Case { std::string name; std::filesystem::path clip; QSize size; } cases[] = {
        {"landscape", fixtures::storedFrameCodedClip({.seconds = 4.0}), {200, 150}},
        {"rotated", fixtures::storedFrameCodedClip({.seconds = 4.0, .rotation = 90}), {200, 150}},
        {"anamorphic", fixtures::storedFrameCodedClip({.seconds = 4.0, .pixelAspect = 2}), {200, 150}},
        {"small", fixtures::storedFrameCodedClip({.width = 160, .height = 96, .seconds = 4.0}), {160, 96}},
    };
    for (const auto& c : cases) {
        QImage thumbnail = makeThumbnail(q(c.clip), MediaTime::make(1, 1));
        EXPECT_EQ(thumbnail.size(), c.size) << c.name;
        // The clips carry their frame number in the picture, so the thumbnail itself tells which
        // moment it was taken from.
        int index = fixtures::readFrameIndex(thumbnail);
        EXPECT_GE(index, 0) << c.name;
        EXPECT_LE(index, 90) << c.name;  // 1 s + 2 s at 30 fps
    }
}

TEST(makeThumbnail, NothingOnFailure) {
    for (auto file : {fixtures::notMediaFile(), fixtures::audioOnlyFile(), fixtures::undecodableClip()}) {
        EXPECT_TRUE(makeThumbnail(q(file), MediaTime::make(1, 1)).isNull()) << file;
    }
    // The clip is readable, so only the stopped token can make the result null.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(makeThumbnail(q(fixtures::storedFrameCodedClip({.seconds = 4.0})), MediaTime::make(1, 1),
                              stop.get_token()).isNull());
}
