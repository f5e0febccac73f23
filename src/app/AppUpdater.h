#pragma once

#include "app/UpdateBackend.h"
#include "editor/UpdateButton.h"
#include "platform/system/Observable.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace tessaly {

// The program's one point of contact with its update checks: it owns the
// backend and turns the backend's three reports into the properties the
// Help menu, the status strip and the Updates settings read. Each property
// notifies only on a real change. Main thread only.
class AppUpdater : public QObject {
    Q_OBJECT
public:
    static inline const QString logCategory = QStringLiteral("AppUpdater");

    // The one service, made by the start-up before any window, over the
    // release-feed backend.
    static AppUpdater& shared();

    explicit AppUpdater(std::unique_ptr<UpdateBackend> backend, QObject* parent = nullptr);
    ~AppUpdater() override;

    UpdateBackend& controller() const { return *controller_; }
    template <class T>
    using Property = OwnedObservable<AppUpdater, T>;
    Property<bool> isUpdateAvailable{false};
    Property<std::optional<QString>> latestVersionString;
    Property<std::optional<QString>> lastError;

    void didFindValidUpdate(const QString& displayVersion);
    void didNotFindUpdate();
    void didAbort(const QString& domain, int code, const QString& description);

private:
    std::unique_ptr<UpdateBackend> controller_;
};

// The service as a main window sees it.
class AppUpdaterStatus : public UpdateStatus {
    Q_OBJECT
public:
    explicit AppUpdaterStatus(AppUpdater& updater, QObject* parent = nullptr);
    bool isUpdateAvailable() const override { return updater_.isUpdateAvailable(); }
    std::optional<QString> latestVersionString() const override { return updater_.latestVersionString(); }
    void checkForUpdates() override { updater_.controller().checkForUpdates(); }

private:
    AppUpdater& updater_;
};

}  // namespace tessaly
