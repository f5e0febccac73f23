/*
 * Checks that registering a window twice leaves one entry, and that deleting the widget removes it
 * without an explicit call.
 */
#include "widgets/PublishingWindows.h"

#include <QWidget>
#include <gtest/gtest.h>

using namespace tessaly;

TEST(PublishingWindows, DestroyedWindowLeavesTheList) {
    auto* window = new QWidget;
    registerPublishingWindow(window);
    registerPublishingWindow(window);
    EXPECT_EQ(PublishingWindows::shared().windows().count(window), 1);
    delete window;
    EXPECT_FALSE(PublishingWindows::shared().windows().contains(window));
}
