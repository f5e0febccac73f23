/*
 * Checks the path from recognised speech to searchable words: result runs become timed words, an
 * accumulator gathers them and logs progress, and the list that transcribe returns is handed to
 * search. The first two tests feed hand-made runs and need neither a model nor a movie. The others
 * give transcribe a model catalog, a recogniser and a file path, and skip themselves when the
 * fixture movie comes back as an empty path. LogCapture must be alive before the call whose lines
 * are checked.
 */
#include "audio-scan/SpeechSearch.h"
#include "audio-scan/SpeechTranscription.h"
#include "fixtures/SpeechFixtures.h"
#include "support/FakeSpeechModelCatalog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace tessaly::SpeechScanner {
namespace {

// Takes a start and an end, not a length, so seconds(3, 3.4) lasts 0.4 s.
TimeRange seconds(double start, double end) {
    return TimeRange::fromStartEnd(MediaTime::fromSeconds(start), MediaTime::fromSeconds(end));
}

QString path(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

TEST(SpeechScannerExtractWords, SplitsRunsEvenlyAndSkipsEmptyOnes) {
    // A run's time is shared equally among its words: "hello world" over 1 to 2 s gives 1 to 1.5
    // and 1.5 to 2. The blank run adds no word, and "untimed" is dropped because it has no range
    // to share out. In the last run the outer spaces go but the comma stays part of the word.
    const auto words = extractWords({{"hello world", seconds(1, 2)},
                                     {"   ", seconds(2, 3)},
                                     {"untimed", std::nullopt},
                                     {" there, ", seconds(3, 3.4)}});
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].word, "hello");
    EXPECT_EQ(words[0].timeRange, seconds(1, 1.5));
    EXPECT_EQ(words[1].word, "world");
    EXPECT_EQ(words[1].timeRange, seconds(1.5, 2));
    EXPECT_EQ(words[2].word, "there,");
    EXPECT_EQ(words[2].timeRange, seconds(3, 3.4));
}

TEST(SpeechScannerAppendResult, LogsProgressAtMultiplesOfTwenty) {
    auto batch = [](int n) {
        std::vector<SpeechResultRun> runs;
        for (int i = 0; i < n; ++i) runs.push_back({"w", seconds(i, i + 1)});
        return runs;
    };
    testing::LogCapture logs;
    TranscriptAccumulator accumulator;
    // The totals after the five batches are 12, 20, 33, 40 and 40. The line depends on the total
    // after a batch, so the empty last batch finds 40 again and logs it a second time.
    for (int n : {12, 8, 13, 7, 0}) appendResult(accumulator, batch(n));
    EXPECT_EQ(logs.starting("Transcription progress"),
              (QStringList{"Transcription progress: 20 words so far", "Transcription progress: 40 words so far",
                           "Transcription progress: 40 words so far"}));
    EXPECT_EQ(accumulator.words().size(), 40u);
}

// Delivers one timed word before it throws, so transcribe meets the failure in the middle of a
// result stream and must pass the error on instead of returning the words gathered so far.
class FailingRecognizer : public SpeechRecognizer {
public:
    void recognize(const QString&, int, const QLocale&, const ResultHandler& onResult, std::stop_token) override {
        onResult({{"go", seconds(0.5, 0.7)}});
        throw TranscriberError("ps_process_raw failed (-1)");
    }
};

TEST(SpeechScannerTranscribe, GoForward) {
    const auto movie = fixtures::goForwardMovie();
    if (movie.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    PocketsphinxModelCatalog catalog;
    // The recogniser takes its folder from the same catalog that transcribe consults, so the
    // availability check and the decoding look at the same model.
    Transcriber recognizer(catalog.modelFolder());
    std::vector<double> progress;
    testing::LogCapture logs;
    const auto words = transcribe(catalog, recognizer, path(movie), QLocale("en_GB"),
                                  [&](double f) { progress.push_back(f); });
    QStringList text;
    for (const auto& w : words) text << w.word;
    EXPECT_EQ(text.join(' '), "go forward ten meters");
    // Starts must rise strictly; two words sharing a start time would fail here.
    for (size_t i = 1; i < words.size(); ++i) EXPECT_GT(words[i].timeRange.start, words[i - 1].timeRange.start);
    // Comparing the whole vector also fixes the number of calls: one report, of 1.0, for this
    // clip.
    EXPECT_EQ(progress, std::vector<double>{1.0});
    EXPECT_TRUE(logs.contains("Transcription complete: 4 words extracted"));
    // The log names the file without its folder, although transcribe was given the full path.
    EXPECT_TRUE(logs.contains("Starting transcription for speech_goforward.mp4 locale=en_GB"));
}

TEST(SpeechScannerTranscribe, BadInput) {
    const auto movie = fixtures::goForwardMovie();
    if (movie.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    PocketsphinxModelCatalog missing("/nonexistent/model");
    // Built outside the try block below, so constructing a Transcriber on a folder that does not
    // exist must not throw.
    Transcriber recognizer(missing.modelFolder());
    // Turns the outcome into text: the exception's message, or a null string when nothing was
    // thrown, which equals none of the messages expected below.
    auto messageOf = [&](SpeechModelCatalog& catalog, SpeechRecognizer& r, const QString& file) {
        try {
            transcribe(catalog, r, file, QLocale("en_US"));
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    // No audio: refused before the model is looked at.
    EXPECT_EQ(messageOf(missing, recognizer, path(fixtures::silentVideo())), "The video does not contain an audio track.");
    // Same missing model, but a movie with sound: the audio check now passes and the model check
    // refuses, naming the locale in words.
    EXPECT_EQ(messageOf(missing, recognizer, path(movie)),
              "The speech model for English (United States) is not available or downloadable on this computer.");
    // An available model lets transcribe get past both earlier refusals and reach the failing
    // recogniser.
    PocketsphinxModelCatalog installed;
    FailingRecognizer failing;
    testing::LogCapture logs;
    // The recogniser's own error, once: the view model adds "Transcription failed: ".
    EXPECT_EQ(messageOf(installed, failing, path(movie)), "ps_process_raw failed (-1)");
    // The longer prefix belongs to the log line; the exception that reaches the caller carries the
    // bare message.
    EXPECT_TRUE(logs.contains("Transcriber results stream error: ps_process_raw failed (-1)"));
}

TEST(SpeechScannerTranscribe, PhraseSearchFindsTheSentence) {
    const auto movie = fixtures::libriVoxMovie();
    if (movie.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    PocketsphinxModelCatalog catalog;
    Transcriber recognizer(catalog.modelFolder());
    const auto words = transcribe(catalog, recognizer, path(movie), QLocale("en_US"));
    const Configuration configuration{0.65, 0.5, 50, QLocale("en_US"), 0.6, 0.4};
    const auto matches = search("rather selfish", words, configuration);
    // Stops the test here when nothing matched, since the loop below would then check no times at
    // all.
    ASSERT_FALSE(matches.empty());
    bool phrase = false;
    for (const auto& match : matches) {
        // One match containing the full phrase is enough, so partial matches may stand beside it,
        // but all matches must lie strictly between the starts that the fixture gives for
        // sentences 2 and 3.
        phrase = phrase || match.matchedText.contains("rather selfish");
        EXPECT_GT(match.timeRange.start.seconds(), fixtures::libriVoxSentenceStart(2));
        EXPECT_LT(match.timeRange.end().seconds(), fixtures::libriVoxSentenceStart(3));
    }
    EXPECT_TRUE(phrase);
}

}  // namespace
}  // namespace tessaly::SpeechScanner
