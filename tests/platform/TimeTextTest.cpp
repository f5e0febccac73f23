/*
 * Checks how media times become text and frame numbers. Tables of inputs and expected values cover
 * the formats, which drop fractions instead of rounding, and the inputs that have no number, which
 * give a placeholder or an empty optional. The frame tests call frameCount and frameTimecode with
 * the same arguments, so the count and its split into hours, minutes, seconds and frames must
 * agree.
 */
#include "platform/media/TimeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace tessaly {

TEST(TimeText, TimecodeTruncates) {
    // 601/600 s is 1.00166 s and reads .001, and 599/600 s is 0.99833 s and reads .998. 4100/1000
    // s must read .100: as a double, 4.1 less its whole 4 is slightly under 0.1, and cutting that
    // would give .099. Hours have at least two digits and grow to three at 360000 s.
    const std::pair<MediaTime, const char*> cases[] = {
        {MediaTime::fromSeconds(3723.5), "01:02:03.500"},
        {MediaTime::make(601, 600), "00:00:01.001"},
        {MediaTime::make(19996, 10000), "00:00:01.999"},
        {MediaTime::make(599, 600), "00:00:00.998"},
        {MediaTime::make(1440, 600), "00:00:02.400"},
        {MediaTime::make(4100, 1000), "00:00:04.100"},
        {MediaTime::make(360000, 1), "100:00:00.000"},
        {MediaTime::zero(), "00:00:00.000"},
        {MediaTime::invalid(), "--:--:--.---"},
        {MediaTime::indefinite(), "--:--:--.---"},
        {MediaTime::positiveInfinity(), "--:--:--.---"},
        {MediaTime::negativeInfinity(), "--:--:--.---"},
    };
    for (const auto& [time, want] : cases) EXPECT_EQ(TimeText::timecode(time), want) << time.debugText();
    // 62.0625 s is exact in binary, and its 62.5 ms are cut to 062. The overload for plain seconds
    // takes its placeholder from the caller.
    EXPECT_EQ(TimeText::timecode(62.0625, QStringLiteral("--")), "00:01:02.062");
    EXPECT_EQ(TimeText::timecode(NAN, QStringLiteral("--")), "--");
}

TEST(TimeText, SheetTimestampAndDuration) {
    // Timestamps pad the minutes to two digits and durations do not: 75 s is 01:15 in one and 1:15
    // in the other. The hour appears only from 3600 s on, so 3599.99 stays 59:59.
    const std::vector<std::pair<double, QString>> stamps{
        {0, "00:00"},       {0.99, "00:00"},      {75.9, "01:15"},       {3599.99, "59:59"},
        {3600, "1:00:00"},  {3725, "1:02:05"},    {36000.5, "10:00:00"},
    };
    for (const auto& [seconds, text] : stamps) EXPECT_EQ(TimeText::sheetTimestamp(seconds), text) << seconds;
    const std::vector<std::pair<double, QString>> durations{
        {5.5, "0:05"}, {75.5, "1:15"}, {3599.9, "59:59"}, {3725, "1:02:05"},
    };
    for (const auto& [seconds, text] : durations) EXPECT_EQ(TimeText::duration(seconds), text) << seconds;
}

