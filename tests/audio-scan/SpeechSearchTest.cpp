/*
 * Checks the search for a spoken phrase in a transcript and the hand-over of its matches. Query
 * and transcript words are normalized, windows of several sizes slide over the transcript and get
 * a score, and overlapping or touching matches merge. queueMatches then turns the merged matches
 * into candidates for a coordinator, whose worker passes them to the detectSegment callback. The
 * transcript helper places word i at second i, so an expected time can be read off as a word
 * index.
 */
#include "audio-scan/SpeechSearch.h"
#include "support/LogCapture.h"
#include "support/MediaTimes.h"

#include <gtest/gtest.h>

namespace tessaly::SpeechScanner {
namespace {

using testing::sec;
using testing::secRange;

// One word per second from 0 s.
std::vector<TranscriptWord> transcript(const QString& text) {
    std::vector<TranscriptWord> words;
    int i = 0;
    for (const QString& w : text.split(' ', Qt::SkipEmptyParts)) {
        // The time is a start and a length, as a value over a timescale: word 3 covers 3 to 4 s.
        // Neighbours touch without a gap, which matters for merging.
        words.push_back({w, {MediaTime::make(i, 1), MediaTime::make(1, 1)}});
        ++i;
    }
    return words;
}

// The first value is the lowest score accepted and the third the most matches returned. Tests that
// need a stricter limit pass their own configuration.
const Configuration kConfiguration{0.65, 0.5, 50, QLocale("en_US"), 0.6, 0.4};

TEST(SpeechScannerWindowSizes, Table) {
    auto range = [](int from, int to) {
        std::vector<int> v;
        for (int c = from; c <= to; ++c) v.push_back(c);
        return v;
    };
    // q is the number of query tokens and n the number of transcript words. In these rows the
    // sizes start at q - 2 but not below 1, and from 7 tokens on they end at q + 3: 8 tokens give
    // 6 to 11. The transcript caps them, so 2 tokens over 3 words stop at 3, and no words give no
    // sizes.
    struct Case {
        int q, n;
        std::vector<int> sizes;
    } cases[] = {
        {1, 1, {1}}, {1, 100, {1, 2}}, {2, 100, range(1, 5)}, {3, 100, range(1, 6)}, {4, 100, range(2, 8)},
        {5, 100, range(3, 10)}, {7, 100, range(5, 10)}, {8, 100, range(6, 11)}, {10, 100, range(8, 13)},
        {2, 3, range(1, 3)}, {3, 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(windowSizes(c.q, c.n), c.sizes) << c.q << " over " << c.n;
}

TEST(SpeechScannerNormalization, PunctuationThenSymbolsAtTheEnds) {
    // Stripping works at the ends of a token, so the apostrophe in "don't" stays while the signs
    // around 5 and x go. A token with nothing left, such as "...", is dropped.
    EXPECT_EQ(normalizedTokens(QString::fromUtf8("  «Hello,»  World!  don't $5 +x+ \"quoted\"  ... ")),
              (QStringList{"hello", "world", "don't", "5", "x", "quoted"}));
    // The text form merely tidies the white space; case and punctuation remain.
    EXPECT_EQ(normalizedText(" Hello,\n  World!\t"), "Hello, World!");
}

TEST(SpeechScannerLevenshtein, CountsPerceivedCharactersByCanonicalEquivalence) {
    const QString composed = QString::fromUtf8("caf\u00e9");
    const QString decomposed = QString::fromUtf8("cafe\u0301");
    // The accent written as its own code point belongs to the letter before it, so the decomposed
    // word is one substitution away from "cafe" and equal to the composed one. The thumb with a
    // skin tone is likewise one character; counting UTF-16 units would give 2 instead of 1.
    struct Case {
        QString a, b;
        int distance;
    } cases[] = {
        {"kitten", "sitting", 3}, {"", "abc", 3}, {"abc", "", 3}, {"same", "same", 0},
        {composed, decomposed, 0}, {decomposed, "cafe", 1},
        {QString::fromUtf8("\U0001F44D\U0001F3FD"), QString::fromUtf8("\U0001F44D"), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(levenshteinDistance(c.a, c.b), c.distance) << c.a.toStdString();
}

TEST(SpeechScannerSearch, ScoresPairsAndPenalties) {
    // An exact window scores 1.0 without embeddings (the weights do not apply).
    auto matches = search("go forward", transcript("we go forward now"), {0.99, 0.5, 50, QLocale("en_US"), 0.6, 0.4});
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_DOUBLE_EQ(matches[0].score, 1.0);
    EXPECT_EQ(matches[0].matchedText, "go forward");
    EXPECT_EQ(matches[0].wordStartIndex, 1);
    EXPECT_EQ(matches[0].wordEndIndex, 2);
    // A one-word window pairs only the first query token and pays 0.05.
    matches = search("hello there", transcript("hello"), kConfiguration);
    EXPECT_TRUE(matches.empty());  // fewer words than query tokens
    // Two words are enough for the search to go ahead. The window "hello" alone gets 1.00 - 0.05 =
    // 0.95, which passes the limit of 0.9.
    matches = search("hello there", transcript("hello you"), {0.9, 0.5, 50, QLocale("en_US"), 0.6, 0.4});
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_DOUBLE_EQ(matches[0].score, 0.95);
    EXPECT_EQ(matches[0].matchedText, "hello");
    // A short window pairs only its length of query tokens, spread over it:
    // C = 2 pairs tokens 0 and 1 with word 0 (0.9), C = 3 pairs 0, 1, 2 with
    // words 0, 0, 1 (0.95); both start together and merge, texts joined.
    matches = search("aa aa bb bb", transcript("aa bb cc dd"), {0.89, 0.5, 50, QLocale("en_US"), 0.6, 0.4});
    ASSERT_EQ(matches.size(), 1u);
    // The penalty is 0.05 per missing word: 1 - 2 * 0.05 = 0.9 for two words and 1 - 0.05 = 0.95
    // for three. The limit of 0.89 lets both in, and the merged match keeps the higher score.
    EXPECT_DOUBLE_EQ(matches[0].score, 0.95);
    EXPECT_EQ(matches[0].matchedText, "aa bb aa bb cc");
    // Punctuation and quotes around words do not count; case neither.
    matches = search("Rather Selfish", transcript("and \"rather selfish,\" is"), {0.99, 0.5, 50, QLocale("en_US"), 0, 0});
    ASSERT_EQ(matches.size(), 1u);
    // Normalizing serves the comparison alone; the match quotes the transcript as written.
    EXPECT_EQ(matches[0].matchedText, "\"rather selfish,\"");
    // Nothing to look for.
    EXPECT_TRUE(search(" ,; ", transcript("a b c"), kConfiguration).empty());
    EXPECT_TRUE(search("hello", {}, kConfiguration).empty());
}

TEST(SpeechScannerMerge, TouchingMatchesMergeAndTheTextRule) {
    // Builds a match of one window, so its best window is the same as its whole range until a
    // merge widens the range.
    auto match = [](double start, double end, double score, const QString& text, int first, int last) {
        const TimeRange range = TimeRange::fromStartEnd(MediaTime::fromSeconds(start), MediaTime::fromSeconds(end));
        return TranscriptMatch{text, range, score, first, last, range};
    };
    // The input is out of order on purpose: it has to be sorted by start before neighbours can be
    // compared. 0-2 and 2-3 share just the point at 2 s, and that is enough to merge, while 5-6
    // stays apart.
    auto merged = mergeOverlappingMatches({match(2, 3, 0.9, "b", 2, 2), match(0, 2, 0.8, "a", 0, 1),
                                           match(5, 6, 0.7, "c", 5, 5)});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].matchedText, "a b");  // the later one scored higher
    EXPECT_DOUBLE_EQ(merged[0].score, 0.9);
    EXPECT_EQ(merged[0].timeRange.end().seconds(), 3);
    EXPECT_EQ(merged[0].wordEndIndex, 2);
    merged = mergeOverlappingMatches({match(0, 2, 0.9, "a", 0, 1), match(1, 3, 0.8, "b", 1, 2)});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].matchedText, "a");
    // The best-scored window's words stay the match's own, the first of equals.
    merged = mergeOverlappingMatches({match(0, 2, 0.8, "a", 0, 1), match(1, 3, 0.9, "b", 1, 2),
                                      match(2, 4, 0.9, "c", 2, 3), match(3, 5, 0.7, "d", 3, 4)});
    ASSERT_EQ(merged.size(), 1u);
    // The windows at 1-3 and 2-4 both score 0.9, so the earlier one stays. The last one adds to
    // the range but cannot replace the best.
    EXPECT_EQ(merged[0].bestWindowRange, secRange(1, 3));
}

// Longer windows that run on into the next sentence score lower and merge
// into the phrase's match: its range grows, but the words matched stay the
// best window's, and its candidate carries them to the segment maker.
TEST(SpeechScannerSearch, TheBestWindowsWordsReachTheCandidate) {
    const auto words = transcript("so be prudently in his power to do for them he was not an ill man");
    const auto matches = search("be prudently in his power to do for them", words, kConfiguration);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].timeRange, secRange(1, 13)) << "12 words: the longest window, 0.85";
    // The nine query words are words 1 to 9 of the transcript, so the exact window ends at 10 s.
    // The longest window runs three words further, up to 13 s.
    EXPECT_EQ(matches[0].bestWindowRange, secRange(1, 10));

