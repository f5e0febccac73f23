#include "platform/media/PngEncoding.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace tessaly;

// Every pixel comes back, with or without transparency, whatever the
// image's own layout (padded lines, premultiplied alpha).
TEST(encodePNG, DecodesToTheSamePixels) {
    QImage opaque(37, 21, QImage::Format_RGB32);  // an odd width pads each line
    for (int y = 0; y < opaque.height(); ++y)
        for (int x = 0; x < opaque.width(); ++x) opaque.setPixel(x, y, qRgb(x * 7, y * 12, (x * y) % 256));
    QImage translucent = opaque.convertToFormat(QImage::Format_ARGB32);
    for (int x = 0; x < translucent.width(); ++x) translucent.setPixel(x, 3, qRgba(x * 7, 10, 20, x * 6));

    for (const QImage& image : {opaque, translucent, opaque.convertToFormat(QImage::Format_RGB888)}) {
        const QByteArray png = encodePNG(image);
        ASSERT_TRUE(png.startsWith("\x89PNG"));
        const QImage back = QImage::fromData(png, "PNG");
        ASSERT_EQ(back.size(), image.size());
        EXPECT_EQ(back.hasAlphaChannel(), image.hasAlphaChannel());
        EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), image.convertToFormat(QImage::Format_ARGB32));
    }
    EXPECT_TRUE(encodePNG(QImage()).isEmpty());
}
