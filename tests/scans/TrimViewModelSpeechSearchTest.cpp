/*
 * Runs TrimViewModel's Find Speech with real and replaced services and checks what it leaves
 * behind: cached transcript, scan kind, status and error texts, and added spans. A search goes
 * from startSpeechSearch through transcription to a scan of the words; cached words, with their
 * source URL and locale, let a later search skip the transcription. The fixture writes file,
 * duration and player into the model first, and replacement scanServices must also be in place
 * before the search starts. Recorded speech is measured against the batch tool's words, paired up
 * by agreeingWords.
 */
#include "scans/ScanTestSupport.h"

#include "fixtures/AudioScanFixtures.h"
#include "fixtures/SpeechFixtures.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "support/FakeSpeechModelCatalog.h"
#include "support/Paths.h"
#include "support/WordErrorRate.h"

#include <algorithm>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// Transcription is CPU-bound: on a loaded machine it takes minutes.
bool transcribed(const QFuture<void>& future) {
    return finished(future);
}

// Find Speech over pocketsphinx and Debian's recordings, in fixed-segment
// mode (4 s clips).
class TrimViewModelSpeechSearch : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        // GTEST_SKIP returns from SetUp, so nothing below it runs; GoogleTest then passes over the
        // test body but still calls TearDown.
        if (fixtures::libriVoxMovie().empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
        // Preferences are shared between tests, so a leftover segment setting is dropped before
        // the two this fixture relies on are written. Tests that want the defaults call removeAll
        // again in their own body.
        Preferences::shared().removeAll();
        Preferences::shared().setValue(PreferenceKeys::ShotDetection::segmentMode, "fixedSegment");
        Preferences::shared().setValue(PreferenceKeys::ShotDetection::fixedSegmentDuration, 4);
        open(fixtures::goForwardMovie(), 3.5);
    }
    void TearDown() override { Preferences::shared().removeAll(); }

    // Puts a file in the model by writing its state directly. The cached transcript and the
    // editing selection are left alone: a test that opens a second file still holds the first
    // file's words, and one that needs a video duration in the selection sets it itself.
    void open(const std::filesystem::path& path, double seconds) {
        writable(vm.source.sourceURL).set(fileUrl(path));
        writable(vm.source.duration).set(sec(seconds));
        writable(vm.playback.player).set(player);
    }

    const QLocale english{"en_US"};
};

// Takes the cache through a miss, a hit and a miss by file. The spaces and newline around the
// first query must not keep it from matching.
TEST_F(TrimViewModelSpeechSearch, TranscribesOnceAndSearchesTheCachedWordsAfterwards) {
    // Recording starts before the search because the transcribing status is a passing one; reading
    // the property after the future has finished could miss it.
    const auto statuses = recordValues(vm.presentation.statusMessage);
    ASSERT_TRUE(finished(vm.startSpeechSearch("  forward ten \n", english)));
    EXPECT_EQ(statuses->front(), "Transcribing audio…");
    EXPECT_EQ(vm.speech.cachedTranscriptSourceURL(), fileUrl(fixtures::goForwardMovie()));
    EXPECT_EQ(vm.speech.cachedTranscriptLocaleIdentifier(), "en_US");
    EXPECT_FALSE(vm.speech.cachedTranscriptWords().empty());
    EXPECT_FALSE(vm.speech.isTranscribing());
    EXPECT_EQ(vm.scan.lastScanKind(), TrimViewModel::ScanKind::speech);
    EXPECT_FALSE(spans().empty());

    // The same file and language: the scan starts at once.
    statuses->clear();
    const QFuture<void> again = vm.startSpeechSearch("go forward", english);
    // Read before the future is waited on: with a usable transcript the speech scan is already
    // active when startSpeechSearch returns.
    EXPECT_EQ(vm.scan.activeScanKind(), TrimViewModel::ScanKind::speech);
    ASSERT_TRUE(finished(again));
    // The whole list is counted, not just its front, so a transcription that began later in the
    // search would be caught too.
    EXPECT_EQ(std::count(statuses->begin(), statuses->end(), std::optional<QString>("Transcribing audio…")), 0);

    // Another file is transcribed again.
    open(fixtures::libriVoxMovie(), fixtures::libriVoxSentenceStart(5));
    statuses->clear();
    ASSERT_TRUE(transcribed(vm.startSpeechSearch("rather selfish", english)));
    EXPECT_EQ(statuses->front(), "Transcribing audio…");
    EXPECT_EQ(vm.speech.cachedTranscriptSourceURL(), fileUrl(fixtures::libriVoxMovie()));
}

