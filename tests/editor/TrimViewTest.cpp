/*
 * Checks what the editor view shows and enables as the loaded media kind and the player change,
 * and how labels lose their trailing dots. The view tests build a TrimViewModel first and a
 * TrimView on top of it, then change the model through writable() or a click and read the result
 * at once. No event loop runs in between, so the view has to follow the model synchronously.
 */
#include "editor/TrimView.h"
#include "support/TrimViewModelTestAccess.h"

#include "core/FakePlayer.h"
#include "core/TrimViewModel.h"
#include "editor/EmptyStatePlaceholder.h"
#include "editor/PlayerPreviewView.h"
#include "editor/TimelineBar.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tessaly;

TEST(TrimView, WithoutAPlayerShowsThePlaceholderHidesTheTimelineAndDisablesTheBottomArea) {
    TrimViewModel vm;
    TrimView view(vm);
    auto* control = new QPushButton("Play");
    view.setControlBar(control);
    // The bar is built even with no player, so the slot found hidden below is a filled one.
    ASSERT_TRUE(view.timelineSlot()->findChild<TimelineBar*>());
    view.resize(900, 650);
    view.show();

    EXPECT_TRUE(view.placeholder()->isVisible());
    EXPECT_FALSE(view.timelineSlot()->isVisible());
    EXPECT_FALSE(view.bottomArea()->isEnabled());
    EXPECT_FALSE(control->isEnabled());
    EXPECT_TRUE(view.divider()->isVisible());
    EXPECT_EQ(view.placeholder()->title()->text(), "Open a video, image, or audio file");
    EXPECT_EQ(view.placeholder()->openButton()->focusPolicy(), Qt::NoFocus);

    // An audio file on its own still has no player.
    writable(vm.source.loadedMediaKind).set(TrimViewModel::LoadedMediaKind::audioOnly);
    EXPECT_EQ(view.placeholder()->title()->text(), "Audio Loaded");
    EXPECT_FALSE(view.bottomArea()->isEnabled());

    // The media kind stays audioOnly here: the player alone brings up the preview and timeline and
    // enables the controls, and taking it away reverses that.
    writable(vm.playback.player).set(std::make_shared<tessaly::testing::FakePlayer>());
    EXPECT_TRUE(view.preview()->isVisible());
    EXPECT_GE(view.preview()->width(), 640);
    EXPECT_GE(view.preview()->height(), 360);
    EXPECT_TRUE(view.timelineSlot()->isVisible());
    EXPECT_TRUE(control->isEnabled());
    EXPECT_TRUE(view.divider()->isVisible());

    writable(vm.playback.player).set(nullptr);
    EXPECT_FALSE(control->isEnabled());
    EXPECT_FALSE(view.timelineSlot()->isVisible());
}

TEST(TrimView, OpenMediaRaisesTheFileImporter) {
    TrimViewModel vm;
    TrimView view(vm);
    view.placeholder()->openButton()->click();
    EXPECT_TRUE(vm.presentation.isFileImporterPresented());
}

TEST(TrimViewTrimmedLabel, DropsEndSpaceAndTrailingEllipses) {
    const std::pair<QString, QString> cases[] = {
        {"\t Exporting\u2026 ", "Exporting"},
        {"Scanning \u2026\u2026", "Scanning"},
        {"Scanning ...", "Scanning"},
        {"Waiting\u2026...", "Waiting\u2026"},
        {"Line\nbreak\n", "Line\nbreak\n"},
        {"   ", ""},
    };
    for (const auto& [label, trimmed] : cases) EXPECT_EQ(TrimView::trimmedLabel(label), trimmed) << label.toStdString();
}
