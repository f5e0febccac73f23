#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace tessaly {

// What the update service drives: the checking machinery with its two
// automatic settings, the date of its last check and the user's check. It
// reports each check by exactly one of its three signals (a check that finds
// nothing newer reports "none", then an abort of code `noUpdateFoundCode`
// in `errorDomain`, which the service ignores).
class UpdateBackend : public QObject {
    Q_OBJECT
public:
    static inline const QString errorDomain = QStringLiteral("com.tessaly.UpdateFeed");
    static constexpr int noUpdateFoundCode = 1001;

    using QObject::QObject;

    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    // Stored and shown only: nothing is ever downloaded.
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;
    // The user's check: its outcome is also shown to the user.
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    void didFindValidUpdate(const QString& displayVersion, const QUrl& releaseNotesURL);
    void didNotFindUpdate();
    void didAbort(const QString& domain, int code, const QString& description);
    // canCheckForUpdates may have changed.
    void stateChanged();
};

}  // namespace tessaly