TEST(TimeText, LogTime) {
    // 3723.04 has no exact double; the nearest lies just below it, so truncation shows .039.
    // 59.9994 stays at 59.999 and does not carry into the minute.
    const std::vector<std::pair<double, const char*>> cases = {
        {0, "0:00.000"},           {125.25, "2:05.250"},      {3723.5, "1:02:03.500"},
        {3723.04, "1:02:03.039"},  {3725.5, "1:02:05.500"},   {59.9994, "0:59.999"},
        {INFINITY, "--"},          {NAN, "--"},               {36000, "10:00:00.000"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(TimeText::logTime(seconds), QString(text)) << seconds;
}

TEST(TimeText, FrameCountAndFrameTimecode) {
    // The rate arrives as a float, widened: 29.97f is a little under 29.97.
    const double ntsc = static_cast<double>(29.97f);
    struct Case {
        MediaTime time;
        double rate;
        std::optional<qint64> count;
        std::optional<QString> timecode;
    };
    // The count is time times rate, cut to a whole frame: 60 s at 29.97 is 1798.2, so 1798. The
    // timecode splits that count by the whole rate 30: 1798 = 59 * 30 + 28 gives 00:00:59:28. A
    // negative time counts as frame 0, while a rate of 0 or NaN has no answer.
    const Case cases[] = {
        {MediaTime::fromSeconds(60), ntsc, 1798, QString("00:00:59:28")},
        {MediaTime::make(1999, 1000), 25, 49, QString("00:00:01:24")},
        {MediaTime::fromSeconds(3723.5), 24, 89364, QString("01:02:03:12")},
        {MediaTime::fromSeconds(0.5), 0.4, 0, QString("00:00:00:00")},  // the split rate is at least 1
        {MediaTime::fromSeconds(-1), 25, 0, QString("00:00:00:00")},
        {MediaTime::fromSeconds(1), 0, std::nullopt, std::nullopt},
        {MediaTime::fromSeconds(1), NAN, std::nullopt, std::nullopt},
        {MediaTime::invalid(), 25, std::nullopt, std::nullopt},
        {MediaTime::indefinite(), 25, std::nullopt, std::nullopt},
        {MediaTime::positiveInfinity(), 25, std::nullopt, std::nullopt},
        {MediaTime::make(1000000000000000000LL, 1), 1000, std::nullopt, std::nullopt},  // beyond 64 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeText::frameCount(c.time, c.rate), c.count) << c.time.debugText() << " at " << c.rate;
        EXPECT_EQ(TimeText::frameTimecode(c.time, c.rate), c.timecode) << c.time.debugText() << " at " << c.rate;
    }
}

// From the last frame's start to the end the picture holds that frame, so
// the count stays its number: a file of frames 0-29 never reads 30.
TEST(TimeText, FrameCountHoldsTheLastFrameToTheEnd) {
    struct Case {
        double time, lastFrame;
        std::optional<qint64> count;
        std::optional<QString> timecode;
    };
    // The count is capped at the last frame's number: 1.671 s at 10 fps would be frame 16, but the
    // last frame starts at 1.5 s, so it stays 15. Times before the last frame are not affected,
    // and without a known last frame there is no cap.
    const Case cases[] = {
        {3.0, 2.9, 29, QString("00:00:02:09")},    // 3 s at 10 fps, at its end
        {2.95, 2.9, 29, QString("00:00:02:09")},   // inside the last frame
        {3.01, 2.91, 29, QString("00:00:02:09")},  // MPEG-TS from 0.01 s
        {1.671, 1.5, 15, QString("00:00:01:05")},  // an edit-listed cut whose last frame lasts 0.17 s
        {9.0, 5.9, 59, QString("00:00:05:09")},    // sound running past the picture
        {2.85, 2.9, 28, QString("00:00:02:08")},   // before the last frame
        {3.0, NAN, 30, QString("00:00:03:00")},    // the last frame unknown
    };
    for (const auto& c : cases) {
        // NaN in the table becomes an invalid time, which means that the last frame is unknown. A
        // timescale of 600 holds tenths of a second exactly: 2.9 s is 1740/600.
        const MediaTime last = std::isnan(c.lastFrame) ? MediaTime::invalid() : MediaTime::fromSeconds(c.lastFrame, 600);
        const MediaTime time = MediaTime::fromSeconds(c.time, 600);
        EXPECT_EQ(TimeText::frameCount(time, 10, last), c.count) << c.time;
        EXPECT_EQ(TimeText::frameTimecode(time, 10, last), c.timecode) << c.time;
    }
}

}  // namespace tessaly
