#include "platform/system/SystemIcons.h"

#include <gtest/gtest.h>

using namespace tessaly;

TEST(SystemIcons, KnownSymbolsAndUnknownNamesAllGetAnIconWithoutADesktop) {
    EXPECT_EQ(themeIconName("film"), "video-x-generic");
    EXPECT_EQ(themeIconName("no.such.symbol"), themeIconName("another.unknown"));
    for (const char* name : {"film", "folder", "no.such.symbol"}) {
        const QIcon icon = systemIcon(name);
        EXPECT_FALSE(icon.isNull()) << name;
        EXPECT_FALSE(icon.pixmap(48, 48).isNull()) << name;
    }
}
