/*
 * Checks that symbol names turn into usable icons and that the playback icons take their colour
 * from the application palette. One test covers the name lookup with its fallback; the other
 * renders each icon in two modes and measures its colour through inkOf. Both need a
 * QGuiApplication to exist, because pixmaps and the palette depend on it.
 */
#include "platform/system/SystemIcons.h"

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <cmath>
#include <gtest/gtest.h>

using namespace tessaly;

TEST(SystemIcons, KnownSymbolsAndUnknownNamesAllGetAnIconWithoutADesktop) {
    EXPECT_EQ(themeIconName("film"), "video-x-generic");
    // Two different unknown names must give the same theme name, so there is one shared fallback.
    EXPECT_EQ(themeIconName("no.such.symbol"), themeIconName("another.unknown"));
    for (const char* name : {"film", "folder", "no.such.symbol"}) {
        const QIcon icon = systemIcon(name);
        EXPECT_FALSE(icon.isNull()) << name;
        EXPECT_FALSE(icon.pixmap(48, 48).isNull()) << name;
    }
}

namespace {

// The mean colour of the icon's visible pixels.
QColor inkOf(const QIcon& icon, QIcon::Mode mode) {
    const QImage picture = icon.pixmap(24, 24, mode).toImage().convertToFormat(QImage::Format_ARGB32);
    // Each pixel counts by its opacity, so the transparent background adds nothing and soft edges
    // add little. An opaque pixel with red 200 beside a clear one averages 200, not 100.
    double red = 0, green = 0, blue = 0, weight = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            const double alpha = qAlpha(pixel) / 255.0;
            red += qRed(pixel) * alpha;
            green += qGreen(pixel) * alpha;
            blue += qBlue(pixel) * alpha;
            weight += alpha;
        }
    // An icon with no visible pixels gives an invalid colour instead of a division by zero.
    if (weight == 0) return {};
    return QColor::fromRgbF(red / weight / 255, green / weight / 255, blue / weight / 255);
}

}  // namespace

// The playback buttons' shapes are drawn in the palette's button text
// colour, and disabled in its disabled text colour: an enabled button must
// never look like a disabled one.
TEST(SystemIcons, PlaybackSymbolsLookEnabledOrDisabledAsTheirButtons) {
    const QPalette palette = QGuiApplication::palette();
    const QColor enabled = palette.color(QPalette::Active, QPalette::ButtonText);
    const QColor disabled = palette.color(QPalette::Disabled, QPalette::ButtonText);
    // Lightness runs from 0 to 255. With the two more than 60 apart, no ink can lie within 8 of
    // both, so the checks below do tell the states apart.
    ASSERT_GT(std::abs(enabled.lightness() - disabled.lightness()), 60);
    for (const char* name : {"play.fill", "pause.fill", "repeat"}) {
        SCOPED_TRACE(name);
        const QIcon icon = systemIcon(name);
        const QColor normalInk = inkOf(icon, QIcon::Normal);
        const QColor disabledInk = inkOf(icon, QIcon::Disabled);
        ASSERT_TRUE(normalInk.isValid());
        EXPECT_LE(std::abs(normalInk.lightness() - enabled.lightness()), 8);
        EXPECT_LE(std::abs(disabledInk.lightness() - disabled.lightness()), 8);
    }
}
