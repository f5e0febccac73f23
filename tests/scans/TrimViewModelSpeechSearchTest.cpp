#include "scans/ScanTestSupport.h"

#include "fixtures/AudioScanFixtures.h"
#include "fixtures/SpeechFixtures.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "support/FakeSpeechModelCatalog.h"
#include "support/WordErrorRate.h"

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// Transcription is CPU-bound: on a loaded machine it takes minutes.
bool transcribed(const QFuture<void>& future) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, 5 * kScanTimeout / 2);
}

QUrl urlOf(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// Find Speech over pocketsphinx and Debian's recordings, in fixed-segment
// mode (4 s clips).
class TrimViewModelSpeechSearch : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        if (fixtures::libriVoxMovie().empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
        Preferences::shared().removeAll();
        Preferences::shared().setValue(PreferenceKeys::ShotDetection::segmentMode, "fixedSegment");
        Preferences::shared().setValue(PreferenceKeys::ShotDetection::fixedSegmentDuration, 4);
        open(fixtures::goForwardMovie(), 3.5);
    }
    void TearDown() override { Preferences::shared().removeAll(); }

    void open(const std::filesystem::path& path, double seconds) {
        writable(vm.source.sourceURL).set(urlOf(path));
        writable(vm.source.duration).set(sec(seconds));
        writable(vm.playback.player).set(player);
    }

    const QLocale english{"en_US"};
};

TEST_F(TrimViewModelSpeechSearch, TranscribesOnceAndSearchesTheCachedWordsAfterwards) {
    const auto statuses = recordValues(vm.presentation.statusMessage);
    ASSERT_TRUE(finished(vm.startSpeechSearch("  forward ten \n", english)));
    EXPECT_EQ(statuses->front(), "Transcribing audio…");
    EXPECT_EQ(vm.speech.cachedTranscriptSourceURL(), urlOf(fixtures::goForwardMovie()));
    EXPECT_EQ(vm.speech.cachedTranscriptLocaleIdentifier(), "en_US");
    EXPECT_FALSE(vm.speech.cachedTranscriptWords().empty());
    EXPECT_FALSE(vm.speech.isTranscribing());
    EXPECT_EQ(vm.scan.lastScanKind(), TrimViewModel::ScanKind::speech);
    EXPECT_FALSE(spans().empty());

    // The same file and language: the scan starts at once.
    statuses->clear();
    const QFuture<void> again = vm.startSpeechSearch("go forward", english);
    EXPECT_EQ(vm.scan.activeScanKind(), TrimViewModel::ScanKind::speech);
    ASSERT_TRUE(finished(again));
    EXPECT_EQ(std::count(statuses->begin(), statuses->end(), std::optional<QString>("Transcribing audio…")), 0);

    // Another file is transcribed again.
    open(fixtures::libriVoxMovie(), fixtures::libriVoxSentenceStart(5));
    statuses->clear();
    ASSERT_TRUE(transcribed(vm.startSpeechSearch("rather selfish", english)));
    EXPECT_EQ(statuses->front(), "Transcribing audio…");
    EXPECT_EQ(vm.speech.cachedTranscriptSourceURL(), urlOf(fixtures::libriVoxMovie()));
}

TEST_F(TrimViewModelSpeechSearch, SilenceIsNoSpeechAndIsTranscribedAgainNextTime) {
    open(fixtures::allSilentAudio(), 3);
    ASSERT_TRUE(finished(vm.startSpeechSearch("hello", english)));
    EXPECT_EQ(vm.presentation.statusMessage(), "No speech detected in video");
    EXPECT_FALSE(vm.scan.lastScanKind());
    EXPECT_FALSE(vm.scan.recognitionPhaseProgress());
    EXPECT_FALSE(vm.canReuseCachedTranscript(english));
    EXPECT_FALSE(vm.presentation.showError());
}

TEST_F(TrimViewModelSpeechSearch, AnUnavailableModelMarksTheLanguage) {
    auto catalog = std::make_shared<FakeSpeechModelCatalog>();
    const QLocale french("fr_FR");
    catalog->statuses[french.name()] = SpeechAssetStatus::unsupported;
    auto services = std::make_shared<ScanServices>(ScanServices::standard());
    services->speechCatalog = catalog;
    vm.scanServices = services;

    ASSERT_TRUE(finished(vm.startSpeechSearch("bonjour", french)));
    EXPECT_EQ(vm.speech.speechSearchUnavailableLocaleIdentifiers(), QSet<QString>{"fr_FR"});
    EXPECT_EQ(vm.presentation.errorMessage(), "Transcription failed: The speech model for " +
                                                  SpeechScanner::displayName(french) +
                                                  " is not available or downloadable on this computer.");
    EXPECT_TRUE(vm.presentation.showError());
    EXPECT_FALSE(vm.speech.isTranscribing());
    EXPECT_FALSE(vm.speech.isDownloadingSpeechModel());
    EXPECT_FALSE(vm.presentation.statusMessage());
    EXPECT_TRUE(vm.speech.cachedTranscriptWords().empty());
}

