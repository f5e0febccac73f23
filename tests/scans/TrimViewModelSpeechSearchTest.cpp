#include "scans/ScanTestSupport.h"

#include "fixtures/AudioScanFixtures.h"
#include "fixtures/SpeechFixtures.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "support/FakeSpeechModelCatalog.h"

using namespace tessaly;
using namespace tessaly::testing;

namespace {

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
    ASSERT_TRUE(finished(vm.startSpeechSearch("rather selfish", english)));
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
