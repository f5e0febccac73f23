#include "fixtures/SpeechFixtures.h"
#include "platform/media/MediaAsset.h"
#include "platform/speech/LanguageRecognizer.h"
#include "platform/speech/SpeechModelCatalog.h"
#include "platform/speech/Transcriber.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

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

using Clock = std::chrono::steady_clock;
using Step = Transcriber::Step;

// Waits for `condition`, checked every 10 ms, at most `limit`.
template <typename Condition>
bool waitUntil(std::chrono::seconds limit, Condition condition) {
    const auto deadline = Clock::now() + limit;
    while (!condition() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

// The fields of /proc/PID/stat after the command name (state first), empty
// once the process is gone.
std::vector<std::string> procStat(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(line.substr(close + 1));
    return {std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
}

// The processes this one started that still exist, zombies included.
std::vector<int> ourChildren() {
    std::vector<int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = procStat(name);
        if (stat.size() > 1 && std::stoi(stat[1]) == getpid()) children.push_back(std::stoi(name));
    }
    return children;
}

// CPU seconds process `pid` has used; 0 once it is gone.
double cpuSecondsOf(int pid) {
    const auto stat = procStat(std::to_string(pid));
    if (stat.size() < 13) return 0;
    return double(std::stoll(stat[11]) + std::stoll(stat[12])) / double(sysconf(_SC_CLK_TCK));
}

// A transcription on a thread of its own, stopped from the test's thread.
struct Transcription {
    std::stop_source stop;
    std::mutex mutex;
    std::vector<std::pair<Step, int>> steps;
    int results = 0;
    std::atomic<bool> done = false;
    std::exception_ptr error;
    std::thread thread;

    Transcription(Transcriber& transcriber, const std::filesystem::path& movie) {
        const QString path = QString::fromStdString(movie.string());
        const int track = MediaAsset::probe(path).firstTrack(MediaType::audio)->trackID;
        transcriber.setStepHookForTesting([this](Step step, int pid) {
            std::lock_guard lock(mutex);
            steps.emplace_back(step, pid);
        });
        thread = std::thread([&transcriber, this, path, track] {
            try {
                transcriber.recognize(path, track, QLocale("en_US"), [this](auto) {
                    std::lock_guard lock(mutex);
                    ++results;
                }, stop.get_token());
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        });
    }
    ~Transcription() {
        stop.request_stop();
        thread.join();
    }

    // The recogniser's process ID once step `step` has been reached `count` times.
    std::optional<int> reached(Step step, int count) {
        std::lock_guard lock(mutex);
        for (const auto& [s, pid] : steps) {
            if (s == step && --count == 0) return pid;
        }
        return std::nullopt;
    }
};

// The recogniser's model load and the end of a stretch's search take
// seconds in the library that no check interrupts. A stop there kills the
// recogniser's process: the call ends at once with no further result and
// leaves no process behind, however long the search had left.
TEST(Transcriber, AStopWhileTheRecogniserWorksEndsTheCallAtOnce) {
    const auto movie = fixtures::libriVoxMovie();
    if (movie.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    // Stretches of 5 to 25 s: the first ends after the first sentence, the
    // rest (23 s) is one search after the file's end.
    struct Case { const char* name; Step step; int count; int results; } cases[] = {
        {"loading the model", Step::started, 1, 0},
        {"searching the long stretch", Step::stretchSent, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transcriber transcriber(PocketsphinxModelCatalog::defaultModelFolder(), 5, 25);
        Transcription run(transcriber, movie);
        std::optional<int> pid;
        ASSERT_TRUE(waitUntil(std::chrono::seconds(120), [&] { return run.done || (pid = run.reached(c.step, c.count)); }));
        ASSERT_TRUE(pid) << "the call ended before the step";
        const double cpuAtStep = cpuSecondsOf(*pid);
        const bool working = waitUntil(std::chrono::seconds(60), [&] {
            return run.done || cpuSecondsOf(*pid) > cpuAtStep + 0.3;
        });
        const auto requested = Clock::now();
        run.stop.request_stop();
        ASSERT_TRUE(waitUntil(std::chrono::seconds(30), [&] { return run.done.load(); }));
        const double seconds = std::chrono::duration<double>(Clock::now() - requested).count();
        ASSERT_TRUE(working) << "the recogniser ended its step before the stop";
        EXPECT_LT(seconds, 2.0);
        EXPECT_FALSE(run.reached(Step::stretchDecoded, c.results + 1));
        EXPECT_EQ(run.results, c.results);
        ASSERT_TRUE(run.error);
        EXPECT_THROW(std::rethrow_exception(run.error), CancelledError);
        EXPECT_TRUE(ourChildren().empty());
    }
}

// Wherever a stop lands between the steps of the exchange with the
// recogniser, no further step runs, the call gives no result and its
// process is gone: just started, loaded, a stretch sent, its words back.
TEST(Transcriber, AStopAfterAnyStepRunsNoFurtherStep) {
    const auto movie = fixtures::goForwardMovie();
    if (movie.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    const QString path = QString::fromStdString(movie.string());
    const int track = MediaAsset::probe(path).firstTrack(MediaType::audio)->trackID;
    Transcriber transcriber(PocketsphinxModelCatalog::defaultModelFolder());
    std::vector<Step> steps;
    transcriber.setStepHookForTesting([&](Step step, int) { steps.push_back(step); });
    transcriber.recognize(path, track, QLocale("en_US"), [](auto) {}, {});
    ASSERT_EQ(steps, (std::vector<Step>{Step::started, Step::loaded, Step::stretchSent, Step::stretchDecoded}));
    EXPECT_TRUE(ourChildren().empty());
    for (size_t at = 0; at < steps.size(); ++at) {
        SCOPED_TRACE(at);
        std::stop_source stop;
        size_t calls = 0;
        int results = 0;
        transcriber.setStepHookForTesting([&](Step, int) {
            if (calls++ == at) stop.request_stop();
        });
        EXPECT_THROW(transcriber.recognize(path, track, QLocale("en_US"), [&](auto) { ++results; }, stop.get_token()),
                     CancelledError);
        EXPECT_EQ(calls, at + 1);
        EXPECT_EQ(results, 0);
        EXPECT_TRUE(ourChildren().empty());
    }
}

// A recogniser process that dies or answers out of protocol fails the call
// with the recogniser's error; one that never answers still ends at a stop.
// None is left behind.
TEST(Transcriber, ARecogniserThatFailsOrStallsEndsTheCall) {
    const auto movie = fixtures::goForwardMovie();
    if (movie.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    const QString worker = QString::fromStdString(fixtures::fakeSpeechWorker().string());
    for (const char* mode : {"exit", "oversize", "error"}) {
        SCOPED_TRACE(mode);
        Transcriber transcriber(mode);
        transcriber.setWorkerProgramForTesting(worker);
        Transcription run(transcriber, movie);
        ASSERT_TRUE(waitUntil(std::chrono::seconds(60), [&] { return run.done.load(); }));
        ASSERT_TRUE(run.error);
        try {
            std::rethrow_exception(run.error);
        } catch (const TranscriberError& e) {
            if (std::string(mode) == "error") {
                EXPECT_STREQ(e.what(), "oops");
            }
        } catch (...) {
            ADD_FAILURE() << "not a recogniser error";
        }
        EXPECT_TRUE(ourChildren().empty());
    }
    Transcriber transcriber("stall");
    transcriber.setWorkerProgramForTesting(worker);
    Transcription run(transcriber, movie);
    ASSERT_TRUE(waitUntil(std::chrono::seconds(60), [&] { return run.reached(Step::started, 1).has_value(); }));
    EXPECT_FALSE(run.done);
    run.stop.request_stop();
    ASSERT_TRUE(waitUntil(std::chrono::seconds(30), [&] { return run.done.load(); }));
    ASSERT_TRUE(run.error);
    EXPECT_THROW(std::rethrow_exception(run.error), CancelledError);
    EXPECT_TRUE(ourChildren().empty());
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
