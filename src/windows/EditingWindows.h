#pragma once

namespace tessaly {

class ActiveTrimWindowState;
class WindowRegistry;

// Gives the registry the Segments, Audio Tracks and Faces windows, each
// showing the view model of the main window that was active last.
void registerEditingWindows(WindowRegistry& registry, ActiveTrimWindowState& activeWindow);

}  // namespace tessaly
