/*
 * Checks the search for silence from single samples up to whole files. Samples are pooled into a
 * level in decibels, runs of quiet windows become spans, spans shrink by a padding into removed
 * ranges, and the gaps between those become the kept segments. The scan tests run the whole path
 * on fixture files and also cover progress reports, error texts and cancelling. Much of the
 * expected behaviour shows in captured log lines, because ignored silences leave no trace in the
 * result.
 */
#include "audio-scan/SilenceScanner.h"

#include "fixtures/AudioScanFixtures.h"
#include "fixtures/PassthroughFixtures.h"
#include "platform/system/Cancellation.h"
#include "support/LogCapture.h"
#include "support/MediaTimes.h"
#include "support/Paths.h"

#include <gtest/gtest.h>
#include <cmath>

using tessaly::testing::q;
using tessaly::testing::secRange;

namespace tessaly {
namespace {

using SilenceScanner::LevelWindow;
using SilenceScanner::Span;

// In order: the threshold in decibels, the shortest silence, the padding and the shortest kept
// segment, the last three in seconds. The step tests below pass most of these numbers directly.
const SilenceScanner::Configuration kRemoveSilence{-38, 0.45, 0.08, 0.2};

TEST(SilenceScanner, RmsDecibelsPoolsEverySample) {
    const std::vector<float> square = {1, -1, 1, -1};
    const std::vector<float> zeros(480, 0.0f);
    EXPECT_DOUBLE_EQ(SilenceScanner::rmsDecibels(square.data(), square.size()), 0.0);
    // The logarithm of zero has no finite value, so digital silence stops at a floor of -140. No
    // samples at all give -120, which is also far below the threshold of -38.
    EXPECT_DOUBLE_EQ(SilenceScanner::rmsDecibels(zeros.data(), zeros.size()), -140.0);
    EXPECT_DOUBLE_EQ(SilenceScanner::rmsDecibels(nullptr, 0), -120.0);
    // One loud channel of two: the pooled level is 3 dB under it.
    const std::vector<float> stereo = {1, 0, -1, 0};
    // The mean square is (1 + 0 + 1 + 0) / 4 = 0.5, and 10 * log10(0.5) is -3.0103.
    EXPECT_NEAR(SilenceScanner::rmsDecibels(stereo.data(), stereo.size()), -3.0103, 1e-4);
}

TEST(SilenceScanner, SilentSpansKeepRunsOfTheMinimumAndLogShortOnes) {
    testing::LogCapture log;
    const double loud = -10, silent = -140;
    // A run exactly as long as the minimum, a short run before a loud window
    // (logged) and a short run at the end (dropped without a word).
    const std::vector<LevelWindow> list = {{0, 1, loud},       {1, 1.25, silent}, {1.25, 1.5, silent},
                                           {1.5, 2, loud},     {2, 2.25, silent}, {2.25, 3, loud},
                                           {3, 3.25, silent}};
    // The two quiet windows from 1 to 1.5 s add up to exactly 0.5 s. These times are exact in
    // binary, so the test of the limit does not hang on rounding.
    const auto spans = SilenceScanner::silentSpans(list, -38, 0.5);
    EXPECT_EQ(spans, (std::vector<Span>{Span{1, 1.5}}));
    EXPECT_EQ(log.starting("ignored short silence").size(), 1);
    EXPECT_EQ(log.count("^ignored short silence start=2\\.000s end=2\\.250s$"), 1);
    // The threshold itself counts as silent.
    EXPECT_EQ(SilenceScanner::silentSpans({{0, 1, -38}}, -38, 0.5).size(), 1u);
    EXPECT_TRUE(SilenceScanner::silentSpans({}, -38, 0.45).empty());
    // A level that is not a number is loud.
    EXPECT_TRUE(SilenceScanner::silentSpans({{0, 1, std::nan("")}}, -38, 0.45).empty());
}

TEST(SilenceScanner, RemovedRangesShrinkByThePaddingAndClamp) {
    const std::vector<Span> spans = {{0, 1}, {10.0, 10.12}, {10.0, 11.0}, {19.5, 20}};
    const auto removed = SilenceScanner::removedRanges(spans, 0.08, 20);
    ASSERT_EQ(removed.size(), 3u);
    // Both ends move inwards by 0.08 s, even where the silence touches the start or end of the
    // file: 0-1 becomes 0.08-0.92, and 19.5-20 becomes 19.58-19.92.
    EXPECT_EQ(removed[0], secRange(0.08, 0.92));
    EXPECT_EQ(removed[1], secRange(10.08, 10.92));  // 10.0-10.12 turned inside out and vanished
    EXPECT_EQ(removed[2], secRange(19.58, 19.92));
}

TEST(SilenceScanner, KeepSegmentsFillTheGaps) {
    struct Case {
        const char* name;
        std::vector<TimeRange> removed;
        double duration;
        std::vector<TimeRange> kept;
    };
    // The shortest keep is 0.2 s in these cases. In the first, the gap from 2 to 2.1 s is too
    // small and goes into neither list. In the second, the three ranges cover 1 to 6 s together,
    // whatever their order, so one gap remains on either side.
    const std::vector<Case> cases = {
        {"sliver between ranges dropped", {secRange(1, 2), secRange(2.1, 3)}, 10, {secRange(0, 1), secRange(3, 10)}},
        {"out of order and overlapping", {secRange(4, 6), secRange(1, 3), secRange(2, 5)}, 10, {secRange(0, 1), secRange(6, 10)}},
        {"nothing removed", {}, 10, {secRange(0, 10)}},
        {"file shorter than a keep", {}, 0.1, {}},
        {"removed to the end", {secRange(9.9, 10)}, 10, {secRange(0, 9.9)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SilenceScanner::keepSegments(c.removed, c.duration, 0.2), c.kept) << c.name;
    }
}

TEST(SilenceScanner, ScanFindsTheGapsOfATone) {
    testing::LogCapture log;
    std::vector<double> reports;
    const auto result = SilenceScanner::scan(q(fixtures::toneWithSilences()), MediaTime::fromSeconds(14, 600),
                                             kRemoveSilence, [&](double f) { reports.push_back(f); });
    ASSERT_EQ(result.removed.size(), 1u);
    // The silence from 10 to 11 s, less 0.08 s at either end.
    EXPECT_EQ(result.removed[0], secRange(10.08, 10.92));
    EXPECT_EQ(result.kept, (std::vector<TimeRange>{secRange(0, 10.08), secRange(10.92, 14)}));
    EXPECT_EQ(log.count("^ignored short silence start=3\\.000s end=3\\.300s$"), 1);
    EXPECT_EQ(log.count("^ignored short silence start=13"), 0);  // the run at the end
    // 1400 windows over 14 s means that a window lasts 10 ms.
    EXPECT_EQ(log.count("^scan complete file=tone_with_silences.wav windows=1400 removedSilence=1 keepSegments=2$"), 1);
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.back(), 1.0);
    // Reports come at steps of at least 0.01. The loop leaves out the last one, since the closing
    // 1.0 may follow its predecessor more closely.
    for (size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_TRUE(reports[i] - reports[i - 1] >= 0.01 || reports[i] == 1.0) << i;
    }
}

TEST(SilenceScanner, ScanOfWholeFilesAndBadInput) {
    testing::LogCapture log;
    auto scan = [](const std::filesystem::path& p, double seconds) {
        return SilenceScanner::scan(q(p), MediaTime::fromSeconds(seconds, 600), kRemoveSilence);
    };
    const auto silent = scan(fixtures::allSilentAudio(), 3);
    EXPECT_TRUE(silent.kept.empty());
    ASSERT_EQ(silent.removed.size(), 1u);
    // A file that is silent throughout is removed whole. The usual padding would have given 0.08
    // to 2.92 s instead.
    EXPECT_EQ(silent.removed[0], TimeRange::fromStartEnd(MediaTime::zero(), MediaTime::fromSeconds(3, 600)));
    EXPECT_EQ(log.count("^scan complete file=all_silent.wav result=all-silent windows=300$"), 1);

    const auto tone = scan(fixtures::continuousTone(), 3);
    EXPECT_TRUE(tone.removed.empty());
    EXPECT_EQ(tone.kept, std::vector<TimeRange>{secRange(0, 3)});

    // A duration of zero or less gives two empty lists without an error, although the file has
    // sound.
    for (double bad : {0.0, -1.0}) {
        const auto none = scan(fixtures::continuousTone(), bad);
        EXPECT_TRUE(none.kept.empty() && none.removed.empty());
    }

    // Turns the outcome into text so that one comparison covers both cases: a scan that does not
    // throw yields "no error" and fails the match. Exceptions of other types pass through.
    auto failure = [&](const std::filesystem::path& p, double seconds) -> std::string {
        try {
            scan(p, seconds);
        } catch (const SilenceScanner::ScannerError& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(failure(fixtures::movieWithoutAudio(), 2), "The video does not contain an audio track.");
    // The missing track is reported even for a duration of zero, so the track must be looked up
    // before the early return for an empty duration.
    EXPECT_EQ(failure(fixtures::movieWithoutAudio(), 0), "The video does not contain an audio track.");
    // One packet of it would decode: a level read from it would be made up.
    EXPECT_EQ(failure(fixtures::exportClip(fixtures::ExportClip::soundAtOneTime), 6),
              "The video\u2019s audio could not be analyzed.");
    const std::string damaged = failure(fixtures::undecodableAudio(), 3);
    // rfind with position 0 tests for a prefix. What follows the prefix is not fixed here, but the
    // next check demands that there is some detail.
    EXPECT_EQ(damaged.rfind("Audio analysis failed: ", 0), 0u) << damaged;
    EXPECT_GT(damaged.size(), std::string("Audio analysis failed: ").size());

    // The sound of an AVI, whose streams are numbered from 0: silent from 2 to
    // 3 s, heard about 45 ms later (the MP3 coder's delay, which AVI cannot
    // state), and padded.
    const auto avi = scan(fixtures::exportClip(fixtures::ExportClip::aviMp3), 4);
    ASSERT_EQ(avi.removed.size(), 1u);
    // 2 + 0.045 + 0.08 is about 2.13 for the start, and 3 + 0.045 - 0.08 is about 2.96 for the
    // end.
    EXPECT_NEAR(avi.removed[0].start.seconds(), 2.13, 0.02);
    EXPECT_NEAR(avi.removed[0].end().seconds(), 2.96, 0.02);
}

TEST(SilenceScanner, ScanStopsWhenCancelled) {
    std::stop_source source;
    int reports = 0;
    // The stop is requested from inside the third report, so the scan has to notice the token
    // before it reports again. A fixture too short for three reports would never be cancelled and
    // the test would fail.
    EXPECT_THROW(SilenceScanner::scan(q(fixtures::toneWithSilences()), MediaTime::fromSeconds(14, 600),
                                      kRemoveSilence,
                                      [&](double) {
                                          if (++reports == 3) source.request_stop();
                                      },
                                      source.get_token()),
                 CancelledError);
    EXPECT_EQ(reports, 3);
}

}  // namespace
}  // namespace tessaly