    ScanPipelineCoordinator<> coordinator(2.0, 0);
    std::vector<Candidate> seen;
    PipelineCallbacks callbacks;
    // Records the candidate and rejects it by returning no segment, since the test is about what
    // arrives here.
    callbacks.detectSegment = [&](const Candidate& c, std::stop_token) -> std::optional<TimeRange> {
        seen.push_back(c);
        return std::nullopt;
    };
    queueMatches(coordinator, kConfiguration, callbacks, matches, {}, 16);
    ASSERT_EQ(seen.size(), 1u);
    // The anchors are the start, middle and end of the merged range 1-13, whereas matchedRange
    // carries the best window.
    EXPECT_EQ(seen[0].shotDetectionAnchorTimes, (std::vector<MediaTime>{sec(1), sec(7), sec(13)}));
    EXPECT_EQ(seen[0].matchedRange, secRange(1, 10));
}

TEST(SpeechScannerSearch, ReturnsTheEarliestFiftyAndLogsAll) {
    QStringList text;
    // Each "no" leaves a gap of one second between hits, so they do not touch and cannot merge.
    // The hits start at 0, 2, 4 and so on, which puts the fiftieth at 98 s.
    for (int i = 0; i < 60; ++i) text << "yes" << "no";
    testing::LogCapture logs;
    const auto matches = search("yes", transcript(text.join(' ')), {0.99, 0.5, 50, QLocale("en_US"), 0.6, 0.4});
    ASSERT_EQ(matches.size(), 50u);
    EXPECT_EQ(matches.front().timeRange.start.seconds(), 0);
    EXPECT_EQ(matches.back().timeRange.start.seconds(), 98);
    // The log counts the matches before the list is cut to fifty.
    EXPECT_TRUE(logs.contains("Search for 'yes': 60 matches found (from 60 raw)"));
}

