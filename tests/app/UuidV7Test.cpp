/*
 * Checks the text of version 7 UUIDs: the fixed digits over many values from the default clock,
 * then the leading time digits with a clock pinned by the at helper, so that those results do not
 * depend on when the tests run.
 */
#include "app/UuidV7.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace std::chrono;
using tessaly::uuidV7String;

namespace {

tessaly::WallClock at(milliseconds sinceEpoch) {
    return [sinceEpoch] { return system_clock::time_point(duration_cast<system_clock::duration>(sinceEpoch)); };
}

}  // namespace

TEST(uuidV7String, LayoutOfVersionAndVariant) {
    const QRegularExpression hex("^[0-9a-f]{32}$");
    for (int i = 0; i < 200; ++i) {
        const QString plain = uuidV7String(false);
        ASSERT_TRUE(hex.match(plain).hasMatch()) << plain.toStdString();
        EXPECT_EQ(plain[12], u'7');
        // The top two bits of this digit are the variant 10 and the other two vary, so it is 8, 9,
        // a or b.
        EXPECT_TRUE(QStringLiteral("89ab").contains(plain[16])) << plain.toStdString();

        const QString dashed = uuidV7String(true);
        ASSERT_EQ(dashed.size(), 36);
        for (int dash : {8, 13, 18, 23}) EXPECT_EQ(dashed[dash], u'-');
        EXPECT_TRUE(hex.match(QString(dashed).remove(u'-')).hasMatch());
    }
}

TEST(uuidV7String, TimePartSortsAndIsBigEndian) {
    const milliseconds t(1'700'000'000'123);
    const QString a = uuidV7String(false, at(t));
    const QString b = uuidV7String(true, at(t));
    EXPECT_EQ(a.left(12), "018bcfe5687b");
    EXPECT_EQ(a.left(12), QString(b).remove(u'-').left(12));
    EXPECT_NE(a, QString(b).remove(u'-'));  // the rest is random

    QString previous = uuidV7String(false, at(t));
    // The steps count from t, not from the previous value, so they must ascend for the strict
    // comparison to hold.
    for (int step : {1, 2, 5, 1000, 86'400'000}) {
        const QString later = uuidV7String(false, at(t + milliseconds(step)));
        EXPECT_LT(previous, later);
        previous = later;
    }
}

TEST(uuidV7String, ClockOutsideTheRange) {
    // A time before 1970 becomes zero; it must not wrap round to a high value that would sort
    // last.
    EXPECT_EQ(uuidV7String(false, at(milliseconds(-5000))).left(12), "000000000000");
    EXPECT_EQ(uuidV7String(false, at(milliseconds(0))).left(12), "000000000000");
}
