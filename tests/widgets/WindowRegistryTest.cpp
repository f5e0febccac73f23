/*
 * Checks the declared list of windows and how a registry opens them. The first test compares the
 * static scene list, order included. The others use a registry of their own: with a factory,
 * open() builds, titles and sizes a window and later returns the same one; without a factory it
 * returns null and logs the identifier.
 */
#include "widgets/WindowRegistry.h"

#include "platform/system/SystemLog.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tessaly;

TEST(WindowRegistry, DeclaresTheWindowsWithTheirTitlesAndSizes) {
    const std::vector<std::tuple<QString, QString, QSize>> expected{
        {"logs-window", "Logs", {900, 520}},
        {"file-info-window", "File Info", {760, 620}},
        {"segments-list-window", "Segments", {520, 420}},
        {"faces-window", "Faces", {520, 480}},
        {"audio-tracks-window", "Audio Tracks", {620, 420}},
        {"playlist-window", "Playlist", {360, 480}},
        {"help-window", "Help", {720, 620}},
        {"settings-window", "Settings", {680, 600}},
    };
    // Stops the test on a different count, since the loop below indexes both lists.
    ASSERT_EQ(WindowRegistry::scenes().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& scene = WindowRegistry::scenes()[i];
        EXPECT_EQ(scene.identifier, std::get<0>(expected[i]));
        EXPECT_EQ(scene.title, std::get<1>(expected[i]));
        EXPECT_EQ(scene.defaultSize, std::get<2>(expected[i]));
    }
    EXPECT_EQ(WindowRegistry::scene("nowhere-window"), nullptr);
}

TEST(WindowRegistry, AWindowIsMadeOnceAndBroughtForwardByLaterRequests) {
    WindowRegistry registry;
    int made = 0;
    registry.setFactory("segments-list-window", [&] {
        ++made;
        return new QWidget;
    });
    QWidget* first = registry.open("segments-list-window");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), "Segments");
    EXPECT_EQ(first->size(), QSize(520, 420));

    // Minimizing and resizing first lets the next open() show that it restores the window without
    // applying the default size again.
    first->showMinimized();
    first->resize(600, 500);  // the user's size stays
    EXPECT_EQ(registry.open("segments-list-window"), first);
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(first->isMinimized());
    EXPECT_EQ(first->size(), QSize(600, 500));

    // Closed, it is made anew on the next request.
    first->close();
    // No event loop runs here, so the deferred deletion of the closed window has to be delivered
    // by hand before the registry can be seen to have forgotten it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(registry.window("segments-list-window"), nullptr);
    QWidget* second = registry.open("segments-list-window");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(made, 2);
    // The new widget starts from the declared size, not the 600 x 500 its predecessor was given.
    EXPECT_EQ(second->size(), QSize(520, 420));
}

TEST(WindowRegistry, AWindowNotBuiltYetOpensNothingAndIsLoggedOnce) {
    QStringList lines;
    tessaly::testing::LogHook observer([&](SystemLog::Level, const QString&, const QString& message) { lines << message; });
    WindowRegistry registry;
    EXPECT_EQ(registry.open("faces-window"), nullptr);
    EXPECT_EQ(registry.open("faces-window"), nullptr);
    EXPECT_EQ(registry.open("no-such-window"), nullptr);
    // Ends the capture before the comparison. Three requests leave two lines, because the repeated
    // identifier is logged only once.
    observer.remove();
    EXPECT_EQ(lines, (QStringList{"No window can be opened yet for \"faces-window\"",
                                  "No window can be opened yet for \"no-such-window\""}));
}
