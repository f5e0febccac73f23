/*
 * Starts the application, installing the log hook before the app object exists, and passes the
 * event loop's exit code to leave().
 */
#include "app/TessalyApp.h"
#include "core/AppLogStore.h"

#include <QApplication>
#include <QDir>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Tessaly");
    QApplication::setApplicationName("Tessaly");
    QApplication::setApplicationVersion(TESSALY_VERSION);
    tessaly::installAppLogHook();
    tessaly::TessalyApp tessaly;
    tessaly.start(app.arguments().mid(1), QDir::currentPath());
    tessaly.leave(app.exec());
}
