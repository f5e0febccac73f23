#include "windows/EditingWindows.h"

#include "core/TrimViewModel.h"
#include "widgets/PublishingWindows.h"
#include "widgets/WindowRegistry.h"
#include "windows/AudioTracksWindow.h"
#include "windows/FacesWindow.h"
#include "windows/SegmentsListWindow.h"

namespace tessaly {

namespace {

// While one of these windows is in front the menus keep acting on the main
// window it shows.
template <class Window>
WindowRegistry::Factory publishingWindow(ActiveTrimWindowState& activeWindow) {
    return [&activeWindow] {
        auto* window = new Window(activeWindow);
        registerPublishingWindow(window);
        return window;
    };
}

}  // namespace

void registerEditingWindows(WindowRegistry& registry, ActiveTrimWindowState& activeWindow) {
    registry.setFactory(QStringLiteral("segments-list-window"), publishingWindow<SegmentsListWindow>(activeWindow));
    registry.setFactory(QStringLiteral("audio-tracks-window"), publishingWindow<AudioTracksWindow>(activeWindow));
    registry.setFactory(QStringLiteral("faces-window"), publishingWindow<FacesWindow>(activeWindow));
}

}  // namespace tessaly
