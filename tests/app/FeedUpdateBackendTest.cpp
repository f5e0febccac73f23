/*
 * Runs update checks over real HTTP against a small server on the loopback address. A test stores
 * the feed address in the preferences, starts a check on the backend and runs the event loop until
 * the check ends; client and server share that loop, so the server has to outlive the check.
 * Results arrive in two places: the updater, which owns the backend and keeps the found version
 * and last error, and a callback that collects the outcomes to be shown to the user. The
 * preferences are shared by the process and emptied around each test.
 */
#include "app/AppUpdater.h"
#include "app/FeedUpdateBackend.h"

#include "platform/system/Preferences.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessaly;
using Outcome = FeedUpdateBackend::CheckOutcome;

namespace {

// A feed server on 127.0.0.1 that gives every request the same answer: a
// status and a body, or no answer at all. It goes with the test.
class FeedServer : public QObject {
public:
    // Listens without naming a port, so the system picks a free one and url() reads it back. The
    // lambdas copy body, status and answers, since the constructor's arguments are gone by the
    // time a request arrives.
    explicit FeedServer(QByteArray body, int status = 200, bool answers = true) {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [=, this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [=] {
                    // Answers when the blank line that ends the request's headers has come in.
                    // With answers false the request is read and the connection stays open in
                    // silence, so only the client's own time limit can end the check.
                    if (!socket->readAll().contains("\r\n\r\n") || !answers) return;
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
                                  "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
                                  "\r\n\r\n" + body);
                    // Closes only after the pending bytes are written, so the answer isn't cut
                    // short.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/feed.json").arg(server.serverPort()); }

    QTcpServer server;
};

// The version is pasted into the JSON unescaped, so it must hold no quote or backslash.
QByteArray feed(const char* version) {
    return QByteArray(R"({"version": ")") + version + R"(", "releaseNotesURL": "https://example.org/notes"})";
}

class FeedUpdateBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs.removeAll();
        auto made = std::make_unique<FeedUpdateBackend>(prefs, "1.2.0");
        // The updater takes ownership below; this plain pointer stays usable for as long as the
        // updater lives.
        backend = made.get();
        backend->showCheckOutcome = [this](const Outcome& outcome) { shown.push_back(outcome); };
        updater = std::make_unique<AppUpdater>(std::move(made));
    }
    void TearDown() override { prefs.removeAll(); }

    // Runs one check against the feed address and waits for it to end.
    void check(const QString& url, bool userInitiated = false) {
        prefs.setValue(FeedUpdateBackend::feedURLKey, url);
        ASSERT_TRUE(backend->canCheckForUpdates());
        // The spy is in place before the check starts, so the first state change is counted too.
        QSignalSpy ended(backend, &UpdateBackend::stateChanged);
        userInitiated ? backend->checkForUpdates() : backend->checkInBackground();
        // The check has started by the time the call returns, and a second one can't begin while
        // it runs.
        EXPECT_FALSE(backend->canCheckForUpdates());
        // A check changes the state twice, at its start and at its end; the second change means
        // the result is in.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() >= 2; }, 60000));
    }
    void find(const char* version) {
        // A local server is enough, because check() returns only when the check has ended or the
        // wait has run out.
        FeedServer server(feed(version));
        check(server.url());
    }

    Preferences& prefs = Preferences::shared();
    FeedUpdateBackend* backend = nullptr;
    std::unique_ptr<AppUpdater> updater;
    std::vector<Outcome> shown;
};

}  // namespace

TEST_F(FeedUpdateBackendTest, AHigherVersionIsFoundAndNotifiesOnce) {
    QSignalSpy available(&updater->isUpdateAvailable, &ObservableBase::changed);
    QSignalSpy version(&updater->latestVersionString, &ObservableBase::changed);
    EXPECT_FALSE(backend->lastUpdateCheckDate());
    // Version parts compare as numbers: 10 is above 2, so 1.10.0 beats the running 1.2.0, though
    // as text it would sort before it. The second, equal find must not signal a change again,
    // hence the counts of 1 below.
    find("1.10.0");
    find("1.10.0");
    EXPECT_TRUE(updater->isUpdateAvailable());
    EXPECT_EQ(updater->latestVersionString(), "1.10.0");
    EXPECT_EQ(updater->lastError(), std::nullopt);
    EXPECT_EQ(available.count(), 1);
    EXPECT_EQ(version.count(), 1);
    EXPECT_TRUE(backend->lastUpdateCheckDate());
    // find() checks in the background, and such a check shows the user nothing.
    EXPECT_TRUE(shown.empty());
}

TEST_F(FeedUpdateBackendTest, TheSameOrALowerVersionIsNone) {
    // Equal, lower, and a shorter form: 1.2 doesn't count as higher than 1.2.0.
    for (const char* version : {"1.2.0", "1.1.9", "1.2"}) {
        SCOPED_TRACE(version);
        // A found version and an error are put in place first, so the check that finds nothing
        // newer has both to clear.
        find("2.0.0");
        updater->didAbort("elsewhere", 7, "an earlier failure");
        find(version);
        EXPECT_FALSE(updater->isUpdateAvailable());
        EXPECT_EQ(updater->latestVersionString(), std::nullopt);
        EXPECT_EQ(updater->lastError(), std::nullopt);
    }
}

// A failed check keeps what an earlier one found and says why it failed.
TEST_F(FeedUpdateBackendTest, FailuresAreReportedAndKeepTheFoundVersion) {
    const QString reached = QStringLiteral("The update feed could not be reached: ");
    const QString unreadable = QStringLiteral("The update feed could not be read.");
    struct Case {
        const char* name;
        QByteArray body;
        int status;
        bool answers;
        bool closed;
        QString expected;  // a prefix of the error
    };
    // Each case has one cause of failure. The 404 carries a good feed, so only its status can fail
    // it; the oversize body is well-formed JSON with 70 * 1024 = 71680 bytes of padding, so only
    // its size can.
    const Case cases[] = {
        {"not found", feed("9.0.0"), 404, true, false, reached},
        {"malformed", "{\"version\": ", 200, true, false, unreadable},
        {"no version", R"({"releaseNotesURL": "https://example.org"})", 200, true, false, unreadable},
        {"version with words", feed("2.0.0 beta"), 200, true, false, unreadable},
        {"oversize", "{\"version\": \"9.0.0\", \"pad\": \"" + QByteArray(70 * 1024, 'x') + "\"}", 200, true, false,
         unreadable},
        {"closed port", feed("9.0.0"), 200, true, true, reached},
        {"no answer", feed("9.0.0"), 200, false, false, reached + "no answer within 0.5 seconds"},
    };
    find("2.0.0");
    const auto checked = backend->lastUpdateCheckDate();
    const auto answerLimit = backend->transferTimeout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedServer server(c.body, c.status, c.answers);
        // Read before the server closes, as a closed server no longer reports its port. The
        // address then points to a port where nothing listens.
        const QString url = server.url();
        if (c.closed) server.server.close();
        // Only a server that never answers meets the short limit; one that
        // answers keeps the usual one, however slowly a busy machine lets it.
        backend->transferTimeout = c.answers ? answerLimit : std::chrono::milliseconds(500);
        // Started as by the user, so that the failure also reaches the callback checked below.
        check(url, true);
        EXPECT_TRUE(updater->isUpdateAvailable());
        EXPECT_EQ(updater->latestVersionString(), "2.0.0");
        ASSERT_TRUE(updater->lastError());
        EXPECT_TRUE(updater->lastError()->startsWith(c.expected)) << updater->lastError()->toStdString();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().kind, Outcome::Kind::failed);
        EXPECT_EQ(shown.back().text, *updater->lastError());
        // The date stays that of the last successful check; a failure doesn't move it.
        EXPECT_EQ(backend->lastUpdateCheckDate(), checked);
    }
    // The backend's "nothing newer" code leaves the earlier error alone.
    const auto earlier = updater->lastError();
    updater->didAbort(UpdateBackend::errorDomain, UpdateBackend::noUpdateFoundCode, "up to date");
    EXPECT_EQ(updater->lastError(), earlier);
}

