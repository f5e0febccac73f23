/*
 * Prepares the Qt application, log hook and settings that the tests share, then runs them.
 */
#include "core/AppLogStore.h"

#ifdef TESSALY_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Every test program runs headless, with preferences in a throw-away folder.
int main(int argc, char** argv) {
    // Must precede the application object, which picks its platform on construction; a value
    // already set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    TestApplication::setOrganizationName("Tessaly");
    TestApplication::setApplicationName("Tessaly");
    tessaly::installAppLogHook();
    QStandardPaths::setTestModeEnabled(true);
    // Lives until main returns, so the folder outlasts every test.
    QTemporaryDir settingsDir;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    return RUN_ALL_TESTS();
}
