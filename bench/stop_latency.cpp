// How fast scans stop: the time from a stop request to the end of the last
// worker thread of the scan, for Cancel (one scan stopped) and for quitting
// (every scan of the window stopped at once, as quitting does), on a long
// 1080p and a 4K movie made here. Whole scans as the app runs them, with
// its settings: shots, visually similar, person, object, silence, black
// frames, speech. Each scan first runs once (to its end, or for 10 s); then
// it is stopped halfway through such a run, at most 2 s in, in five rounds;
// medians and the worst round are printed. Quitting stops every scan 2 s
// in. The goal is under 0.5 s. There is no peer: the figure is ours alone.
// Each movie is read once before any timing, so the page cache is warm.
//
// Speech's recogniser runs in a process of its own, whose model load and
// search a stop kills; so speech is also stopped on the speech bench's
// movie (sentences as an old broadcast carries them) while the model loads
// and at points through the search of the first stretch (the flat pass is
// its last part), placed by a first run; each round prints where the stop
// landed.
//
//   STOP_BENCH_SECONDS=240   length of the 1080p movie (the 4K one is half)
//   STOP_BENCH_ONLY=shots    one scan alone (no quit figure); "speech" also
//                            runs the speech movie, "speech movie" only it
//
// The person scan uses the tests' generated embedder and the object scan
// the tests' generated detector (both need python3-onnx).

#include "BenchUtil.h"
#include "FaceBenchInputs.h"
#include "SpeechBenchInputs.h"

#include "audio-scan/BlackFrameScanner.h"
#include "audio-scan/SilenceScanner.h"
#include "audio-scan/SpeechTranscription.h"
#include "core/ShotDetectionSettings.h"
#include "detection/ReferenceFrameScanner.h"
#include "detection/ShotBoundaryDetectorAll.h"
#include "pipeline/PipelineWorkers.h"
#include "platform/media/MediaAsset.h"
#include "platform/speech/SpeechModelCatalog.h"
#include "platform/speech/Transcriber.h"
#include "platform/system/Cancellation.h"
#include "platform/vision/ModelRunner.h"
#include "recognition/FaceScan.h"
#include "recognition/FaceScanner.h"
#include "recognition/ObjectScanner.h"

#include <QCoreApplication>
#include <QImage>
#include <QLoggingCategory>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <tuple>
#include <thread>

using namespace tessaly;
using Clock = std::chrono::steady_clock;

