#include "core/AppLogStore.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Tessaly");
    QApplication::setApplicationName("Tessaly");
    tessaly::installAppLogSink();
    QMainWindow window;
    window.setWindowTitle("Tessaly");
    window.resize(900, 650);
    window.show();
    return app.exec();
}
