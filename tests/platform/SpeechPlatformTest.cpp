#include "fixtures/SpeechFixtures.h"
#include "platform/media/MediaAsset.h"
#include "platform/speech/LanguageRecognizer.h"
#include "platform/speech/SpeechModelCatalog.h"
#include "platform/speech/Transcriber.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tessaly {
namespace {

struct Recognized {
    QStringList words;
    std::vector<TimeRange> ranges;
    int results = 0;
};

Recognized recognize(const std::filesystem::path& movie, int shortestSeconds = 20, int longestSeconds = 40) {
    const QString path = QString::fromStdString(movie.string());
    const MediaAsset asset = MediaAsset::probe(path);
    Recognized out;
    Transcriber transcriber(PocketsphinxModelCatalog::defaultModelFolder(), shortestSeconds, longestSeconds);
    transcriber.recognize(path, asset.firstTrack(MediaType::audio)->trackID, QLocale("en_US"),
                          [&](std::vector<SpeechResultRun> runs) {
                              ++out.results;
                              for (const auto& run : runs) {
                                  out.words << run.text;
                                  out.ranges.push_back(*run.timeRange);
                              }
                          }, {});
    return out;
}

TEST(Transcriber, RecognisesWordsWithIncreasingTimesInTheFile) {
    const auto movie = fixtures::goForwardMovie();
    if (movie.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    const Recognized r = recognize(movie);
    EXPECT_EQ(r.words.join(' '), "go forward ten meters");
    for (size_t i = 0; i < r.ranges.size(); ++i) {
        EXPECT_GT(r.ranges[i].duration.seconds(), 0);
        if (i > 0) {
            EXPECT_GE(r.ranges[i].start, r.ranges[i - 1].end());
        }
    }
    ASSERT_FALSE(r.ranges.empty());
    EXPECT_GT(r.ranges.front().start.seconds(), 0.1);
    EXPECT_LT(r.ranges.back().end().seconds(), 3.5);
}

// Stretches of 3 to 6 s over five sentences with 1 s pauses: each cut falls
// in a pause, and every stretch's words keep their place in the file.
TEST(Transcriber, CutsStretchesInPausesAndPlacesThemOnTheFileClock) {
    const auto movie = fixtures::libriVoxMovie();
    if (movie.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    const Recognized r = recognize(movie, 3, 6);
    const QString text = r.words.join(' ');
    EXPECT_TRUE(text.contains("rather cold hearted and rather selfish")) << text.toStdString();
    EXPECT_TRUE(text.contains("still more respectable")) << text.toStdString();
    EXPECT_GE(r.results, 4);
    const int selfish = static_cast<int>(r.words.indexOf("selfish"));
    ASSERT_GE(selfish, 0);
    const double t = r.ranges[selfish].start.seconds();
    EXPECT_GT(t, fixtures::libriVoxSentenceStart(2));
    EXPECT_LT(t, fixtures::libriVoxSentenceStart(3));
}

TEST(Transcriber, CutsAStretchInTheMiddleOfItsQuietestPause) {
    // 16 kHz: a loud second with a quiet 0.4 s from 0.5 s and a quieter 0.2 s from 0.1 s.
    std::vector<int16_t> samples(16000, 3000);
    std::fill(samples.begin() + 8000, samples.begin() + 14400, int16_t(100));
    std::fill(samples.begin() + 1600, samples.begin() + 4800, int16_t(0));
    struct Case { size_t from, to, cut; } cases[] = {
        {0, 16000, 10400},     // the first 0.3 s wholly in the longer quiet part
        {9600, 16000, 12000},  // only part of it lies in the range
        {0, 8000, 2400},       // a pause shorter than 0.3 s: around it
        {0, 4000, 4000},       // too short for a pause: the range's end
        {15900, 20000, 16000},  // past the samples: their end
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(double(quietestPause(samples, c.from, c.to)), double(c.cut), 160) << c.from << "-" << c.to;
    }
}

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// Stretches of 5 to 25 s cut the five sentences after the first one; the
// rest, 23 s, is decoded after the file's end, about three seconds of the
// search's work. A stop once that has begun leaves it undone: the decoding
// thread spends next to no CPU time after it, however loaded the machine.
TEST(Transcriber, AStopDuringALongStretchEndsItBetweenBlocks) {
    const auto movie = fixtures::libriVoxMovie();
    if (movie.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    const QString path = QString::fromStdString(movie.string());
    const int track = MediaAsset::probe(path).firstTrack(MediaType::audio)->trackID;
    Transcriber transcriber(PocketsphinxModelCatalog::defaultModelFolder(), 5, 25);
    std::stop_source stop;
    std::atomic<int> results = 0;
    std::atomic<double> cpuAtFirstResult = 0, cpuAtEnd = 0;
    std::atomic<bool> done = false;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            transcriber.recognize(path, track, QLocale("en_US"), [&](auto) {
                cpuAtFirstResult = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                ++results;
            }, stop.get_token());
        } catch (...) {
            error = std::current_exception();
        }
        cpuAtEnd = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        done = true;
    });
    clockid_t workerClock{};
    ASSERT_EQ(pthread_getcpuclockid(worker.native_handle(), &workerClock), 0);
    using Clock = std::chrono::steady_clock;
    auto waitUntil = [](std::chrono::seconds limit, auto condition) {
        const auto deadline = Clock::now() + limit;
        while (!condition() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    };
    const bool searching = waitUntil(std::chrono::seconds(120), [&] {
        return done || (results > 0 && cpuSeconds(workerClock) > cpuAtFirstResult + 0.3);
    });
    const double cpuAtStop = done ? 0.0 : cpuSeconds(workerClock);
    stop.request_stop();
    const bool ended = waitUntil(std::chrono::seconds(30), [&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(searching && ended);
    EXPECT_EQ(results, 1);
    EXPECT_LT(cpuAtEnd - cpuAtStop, 0.5);
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), CancelledError);
}

// After the last block the search ends the stretch in steps no stop
// interrupts (the flat-lexicon pass, the lattice, the best path). Wherever a
// stop lands, no further step runs and the stretch gives no result: in the
// first block, after the last block, after the flat pass, after the lattice.
TEST(Transcriber, AStopAfterAnyStepOfTheSearchRunsNoFurtherStep) {
    using Step = Transcriber::Step;
    const auto movie = fixtures::goForwardMovie();
    if (movie.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    const QString path = QString::fromStdString(movie.string());
    const int track = MediaAsset::probe(path).firstTrack(MediaType::audio)->trackID;
    Transcriber transcriber(PocketsphinxModelCatalog::defaultModelFolder());
    std::vector<Step> steps;
    transcriber.setStepHookForTesting([&](Step step) { steps.push_back(step); });
    transcriber.recognize(path, track, QLocale("en_US"), [](auto) {}, {});
    const std::vector<Step> expected{Step::flatPass, Step::lattice};
    ASSERT_GT(steps.size(), 10u);
    ASSERT_EQ(std::vector<Step>(steps.end() - 2, steps.end()), expected);
    const size_t last = steps.size() - 1;
    for (size_t at : {size_t{0}, last - 2, last - 1, last}) {
        SCOPED_TRACE(at);
        std::stop_source stop;
        size_t calls = 0;
        int results = 0;
        transcriber.setStepHookForTesting([&](Step) {
            if (calls++ == at) stop.request_stop();
        });
        EXPECT_THROW(transcriber.recognize(path, track, QLocale("en_US"), [&](auto) { ++results; }, stop.get_token()),
                     CancelledError);
        EXPECT_EQ(calls, at + 1);
        EXPECT_EQ(results, 0);
    }
}

TEST(Transcriber, MissingModelIsARecognizerError) {
    const auto movie = fixtures::goForwardMovie();
    if (movie.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    const QString path = QString::fromStdString(movie.string());
    Transcriber transcriber("/nonexistent/model");
    EXPECT_THROW(transcriber.recognize(path, MediaAsset::probe(path).firstTrack(MediaType::audio)->trackID,
                                       QLocale("en_US"), [](auto) {}, {}),
                 TranscriberError);
}

TEST(PocketsphinxModelCatalog, OffersUSEnglishForEveryEnglishLocale) {
    PocketsphinxModelCatalog catalog;
    ASSERT_EQ(catalog.supportedLocales().size(), 1u);
    EXPECT_EQ(catalog.supportedLocales()[0].name(), "en_US");
    EXPECT_EQ(catalog.supportedLocale(QLocale("en_GB"))->name(), "en_US");
    EXPECT_EQ(catalog.supportedLocale(QLocale("en"))->name(), "en_US");
    EXPECT_FALSE(catalog.supportedLocale(QLocale("fr_FR")));
    EXPECT_EQ(catalog.status(QLocale("en_US")), SpeechAssetStatus::installed);
    EXPECT_EQ(catalog.installedLocales().size(), 1u);
    EXPECT_EQ(catalog.installationRequest(QLocale("en_US")), nullptr);
    EXPECT_TRUE(catalog.reserve(QLocale("en_US")));
    EXPECT_FALSE(catalog.reserve(QLocale("en_US")));
    EXPECT_TRUE(catalog.isAuthorized());
}

TEST(PocketsphinxModelCatalog, WithoutModelFilesTheLocaleIsUnsupported) {
    QTemporaryDir empty;
    PocketsphinxModelCatalog catalog(empty.path());
    EXPECT_EQ(catalog.status(QLocale("en_US")), SpeechAssetStatus::unsupported);
    EXPECT_TRUE(catalog.installedLocales().empty());
    EXPECT_EQ(catalog.supportedLocale(QLocale("en_US"))->name(), "en_US");
}

TEST(SpeechModelCatalog, DisplayNamesAndStatusNames) {
    EXPECT_EQ(speechLocaleDisplayName(QLocale("en_US")), "English (United States)");
    EXPECT_EQ(speechLocaleDisplayName(QLocale("fr_FR")), "French (France)");
    EXPECT_EQ(speechAssetStatusName(SpeechAssetStatus::downloading), "downloading");
}

TEST(LanguageRecognizer, FindsTheDominantLanguageAndHypotheses) {
    const auto french = recognizeLanguage("Le chat est assis sur le tapis et regarde les oiseaux dans le jardin");
    ASSERT_TRUE(french.dominantLanguage);
    EXPECT_EQ(*french.dominantLanguage, "fr");
    ASSERT_FALSE(french.hypotheses.empty());
    EXPECT_LE(french.hypotheses.size(), 3u);
    EXPECT_EQ(french.hypotheses[0].language, "fr");
    EXPECT_GT(french.hypotheses[0].probability, 0.5);
    const auto english = recognizeLanguage("The quick brown fox jumps over the lazy dog near the river bank");
    EXPECT_EQ(english.dominantLanguage.value_or(""), "en");
}

TEST(LanguageRecognizer, UnreliableEnglishIsUndetermined) {
    EXPECT_FALSE(recognizeLanguage("").dominantLanguage);
    EXPECT_FALSE(recognizeLanguage("12 34").dominantLanguage);
}

}  // namespace
}  // namespace tessaly
