/*
 * Tests the general settings from the text a user types or reads to the value that is stored. The
 * first tests call the parsing, formatting and range functions directly; the rest build the real
 * pane over the shared preferences and drive its widgets. These are found by object name, which
 * for the sliders is the preference key itself, with ".value" added for the label beside it. Data
 * is checked in both directions: a preference changed elsewhere must show in the widgets, and a
 * widget the user changes must write its preference. The pane is built on first use, so
 * preferences set before that are what it starts from.
 */
#include "app/GeneralSettings.h"
#include "app/GeneralSettingsView.h"
#include "app/KeyboardShortcutStore.h"
#include "app/AppUpdater.h"
#include "app/FeedUpdateBackend.h"
#include "app/UpdatesSettingsSection.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <QScrollBar>
#include <QApplication>
#include <gtest/gtest.h>

using namespace tessaly;
namespace Keys = PreferenceKeys;
namespace Settings = GeneralSettings;

namespace {

Preferences& prefs() { return Preferences::shared(); }

TEST(GeneralSettings, ExactThresholdTextIsReadAsANumberInRange) {
    // A comma works as the decimal point, and blanks around the number are dropped. Numbers
    // outside 0.1 to 0.9 are brought to the nearer end rather than refused: 1.5 and inf give 0.9,
    // -2 gives 0.1. The same holds for text beyond a double's reach, where 1e999 ends at 0.9 and
    // 1e-999 at 0.1.
    const std::pair<const char*, double> accepted[] = {
        {"0,35", 0.35}, {"1.5", 0.9},   {"0.01", 0.1},  {" 0.4 ", 0.4}, {"\t0.3\n", 0.3}, {"5e-1", 0.5},
        {"+0.4", 0.4},  {"inf", 0.9},   {"-inf", 0.1},  {"1e999", 0.9}, {"1e-999", 0.1}, {"-2", 0.1},
    };
    for (const auto& [text, value] : accepted) {
        SCOPED_TRACE(text);
        std::optional<double> parsed = Settings::parseExactThreshold(QString::fromUtf8(text));
        ASSERT_TRUE(parsed);
        EXPECT_DOUBLE_EQ(*parsed, value);
    }
    // Refused as a whole, even where a number stands at the front, as in 0.4a. NaN has no nearer
    // end to be brought to, and hexadecimal 0x1p-1 is refused although it equals 0.5.
    for (const char* text : {"abc", "", "  ", "0.4a", "0.4.1", "0. 4", "nan", "-nan", "0,3,5", "++0.4", "0x1p-1"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Settings::parseExactThreshold(QString::fromUtf8(text)));
    }
}

TEST(GeneralSettings, ValueTexts) {
    // Pins the rounding and the units. 0.335 shows as 34%, and -45.5 dB as -46. 330 seconds is 5 *
    // 60 + 30, and a zero part is left out, as in 5 min or 45 sec. A jump of 3 is not among the
    // choices and reads as 5 sec. Only the default value of a setting carries the (Default) mark.
    const std::pair<QString, QString> cases[] = {
        {Settings::sensitivityText(0.5), "50%"},
        {Settings::sensitivityText(0.335), "34%"},
        {Settings::jumpText(3), "5 sec"},
        {Settings::durationText(5), "5 sec"},
        {Settings::durationText(5.5), "5.5 sec"},
        {Settings::searchWindowText(300), "5 min"},
        {Settings::searchWindowText(330), "5 min 30 sec"},
        {Settings::searchWindowText(1800), "30 min"},
        {Settings::searchWindowText(45), "45 sec"},
        {Settings::scanIntervalText(0.25), "0.25 sec (Default)"},
        {Settings::scanIntervalText(0.5), "0.5 sec"},
        {Settings::scanIntervalText(1.5), "1.5 sec"},
        {Settings::scanIntervalText(3), "3 sec"},
        {Settings::scanIntervalText(1.25), "1.2 sec"},
        {Settings::percentText(0.6, 0.6, 0.01), "60% (Default)"},
        {Settings::percentText(0.65, 0.6, 0.01), "65%"},
        {Settings::percentText(0.1, 0.1, 0.001), "10% (Default)"},
        {Settings::percentText(0.11, 0.1, 0.001), "11%"},
        {Settings::blackLengthText(0.3), "0.3 sec (Default)"},
        {Settings::blackLengthText(0.15), "0.15 sec"},
        {Settings::blackLengthText(2), "2 sec"},
        {Settings::blackLengthText(2.5), "2.5 sec"},
        {Settings::silenceText(-38), "-38 dB (Default)"},
        {Settings::silenceText(-37), "-37 dB"},
        {Settings::silenceText(-45.5), "-46 dB"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

TEST(GeneralSettings, SearchWindowIsBroughtIntoRangeWhenShown) {
    // Only the range is enforced, 300 to 1800 seconds: 120 rises to 300 and 2400 falls to 1800. A
    // value inside it is kept exactly, so 300.005 is not rounded to a slider step.
    const std::pair<double, double> cases[] = {{120, 300}, {2400, 1800}, {0, 300}, {330, 330}, {300.005, 300.005}};
    for (const auto& [stored, after] : cases) {
        SCOPED_TRACE(stored);
        prefs().removeAll();
        prefs().setValue(Keys::ShotDetection::searchWindowSeconds, stored);
        Settings::normalizeSearchWindow();
        EXPECT_EQ(prefs().doubleValue(Keys::ShotDetection::searchWindowSeconds), after);
    }
    prefs().removeAll();
    // With nothing stored, nothing is written: the key stays absent, so the setting goes on
    // following its default.
    Settings::normalizeSearchWindow();
    EXPECT_FALSE(prefs().contains(Keys::ShotDetection::searchWindowSeconds));
}

// A fresh preferences folder and the pane over it, with its widgets by name.
class GeneralSettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override { prefs().removeAll(); }

    // Builds and shows the pane on the first call and returns the same one afterwards. A test that
    // needs stored values at the start must set them before its first call to view(), find(),
    // valueText() or shown().
    GeneralSettingsView& view() {
        if (!view_) {
            view_ = std::make_unique<GeneralSettingsView>(new UpdatesSettingsSection(updater_));
            view_->resize(680, 560);
            view_->show();
        }
        return *view_;
    }
    template <class T>
    T* find(const QString& name) {
        // A wrong name is reported here with its text, but the test isn't stopped and the caller
        // gets the null pointer.
        T* widget = view().findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    QString valueText(const QString& key) { return find<QLabel>(key + ".value")->text(); }
    // Asks whether the widget is hidden within the pane, not whether it is on screen, so a control
    // that is merely scrolled out of view still counts as shown.
    bool shown(QWidget* widget) { return widget->isVisibleTo(&view()); }
    double stored(const QString& key) { return prefs().doubleValue(key); }

    // The expected state of a pane with default settings. Both the fresh store and the reset
    // button are held to it, so a changed default needs its new value here just once.
    void expectFreshView() {
        EXPECT_EQ(find<QLineEdit>("suffix")->text(), "_trimmed");
        EXPECT_EQ(find<QLineEdit>("preview")->text(), "Filename_trimmed.mp4");
        EXPECT_TRUE(shown(find<QPushButton>("{aspect}")));
        EXPECT_TRUE(shown(find<QPushButton>("{segments}")));
        EXPECT_TRUE(find<QCheckBox>("saveNextToOriginal")->isChecked());
        EXPECT_EQ(valueText(Keys::ShotDetection::sensitivityPercent), "50%");
        EXPECT_EQ(find<QLineEdit>("exactThreshold")->text(), "0.50");
        EXPECT_EQ(find<QComboBox>("mode")->currentText(), "Shot Detection");
        EXPECT_TRUE(shown(find<QSlider>(Keys::ShotDetection::searchWindowSeconds)));
        EXPECT_EQ(valueText(Keys::ShotDetection::searchWindowSeconds), "5 min");
        EXPECT_FALSE(shown(find<QSlider>(Keys::ShotDetection::fixedSegmentDuration)));
        EXPECT_EQ(valueText(Keys::ShotDetection::scanInterval), "0.25 sec (Default)");
        EXPECT_EQ(valueText(Keys::ShotDetection::faceMatchTolerance), "60% (Default)");
        EXPECT_EQ(valueText(Keys::ShotDetection::objectConfidenceThreshold), "40% (Default)");
        EXPECT_EQ(valueText(Keys::BlackFrame::levelThreshold), "10% (Default)");
        EXPECT_EQ(valueText(Keys::BlackFrame::minimumDuration), "0.3 sec (Default)");
        EXPECT_EQ(valueText(Keys::Silence::thresholdDB), "-38 dB (Default)");
        EXPECT_EQ(valueText(Keys::Playback::jumpSeconds), "5 sec");
    }

    // The program's own update service over the test's preferences; its
    // feed is never read while a test runs.
    AppUpdater updater_{std::make_unique<FeedUpdateBackend>(prefs(), QStringLiteral("1.0"))};
    // Declared after the updater so that it is destroyed first: the updates section inside the
    // pane was given that updater.
    std::unique_ptr<GeneralSettingsView> view_;
};

TEST_F(GeneralSettingsViewTest, AFreshStoreShowsTheDefaults) { expectFreshView(); }

TEST_F(GeneralSettingsViewTest, ShowingAValueBetweenStepsOrOutOfRangeWritesNothing) {
    // Three kinds of misfit: 0.33 lies between two slider steps, a scan interval of 5 lies beyond
    // the last step, and a jump of 7 is not one of the choices.
    prefs().setValue(Keys::ShotDetection::sensitivityPercent, 0.33);
    prefs().setValue(Keys::ShotDetection::scanInterval, 5.0);
    prefs().setValue(Keys::Playback::jumpSeconds, 7);
    view();
    // Steps are 0.05 apart and start at 0.10, so step 5 is 0.10 + 5 * 0.05 = 0.35, the nearest to
    // 0.33. The label and the text field show the stored value, not the step.
    EXPECT_EQ(find<QSlider>(Keys::ShotDetection::sensitivityPercent)->value(), 5);  // the 0.35 step
    EXPECT_EQ(valueText(Keys::ShotDetection::sensitivityPercent), "33%");
    EXPECT_EQ(find<QLineEdit>("exactThreshold")->text(), "0.33");
    EXPECT_EQ(find<QSlider>(Keys::ShotDetection::scanInterval)->value(), 11);  // its last step
    EXPECT_EQ(valueText(Keys::ShotDetection::scanInterval), "5 sec");
    // Unlike the scan interval, the jump's label shows the choice the slider stands on, 5 sec, and
    // not the stored 7.
    EXPECT_EQ(find<QSlider>(Keys::Playback::jumpSeconds)->value(), 3);
    EXPECT_EQ(valueText(Keys::Playback::jumpSeconds), "5 sec");
    // Placing a slider while the pane is built must not count as a move by the user; if it did,
    // opening the settings would replace 0.33 by 0.35.
    EXPECT_EQ(stored(Keys::ShotDetection::sensitivityPercent), 0.33);
    EXPECT_EQ(stored(Keys::ShotDetection::scanInterval), 5.0);
    EXPECT_EQ(stored(Keys::Playback::jumpSeconds), 7);

    // Moving a slider stores its step.
    find<QSlider>(Keys::Playback::jumpSeconds)->setValue(6);
    // The slider holds a position in a list of choices, not seconds: position 3 was 5 sec and
    // position 6 is 30.
    EXPECT_EQ(stored(Keys::Playback::jumpSeconds), 30);
    EXPECT_EQ(valueText(Keys::Playback::jumpSeconds), "30 sec");
    // Step 4 is 0.10 + 4 * 0.05 = 0.30.
    find<QSlider>(Keys::ShotDetection::sensitivityPercent)->setValue(4);
    EXPECT_DOUBLE_EQ(stored(Keys::ShotDetection::sensitivityPercent), 0.3);
    find<QSlider>(Keys::ShotDetection::scanInterval)->setValue(5);
    EXPECT_DOUBLE_EQ(stored(Keys::ShotDetection::scanInterval), 1.5);
    EXPECT_EQ(valueText(Keys::ShotDetection::scanInterval), "1.5 sec");
}

TEST_F(GeneralSettingsViewTest, TheSensitivityReadsThroughItsMigration) {
    // A stored 0 reads as the default; a legacy "low" setting becomes 35%.
    prefs().setValue(Keys::ShotDetection::sensitivityPercent, 0);
    // The version goes in beside the stored 0, so this half is about how a 0 is read. The second
    // half stores no version, and there the old setting is converted.
    prefs().setValue(Keys::ShotDetection::settingsMigrationVersion, 1);
    view();
    EXPECT_EQ(valueText(Keys::ShotDetection::sensitivityPercent), "50%");
    EXPECT_EQ(find<QLineEdit>("exactThreshold")->text(), "0.50");
    // The old pane has to go, so that the next view() builds one that reads the emptied store.
    view_.reset();

    prefs().removeAll();
    prefs().setValue(Keys::ShotDetection::legacySensitivity, 0);
    view();
    EXPECT_EQ(valueText(Keys::ShotDetection::sensitivityPercent), "35%");
    EXPECT_EQ(find<QLineEdit>("exactThreshold")->text(), "0.35");
    // The converted value is written to the store, not merely shown.
    EXPECT_DOUBLE_EQ(stored(Keys::ShotDetection::sensitivityPercent), 0.35);
}

TEST_F(GeneralSettingsViewTest, TheExactThresholdStoresAsItIsTypedAndTidiesWhenLeft) {
    // A field can only take the keyboard focus in an active window, and both the typing and the
    // tidying on leaving depend on focus.
    view().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view()));
    QLineEdit* field = find<QLineEdit>("exactThreshold");
    field->setFocus();
    field->clear();
    QTest::keyClicks(field, "0,35");
    // No Enter and no change of focus has happened yet, so the typing alone has stored the value.
    EXPECT_DOUBLE_EQ(stored(Keys::ShotDetection::sensitivityPercent), 0.35);
    EXPECT_EQ(field->text(), "0,35");  // not rewritten under the user's cursor
    EXPECT_EQ(valueText(Keys::ShotDetection::sensitivityPercent), "35%");
    // Text that can't be read leaves the last good value in the store, so a slip while typing
    // doesn't reset the setting.
    QTest::keyClicks(field, "x");  // "0,35x" reads as no number
    EXPECT_DOUBLE_EQ(stored(Keys::ShotDetection::sensitivityPercent), 0.35);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClick(field, Qt::Key_Delete);  // ",35"
    EXPECT_DOUBLE_EQ(stored(Keys::ShotDetection::sensitivityPercent), 0.35);

    // Taking the focus away ends the editing, and the field is rewritten from the stored value
    // with a point and two decimals: ",35" becomes "0.35".
    find<QLineEdit>("suffix")->setFocus();
    EXPECT_EQ(field->text(), "0.35");
    // Changed elsewhere, the field follows.
    prefs().setValue(Keys::ShotDetection::sensitivityPercent, 0.8);
    // Without the focus the field follows the preference at once, again with two decimals.
    EXPECT_EQ(field->text(), "0.80");
}

TEST_F(GeneralSettingsViewTest, TokensAreInsertedAndTheirButtonsGoWhenPresent) {
    prefs().setValue(Keys::ExportNaming::suffix, "_cut");
    // The token goes to the end of the existing suffix. The preview fills it with a sample value,
    // so "_cut{segments}" shows as "_cut2".
    find<QPushButton>("{segments}")->click();
    EXPECT_EQ(prefs().stringValue(Keys::ExportNaming::suffix), "_cut{segments}");
    EXPECT_EQ(find<QLineEdit>("preview")->text(), "Filename_cut2.mp4");
    EXPECT_FALSE(shown(find<QPushButton>("{segments}")));
    EXPECT_TRUE(shown(find<QPushButton>("{aspect}")));

    // Typed by hand, the token hides its button; with both, the row goes.
    QLineEdit* suffix = find<QLineEdit>("suffix");
    suffix->setFocus();
    // Puts the cursor behind the text with nothing selected, as typing would replace a selection.
    suffix->end(false);
    QTest::keyClicks(suffix, "_{aspect}");
    EXPECT_EQ(prefs().stringValue(Keys::ExportNaming::suffix), "_cut{segments}_{aspect}");
    EXPECT_EQ(find<QLineEdit>("preview")->text(), "Filename_cut2_16x9.mp4");
    // Looks at the parent, because with both tokens in use the row that holds the buttons is
    // hidden too.
    EXPECT_FALSE(shown(find<QPushButton>("{aspect}")->parentWidget()));

    // An empty suffix becomes the token alone.
    prefs().setValue(Keys::ExportNaming::suffix, "");
    // The token is stored just as it is, with no underscore or other separator put before it.
    find<QPushButton>("{aspect}")->click();
    EXPECT_EQ(prefs().stringValue(Keys::ExportNaming::suffix), "{aspect}");
}

TEST_F(GeneralSettingsViewTest, FixedSegmentModeShowsTheDurationInsteadOfTheSearchWindow) {
    QComboBox* mode = find<QComboBox>("mode");
    mode->setFocus();
    // A key press counts as a choice by the user and makes the combo box emit activated; setting
    // the index from code would not.
    QTest::keyClick(mode, Qt::Key_Down);
    EXPECT_EQ(prefs().stringValue(Keys::ShotDetection::segmentMode), "fixedSegment");
    QSlider* duration = find<QSlider>(Keys::ShotDetection::fixedSegmentDuration);
    EXPECT_TRUE(shown(duration));
    EXPECT_FALSE(shown(find<QSlider>(Keys::ShotDetection::searchWindowSeconds)));
    EXPECT_EQ(valueText(Keys::ShotDetection::fixedSegmentDuration), "5 sec");
    // One slider step is half a second, so 5 becomes 5.5.
    duration->setValue(duration->value() + 1);
    EXPECT_DOUBLE_EQ(stored(Keys::ShotDetection::fixedSegmentDuration), 5.5);
    EXPECT_EQ(valueText(Keys::ShotDetection::fixedSegmentDuration), "5.5 sec");

    // Text that names no mode counts as shot detection.
    prefs().setValue(Keys::ShotDetection::segmentMode, "somethingElse");
    EXPECT_FALSE(shown(duration));
    EXPECT_TRUE(shown(find<QSlider>(Keys::ShotDetection::searchWindowSeconds)));
    EXPECT_EQ(mode->currentText(), "Shot Detection");
    // The fallback is for display only. The unknown text stays in the store and isn't overwritten
    // by the mode shown.
    EXPECT_EQ(prefs().stringValue(Keys::ShotDetection::segmentMode), "somethingElse");
}

TEST_F(GeneralSettingsViewTest, ResetBringsBackTheFreshViewAndLeavesOtherSettingsAlone) {
    // Works on the same preferences as the pane. The cleared shortcut, the update settings and the
    // loop setting are the ones the reset must leave alone.
    KeyboardShortcutStore shortcuts(prefs());
    shortcuts.clear(AppCommand::openMedia);
    prefs().setValue(FeedUpdateBackend::automaticallyChecksKey, true);
    prefs().setValue(FeedUpdateBackend::automaticallyDownloadsKey, true);
    prefs().setValue(Keys::Playback::loopEnabled, true);
    prefs().setValue(Keys::ExportNaming::suffix, "_{aspect}{segments}");
    prefs().setValue(Keys::ExportNaming::saveNextToOriginal, false);
    prefs().setValue(Keys::ShotDetection::segmentMode, "fixedSegment");
    view();
    // Moves every slider in the pane to its end, so each setting behind one has something to be
    // reset from.
    for (QSlider* slider : view().findChildren<QSlider*>()) slider->setValue(slider->maximum());
    find<QPushButton>("resetToDefaults")->click();

    expectFreshView();
    // Reset stores the default for these keys, so afterwards they are present, unlike in a fresh
    // store, although the pane looks the same.
    for (const QString& key : {Keys::ExportNaming::suffix, Keys::ShotDetection::searchWindowSeconds,
                               Keys::ShotDetection::fixedSegmentDuration, Keys::Playback::jumpSeconds})
        EXPECT_TRUE(prefs().contains(key)) << key.toStdString();  // written, not removed
    EXPECT_EQ(prefs().doubleValue(Keys::ShotDetection::fixedSegmentDuration), 5);
    // A second store object reads from the preferences, so the cleared shortcut is seen to have
    // lasted there. The empty StoredShortcut means that the command has no key.
    EXPECT_EQ(KeyboardShortcutStore(prefs()).shortcut(AppCommand::openMedia), StoredShortcut{});
    EXPECT_TRUE(prefs().boolValue(FeedUpdateBackend::automaticallyChecksKey));
    EXPECT_TRUE(prefs().boolValue(FeedUpdateBackend::automaticallyDownloadsKey));
    EXPECT_TRUE(prefs().boolValue(Keys::Playback::loopEnabled));
}

}  // namespace

TEST_F(GeneralSettingsViewTest, TheWheelScrollsPastControlsWithoutChangingThem) {
    // Less height leaves part of the pane out of view, so there is something to scroll; the scroll
    // bar check below depends on it.
    view().resize(680, 300);
    QSlider* confidence = find<QSlider>(Keys::ShotDetection::objectConfidenceThreshold);
    const int before = confidence->value();
    // Sends one downward notch, -120 in Qt's units, straight to the widget, so no real pointer is
    // needed. If the widget ignores the event, Qt passes it on to the parents, and in that way it
    // reaches the scroll area.
    const auto wheelDown = [](QWidget* target) {
        QWheelEvent wheel(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
    };
    wheelDown(confidence);
    wheelDown(find<QComboBox>("mode"));
    EXPECT_EQ(confidence->value(), before);
    EXPECT_EQ(find<QComboBox>("mode")->currentText(), "Shot Detection");
    // The unchanged position alone wouldn't show a needless write, so the key must also be absent
    // from the store.
    EXPECT_FALSE(prefs().contains(Keys::ShotDetection::objectConfidenceThreshold));
    EXPECT_GT(view().verticalScrollBar()->value(), 0);

    // A focused slider takes the wheel as usual.
    confidence->setFocus();
    // Waits until the slider really has the focus, since that is what decides between changing its
    // value and scrolling the pane.
    ASSERT_TRUE(QTest::qWaitFor([&] { return confidence->hasFocus(); }, 5000));
    wheelDown(confidence);
    EXPECT_NE(confidence->value(), before);
}
