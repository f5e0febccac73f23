/*
 * Keeps the latest result of the update checks as three observable values, set from the backend's
 * signals. A found update and a check that found none each overwrite all three, while a failure
 * writes the error alone, so a failed check does not hide an update found earlier.
 * AppUpdaterStatus passes changes of the availability and the version on to a window, but not
 * changes of the error.
 */
#include "app/AppUpdater.h"

#include "app/FeedUpdateBackend.h"
#include "platform/system/Preferences.h"
#include "platform/system/SystemLog.h"

#include <QCoreApplication>

namespace tessaly {

namespace {

void log(SystemLog::Level level, const QString& message) {
    SystemLog::log(level, AppUpdater::logCategory, message, "com.tessaly");
}

}  // namespace

AppUpdater& AppUpdater::shared() {
    // Made on the first call and never deleted, so references to it stay valid until the process
    // ends. The application version is read at that moment and has to be set before.
    static auto* updater = new AppUpdater(
        std::make_unique<FeedUpdateBackend>(Preferences::shared(), QCoreApplication::applicationVersion()));
    return *updater;
}

AppUpdater::AppUpdater(std::unique_ptr<UpdateBackend> backend, QObject* parent)
    : QObject(parent), controller_(std::move(backend)) {
    connect(controller_.get(), &UpdateBackend::didFindValidUpdate, this,
            [this](const QString& version) { didFindValidUpdate(version); });
    connect(controller_.get(), &UpdateBackend::didNotFindUpdate, this, &AppUpdater::didNotFindUpdate);
    connect(controller_.get(), &UpdateBackend::didAbort, this, &AppUpdater::didAbort);
    log(SystemLog::Level::Info, QStringLiteral("Update checks started"));
}

AppUpdater::~AppUpdater() = default;

AppUpdaterStatus::AppUpdaterStatus(AppUpdater& updater, QObject* parent) : UpdateStatus(parent), updater_(updater) {
    // The two properties hold different types; the casts give the list one element type to loop
    // over.
    for (const ObservableBase* property : {static_cast<const ObservableBase*>(&updater.isUpdateAvailable),
                                           static_cast<const ObservableBase*>(&updater.latestVersionString)})
        connect(property, &ObservableBase::changed, this, &UpdateStatus::changed);
}

void AppUpdater::didFindValidUpdate(const QString& displayVersion) {
    log(SystemLog::Level::Info, QStringLiteral("Found update %1").arg(displayVersion));
    isUpdateAvailable.set(true);
    latestVersionString.set(displayVersion);
    lastError.set(std::nullopt);
}

void AppUpdater::didNotFindUpdate() {
    log(SystemLog::Level::Debug, QStringLiteral("No update found"));
    isUpdateAvailable.set(false);
    latestVersionString.set(std::nullopt);
    lastError.set(std::nullopt);
}

void AppUpdater::didAbort(const QString& domain, int code, const QString& description) {
    // A check that finds nothing newer also ends in didAbort, just after didNotFindUpdate cleared
    // the error. Without this return "Tessaly is up to date." would be stored as an error.
    if (domain == UpdateBackend::errorDomain && code == UpdateBackend::noUpdateFoundCode) return;
    log(SystemLog::Level::Error, QStringLiteral("Update check failed: %1").arg(description));
    lastError.set(description);
}

}  // namespace tessaly
