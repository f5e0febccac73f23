#pragma once

#include "app/UpdateBackend.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>
#include <QVersionNumber>
#include <chrono>
#include <functional>

class QNetworkReply;

namespace tessaly {

class Preferences;

// Update checks against the project's release feed: the package manager
// installs and updates the program, so a check only reads a small JSON
// document, {"version": "1.4.0", "releaseNotesURL": "https://..."}, and
// compares its version with the running one. Nothing is downloaded or run.
//
// The feed is read over https, or over http from the loopback address only;
// a TLS error fails the check, and so do a redirect elsewhere, an answer over
// 64 KB and no answer within the transfer timeout. Automatic checks run
// shortly after start-up and then daily, only while the user has turned
// them on.
class FeedUpdateBackend : public UpdateBackend {
    Q_OBJECT
public:
    static inline const QString feedURLKey = QStringLiteral("updates.feedURL");
    static inline const QString automaticallyChecksKey = QStringLiteral("updates.automaticallyChecks");
    static inline const QString automaticallyDownloadsKey = QStringLiteral("updates.automaticallyDownloads");
    static inline const QString lastCheckDateKey = QStringLiteral("updates.lastCheckDate");
    static constexpr qint64 maximumFeedSize = 64 * 1024;
    // The project's feed, set when the program is built; empty turns checks off.
    static QString defaultFeedURL();
    static bool isAllowedFeedAddress(const QUrl& url);

    // What the user is shown after a check they started.
    struct CheckOutcome {
        enum class Kind { found, upToDate, failed };
        Kind kind = Kind::failed;
        QString version;
        QUrl releaseNotesURL;
        QString text;
    };
    // The dialog that shows it; tests replace it.
    std::function<void(const CheckOutcome&)> showCheckOutcome = showCheckOutcomeDialog;
    static void showCheckOutcomeDialog(const CheckOutcome& outcome);

    FeedUpdateBackend(Preferences& preferences, const QString& runningVersion, QObject* parent = nullptr);
    ~FeedUpdateBackend() override;

    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool on) override;
    bool canCheckForUpdates() const override;
    std::optional<QDateTime> lastUpdateCheckDate() const override;
    void checkForUpdates() override;
    // An automatic check: its outcome is logged, not shown.
    void checkInBackground();

    // The stored address, else the default.
    QUrl feedURL() const;
    std::chrono::milliseconds transferTimeout{30000};

private:
    void check(bool userInitiated);
    void finish(QNetworkReply* reply, bool userInitiated, const QString& refusal);
    void fail(bool userInitiated, const QString& text);

    Preferences& preferences_;
    QVersionNumber runningVersion_;
    QNetworkAccessManager network_;
    QPointer<QNetworkReply> running_;
    QTimer schedule_;
};

}  // namespace tessaly
