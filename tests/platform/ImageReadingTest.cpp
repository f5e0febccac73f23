/*
 * Checks that readImageFile returns upright pictures and reports failure through a null image and
 * a message. The readable files start as one 64 by 32 image, red on the left and blue on the
 * right, which a fixture writes out. The tests read it back and judge it by its size and by one
 * pixel well inside each half.
 */
#include "platform/media/ImageReading.h"
#include "support/Paths.h"

#include "fixtures/FrameFixtures.h"
#include "fixtures/ImageFixtures.h"

#include <gtest/gtest.h>

using namespace tessaly;

namespace {

using tessaly::testing::q;

// The wide margins (above 180, below 80, out of 255) absorb the colour shifts of lossy formats
// such as JPEG.
bool reddish(QRgb c) { return qRed(c) > 180 && qBlue(c) < 80; }
bool bluish(QRgb c) { return qBlue(c) > 180 && qRed(c) < 80; }

}  // namespace

TEST(readImageFile, ReadsEveryAcceptedType) {
    QImage source = fixtures::redBlueImage(64, 32);
    std::vector<std::filesystem::path> files;
    for (std::string ext : {"png", "jpg", "gif", "tiff", "webp"}) files.push_back(fixtures::imageFile("redblue." + ext, source));
    files.push_back(fixtures::heicFile("redblue.heic", source));
    // The type comes from the content, not the name.
    files.push_back(fixtures::imageFile("misnamed.png.jpg", source));
    for (const auto& file : files) {
        QString error;
        QImage image = readImageFile(q(file), &error);
        ASSERT_FALSE(image.isNull()) << file << ": " << error.toStdString();
        EXPECT_EQ(image.size(), QSize(64, 32)) << file;
        // x = 8 and x = 56 each lie 24 pixels from the seam at 32, out of reach of the smearing
        // that lossy coding leaves along an edge.
        EXPECT_TRUE(reddish(image.pixel(8, 16))) << file;
        EXPECT_TRUE(bluish(image.pixel(56, 16))) << file;
    }
}

// EXIF orientation 6 means "turn 90 degrees clockwise to view": the left
// (red) half ends on top. 3 is a half turn, 8 a quarter turn the other way.
TEST(readImageFile, AppliesOrientation) {
    QImage source = fixtures::redBlueImage(64, 32);
    // The points follow from the turn: for orientation 6, source (x, y) lands at (31 - y, x), so
    // red (8, 16) comes to (15, 8), beside the (16, 8) tested here.
    struct Case { int orientation; QSize size; QPoint red; QPoint blue; } cases[] = {
        {1, {64, 32}, {8, 16}, {56, 16}},
        {6, {32, 64}, {16, 8}, {16, 56}},
        {3, {64, 32}, {56, 16}, {8, 16}},
        {8, {32, 64}, {16, 56}, {16, 8}},
    };
    for (const auto& c : cases) {
        auto file = fixtures::jpegWithOrientation("oriented" + std::to_string(c.orientation) + ".jpg", source, c.orientation);
        QImage image = readImageFile(q(file));
        EXPECT_EQ(image.size(), c.size) << c.orientation;
        EXPECT_TRUE(reddish(image.pixel(c.red))) << c.orientation;
        EXPECT_TRUE(bluish(image.pixel(c.blue))) << c.orientation;
    }
}

TEST(readImageFile, NonImagesGiveNullImage) {
    for (auto file : {fixtures::notMediaFile(), fixtures::audioOnlyFile(), fixtures::cacheDir() / "missing.png"}) {
        // Fresh for each file, so a message left by an earlier failure can't satisfy the check
        // below.
        QString error;
        EXPECT_TRUE(readImageFile(q(file), &error).isNull()) << file;
        EXPECT_FALSE(error.isEmpty()) << file;
    }
}
