#pragma once

namespace tessaly {

class ActiveTrimWindowState;
class AppLogStore;
class WindowRegistry;

// Gives the registry the File Info, Logs and Help windows.
void registerInfoWindows(WindowRegistry& registry, ActiveTrimWindowState& activeWindow, AppLogStore& log);

}  // namespace tessaly
