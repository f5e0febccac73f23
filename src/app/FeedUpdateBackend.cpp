/*
 * Runs one feed request at a time and turns its answer into signals, plus a dialog when the user
 * asked for the check. Manual and timed checks both go through check(), which starts the request
 * and installs the limits on redirects and size; finish() then judges the reply and either reports
 * a version result or hands over to fail(). The flag userInitiated travels along that path and
 * decides only whether an outcome is shown. Settings are read from the preferences at each use, so
 * a changed address or switch counts from the next check.
 */
#include "app/FeedUpdateBackend.h"

#include "platform/system/Preferences.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <memory>

#ifndef TESSALY_UPDATE_FEED_URL
#define TESSALY_UPDATE_FEED_URL ""
#endif

namespace tessaly {

namespace {

using namespace std::chrono_literals;

constexpr auto firstAutomaticCheck = 10s;
constexpr auto automaticCheckInterval = 24h;

const QString unreadable = QStringLiteral("The update feed could not be read.");
QString unreachable(const QString& reason) { return QStringLiteral("The update feed could not be reached: ") + reason; }

// Guards what is handed to the desktop to open: a feed could otherwise name a local file or
// another scheme. Plain http is accepted here for any host, unlike for the feed itself.
bool isWebPage(const QUrl& url) { return url.isValid() && (url.scheme() == "https" || url.scheme() == "http"); }

}  // namespace

QString FeedUpdateBackend::defaultFeedURL() { return QStringLiteral(TESSALY_UPDATE_FEED_URL); }

bool FeedUpdateBackend::isAllowedFeedAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == "https") return true;
    return url.scheme() == "http" && QHostAddress(url.host()).isLoopback();
}

void FeedUpdateBackend::showCheckOutcomeDialog(const CheckOutcome& outcome) {
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Software Update"));
    box.setText(outcome.text);
    if (outcome.kind != CheckOutcome::Kind::found) {
        box.setIcon(outcome.kind == CheckOutcome::Kind::failed ? QMessageBox::Warning : QMessageBox::Information);
        box.exec();
        return;
    }
    // Stays null when the feed gave no usable page; the dialog then offers "Later" alone, and the
    // click test below has to check for null first.
    QPushButton* open = isWebPage(outcome.releaseNotesURL)
                            ? box.addButton(QStringLiteral("Open Release Page"), QMessageBox::AcceptRole)
                            : nullptr;
    box.setDefaultButton(box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole));
    box.exec();
    if (open && box.clickedButton() == open) QDesktopServices::openUrl(outcome.releaseNotesURL);
}

FeedUpdateBackend::FeedUpdateBackend(Preferences& preferences, const QString& runningVersion, QObject* parent)
    : UpdateBackend(parent), preferences_(preferences), runningVersion_(QVersionNumber::fromString(runningVersion)) {
    // With this policy a redirect waits until redirectAllowed is emitted, which lets check() apply
    // the feed address rule to each target.
    network_.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    schedule_.setInterval(automaticCheckInterval);
    // The timer runs even while automatic checks are off and asks the setting at each tick, so
    // switching them on needs no restart. The first tick comes 24 hours after the single shot
    // below, which itself fires after 10 seconds.
    connect(&schedule_, &QTimer::timeout, this, [this] {
        if (automaticallyChecksForUpdates()) checkInBackground();
    });
    QTimer::singleShot(firstAutomaticCheck, this, [this] {
        schedule_.start();
        if (automaticallyChecksForUpdates()) checkInBackground();
    });
}

FeedUpdateBackend::~FeedUpdateBackend() {
    if (running_) running_->abort();
}

bool FeedUpdateBackend::automaticallyChecksForUpdates() const { return preferences_.boolValue(automaticallyChecksKey); }

void FeedUpdateBackend::setAutomaticallyChecksForUpdates(bool on) { preferences_.setValue(automaticallyChecksKey, on); }

bool FeedUpdateBackend::automaticallyDownloadsUpdates() const {
    return preferences_.boolValue(automaticallyDownloadsKey);
}

void FeedUpdateBackend::setAutomaticallyDownloadsUpdates(bool on) {
    preferences_.setValue(automaticallyDownloadsKey, on);
}

QUrl FeedUpdateBackend::feedURL() const {
    const std::optional<QString> stored = preferences_.stringValue(feedURLKey);
    return QUrl(stored ? *stored : defaultFeedURL());
}

// finish() clears running_ before it emits stateChanged, so listeners that ask again from that
// signal already get the new answer.
bool FeedUpdateBackend::canCheckForUpdates() const { return !running_ && isAllowedFeedAddress(feedURL()); }