// A transcript without words is a normal outcome: it gives a status and no error, and no scan kind
// is recorded.
TEST_F(TrimViewModelSpeechSearch, SilenceIsNoSpeechAndIsTranscribedAgainNextTime) {
    open(fixtures::allSilentAudio(), 3);
    ASSERT_TRUE(finished(vm.startSpeechSearch("hello", english)));
    EXPECT_EQ(vm.presentation.statusMessage(), "No speech detected in video");
    EXPECT_FALSE(vm.scan.lastScanKind());
    EXPECT_FALSE(vm.scan.recognitionPhaseProgress());
    // An empty word list does not qualify for reuse even when file and language match, which is
    // why the next search transcribes again.
    EXPECT_FALSE(vm.canReuseCachedTranscript(english));
    EXPECT_FALSE(vm.presentation.showError());
}

TEST_F(TrimViewModelSpeechSearch, AnUnavailableModelMarksTheLanguage) {
    auto catalog = std::make_shared<FakeSpeechModelCatalog>();
    const QLocale french("fr_FR");
    // The catalog is keyed by QLocale::name(), here "fr_FR", the same identifier that later
    // appears in the set of unavailable languages.
    catalog->statuses[french.name()] = SpeechAssetStatus::unsupported;
    // A copy of the standard services with one member replaced, so the rest of the search runs as
    // usual.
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

// The seeded cache differs from the search in both file and language (en_GB against en_US), so it
// cannot be reused and a transcription has to be tried. The single word and "en_GB" then act as
// markers: a failure that cleared or overwrote the cache would lose them.
TEST_F(TrimViewModelSpeechSearch, AFailedTranscriptionKeepsTheCache) {
    const std::vector<SpeechScanner::TranscriptWord> cached{{"forward", {sec(1), sec(0.5)}}};
    writable(vm.speech.cachedTranscriptWords).set(cached);
    writable(vm.speech.cachedTranscriptSourceURL).set(fileUrl(fixtures::goForwardMovie()));
    writable(vm.speech.cachedTranscriptLocaleIdentifier).set("en_GB");
    open(fixtures::movieWithoutAudio(), 2);

    ASSERT_TRUE(finished(vm.startSpeechSearch("forward", english)));
    EXPECT_EQ(vm.presentation.errorMessage(), "Transcription failed: The video does not contain an audio track.");
    // A missing audio track says nothing about the language, so en_US is not marked the way an
    // unsupported model marks its language.
    EXPECT_TRUE(vm.speech.speechSearchUnavailableLocaleIdentifiers().isEmpty());
    EXPECT_EQ(vm.speech.cachedTranscriptLocaleIdentifier(), "en_GB");
    EXPECT_EQ(vm.speech.cachedTranscriptWords().size(), 1u);
    EXPECT_FALSE(vm.speech.isTranscribing());
}

// The recogniser hears the first words and then fails: an error, never a
// search of the words so far that would report no match for the rest.
TEST_F(TrimViewModelSpeechSearch, ARecogniserFailingPartWayIsAFailedTranscription) {
    struct FailingRecognizer : SpeechRecognizer {
        // Delivers one word, from 0.5 s to 0.7 s, and then throws. The query is that same word, so
        // a search of the partial transcript could succeed and would show in lastScanKind. The
        // exception's text becomes the end of the error message.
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
    // The flag is already up when startSpeechSearch returns. Without this check the file might be
    // swapped after the work had ended, and the test would prove nothing.
    ASSERT_TRUE(vm.speech.isTranscribing());
    vm.prepareForNewSource();
    open(fixtures::goForwardMovie(), 3.5);
    // The old search is still waited for, so any late result has had its chance to reach the model
    // before the cache is inspected.
    ASSERT_TRUE(finished(search));
    EXPECT_TRUE(vm.speech.cachedTranscriptWords().empty());
    EXPECT_FALSE(vm.speech.cachedTranscriptSourceURL());
    EXPECT_FALSE(vm.scan.lastScanKind());
    EXPECT_FALSE(vm.speech.isTranscribing());
    // The new file can be searched at once.
    ASSERT_TRUE(finished(vm.startSpeechSearch("forward", english)));
    EXPECT_EQ(vm.speech.cachedTranscriptSourceURL(), fileUrl(fixtures::goForwardMovie()));
}

// The words of `ours` that say what the tool's words say in the same
// place: pairs of equal words in the two transcripts' closest alignment
// whose neighbours are paired too (where the transcripts differ, each
// places its own words). Indices into (ours, theirs).
std::vector<std::pair<size_t, size_t>> agreeingWords(const std::vector<std::string>& ours,
                                                     const std::vector<std::string>& theirs) {
    const size_t n = ours.size(), m = theirs.size();
    // cost[i][j] is the fewest word edits that turn the first i words of ours into the first j of
    // theirs. Row and column 0 stand for an empty prefix, where the cost is the other prefix's
    // length, so empty transcripts need no special case.
    std::vector<std::vector<size_t>> cost(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i) cost[i][0] = i;
    for (size_t j = 0; j <= m; ++j) cost[0][j] = j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j)
            cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                                   cost[i - 1][j - 1] + (ours[i - 1] == theirs[j - 1] ? 0 : 1)});
    std::vector<std::pair<size_t, size_t>> pairs;
    // Walks back from the full transcripts until either runs out, taking a step that accounts for
    // each cell's cost: equal words, a replacement, an extra word in ours, else an extra word in
    // theirs. "go forward ten meters" against "go forward ten metres" costs 1: the last words are
    // a replacement, then come the pairs (2,2), (1,1) and (0,0).
    for (size_t i = n, j = m; i > 0 && j > 0;) {
        if (ours[i - 1] == theirs[j - 1] && cost[i][j] == cost[i - 1][j - 1]) {
            // The decrements come before the use: i and j are prefix lengths, and one less is the
            // index of the prefix's last word.
            pairs.emplace_back(--i, --j);
        } else if (cost[i][j] == cost[i - 1][j - 1] + 1) {
            --i, --j;
        } else if (cost[i][j] == cost[i - 1][j] + 1) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(pairs.begin(), pairs.end());
    std::vector<std::pair<size_t, size_t>> agreeing;
    // The first and last pairs lack a neighbour on one side and are dropped, so the example above
    // keeps just (1,1). An extra word in one transcript breaks the run there, as its indices jump
    // by two. The bound is written k + 1 < size because size - 1 would wrap round for an empty
    // list.
    for (size_t k = 1; k + 1 < pairs.size(); ++k) {
        const bool before = pairs[k - 1].first + 1 == pairs[k].first && pairs[k - 1].second + 1 == pairs[k].second;
        const bool after = pairs[k].first + 1 == pairs[k + 1].first && pairs[k].second + 1 == pairs[k + 1].second;
        if (before && after) agreeing.push_back(pairs[k]);
    }
    return agreeing;
}

