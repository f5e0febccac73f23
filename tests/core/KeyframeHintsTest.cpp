/*
 * Checks the hints shown about keyframe spacing and long videos, and the loading of the keyframe
 * times behind them. loadKeyframeTimes turns a probed file into a list of seconds, gopHintText
 * picks a wording from the typical interval, and scanHints joins that wording with advice for long
 * videos. The text tests use made-up times; the loading test reads fixture files.
 */
#include "core/KeyframeHints.h"
#include "platform/media/FileLoad.h"

#include "fixtures/InspectionFixtures.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/SystemLog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace tessaly;
namespace fx = tessaly::fixtures;

namespace {

const QString kAllIntra = "All-intra — lossless cuts are frame-accurate";
const QString kShort = "Short GOP — lossless cuts snap close to your trims";
const QString kLongVideo =
    "Long video — try a ±10 min search window, 2 s scan interval, and lower sensitivity (see Settings)";
QString longGop(const char* spacing) {
    return QString("Long GOP — lossless cuts snap to keyframes (%1 apart)").arg(spacing);
}

// Multiplies instead of adding up, so rounding does not build up along the list. It gives count
// times from 0, hence count - 1 intervals.
std::vector<double> every(double step, int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) times.push_back(i * step);
    return times;
}

std::vector<double> loadNow(const std::filesystem::path& file) {
    return loadKeyframeTimes(MediaAsset::probe(QString::fromStdString(file.string())));
}

}  // namespace

TEST(KeyframeHints, GopHintThresholds) {
    struct Row {
        std::vector<double> times;
        std::optional<QString> expected;
    };
    // Fewer than two times leave no interval and so no hint. Otherwise the sorted intervals are
    // judged by the one at index n / 2: times 0, 1, 2, 5, 8 have intervals 1, 1, 3, 3, and index 2
    // gives 3.0 s where the mean would be 2.0. Times 0, 0, 0, 2 give 0, 0, 2, whose middle is 0.
    const Row rows[] = {
        {{}, std::nullopt},
        {{3.0}, std::nullopt},
        {every(0.04, 25), kAllIntra},
        {{0.0, 0.055}, kAllIntra},
        {{0.0, 0.5}, kShort},
        {{0.0, 0.6}, longGop("0.6s")},
        {every(2.0, 10), longGop("2.0s")},
        {{0, 1, 2, 5, 8}, longGop("3.0s")},  // the upper middle interval, not the mean
        {{0, 1, 2, 5}, longGop("1.0s")},     // odd count: the middle one
        {{0, 0, 0, 2}, kAllIntra},           // equal times give zero intervals
    };
    for (const Row& r : rows) EXPECT_EQ(gopHintText(r.times), r.expected) << r.times.size() << " times";
}

TEST(KeyframeHints, ScanHintsJoinSpacingAndLongVideo) {
    const QString separator = "  •  ";
    struct Row {
        std::vector<double> times;
        MediaTime duration;
        bool presetActive;
        std::optional<QString> expected;
    };
    // The long-video advice needs more than 600 s: 601 s gets it and 600 s does not. An active
    // preset removes that advice but keeps the spacing. Indefinite and infinite durations do not
    // count as long, and one keyframe gives no spacing, so its row shows the advice without a
    // separator.
    const Row rows[] = {
        {every(2.0, 300), MediaTime::make(601, 1), false, longGop("2.0s") + separator + kLongVideo},
        {every(2.0, 300), MediaTime::make(600, 1), false, longGop("2.0s")},
        {every(2.0, 300), MediaTime::make(601, 1), true, longGop("2.0s")},
        {{0.0}, MediaTime::make(3600, 1), false, kLongVideo},
        {{}, MediaTime::make(10, 1), false, std::nullopt},
        {{}, MediaTime::indefinite(), false, std::nullopt},
        {{}, MediaTime::positiveInfinity(), false, std::nullopt},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(scanHints(r.times, r.duration, r.presetActive), r.expected) << r.duration.debugText();
    }
}

TEST(KeyframeHints, LoadsKeyframesOfTheFirstVideoTrack) {
    EXPECT_EQ(loadNow(fx::longGopClip()), (std::vector<double>{0, 2, 4, 6, 8}));
    EXPECT_EQ(gopHintText(loadNow(fx::allIntraClip())), kAllIntra);
    EXPECT_TRUE(loadNow(fx::wavClip()).empty());
    // Cover art must not be taken for a video track, so this audio file has no keyframes. The
    // empty and the missing file below likewise give an empty list, not an exception.
    EXPECT_TRUE(loadNow(fx::m4aWithCover()).empty());
    EXPECT_TRUE(loadNow(fx::zeroByteFile()).empty());
    EXPECT_TRUE(loadNow(fx::missingFile()).empty());
}

TEST(KeyframeHints, LogsTheSyncSampleCount) {
    QStringList lines;
    // Filters by category and level so that unrelated log lines cannot upset the exact comparison
    // below.
    tessaly::testing::LogHook observer([&](SystemLog::Level level, const QString& category, const QString& message) {
        if (category == "tessaly.VideoInfo" && level == SystemLog::Level::Info) lines << message;
    });
    logLoadedSyncSampleCount(0);
    logLoadedSyncSampleCount(42);
    observer.remove();
    EXPECT_EQ(lines, (QStringList{"Loaded 0 sync sample(s) for keyframe alignment",
                                  "Loaded 42 sync sample(s) for keyframe alignment"}));
}