TEST_F(TrimViewModelSpeechSearch, AFailedTranscriptionKeepsTheCache) {
    const std::vector<SpeechScanner::TranscriptWord> cached{{"forward", {sec(1), sec(0.5)}}};
    writable(vm.speech.cachedTranscriptWords).set(cached);
    writable(vm.speech.cachedTranscriptSourceURL).set(urlOf(fixtures::goForwardMovie()));
    writable(vm.speech.cachedTranscriptLocaleIdentifier).set("en_GB");
    open(fixtures::movieWithoutAudio(), 2);

    ASSERT_TRUE(finished(vm.startSpeechSearch("forward", english)));
    EXPECT_EQ(vm.presentation.errorMessage(), "Transcription failed: The video does not contain an audio track.");
    EXPECT_TRUE(vm.speech.speechSearchUnavailableLocaleIdentifiers().isEmpty());
    EXPECT_EQ(vm.speech.cachedTranscriptLocaleIdentifier(), "en_GB");
    EXPECT_EQ(vm.speech.cachedTranscriptWords().size(), 1u);
    EXPECT_FALSE(vm.speech.isTranscribing());
}

// The recogniser hears the first words and then fails: an error, never a
// search of the words so far that would report no match for the rest.
TEST_F(TrimViewModelSpeechSearch, ARecogniserFailingPartWayIsAFailedTranscription) {
    struct FailingRecognizer : SpeechRecognizer {
        void recognize(const QString&, int, const QLocale&, const ResultHandler& onResult, std::stop_token) override {
            onResult({{"go", TimeRange{sec(0.5), sec(0.2)}}});
            throw TranscriberError("ps_process_raw failed (-1)");
        }
    };
    auto services = std::make_shared<ScanServices>(ScanServices::standard());
    services->speechRecognizer = std::make_shared<FailingRecognizer>();
    vm.scanServices = services;

    ASSERT_TRUE(finished(vm.startSpeechSearch("go", english)));
    EXPECT_EQ(vm.presentation.errorMessage(), "Transcription failed: ps_process_raw failed (-1)");
    EXPECT_TRUE(vm.presentation.showError());
    EXPECT_FALSE(vm.scan.lastScanKind());
    EXPECT_FALSE(vm.speech.cachedTranscriptSourceURL());
    EXPECT_TRUE(vm.speech.cachedTranscriptWords().empty());
    EXPECT_FALSE(vm.speech.isTranscribing());
}

TEST_F(TrimViewModelSpeechSearch, AFileOpenedDuringTheTranscriptionGetsNothingOfIt) {
    open(fixtures::libriVoxMovie(), fixtures::libriVoxSentenceStart(5));
    const QFuture<void> search = vm.startSpeechSearch("rather selfish", english);
    ASSERT_TRUE(vm.speech.isTranscribing());
    vm.prepareForNewSource();
    open(fixtures::goForwardMovie(), 3.5);
    ASSERT_TRUE(finished(search));
    EXPECT_TRUE(vm.speech.cachedTranscriptWords().empty());
    EXPECT_FALSE(vm.speech.cachedTranscriptSourceURL());
    EXPECT_FALSE(vm.scan.lastScanKind());
    EXPECT_FALSE(vm.speech.isTranscribing());
    // The new file can be searched at once.
    ASSERT_TRUE(finished(vm.startSpeechSearch("forward", english)));
    EXPECT_EQ(vm.speech.cachedTranscriptSourceURL(), urlOf(fixtures::goForwardMovie()));
}

