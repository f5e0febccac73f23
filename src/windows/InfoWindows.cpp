#include "windows/InfoWindows.h"

#include "widgets/PublishingWindows.h"
#include "widgets/WindowRegistry.h"
#include "windows/HelpTopics.h"
#include "windows/FileInfoWindow.h"
#include "windows/HelpWindow.h"
#include "windows/LogsWindow.h"

namespace tessaly {

void registerInfoWindows(WindowRegistry& registry, ActiveTrimWindowState& activeWindow, AppLogStore& log) {
    registry.setFactory(QStringLiteral("file-info-window"), [&activeWindow] {
        // While File Info is in front the menus keep acting on the main
        // window it shows.
        auto* window = new FileInfoWindow(activeWindow);
        registerPublishingWindow(window);
        return window;
    });
    registry.setFactory(QStringLiteral("logs-window"), [&log] { return new LogsWindow(log); });
    registry.setFactory(QStringLiteral("help-window"), [] { return new HelpWindow(helpTopics()); });
}

}  // namespace tessaly