// Speech as users' files carry it (a room, a crowd, a narrow band, all
// three; AAC at 64-128 kb/s under a still picture): the transcript is as
// good as the batch tool's on the same audio, its words sit where the tool
// places them when it decodes every frame, and Find Speech for a phrase adds
// a segment around it. The files are one shot each: with the default
// shot-bounded segments, the match still makes one (the fixed clip). One
// case per recording: each transcribes for a minute or more, so apart they
// share a few cores instead of ending the run on one.
class TrimViewModelSpeechRecording : public TrimViewModelSpeechSearch,
                                     public ::testing::WithParamInterface<speechrecordings::Recording> {};

INSTANTIATE_TEST_SUITE_P(Recordings, TrimViewModelSpeechRecording,
                         ::testing::ValuesIn(speechrecordings::kRecordings), [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the spaces have to go.
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_P(TrimViewModelSpeechRecording, HearsItAsWellAsTheBatchTool) {
    // Undoes the fixed-segment setting from SetUp, so the search runs with the default segments.
    Preferences::shared().removeAll();
    const QString phrase = "be rather cold hearted";
    const std::vector<std::string> text = speechrecordings::text();
    const double duration = speechrecordings::duration();
    const auto& recording = GetParam();
    const auto file = fixtures::speechRecording(recording);
    // Two runs of the tool serve as two yardsticks: this one for the word error rate, the
    // every-frame one below for the times.
    const auto heard = fixtures::batchToolWords(file);
    const auto batch = fixtures::batchToolWords(file, true);
    ASSERT_FALSE(heard.empty());
    ASSERT_FALSE(batch.empty());
    open(file, duration);
    // open leaves the selection alone, so the video's duration is put into it here.
    TrimSelection selection;
    selection.videoDuration = sec(duration);
    writable(vm.editing.selection).set(selection);

    ASSERT_TRUE(transcribed(vm.startSpeechSearch(phrase, english)));
    const auto words = vm.speech.cachedTranscriptWords();
    std::vector<std::string> ours, theirs, everyFrame;
    for (const auto& w : words) ours.push_back(w.word.toStdString());
    for (const auto& w : heard) theirs.push_back(w.word);
    for (const auto& w : batch) everyFrame.push_back(w.word);
    const double ourRate = wordErrorRate(ours, text);
    const double batchRate = wordErrorRate(theirs, text);
    // The allowance is added, not multiplied: if the tool's rate is 0.10, ours may reach 0.12.
    EXPECT_LE(ourRate, batchRate + 0.02) << "ours: " << ::testing::PrintToString(ours);

    const auto agreeing = agreeingWords(ours, everyFrame);
    // Keeps the time checks below from passing on a handful of pairs: a transcript of 41 words
    // needs at least 20.
    EXPECT_GE(agreeing.size(), ours.size() / 2);
    // ours and everyFrame were filled in order from words and batch, so the paired indices are
    // valid for those lists too.
    for (const auto& [o, b] : agreeing) {
        EXPECT_NEAR(words[o].timeRange.start.seconds(), batch[b].start, 0.1) << batch[b].word;
        EXPECT_NEAR(words[o].timeRange.end().seconds(), batch[b].end, 0.1) << batch[b].word;
    }

    // The phrase is where the tool heard "rather cold hearted".
    auto cold = std::adjacent_find(batch.begin(), batch.end(), [](const auto& a, const auto& b) {
        return a.word == "cold" && b.word == "hearted";
    });
    // Both bounds are needed: std::prev must have a word before "cold", and without a match there
    // is nothing to dereference.
    ASSERT_TRUE(cold != batch.begin() && cold != batch.end());
    const double phraseStart = std::prev(cold)->start;
    const double phraseEnd = std::next(cold)->end;
    EXPECT_TRUE(vm.presentation.statusMessage().value_or("").startsWith("Added ")) << recording.name;
    bool around = false;
    // A single span has to cover the phrase from start to end; two spans that share it do not
    // count.
    for (const auto& [in, out] : spans()) around = around || (in <= phraseStart && out >= phraseEnd);
    EXPECT_TRUE(around) << phraseStart << "-" << phraseEnd << " in " << ::testing::PrintToString(spans());
}

// A talking head in one shot, with shot-bounded segments: the shot search
// finds no cut around the phrase, and the match makes the fixed clip.
TEST_F(TrimViewModelSpeechSearch, APhraseInASingleShotAddsASegment) {
    Preferences::shared().removeAll();
    open(fixtures::talkingHeadMovie(), 5);
    TrimSelection selection;
    selection.videoDuration = sec(5);
    writable(vm.editing.selection).set(selection);
    ASSERT_TRUE(transcribed(vm.startSpeechSearch("forward ten meters", english)));
    // An ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(spans().size(), 1u) << vm.presentation.statusMessage().value_or("").toStdString();
    const auto [in, out] = spans().front();
    EXPECT_LT(in, 1.6);   // "forward" starts after 1.5 s
    EXPECT_GT(out, 3.5);  // "meters" ends before 4 s
}

// Each case starts from a fresh model with a player and a file, and arrange then spoils one
// condition; the blank query leaves the model as it is. A refusal returns a finished future and
// sets no status.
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
        writable(model.source.sourceURL).set(fileUrl(fixtures::goForwardMovie()));
        c.arrange(model);
        // Taken after arrange, since the "transcribing" case raises the flag itself and the
        // refusal must leave it raised.
        const bool transcribing = model.speech.isTranscribing();
        const QFuture<void> search = model.startSpeechSearch(c.query, english);
        EXPECT_TRUE(search.isFinished());
        EXPECT_FALSE(model.presentation.statusMessage());
        EXPECT_EQ(model.speech.isTranscribing(), transcribing);
        EXPECT_FALSE(model.scan.lastScanKind());
        model.presentSpeechSearch();
        // Presenting the sheet has looser rules than searching: a missing file does not prevent
        // it, but a running scan or transcription does.
        EXPECT_EQ(model.speech.isSpeechSearchPresented(), std::string(c.name) == "blank query" ||
                                                              std::string(c.name) == "no file");
    }
}

// A plain TEST, so it needs no recordings and is not skipped with the fixture. Identifiers must
// match in full: en_GB words do not serve en_US. Two absent URLs count as equal, while an absent
// one never matches a file in these rows.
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
        // The trace shows the row counted from 0, so 3 is the en_GB row.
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