std::optional<QDateTime> FeedUpdateBackend::lastUpdateCheckDate() const {
    // A missing or unreadable entry converts to an invalid date, which becomes "none". The entry
    // is written only after a readable answer, so failed checks leave the earlier date in place.
    const QDateTime date = preferences_.value(lastCheckDateKey).toDateTime();
    return date.isValid() ? std::optional(date) : std::nullopt;
}

void FeedUpdateBackend::checkForUpdates() { check(true); }

void FeedUpdateBackend::checkInBackground() { check(false); }

void FeedUpdateBackend::check(bool userInitiated) {
    // A call during a running check is dropped, not queued, so a manual request made while a
    // background check runs shows no dialog.
    if (!canCheckForUpdates()) return;
    QNetworkRequest request(feedURL());
    request.setTransferTimeout(int(transferTimeout.count()));
    QNetworkReply* reply = network_.get(request);
    // Reading stops one byte past the limit, so a huge answer is never held.
    reply->setReadBufferSize(maximumFeedSize + 1);
    running_ = reply;
    // Why the check ended early, when it was this side that ended it.
    auto refusal = std::make_shared<QString>();
    // The refusal text must be set before abort(), because abort() emits finished at once and
    // finish() reads the text there. The handlers share it through a pointer since they outlive
    // this function.
    connect(reply, &QNetworkReply::redirected, reply, [reply, refusal](const QUrl& target) {
        if (isAllowedFeedAddress(target)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        *refusal = unreachable(QStringLiteral("it redirects to %1").arg(target.toDisplayString()));
        reply->abort();
    });
    // Nothing is read before finish(), so bytesAvailable() is the size of the whole body so far:
    // 65536 bytes pass, 65537 end the check.
    connect(reply, &QNetworkReply::readyRead, reply, [reply, refusal] {
        if (reply->bytesAvailable() <= maximumFeedSize) return;
        *refusal = unreadable;
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, userInitiated, refusal] { finish(reply, userInitiated, *refusal); });
    Q_EMIT stateChanged();
}

void FeedUpdateBackend::finish(QNetworkReply* reply, bool userInitiated, const QString& refusal) {
    reply->deleteLater();
    running_ = nullptr;
    Q_EMIT stateChanged();
    // Tested before the network error: an abort from this side also arrives as
    // OperationCanceledError and would otherwise be reported as a timeout.
    if (!refusal.isEmpty()) return fail(userInitiated, refusal);
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        return fail(userInitiated, unreachable(QStringLiteral("no answer within %1 seconds")
                                                   .arg(double(transferTimeout.count()) / 1000.0)));
    if (reply->error() != QNetworkReply::NoError) return fail(userInitiated, unreachable(reply->errorString()));

    // Reads one byte more than allowed, so that the size test below can tell a body of exactly the
    // limit from a longer one.
    const QByteArray body = reply->read(maximumFeedSize + 1);
    const QJsonObject feed = QJsonDocument::fromJson(body).object();
    const QString versionText = feed.value(QStringLiteral("version")).toString().trimmed();
    qsizetype suffix = 0;
    // The suffix index is where parsing stopped, and it must be the end of the text: "1.4.0" stops
    // at 5 of 5, while "1.4.0-beta" stops at 5 of 10 and is refused. Broken JSON or a missing
    // field gives an empty text and so a null version, refused as well.
    const QVersionNumber version = QVersionNumber::fromString(versionText, &suffix);
    if (body.size() > maximumFeedSize || version.isNull() || suffix != versionText.size())
        return fail(userInitiated, unreadable);

    preferences_.setValue(lastCheckDateKey, QDateTime::currentDateTimeUtc());
    // Compares number by number, so 1.10 is newer than 1.9, which a text comparison would get
    // wrong.
    if (version > runningVersion_) {
        QUrl notes(feed.value(QStringLiteral("releaseNotesURL")).toString());
        // An unusable link is dropped without failing the check; the update is still reported,
        // only without a page to open.
        if (!isWebPage(notes)) notes = QUrl();
        Q_EMIT didFindValidUpdate(versionText, notes);
        if (userInitiated)
            showCheckOutcome({CheckOutcome::Kind::found, versionText, notes,
                              QStringLiteral("Tessaly %1 is available.").arg(versionText)});
        return;
    }
    const QString upToDate = QStringLiteral("Tessaly is up to date.");
    Q_EMIT didNotFindUpdate();
    Q_EMIT didAbort(errorDomain, noUpdateFoundCode, upToDate);
    if (userInitiated) showCheckOutcome({CheckOutcome::Kind::upToDate, {}, {}, upToDate});
}

void FeedUpdateBackend::fail(bool userInitiated, const QString& text) {
    // The signal is the sole report of a failed background check; the dialog is added for a check
    // the user started.
    Q_EMIT didAbort(errorDomain, 1, text);
    if (userInitiated) showCheckOutcome({CheckOutcome::Kind::failed, {}, {}, text});
}

}  // namespace tessaly