// Speech as a user's video carries it (quiet, band-limited, hissing, stereo;
// as PCM and as AAC): the transcript is as good as the batch tool's on the
// same audio, its words sit where the tool places them when it decodes every
// frame, and a phrase of the text is found with a segment around it.
TEST_F(TrimViewModelSpeechSearch, HearsBroadcastSpeechAsWellAsTheBatchTool) {
    const QString phrase = "he was not an";
    const std::vector<std::string> text = fixtures::broadcastSpeechText();
    for (const char* extension : {"wav", "mp4"}) {
        SCOPED_TRACE(extension);
        const auto file = fixtures::broadcastSpeech(extension);
        const auto heard = fixtures::batchToolWords(file);
        const auto batch = fixtures::batchToolWords(file, true);
        ASSERT_FALSE(heard.empty());
        ASSERT_FALSE(batch.empty());
        const double duration = fixtures::broadcastSentence(2).second + 1;
        open(file, duration);
        TrimSelection selection;
        selection.videoDuration = sec(duration);
        writable(vm.editing.selection).set(selection);

        ASSERT_TRUE(transcribed(vm.startSpeechSearch(phrase, english)));
        const auto words = vm.speech.cachedTranscriptWords();
        std::vector<std::string> ours;
        std::vector<std::string> theirs;
        for (const auto& w : words) ours.push_back(w.word.toStdString());
        for (const auto& w : heard) theirs.push_back(w.word);
        const double ourRate = wordErrorRate(ours, text);
        const double batchRate = wordErrorRate(theirs, text);
        EXPECT_LE(ourRate, batchRate + 0.05) << "ours: " << ::testing::PrintToString(ours);

        // Each word the tool heard too, within a second, is placed as the tool places it.
        int placed = 0;
        for (const auto& w : words) {
            const double start = w.timeRange.start.seconds();
            for (const auto& b : batch) {
                if (b.word != w.word.toStdString() || std::abs(b.start - start) > 1) continue;
                ++placed;
                EXPECT_NEAR(start, b.start, 0.1) << b.word;
                EXPECT_NEAR(w.timeRange.end().seconds(), b.end, 0.1) << b.word;
            }
        }
        EXPECT_GE(placed, int(words.size()) * 3 / 4);

        // The phrase is where the tool heard "was not" and the words on either side.
        auto was = std::adjacent_find(batch.begin(), batch.end(), [](const auto& a, const auto& b) {
            return a.word == "was" && b.word == "not";
        });
        ASSERT_TRUE(was != batch.begin() && batch.end() - was > 2);
        const double phraseStart = std::prev(was)->start;
        const double phraseEnd = std::next(was, 2)->end;
        bool around = false;
        for (const auto& [in, out] : spans()) around = around || (in <= phraseStart && out >= phraseEnd);
        EXPECT_TRUE(around) << phraseStart << "-" << phraseEnd << " in " << ::testing::PrintToString(spans());
    }
}

TEST_F(TrimViewModelSpeechSearch, GuardsRefuseSilently) {
    struct Case {
        const char* name;
        std::function<void(TrimViewModel&)> arrange;
        QString query;
    };
    const Case cases[] = {
        {"blank query", [](TrimViewModel&) {}, " \n\t"},
        {"scan running", [](TrimViewModel& m) { writable(m.scan.activeScanKind).set(TrimViewModel::ScanKind::similarShot); },
         "forward"},
        {"transcribing", [](TrimViewModel& m) { writable(m.speech.isTranscribing).set(true); }, "forward"},
        {"no file", [](TrimViewModel& m) { writable(m.source.sourceURL).set(std::nullopt); }, "forward"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrimViewModel model;
        writable(model.playback.player).set(player);
        writable(model.source.sourceURL).set(urlOf(fixtures::goForwardMovie()));
        c.arrange(model);
        const bool transcribing = model.speech.isTranscribing();
        const QFuture<void> search = model.startSpeechSearch(c.query, english);
        EXPECT_TRUE(search.isFinished());
        EXPECT_FALSE(model.presentation.statusMessage());
        EXPECT_EQ(model.speech.isTranscribing(), transcribing);
        EXPECT_FALSE(model.scan.lastScanKind());
        model.presentSpeechSearch();
        EXPECT_EQ(model.speech.isSpeechSearchPresented(), std::string(c.name) == "blank query" ||
                                                              std::string(c.name) == "no file");
    }
}

TEST(TrimViewModelSpeechCache, ReusesOnlyTheSameFileAndLanguageIdentifier) {
    const QUrl file = QUrl::fromLocalFile("/movies/a.mov");
    struct Case {
        std::vector<SpeechScanner::TranscriptWord> words;
        std::optional<QUrl> cachedURL;
        std::optional<QString> cachedLocale;
        std::optional<QUrl> source;
        QString locale;
        bool reuse;
    };
    const std::vector<SpeechScanner::TranscriptWord> some{{"word", {sec(0), sec(1)}}};
    const Case cases[] = {
        {some, file, "en_US", file, "en_US", true},
        {{}, file, "en_US", file, "en_US", false},
        {some, file, "en_US", QUrl::fromLocalFile("/movies/b.mov"), "en_US", false},
        {some, file, "en_GB", file, "en_US", false},
        {some, file, std::nullopt, file, "en_US", false},
        {some, std::nullopt, "en_US", std::nullopt, "en_US", true},
        {some, std::nullopt, "en_US", file, "en_US", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        TrimViewModel vm;
        writable(vm.speech.cachedTranscriptWords).set(c.words);
        writable(vm.speech.cachedTranscriptSourceURL).set(c.cachedURL);
        writable(vm.speech.cachedTranscriptLocaleIdentifier).set(c.cachedLocale);
        writable(vm.source.sourceURL).set(c.source);
        EXPECT_EQ(vm.canReuseCachedTranscript(QLocale(c.locale)), c.reuse);
    }
}

}  // namespace
