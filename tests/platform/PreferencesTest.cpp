/*
 * Checks the preference store through its one shared instance: layered defaults, typed conversion,
 * change signals, persistence and use from two threads. Each test first clears the stored values,
 * because writes made by one test would otherwise be seen by the next. Registered defaults outlast
 * that clearing, so a key given a default in one test must not be expected absent in another.
 */
#include "platform/system/Preferences.h"

#include "platform/system/PreferenceKeys.h"

#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using tessaly::Preferences;

namespace {

Preferences& freshPreferences() {
    Preferences& p = Preferences::shared();
    p.removeAll();
    return p;
}

}  // namespace

TEST(Preferences, RegisteredDefaultsAnswerOnlyForAbsentKeys) {
    Preferences& p = freshPreferences();
    p.registerDefaults({{"test.flag", true}, {"test.number", 3}});
    EXPECT_TRUE(p.contains("test.flag"));
    EXPECT_TRUE(p.boolValue("test.flag"));
    EXPECT_FALSE(p.contains("test.never"));
    EXPECT_FALSE(p.value("test.never").isValid());

    // A stored false must hide the default of true; removing it uncovers the default again, so a
    // stored value and a default are separate layers.
    p.setValue("test.flag", false);
    EXPECT_FALSE(p.boolValue("test.flag"));
    p.remove("test.flag");
    EXPECT_TRUE(p.boolValue("test.flag"));
    p.removeAll();
    EXPECT_EQ(p.integerValue("test.number"), 3);  // defaults survive removeAll
}

// The store registers the program's defaults itself, so tests read what the
// program reads.
TEST(Preferences, StartsWithTheProgramDefaults) {
    namespace Keys = tessaly::PreferenceKeys;
    Preferences& p = freshPreferences();
    EXPECT_TRUE(p.boolValue(Keys::ExportNaming::saveNextToOriginal));
    // An absent key also reads as false, so only contains() shows that a default of false is
    // really registered.
    EXPECT_TRUE(p.contains(Keys::Playback::loopEnabled));
    EXPECT_FALSE(p.boolValue(Keys::Playback::loopEnabled));
    EXPECT_TRUE(p.contains(Keys::UI::showDetectionCurve));
    // Readers of the other keys apply their own fallbacks.
    EXPECT_FALSE(p.contains(Keys::Playback::jumpSeconds));
    EXPECT_FALSE(p.contains(Keys::ExportNaming::suffix));
}

TEST(Preferences, TypedReadsTable) {
    Preferences& p = freshPreferences();
    // Values as written in this run and as they come back from an INI file.
    struct Case {
        QVariant stored;
        bool b;
        double d;
        qint64 i;
        // Set only when the value is a whole number: 1.0 and "1" give 1, while 0.7 and booleans
        // give nothing, although integerValue() turns them into 0 and 1. That plain read cuts
        // toward zero, so -2.9 becomes -2.
        std::optional<qint64> exact;
        // Numbers read as text, but booleans and lists do not. An empty string is still a present
        // text, unlike nullopt.
        std::optional<QString> text;
    };
    const Case cases[] = {
        {QVariant(), false, 0, 0, std::nullopt, std::nullopt},
        {true, true, 1, 1, std::nullopt, std::nullopt},
        {QString("true"), true, 1, 1, std::nullopt, QString("true")},
        {QString("false"), false, 0, 0, std::nullopt, QString("false")},
        {0.7, true, 0.7, 0, std::nullopt, QString("0.7")},
        {QString("0.7"), true, 0.7, 0, std::nullopt, QString("0.7")},
        {1.0, true, 1, 1, 1, QString("1")},
        {QString("1"), true, 1, 1, 1, QString("1")},
        {-2.9, true, -2.9, -2, std::nullopt, QString("-2.9")},
        {30, true, 30, 30, 30, QString("30")},
        {QString("abc"), false, 0, 0, std::nullopt, QString("abc")},
        {QString(""), false, 0, 0, std::nullopt, QString("")},
        {QStringList{"a"}, false, 0, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        // An invalid variant stands for an absent key, which has no default here and so reads as
        // false, 0 or nullopt.
        if (c.stored.isValid()) p.setValue("test.key", c.stored);
        else p.remove("test.key");
        EXPECT_EQ(p.boolValue("test.key"), c.b);
        EXPECT_DOUBLE_EQ(p.doubleValue("test.key"), c.d);
        EXPECT_EQ(p.integerValue("test.key"), c.i);
        EXPECT_EQ(p.exactIntegerValue("test.key"), c.exact);
        EXPECT_EQ(p.stringValue("test.key"), c.text);
    }
}

TEST(Preferences, ChangedNamesTheKey) {
    Preferences& p = freshPreferences();
    // Attached after the clearing, so that only the write and the removal below are counted.
    QSignalSpy spy(&p, &Preferences::changed);
    p.setValue("test.a", 1);
    p.remove("test.a");
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), "test.a");
    EXPECT_EQ(spy.at(1).at(0).toString(), "test.a");
}

TEST(Preferences, WritesPersistInTheSettingsFile) {
    Preferences& p = freshPreferences();
    p.setValue("shotDetection.sensitivityPercent", 0.35);
    // A separate QSettings object reads the value back, so the check does not go through the
    // store's own getters.
    QSettings settings;
    settings.sync();
    EXPECT_EQ(settings.organizationName(), "Tessaly");
    EXPECT_DOUBLE_EQ(settings.value("shotDetection.sensitivityPercent").toDouble(), 0.35);
}

TEST(Preferences, ConcurrentReadsAndWritesAreSafe) {
    Preferences& p = freshPreferences();
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) p.setValue("test.counter", i);
    });
    for (int i = 0; i < 200; ++i) {
        qint64 v = p.integerValue("test.counter");
        // Reads that come before the first write find no key and give 0, which is within the
        // range.
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 200);
    }
    // Joining first makes the last write, 199, visible to the final read.
    writer.join();
    EXPECT_EQ(p.integerValue("test.counter"), 199);
}