TEST(SpeechScannerFormatTime, Text) {
    // 3600 + 120 + 3.4567 s. The milliseconds are cut off, not rounded, or the text would end in
    // 457.
    EXPECT_EQ(formatTime(3723.4567), "01:02:03.456");
    EXPECT_EQ(formatTime(0), "00:00:00.000");
    EXPECT_EQ(formatTime(std::nan("")), "--");
}

TEST(SpeechScannerQueueMatches, QueuesMidpointsAndRunsOneWorker) {
    auto match = [](double start, double end) {
        return TranscriptMatch{"w", TimeRange::fromStartEnd(MediaTime::fromSeconds(start), MediaTime::fromSeconds(end)),
                               0.9, 0, 0};
    };
    ScanPipelineCoordinator<> coordinator(2.0, 0);
    std::vector<Candidate> seen;
    PipelineCallbacks callbacks;
    // The vector has no lock. The test relies on a single worker filling it, and reads it after
    // queueMatches has returned.
    callbacks.detectSegment = [&](const Candidate& c, std::stop_token) -> std::optional<TimeRange> {
        seen.push_back(c);
        // The segment reaches one second to either side of the candidate. For the first match,
        // with its middle at 11 s, that is 10 to 12 s and takes in the second match at 11.5 s,
        // which therefore never gets here.
        return TimeRange::fromStartEnd(c.time - MediaTime::make(1, 1), c.time + MediaTime::make(1, 1));
    };
    std::vector<Progress> progress;
    testing::LogCapture logs;
    const auto stats = queueMatches(coordinator, kConfiguration, callbacks,
                                    {match(10, 12), match(11, 12), match(30, 31)},
                                    [&](const Progress& p) { progress.push_back(p); }, 60);
    EXPECT_EQ(stats.detectedSegmentCount, 2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_DOUBLE_EQ(seen[0].time.seconds(), 11);
    EXPECT_EQ(seen[0].shotDetectionAnchorTimes.size(), 3u);
    EXPECT_TRUE(seen[0].combinesAnchorShotRanges);
    // The distance is one minus the score, so a better match has a smaller one.
    EXPECT_NEAR(seen[0].distance, 0.1, 1e-6);
    ASSERT_EQ(progress.size(), 3u);  // rejected matches advance the count too
    EXPECT_EQ(progress[2].candidateCount, 3);
    EXPECT_EQ(progress[2].totalDuration, 60);
    EXPECT_EQ(logs.starting("Queued speech match #1 ").size(), 1);
    EXPECT_TRUE(logs.contains("Queued speech match #3 'w' at 00:00:30.500 score=0.900"));
}

TEST(SpeechScannerQueueMatches, CancelledBeforeAMatchFinishesProduction) {
    ScanPipelineCoordinator<> coordinator(2.0, 0);
    PipelineCallbacks callbacks;
    callbacks.detectSegment = [](const Candidate&, std::stop_token) { return std::optional<TimeRange>(); };
    std::stop_source stop;
    // The stop is set before the call, so the very first match is already cancelled.
    stop.request_stop();
    const TranscriptMatch m{"w", {MediaTime::make(1, 1), MediaTime::make(1, 1)}, 1, 0, 0};
    EXPECT_THROW(queueMatches(coordinator, kConfiguration, callbacks, {m}, {}, 10, stop.get_token()), CancelledError);
    // Production must be closed on this path as well. A worker left waiting for more candidates
    // would never end.
    EXPECT_EQ(coordinator.waitingConsumerCount(), 0);
    // No matches: the worker ends at once.
    ScanPipelineCoordinator<> empty(2.0, 0);
    EXPECT_EQ(queueMatches(empty, kConfiguration, callbacks, {}, {}, 10).detectedSegmentCount, 0);
}

}  // namespace
}  // namespace tessaly::SpeechScanner
