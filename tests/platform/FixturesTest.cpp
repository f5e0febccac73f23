#include "fixtures/Fixtures.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace tessaly;

// The frame-coded clip is the oracle of every frame-accuracy test: check that
// the index read back from a decoded frame is the frame's own.
TEST(Fixtures, FrameCodedClipSpellsFrameIndex) {
    auto clip = fixtures::frameCodedClip({.seconds = 2.0});
    ASSERT_TRUE(std::filesystem::exists(clip));
    auto png = fixtures::cacheDir() / "framecoded_probe_45.png";
    fixtures::runTool("/usr/bin/ffmpeg", {"-y", "-loglevel", "error", "-i", QString::fromStdString(clip.string()),
                                          "-vf", "select=eq(n\\,45)", "-frames:v", "1",
                                          QString::fromStdString(png.string())});
    EXPECT_EQ(fixtures::readFrameIndex(QImage(QString::fromStdString(png.string()))), 45);
}
