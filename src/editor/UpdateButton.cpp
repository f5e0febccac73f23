/*
 * Ties a flat button to an UpdateStatus: its change signal refreshes the tooltip and the fade, and
 * a click goes straight to its check.
 */
#include "editor/UpdateButton.h"

#include "editor/OpacityFade.h"

#include "platform/system/SystemIcons.h"

namespace tessaly {

UpdateButton::UpdateButton(UpdateStatus& status, QWidget* parent)
    : QPushButton(systemIcon(QStringLiteral("arrow.down.circle.fill")), QStringLiteral("Update available"), parent),
      status_(status) {
    setObjectName(QStringLiteral("updateButton"));
    setFlat(true);
    connect(this, &QPushButton::clicked, &status_, &UpdateStatus::checkForUpdates);
    connect(&status_, &UpdateStatus::changed, this, &UpdateButton::showStatus);
    // An explicit hide keeps Qt from showing the button along with its parent, so without an
    // update it starts out invisible.
    if (!status_.isUpdateAvailable()) hide();
    fade_ = new OpacityFade(*this);
    showStatus();
}

void UpdateButton::showStatus() {
    setToolTip(QStringLiteral("Tessaly %1 is ready to install").arg(status_.latestVersionString().value_or(QString())));
    // A button without a parent yet would show as a window of its own.
    if (parentWidget()) fade_->setShown(status_.isUpdateAvailable());
}

}  // namespace tessaly