namespace {

using Scan = std::function<void(std::stop_token)>;

std::filesystem::path movie(const char* name, const char* size, int seconds) {
    return bench::makeInput(std::string(name) + "_" + std::to_string(seconds) + "s.mp4",
                            {"-f", "lavfi", "-i", QString("testsrc2=s=%1:r=30:d=%2").arg(size).arg(seconds), "-f",
                             "lavfi", "-i", QString("anoisesrc=d=%1:a=0.1").arg(seconds), "-c:v", "libx264",
                             "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// The tests' colour-following detector, written into the bench folder.
std::filesystem::path detectorFolder() {
    const auto folder = bench::workDir() / "object_detector";
    std::filesystem::create_directories(folder);
    const auto model = folder / "YOLO26m.onnx";
    if (!std::filesystem::exists(model) &&
        bench::timeCommand("/usr/bin/python3", {QStringLiteral(TESSALY_SOURCE_DIR "/tests/fixtures/make_object_detector.py"),
                                                "guitar", bench::q(model)}) < 0) {
        std::fprintf(stderr, "could not generate the detector (needs python3-onnx)\n");
        std::exit(1);
    }
    return folder;
}

// Find Speech's transcription as the app runs it; `hook` sees the search's steps.
Scan speechScan(const QString& path, Transcriber::StepHook hook = {}) {
    return [=](std::stop_token stop) {
        PocketsphinxModelCatalog catalog;
        Transcriber recognizer(PocketsphinxModelCatalog::defaultModelFolder());
        recognizer.setStepHookForTesting(hook);
        SpeechScanner::transcribe(catalog, recognizer, path, QLocale("en_US"), {}, {}, {}, stop);
    };
}

PipelineCallbacks noSegments() {
    PipelineCallbacks callbacks;
    callbacks.detectSegment = [](const Candidate&, std::stop_token) { return std::optional<TimeRange>(); };
    return callbacks;
}

std::vector<std::pair<const char*, Scan>> scans(const QString& path) {
    const MediaTime duration = MediaAsset::probe(path).duration();
    const double seconds = duration.seconds();
    const auto faceConfiguration = ShotDetectionSettings::faceScanConfiguration();
    const auto face = FaceScanner::captureReferenceFromImage(QImage(bench::q(bench::tintedPhoto(true))), faceConfiguration);
    if (face.empty()) {
        std::fprintf(stderr, "no face in the reference photo\n");
        std::exit(1);
    }
    const FaceScanner::CapturedFaceReference person = face.front().reference;
    return {
        {"shots", [=](std::stop_token stop) {
             ShotBoundaryDetector::detectAllShots(path, duration, ShotDetectionSettings::detectorConfiguration(), {},
                                                  stop);
         }},
        {"visually similar", [=](std::stop_token stop) {
             const auto configuration = ShotDetectionSettings::similarShotScanConfiguration();
             const auto reference = ReferenceFrameScanner::captureReference(path, MediaTime::fromSeconds(1, 600),
                                                                           configuration, stop);
             ReferenceFrameScanner::scan(path, seconds, reference, configuration, 0, {}, noSegments(), stop);
         }},
        {"person", [=](std::stop_token stop) {
             FaceScanner::scan(path, seconds, person, faceConfiguration, 0, {}, noSegments(), stop);
         }},
        {"object", [=](std::stop_token stop) {
             ObjectScanner::scan(path, seconds, 0, ShotDetectionSettings::objectScanConfiguration(), 0, {},
                                 noSegments(), stop);
         }},
        {"silence", [=](std::stop_token stop) { SilenceScanner::scan(path, duration, {}, {}, stop); }},
        {"black frames", [=](std::stop_token stop) { BlackFrameScanner::scan(path, duration, {}, {}, stop); }},
        {"speech", speechScan(path)},
    };
}

// Starts the scans and stops them all after `delay`; returns the
// milliseconds from the stop to the end of the last one. A scan that ended
// by itself before the stop makes it -1 when `mustRun` (Cancel stops a
// running scan); quitting stops whatever still runs.
double stopAfter(const std::vector<Scan>& running, std::chrono::milliseconds delay, bool mustRun = true) {
    std::stop_source stop;
    std::vector<std::jthread> threads;
    std::atomic<int> notStopped{0};
    for (const Scan& scan : running) {
        threads.emplace_back([&, scan] {
            try {
                scan(stop.get_token());
                if (!stop.stop_requested() && mustRun) ++notStopped;
            } catch (const CancelledError&) {
            } catch (const std::exception& e) {
                ++notStopped;
                std::fprintf(stderr, "scan failed: %s\n", e.what());
            }
        });
    }
    std::this_thread::sleep_for(delay);
    const auto requested = Clock::now();
    stop.request_stop();
    threads.clear();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - requested).count();
    return notStopped > 0 ? -1 : ms;
}

constexpr auto kLongest = std::chrono::seconds(10);

// Runs the scan once, to its end or for at most 10 s; its milliseconds,
// or none when it ran longer.
std::optional<double> wholeRun(const Scan& scan) {
    std::stop_source stop;
    const auto start = Clock::now();
    std::atomic<bool> ended{false};
    std::jthread watch([&](std::stop_token cancelled) {
        while (!ended && !cancelled.stop_requested() && Clock::now() - start < kLongest)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!ended) stop.request_stop();
    });
    try {
        scan(stop.get_token());
    } catch (const CancelledError&) {
        ended = true;
        return std::nullopt;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan failed: %s\n", e.what());
    }
    ended = true;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Halfway through the whole run, at most 2 s in: the stop comes while the
// scan decodes, after its setup.
std::chrono::milliseconds stopDelay(std::optional<double> wholeMs) {
    return std::chrono::milliseconds(std::lround(std::clamp(wholeMs.value_or(1e9) / 2, 50.0, 2000.0)));
}

void printRounds(const char* label, const char* what, const char* name, std::optional<double> wholeMs,
                 std::chrono::milliseconds delay, const std::vector<double>& times) {
    const bool failed = std::find(times.begin(), times.end(), -1.0) != times.end();
    const QString whole = wholeMs ? QString("whole run %1 ms, ").arg(*wholeMs, 6, 'f', 0)
                                  : QString("whole run > %1 s,  ").arg(kLongest.count());
    std::printf("%-5s %-6s %-17s %sstopped after %4lld ms: median %7.1f ms, worst %7.1f ms%s\n", label, what, name,
                qPrintable(whole), static_cast<long long>(delay.count()), bench::median(times),
                *std::max_element(times.begin(), times.end()), failed ? "  (a round did not stop: see above)" : "");
    std::fflush(stdout);
}

using Step = Transcriber::Step;

const char* stepName(std::optional<Step> step) {
    if (!step) return "none";
    switch (*step) {
    case Step::started: return "started";
    case Step::loaded: return "loaded";
    case Step::stretchSent: return "sent";
    case Step::stretchDecoded: return "decoded";
    }
    return "?";
}

// When each step of the exchange with the recogniser ended, and the step
// that ended first after a stop request (none: the stop ended the call).
struct StepLog {
    std::mutex mutex;
    std::vector<std::pair<Step, Clock::time_point>> ended;
    std::optional<Clock::time_point> requested;
    std::optional<Step> landed;

    Transcriber::StepHook hook() {
        return [this](Step step, int) {
            std::lock_guard lock(mutex);
            ended.emplace_back(step, Clock::now());
            if (requested && !landed) landed = step;
        };
    }
    std::optional<Clock::time_point> endOf(Step step) {
        std::lock_guard lock(mutex);
        for (const auto& [s, time] : ended) {
            if (s == step) return time;
        }
        return std::nullopt;
    }
};

// Stops the speech scan `delay` after its first step `step` ended; the
// milliseconds to the end of its worker and the step that ended after the
// stop, if any.
std::pair<double, std::optional<Step>> stopSpeech(const QString& path, Step step, std::chrono::duration<double> delay) {
    StepLog log;
    std::stop_source stop;
    std::jthread worker([&] {
        try {
            speechScan(path, log.hook())(stop.get_token());
        } catch (const CancelledError&) {
        }
    });
    std::optional<Clock::time_point> after;
    while (!(after = log.endOf(step))) std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_until(*after + std::chrono::duration_cast<Clock::duration>(delay));
    {
        std::lock_guard lock(log.mutex);
        log.requested = Clock::now();
    }
    stop.request_stop();
    worker.join();
    return {std::chrono::duration<double, std::milli>(Clock::now() - *log.requested).count(), log.landed};
}

// A first run to the end of the first stretch places the stops: halfway
// through the model load, and at a tenth, half and 95 % of the first
// stretch's search (the last in the flat pass).
void speechRounds(const std::filesystem::path& file) {
    const QString path = bench::q(file);
    StepLog log;
    std::stop_source stop;
    auto hook = log.hook();
    try {
        speechScan(path, [&](Step step, int pid) {
            hook(step, pid);
            if (step == Step::stretchDecoded) stop.request_stop();
        })(stop.get_token());
    } catch (const CancelledError&) {
    }
    const auto started = log.endOf(Step::started), loaded = log.endOf(Step::loaded);
    const auto sent = log.endOf(Step::stretchSent), decoded = log.endOf(Step::stretchDecoded);
    if (!started || !loaded || !sent || !decoded) {
        std::fprintf(stderr, "the speech scan's first stretch was not decoded\n");
        std::exit(1);
    }
    using Seconds = std::chrono::duration<double>;
    const Seconds load = *loaded - *started, search = *decoded - *sent;
    std::printf("speech movie: model loaded %.0f ms after start, first stretch searched in %.0f ms\n",
                load.count() * 1e3, search.count() * 1e3);
    const std::tuple<const char*, Step, Seconds> points[] = {
        {"in the model load", Step::started, load / 2},
        {"at 10 % of search", Step::stretchSent, search / 10},
        {"at 50 % of search", Step::stretchSent, search / 2},
        {"at 95 % of search", Step::stretchSent, search * 0.95}};
    for (const auto& [name, step, delay] : points) {
        std::vector<double> times;
        QStringList landed;
        for (int round = 0; round < bench::kRounds; ++round) {
            const auto [ms, next] = stopSpeech(path, step, delay);
            times.push_back(ms);
            landed << stepName(next);
        }
        std::printf("%-5s %-6s %-24s median %7.1f ms, worst %7.1f ms  (steps ended after the stop: %s)\n", "talk",
                    "cancel", (std::string("speech ") + name).c_str(), bench::median(times),
                    *std::max_element(times.begin(), times.end()), qPrintable(landed.join(", ")));
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tessaly.*=false"));
    ModelRunner::setSearchFoldersForTesting(QStringList{bench::q(bench::embedderFolder()), bench::q(detectorFolder())});
    const int seconds = qEnvironmentVariableIntValue("STOP_BENCH_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("STOP_BENCH_SECONDS")
                            : 240;
    const std::pair<const char*, std::filesystem::path> movies[] = {
        {"1080p", movie("stop_hd", "1920x1080", seconds)},
        {"4K", movie("stop_uhd", "3840x2160", seconds / 2)},
    };
    std::printf("cache: warm (each movie read once before timing); %d rounds; cores: %u\n", bench::kRounds,
                std::thread::hardware_concurrency());
    const QString only = qEnvironmentVariable("STOP_BENCH_ONLY");
    if (only.isEmpty() || only.startsWith(QLatin1String("speech"))) {
        const auto file = bench::broadcastSpeechMovie();
        bench::warmPageCache(file);
        std::printf("load before the speech movie: %s\n", qPrintable(bench::loadAverage()));
        speechRounds(file);
    }
    for (const auto& [label, file] : movies) {
        if (only == QLatin1String("speech movie")) break;
        bench::warmPageCache(file);
        std::printf("load before the %s movie: %s\n", label, qPrintable(bench::loadAverage()));
        std::vector<Scan> every;
        for (const auto& [name, scan] : scans(bench::q(file))) {
            if (!only.isEmpty() && only != QLatin1String(name)) continue;
            every.push_back(scan);
            const auto whole = wholeRun(scan);
            const auto delay = stopDelay(whole);
            std::vector<double> times;
            for (int round = 0; round < bench::kRounds; ++round) times.push_back(stopAfter({scan}, delay));
            printRounds(label, "cancel", name, whole, delay, times);
        }
        if (every.size() < 2) continue;
        // Quitting 2 s in: the scans that take less have ended by then.
        const auto quitDelay = std::chrono::milliseconds(2000);
        std::vector<double> times;
        for (int round = 0; round < bench::kRounds; ++round) times.push_back(stopAfter(every, quitDelay, false));
        std::printf("%-5s %-6s %-17s %s\n", label, "quit", "(all at once)",
                    qPrintable(QString("stopped after 2000 ms: median %1 ms, worst %2 ms")
                                   .arg(bench::median(times), 0, 'f', 1)
                                   .arg(*std::max_element(times.begin(), times.end()), 0, 'f', 1)));
    }
    std::printf("load at the end: %s\n", qPrintable(bench::loadAverage()));
    return 0;
}
