#include "core/ActiveTrimWindowState.h"
#include "core/AppLogStore.h"
#include "editor/IncomingMedia.h"
#include "editor/TrimWindow.h"

#include <QApplication>
#include <QDir>

using namespace tessaly;

int main(int argc, char* argv[]) {
    // Made before the application and the windows, so it outlives both.
    ActiveTrimWindowState activeWindow;
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Tessaly");
    QApplication::setApplicationName("Tessaly");
    installAppLogSink();

    const auto openWindow = [&activeWindow] {
        auto* window = new TrimWindow(activeWindow);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->resize(900, 650);
        window->show();
        return window;
    };
    // The first file opens in the first window, each further file in a
    // window of its own, as a file manager's Open With hands them over.
    const QList<QUrl> files = fileURLsFromArguments(app.arguments().mid(1), QDir::currentPath());
    TrimWindow* first = openWindow();
    for (qsizetype i = 0; i < files.size(); ++i) (i == 0 ? first : openWindow())->openURL(files[i]);
    return app.exec();
}
