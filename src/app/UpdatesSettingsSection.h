#pragma once

#include <QDateTime>
#include <QGroupBox>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tessaly {

class AppUpdater;

// "Never", "now", "1 minute ago", "2 hours ago", "3 days ago": the time from
// `date` to `now` in its largest whole unit, in full English words.
QString relativeDateText(const QDateTime& date, const QDateTime& now);
QString lastCheckedText(const std::optional<QDateTime>& date, const QDateTime& now);

// The Updates section of the General settings: the two automatic settings,
// when the feed was last read and the user's check. The date shown is a
// snapshot taken when the section is shown and right after the button is
// pressed; a check that ends later does not change it while it shows.
class UpdatesSettingsSection : public QGroupBox {
    Q_OBJECT
public:
    explicit UpdatesSettingsSection(AppUpdater& updater, QWidget* parent = nullptr);

    QCheckBox* automaticChecksToggle() const { return checks_; }
    QCheckBox* automaticDownloadsToggle() const { return downloads_; }
    QLabel* lastCheckedLabel() const { return lastChecked_; }
    QPushButton* checkNowButton() const { return checkNow_; }

    // The clock of the relative date; the system clock when unset.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showState();
    void takeLastCheckDate();

    AppUpdater& updater_;
    std::optional<QDateTime> lastCheckDate_;
    QCheckBox* checks_;
    QCheckBox* downloads_;
    QLabel* lastChecked_;
    QPushButton* checkNow_;
};

}  // namespace tessaly
