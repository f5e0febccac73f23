// How fast scans stop: the time from a stop request to the end of the last
// worker thread of the scan, for Cancel (one scan stopped) and for quitting
// (every scan of the window stopped at once, as quitting does), on a long
// 1080p and a 4K movie made here. Whole scans as the app runs them, with
// its settings: shots, visually similar, person, object, silence, black
// frames. Each scan first runs once (to its end, or for 10 s); then it is
// stopped halfway through such a run, at most 2 s in, in five rounds;
// medians and the worst round are printed. Quitting stops every scan 2 s
// in. The goal is under 0.5 s. There is no peer: the figure is ours alone.
// Each movie is read once before any timing, so the page cache is warm.
//
//   STOP_BENCH_SECONDS=240   length of the 1080p movie (the 4K one is half)
//   STOP_BENCH_ONLY=shots    one scan alone (no quit figure)
//
// The person scan uses the tests' generated embedder and the object scan
// the tests' generated detector (both need python3-onnx).

#include "BenchUtil.h"
#include "FaceBenchInputs.h"

#include "audio-scan/BlackFrameScanner.h"
#include "audio-scan/SilenceScanner.h"
#include "core/ShotDetectionSettings.h"
#include "detection/ReferenceFrameScanner.h"
#include "detection/ShotBoundaryDetectorAll.h"
#include "pipeline/PipelineWorkers.h"
#include "platform/media/MediaAsset.h"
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
    for (const auto& [label, file] : movies) {
        bench::warmPageCache(file);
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
    return 0;
}
