#pragma once

#include <QObject>
#include <QPushButton>
#include <QString>
#include <optional>

namespace tessaly {

class OpacityFade;

// What a main window knows of the update service: whether an update was
// found, its version, and the user's check. The application implements it.
class UpdateStatus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isUpdateAvailable() const = 0;
    virtual std::optional<QString> latestVersionString() const = 0;
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    void changed();
};

// The status strip's "Update available" button: shown while an update is
// available (fading in and out), naming its version in the tooltip; a click
// starts the user's check, which shows what was found.
class UpdateButton : public QPushButton {
    Q_OBJECT
public:
    explicit UpdateButton(UpdateStatus& status, QWidget* parent = nullptr);

private:
    void showStatus();

    UpdateStatus& status_;
    OpacityFade* fade_ = nullptr;
};

}  // namespace tessaly