TEST_F(FeedUpdateBackendTest, AUserCheckShowsItsOutcome) {
    {
        // The running version is 1.2.0, so 1.3.0 is found and the equal 1.2.0 in the next block is
        // up to date. Each block ends its server before the next one starts.
        FeedServer server(feed("1.3.0"));
        check(server.url(), true);
    }
    {
        FeedServer server(feed("1.2.0"));
        check(server.url(), true);
    }
    // An assertion, because the lines below index both entries.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, Outcome::Kind::found);
    EXPECT_EQ(shown[0].text, "Tessaly 1.3.0 is available.");
    EXPECT_EQ(shown[0].releaseNotesURL, QUrl("https://example.org/notes"));
    EXPECT_EQ(shown[1].kind, Outcome::Kind::upToDate);
    EXPECT_EQ(shown[1].text, "Tessaly is up to date.");
}

TEST_F(FeedUpdateBackendTest, ACheckNeedsAnAllowedFeedAddress) {
    // Refused: no address, plain http to another host, ftp even on the loopback address, a local
    // file, and https without a host.
    for (const char* url : {"", "http://example.org/feed.json", "ftp://127.0.0.1/feed.json", "file:///tmp/feed.json",
                            "https://"}) {
        prefs.setValue(FeedUpdateBackend::feedURLKey, url);
        EXPECT_FALSE(backend->canCheckForUpdates()) << url;
    }
    // Accepted: https to another host, and plain http only to the loopback address, in its IPv4
    // and IPv6 forms. Nothing is contacted, as only the permission is asked for.
    for (const char* url : {"https://example.org/feed.json", "http://127.0.0.1:8/feed.json", "http://[::1]/f"}) {
        prefs.setValue(FeedUpdateBackend::feedURLKey, url);
        EXPECT_TRUE(backend->canCheckForUpdates()) << url;
    }
    // An allowed address alone doesn't switch automatic checks on; with their own preference unset
    // they stay off.
    EXPECT_FALSE(backend->automaticallyChecksForUpdates());
}
