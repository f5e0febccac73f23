#include "editor/FocusedViewModel.h"

#include "core/ActiveTrimWindowState.h"
#include "core/FakePlayer.h"
#include "core/TrimViewModel.h"
#include "editor/TrimWindow.h"
#include "support/TrimViewModelTestAccess.h"
#include "widgets/PublishingWindows.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

void activate(QWidget& window) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 10000));
}

}  // namespace

// Which view model the menus act on follows the active window: a main
// window's own, the last active main window's from a publishing window,
// none from any other window.
TEST(FocusedViewModel, FollowsTheActiveWindow) {
    ActiveTrimWindowState active;
    TrimWindow first(active), second(active);
    QWidget publishing, other;
    registerPublishingWindow(&publishing);
    const FocusedViewModel focused(active);

    activate(first);
    EXPECT_EQ(focused.get(), &first.viewModel());
    activate(second);
    EXPECT_EQ(focused.get(), &second.viewModel());
    activate(publishing);
    EXPECT_EQ(focused.get(), &second.viewModel());
    activate(other);
    EXPECT_EQ(focused.get(), nullptr);
    EXPECT_TRUE(PublishingWindows::shared().contains(&publishing));
    EXPECT_FALSE(PublishingWindows::shared().contains(&other));
}

TEST(FocusedViewModel, PublishingWindowWithoutMainWindowResolvesToNone) {
    ActiveTrimWindowState active;
    QWidget publishing;
    registerPublishingWindow(&publishing);
    publishing.show();
    EXPECT_EQ(viewModelForWindow(&publishing, active), nullptr);
    EXPECT_EQ(viewModelForWindow(nullptr, active), nullptr);
}

// Every routine is a no-op without a view model; with one, the seek ends a
// pending scrub and lands exactly, and only when a target and a player exist.
TEST(FocusedViewModel, RoutinesActOnlyWithAViewModel) {
    TrimViewModel vm;
    TrimViewModel* current = nullptr;
    const FocusedViewModel focused([&] { return current; });
    int calls = 0;
    focused.withFocusedViewModel([&](TrimViewModel&) { ++calls; });
    focused.spawnOnFocusedViewModel([&](TrimViewModel&) { ++calls; return QFuture<void>(); });
    focused.seekFocusedViewModel([&](const TrimViewModel&) { ++calls; return MediaTime::zero(); });
    focused.setFocusedViewModelFlag(&TrimViewModel::presentFileImporter);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(vm.presentation.isFileImporterPresented());

    current = &vm;
    focused.setFocusedViewModelFlag(&TrimViewModel::presentFileImporter);
    EXPECT_TRUE(vm.presentation.isFileImporterPresented());
    focused.seekFocusedViewModel([](const TrimViewModel&) { return MediaTime::fromSeconds(2, 600); });  // no player

    auto player = std::make_shared<FakePlayer>();
    writable(vm.playback.player).set(player);
    focused.seekFocusedViewModel([](const TrimViewModel&) { return std::nullopt; });
    focused.seekFocusedViewModel([](const TrimViewModel&) { return MediaTime::fromSeconds(2, 600); });
    EXPECT_EQ(player->calls, QStringList{"seek 2 tol 0/0"});
}
