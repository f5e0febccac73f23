#pragma once

#include "core/ActiveTrimWindowState.h"
#include "core/FakePlayer.h"
#include "core/TrimViewModel.h"
#include "fixtures/AudioPreviewFixtures.h"
#include "support/TrimViewModelTestAccess.h"

#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace tessaly::testing {

inline MediaTime seconds(double s) { return MediaTime::fromSeconds(s, 600); }

// A view model with a generated 1.5 s clip (two audio tracks) open in a
// fake player, recorded as the active main window's.
class LoadedViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        vm.playerFactory = [this] {
            player->autoCompleteSeeks = true;
            return player;
        };
        const auto clip = fixtures::twoToneMovie();
        QFuture<void> loaded = vm.loadVideo(QUrl::fromLocalFile(QString::fromStdString(clip.string())));
        ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.isFinished(); }, 60000));
        ASSERT_TRUE(vm.source.sourceURL().has_value());
        ASSERT_FALSE(vm.presentation.showError());
        player->calls.clear();
        activeWindow.activeViewModel.set(&vm);
    }

    // Steps Undo can take.
    int undoSteps() const { return vm.editing.undoManager.stack().index(); }

    ActiveTrimWindowState activeWindow;
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    TrimViewModel vm;
};

}  // namespace tessaly::testing
