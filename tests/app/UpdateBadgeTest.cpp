// The update service as the user meets it: a found update shows in every
// main window's status strip, and its button runs the user's check.
#include "app/AppUpdater.h"
#include "app/FeedUpdateBackend.h"
#include "app/TessalyApp.h"
#include "app/UpdatesSettingsSection.h"

#include "core/FakePlayer.h"
#include "editor/TrimWindow.h"
#include "support/TrimViewModelTestAccess.h"
#include "platform/system/Preferences.h"

#include <QAction>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaly;

// Runs the feed backend against a small HTTP server living in the test. A background check finds
// version 9.9.9 and changes the badge and the menu item without a dialog; the badge's button then
// starts the user's check, which reports its outcome.
TEST(UpdateBadge, AFoundUpdateShowsInTheStatusStripAndItsButtonChecks) {
    Preferences::shared().removeAll();
    const QByteArray body = R"({"version": "9.9.9", "releaseNotesURL": "https://example.org/notes"})";
    QTcpServer server;
    // No port is given, so the system picks a free one, and the feed address can be stored only
    // after this call.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, body] {
                // A blank line ends the headers of an HTTP request; nothing is answered before it
                // has come.
                if (!socket->readAll().contains("\r\n\r\n")) return;
                socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                // Qt sends what is still buffered before it closes the socket, so the reply is not
                // cut short.
                socket->disconnectFromHost();
            });
        }
    });
    Preferences::shared().setValue(FeedUpdateBackend::feedURLKey,
                                   QStringLiteral("http://127.0.0.1:%1/feed.json").arg(server.serverPort()));

    TessalyApp app;
    app.exitEventLoop = [] {};
    TrimWindow* window = app.openMainWindow();
    // The bottom area, the strip included, takes input once a file is open.
    writable(window->viewModel().playback.player).set(std::make_shared<tessaly::testing::FakePlayer>());
    // A cast to a reference throws if the shared updater runs on another kind of backend, so the
    // test cannot go on with the wrong one.
    auto& backend = dynamic_cast<FeedUpdateBackend&>(AppUpdater::shared().controller());
    std::vector<FeedUpdateBackend::CheckOutcome> shown;
    backend.showCheckOutcome = [&](const auto& outcome) { shown.push_back(outcome); };
    auto* button = window->findChild<QPushButton*>("updateButton");
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->isVisible());
    EXPECT_EQ(app.menus().action("checkForUpdates")->text(), QStringLiteral("Check for Updates") + QChar(0x2026));

    backend.checkInBackground();
    ASSERT_TRUE(QTest::qWaitFor([&] { return AppUpdater::shared().isUpdateAvailable(); }, 60000));
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), "Update available");
    EXPECT_EQ(button->toolTip(), "Tessaly 9.9.9 is ready to install");
    EXPECT_EQ(app.menus().action("checkForUpdates")->text(),
              QStringLiteral("Restart to Install Update") + QChar(0x2026));
    // The background check stays quiet: no outcome is shown until the user asks for one.
    EXPECT_TRUE(shown.empty());

    // A known update does not yet mean that a new check may start, so the click waits until the
    // backend accepts one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend.canCheckForUpdates(); }, 60000));
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 60000));
    EXPECT_EQ(shown[0].kind, FeedUpdateBackend::CheckOutcome::Kind::found);
    EXPECT_EQ(shown[0].text, "Tessaly 9.9.9 is available.");
    // The settings window shows the service's own Updates section.
    QWidget* settings = app.windows().open("settings-window");
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->findChild<UpdatesSettingsSection*>());
    // The backend is shared and outlives this test, while the recorder refers to a local list, so
    // the dialog is put back.
    backend.showCheckOutcome = FeedUpdateBackend::showCheckOutcomeDialog;
    Preferences::shared().removeAll();
}
