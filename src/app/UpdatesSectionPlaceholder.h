#pragma once

#include <QGroupBox>

namespace tessaly {

// The "Updates" section of the General pane for as long as the program has
// no update service: the two automatic toggles kept in the preferences the
// service reads ("updates.automaticallyChecks", the download toggle disabled
// while checks are off), "Last checked" reading "Never", and "Check for
// Updates Now" disabled, since no check can start. The settings window takes
// its Updates section from one hook, `SettingsView::UpdatesSectionFactory`;
// the service's own section replaces this one there.
class UpdatesSectionPlaceholder : public QGroupBox {
    Q_OBJECT
public:
    static inline const QString automaticallyChecksKey = QStringLiteral("updates.automaticallyChecks");
    static inline const QString automaticallyDownloadsKey = QStringLiteral("updates.automaticallyDownloads");

    explicit UpdatesSectionPlaceholder(QWidget* parent = nullptr);
};

}  // namespace tessaly
