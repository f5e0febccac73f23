/*
 * Writes a small image as PNG, reads it back through the reference image loader, and then provokes
 * two failures to check their errors and the state left on disk.
 */
#include "core/ScreenshotFile.h"

#include "core/ReferenceImageFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

QImage screenshotImage() {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    // One pixel off the centre differs, so a flipped or shifted result can't pass as equal.
    image.setPixel(1, 1, qRgb(0, 0, 255));
    return image;
}

}  // namespace

TEST(writePNG, RoundTripsAndReportsFailures) {
    QTemporaryDir dir;
    const QString path = dir.filePath("shot.png");
    writePNG(screenshotImage(), path);
    QImage back = loadReferenceImage(path);
    // QImage equality includes the pixel format, so the loaded image is converted first.
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), screenshotImage());

    try {
        writePNG(screenshotImage(), dir.filePath("missing/folder/shot.png"));
        FAIL() << "expected an error";
    } catch (const ScreenshotError& e) {
        EXPECT_EQ(e.kind(), ScreenshotError::Kind::couldNotCreateDestination);
        EXPECT_STREQ(e.what(), "Could not create the screenshot file.");
    }

    // A failed write leaves the earlier file as it was.
    try {
        // A null image has nothing to encode, while the path itself already holds a good file.
        writePNG(QImage(), path);
        FAIL() << "expected an error";
    } catch (const ScreenshotError& e) {
        EXPECT_STREQ(e.what(), "Could not write the screenshot image.");
    }
    EXPECT_EQ(loadReferenceImage(path).convertToFormat(QImage::Format_RGB32), screenshotImage());
}
