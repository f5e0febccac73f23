/*
 * Opens the segments, faces and audio tracks windows through one registry and checks their titles,
 * sizes and identity on a second opening. The segments window is opened by identifier, while the
 * other two are reached by raising request counters on a main window's view model.
 */
#include "windows/EditingWindows.h"

#include "core/ActiveTrimWindowState.h"
#include "core/TrimViewModel.h"
#include "editor/TrimWindow.h"
#include "support/TrimViewModelTestAccess.h"
#include "widgets/WindowRegistry.h"
#include "windows/AudioTracksWindow.h"
#include "windows/FacesWindow.h"
#include "windows/SegmentsListWindow.h"

#include <gtest/gtest.h>

using namespace tessaly;

TEST(registerEditingWindows, EachWindowOpensOnceAtItsSizeAndTheCountersRaiseIt) {
    ActiveTrimWindowState activeWindow;
    WindowRegistry registry;
    registerEditingWindows(registry, activeWindow);

    auto* segments = registry.open("segments-list-window");
    ASSERT_TRUE(qobject_cast<SegmentsListWindow*>(segments));
    EXPECT_EQ(segments->windowTitle(), "Segments");
    EXPECT_EQ(segments->size(), QSize(520, 420));
    EXPECT_EQ(registry.open("segments-list-window"), segments);

    // The main window gets the same registry, so a counter raised on its view model has to end in
    // a window that this registry can return.
    TrimWindow main(activeWindow, &registry);
    TrimViewModel& vm = main.viewModel();
    const struct {
        const char* identifier;
        Observable<int>& counter;
        QString title;
        QSize size;
    } cases[] = {
        {"faces-window", writable(vm.faces.facesWindowOpenRequest), "Faces", {520, 480}},
        {"audio-tracks-window", writable(vm.audio.audioTracksWindowOpenRequest), "Audio Tracks", {620, 420}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(registry.window(c.identifier));
        // Adding one to the current value makes this a real change whatever the counter held
        // before. Nothing here calls open, so the window found next was opened by the counter
        // alone.
        c.counter.set(c.counter() + 1);
        QWidget* opened = registry.window(c.identifier);
        ASSERT_TRUE(opened) << c.identifier;
        EXPECT_TRUE(opened->isVisible());
        EXPECT_EQ(opened->windowTitle(), c.title);
        EXPECT_EQ(opened->size(), c.size);
        // Raised again, not made twice.
        opened->hide();
        c.counter.set(c.counter() + 1);
        EXPECT_EQ(registry.window(c.identifier), opened);
        EXPECT_TRUE(opened->isVisible());
    }
    EXPECT_TRUE(qobject_cast<FacesWindow*>(registry.window("faces-window")));
    EXPECT_TRUE(qobject_cast<AudioTracksWindow*>(registry.window("audio-tracks-window")));
}
