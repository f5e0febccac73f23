/*
 * Tests the Updates section of the settings and the date texts it shows. A fake backend, owned by
 * the updater, keeps its state in plain fields. The section's controls change that state, and the
 * backend's signal tells the section that it has changed. A fixed clock makes the relative dates
 * exact.
 */
#include "app/UpdatesSettingsSection.h"

#include "app/AppUpdater.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

// A backend whose state the test sets; it counts the user's checks.
class FakeBackend : public UpdateBackend {
public:
    bool checks = false, downloads = false, canCheck = true;
    std::optional<QDateTime> lastCheck;
    int userChecks = 0;
    // When set, a user's check copies this into the last check date; when empty, the check leaves
    // that date alone.
    std::optional<QDateTime> dateAfterCheck;

    bool automaticallyChecksForUpdates() const override { return checks; }
    void setAutomaticallyChecksForUpdates(bool on) override { checks = on; }
    bool automaticallyDownloadsUpdates() const override { return downloads; }
    void setAutomaticallyDownloadsUpdates(bool on) override { downloads = on; }
    bool canCheckForUpdates() const override { return canCheck; }
    std::optional<QDateTime> lastUpdateCheckDate() const override { return lastCheck; }
    void checkForUpdates() override {
        ++userChecks;
        if (dateAfterCheck) lastCheck = dateAfterCheck;
    }
};

const QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);

}  // namespace

TEST(UpdatesSettingsSection, RelativeDates) {
    struct Case {
        qint64 secondsAgo;
        const char* text;
    };
    // Amounts are rounded down to whole units: 150 seconds are 2.5 minutes and read as 2, and 800
    // days read as 2 years. The step from "now" to minutes lies between 59 and 60 seconds, and a
    // date ahead of the clock reads "in".
    for (const Case c : {Case{0, "now"}, Case{59, "now"}, Case{60, "1 minute ago"}, Case{150, "2 minutes ago"},
                         Case{3600, "1 hour ago"}, Case{2 * 3600 + 59, "2 hours ago"}, Case{86400, "1 day ago"},
                         Case{3 * 86400, "3 days ago"}, Case{7 * 86400, "1 week ago"}, Case{45 * 86400, "1 month ago"},
                         Case{800 * 86400, "2 years ago"}, Case{-2 * 3600, "in 2 hours"}}) {
        // The sign is turned round, so positive counts lie in the past and -7200 lands two hours
        // ahead.
        EXPECT_EQ(relativeDateText(now.addSecs(-c.secondsAgo), now), c.text) << c.secondsAgo;
    }
    EXPECT_EQ(lastCheckedText(std::nullopt, now), "Never");
}

TEST(UpdatesSettingsSection, TogglesAndTheDateSnapshot) {
    auto made = std::make_unique<FakeBackend>();
    // The reference is taken before the pointer moves into the updater, and stays valid as long as
    // the updater lives.
    FakeBackend& backend = *made;
    backend.downloads = true;
    AppUpdater updater(std::move(made));
    UpdatesSettingsSection section(updater);
    // Set before the section is shown, because showing it takes the date text.
    section.clock = [] { return now; };
    section.show();

    EXPECT_EQ(section.lastCheckedLabel()->text(), "Never");
    // With automatic checks off the download toggle is disabled and keeps its value.
    EXPECT_FALSE(section.automaticChecksToggle()->isChecked());
    EXPECT_FALSE(section.automaticDownloadsToggle()->isEnabled());
    EXPECT_TRUE(section.automaticDownloadsToggle()->isChecked());
    section.automaticChecksToggle()->click();
    EXPECT_TRUE(backend.checks);
    EXPECT_TRUE(section.automaticDownloadsToggle()->isEnabled());
    section.automaticDownloadsToggle()->click();
    EXPECT_FALSE(backend.downloads);

    // The row shows the date taken right after the button, not a later one.
    backend.dateAfterCheck = now.addSecs(-2 * 3600);
    // The click sets the last check to 10:00 against a clock at 12:00, hence two hours.
    section.checkNowButton()->click();
    EXPECT_EQ(backend.userChecks, 1);
    EXPECT_EQ(section.lastCheckedLabel()->text(), "2 hours ago");
    backend.lastCheck = now;
    Q_EMIT backend.stateChanged();
    EXPECT_EQ(section.lastCheckedLabel()->text(), "2 hours ago");
    // The newer date did not reach the row through the signal; hiding and showing the section
    // takes a new snapshot.
    section.hide();
    section.show();
    EXPECT_EQ(section.lastCheckedLabel()->text(), "now");

    backend.canCheck = false;
    Q_EMIT backend.stateChanged();
    // Unlike the date, the button follows the signal at once.
    EXPECT_FALSE(section.checkNowButton()->isEnabled());
}
