/*
 * Searches recorded speech for a phrase through the view model and checks where the resulting
 * segment lies. The recogniser runs once for the whole suite and its words are kept in a static; a
 * test copies them into the view model's cache before it starts a scan, or leaves the cache empty
 * to get no matches. The last test also runs the search directly, to compare the segment with the
 * phrase and with the wider match. Without the speech test data the tests are skipped.
 */
#include "scans/ScanTestSupport.h"
#include "scans/TrimViewModelScanTypes.h"

#include "audio-scan/SpeechSearch.h"
#include "audio-scan/SpeechTranscription.h"
#include "fixtures/SpeechFixtures.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <algorithm>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// The LibriVox sentences open with the playhead at 1 s, in fixed-segment
// mode (4 s clips).
class TrimViewModelScanSpeech : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        movie = fixtures::libriVoxMovie();
        // The skip leaves SetUp here and the test body does not run, so the tests need no check of
        // their own for an empty path.
        if (movie.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
        Preferences::shared().removeAll();
        Preferences::shared().setValue(PreferenceKeys::ShotDetection::segmentMode, "fixedSegment");
        Preferences::shared().setValue(PreferenceKeys::ShotDetection::fixedSegmentDuration, 4);
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile(QString::fromStdString(movie.string())));
        writable(vm.source.duration).set(sec(duration));
        TrimSelection s;
        s.videoDuration = sec(duration);
        writable(vm.editing.selection).set(s);
        player->now = sec(1);
    }
    void TearDown() override { Preferences::shared().removeAll(); }

    static const std::vector<SpeechScanner::TranscriptWord>& transcript(const QString& path) {
        // Filled on the first call and shared afterwards, because recognition is slow. Later calls
        // ignore `path`, so all callers have to pass the same movie.
        static const auto words = [&] {
            PocketsphinxModelCatalog catalog;
            Transcriber recognizer(catalog.modelFolder());
            return SpeechScanner::transcribe(catalog, recognizer, path, QLocale("en_US"));
        }();
        return words;
    }

    TrimViewModel::ScanPayload payload(const QString& query) {
        TrimViewModel::ScanPayload p;
        p.speechQuery = query;
        p.speechLocale = QLocale("en_US");
        return p;
    }

    std::filesystem::path movie;
    // The sixth sentence's start serves as the length, so the selection covers the first five
    // sentences.
    const double duration = fixtures::libriVoxSentenceStart(5);
};

}  // namespace

TEST_F(TrimViewModelScanSpeech, AddsOneSegmentAroundTheSpokenPhrase) {
    writable(vm.speech.cachedTranscriptWords).set(transcript(QString::fromStdString(movie.string())));
    const QFuture<void> scan = vm.startScan(TrimViewModel::ScanKind::speech, payload("rather selfish"));
    EXPECT_EQ(vm.presentation.statusMessage(), "Searching for 'rather selfish'…");
    ASSERT_TRUE(finished(scan));
    const auto found = spans();
    ASSERT_EQ(found.size(), 1u);
    // The two bounds ask for an overlap with sentence 2, counted from zero. The 4 s clip may reach
    // past the sentence on both sides, so exact ends are not compared.
    EXPECT_GE(found[0].second, fixtures::libriVoxSentenceStart(2));
    EXPECT_LE(found[0].first, fixtures::libriVoxSentenceStart(3));
    // The scan runs on the real clock, so an elapsed time may follow the text.
    EXPECT_TRUE(vm.presentation.statusMessage().value_or("").startsWith("Added 1 speech match"))
        << vm.presentation.statusMessage().value_or("").toStdString();
}

TEST_F(TrimViewModelScanSpeech, AnEmptyTranscriptFindsNothing) {
    ASSERT_TRUE(finished(vm.startScan(TrimViewModel::ScanKind::speech, payload("rather selfish"))));
    EXPECT_TRUE(spans().empty());
    EXPECT_TRUE(vm.presentation.statusMessage().value_or("").startsWith("No speech matches found"))
        << vm.presentation.statusMessage().value_or("").toStdString();
}

// A file of one shot (a still picture) with shot-bounded segments, and a
// phrase that ends its sentence (as the recogniser hears it): longer windows
// running on into the next sentence score lower but merge into the match.
// No cut is found, and the clip goes around the phrase's own words with the
// clip's margins (2.5 s), not around the merged range, which reaches further
// into the next sentence.
TEST_F(TrimViewModelScanSpeech, OnOneShotTheClipGoesAroundThePhrasesOwnWords) {
    // Drops the fixed-segment mode set in SetUp, which brings back shot-bounded segments.
    Preferences::shared().removeAll();
    const QString phrase = "in his power to do for";
    const auto& words = transcript(QString::fromStdString(movie.string()));
    writable(vm.speech.cachedTranscriptWords).set(words);

    const QStringList tokens = SpeechScanner::normalizedTokens(phrase);
    QStringList heard;
    // One entry for each transcript word, even if it normalises to nothing, so a position in
    // `heard` is also an index into `words`.
    for (const auto& w : words) heard << SpeechScanner::normalizedTokens(w.word).join(' ');
    // Finds the phrase as a run of neighbouring words. If there is none the result is the size of
    // the list, which the next check rejects before `words` is indexed.
    const auto first = std::search(heard.begin(), heard.end(), tokens.begin(), tokens.end()) - heard.begin();
    ASSERT_LT(first + tokens.size(), heard.size()) << "heard: " << heard.join(' ').toStdString();
    const double phraseStart = words[first].timeRange.start.seconds();
    const double phraseEnd = words[first + tokens.size() - 1].timeRange.end().seconds();
    const SpeechScanner::Configuration configuration{0.65, 0.5, 50, QLocale("en_US"), 0.6, 0.4};
    const auto matches = SpeechScanner::search(phrase, words, configuration);
    ASSERT_EQ(matches.size(), 1u);
    // A condition for the test to mean something: if the match ended with the phrase, a clip
    // around either would look the same.
    ASSERT_GT(matches[0].timeRange.end().seconds(), fixtures::libriVoxSentenceStart(1))
        << "the match runs on into the next sentence";

    ASSERT_TRUE(finished(vm.startScan(TrimViewModel::ScanKind::speech, payload(phrase))));
    const auto found = spans();
    ASSERT_EQ(found.size(), 1u) << vm.presentation.statusMessage().value_or("").toStdString();
    const auto [in, out] = found[0];
    // Allows for rounding to a time base of 600 units a second.
    const double tick = 1.0 / 600;
    SCOPED_TRACE(::testing::Message() << "phrase " << phraseStart << "-" << phraseEnd << ", match to "
                                      << matches[0].timeRange.end().seconds() << ", segment " << in << "-" << out);
    EXPECT_LE(in, phraseStart);
    EXPECT_GE(out, phraseEnd);
    // With a phrase at 10-11.5 s, the clip may start no earlier than 7.5 and end no later than 14,
    // give or take a tick.
    EXPECT_GE(in, phraseStart - 2.5 - tick);
    EXPECT_LE(out, phraseEnd + 2.5 + tick);
}
