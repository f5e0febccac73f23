/*
 * Shows the update backend's settings in a group box and sends the user's changes back to it. The
 * backend holds the state, and showState() copies it into the widgets, on the backend's signal as
 * well as after a change here. The date of the last check is kept apart in a member that
 * takeLastCheckDate() alone refreshes, so a mere state change words the old date afresh against
 * the current clock.
 */
#include "app/UpdatesSettingsSection.h"

#include "app/AppUpdater.h"
#include "platform/system/SystemIcons.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tessaly {

// Takes the largest unit that fits at least once and rounds down: 90 seconds give "1 minute ago",
// 13 days "1 week ago". A date later than now reads "in ...", and an invalid one gives "now",
// because secsTo() then returns 0.
QString relativeDateText(const QDateTime& date, const QDateTime& now) {
    const qint64 seconds = date.secsTo(now);
    const qint64 magnitude = seconds < 0 ? -seconds : seconds;
    if (magnitude < 60) return QStringLiteral("now");
    struct Unit {
        const char* name;
        qint64 seconds;
    };
    // The order must run from large to small, since the loop stops at the first unit with a count
    // above 0. Months are 30 days and years 365, so 364 days read "12 months ago".
    static constexpr Unit units[] = {{"year", 365 * 86400}, {"month", 30 * 86400}, {"week", 7 * 86400},
                                     {"day", 86400},        {"hour", 3600},        {"minute", 60}};
    for (const Unit& unit : units) {
        const qint64 count = magnitude / unit.seconds;
        if (count == 0) continue;
        const QString amount = QStringLiteral("%1 %2%3").arg(count).arg(unit.name).arg(count == 1 ? "" : "s");
        return seconds < 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
    }
    return QStringLiteral("now");
}

QString lastCheckedText(const std::optional<QDateTime>& date, const QDateTime& now) {
    return date ? relativeDateText(*date, now) : QStringLiteral("Never");
}

UpdatesSettingsSection::UpdatesSettingsSection(AppUpdater& updater, QWidget* parent)
    : QGroupBox(QStringLiteral("Updates"), parent), updater_(updater) {
    UpdateBackend& backend = updater_.controller();
    checks_ = new QCheckBox(QStringLiteral("Automatically check for updates"));
    checks_->setToolTip(
        QStringLiteral("Tessaly periodically checks its release feed for new versions in the background."));
    downloads_ = new QCheckBox(QStringLiteral("Automatically download updates"));
    downloads_->setToolTip(QStringLiteral("Download new versions silently so they're ready to install on next launch"));
    lastChecked_ = new QLabel;
    lastChecked_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lastChecked_->setForegroundRole(QPalette::PlaceholderText);
    checkNow_ = new QPushButton(systemIcon(QStringLiteral("arrow.triangle.2.circlepath")),
                                QStringLiteral("Check for Updates Now"));

    auto* lastCheckedRow = new QHBoxLayout;
    lastCheckedRow->addWidget(new QLabel(QStringLiteral("Last checked")));
    lastCheckedRow->addStretch();
    lastCheckedRow->addWidget(lastChecked_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(checks_);
    layout->addWidget(downloads_);
    layout->addLayout(lastCheckedRow);
    layout->addWidget(checkNow_, 0, Qt::AlignLeft);

    // toggled is also emitted when code sets the box, which is why showState() has to block
    // signals. The call to showState() then enables or disables the download box to match.
    connect(checks_, &QCheckBox::toggled, this, [this, &backend](bool on) {
        backend.setAutomaticallyChecksForUpdates(on);
        showState();
    });
    connect(downloads_, &QCheckBox::toggled, this, [&backend](bool on) { backend.setAutomaticallyDownloadsUpdates(on); });
    // The date is read as soon as the call returns, so it shows only what the backend has recorded
    // by then.
    connect(checkNow_, &QPushButton::clicked, this, [this, &backend] {
        backend.checkForUpdates();
        takeLastCheckDate();
    });
    connect(&backend, &UpdateBackend::stateChanged, this, &UpdatesSettingsSection::showState);
    // Comes last because it fills the widgets made above. It uses the default clock; one set by
    // the caller after construction counts from the next showState().
    takeLastCheckDate();
}

void UpdatesSettingsSection::showEvent(QShowEvent* event) {
    takeLastCheckDate();
    QGroupBox::showEvent(event);
}

void UpdatesSettingsSection::takeLastCheckDate() {
    lastCheckDate_ = updater_.controller().lastUpdateCheckDate();
    showState();
}

void UpdatesSettingsSection::showState() {
    const UpdateBackend& backend = updater_.controller();
    // Without the blockers, setChecked() would emit toggled, writing the values just read back to
    // the backend and calling showState() again from within itself.
    const QSignalBlocker blockChecks(checks_), blockDownloads(downloads_);
    checks_->setChecked(backend.automaticallyChecksForUpdates());
    downloads_->setChecked(backend.automaticallyDownloadsUpdates());
    downloads_->setEnabled(backend.automaticallyChecksForUpdates());
    checkNow_->setEnabled(backend.canCheckForUpdates());
    lastChecked_->setText(lastCheckedText(lastCheckDate_, clock()));
}

}  // namespace tessaly
