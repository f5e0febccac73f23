#include "core/AppLogStore.h"
#include "platform/system/Preferences.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Tessaly");
    QApplication::setApplicationName("Tessaly");
    tessaly::installAppLogSink();
    tessaly::Preferences::shared().registerDefaults({
        {"playback.loopEnabled", false},
        {"exportNaming.saveNextToOriginal", true},
        {"ui.showDetectionCurve", false},
    });
    QMainWindow window;
    window.setWindowTitle("Tessaly");
    window.resize(900, 650);
    window.show();
    return app.exec();
}
