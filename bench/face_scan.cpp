// The person scan over a 1080p movie of person stretches (A 20 s, nobody
// 20 s, B 20 s, repeated; keyframes every 2 s), with its keyframes and with
// none known, against a baseline of our own making: bench_face_scan_peer
// (OpenCV VideoCapture, a frame every 0.25 s, dlib's frontal detector on the
// doubled picture as the scan used before the face-finding network, the
// same landmarks and generated embedder, one frame and one face at a time)
// on the same file. The scan finds faces with the shipped FaceBoxes.onnx
// (build/share/tessaly/models). No outside tool does this work, so the baseline is the same
// recognition written as a straight loop. The segment maker returns at once,
// so the figures are sampling, decoding and recognition.
//
// The scan without keyframes and the baseline run in alternating rounds (the
// order swaps each round) so that a shared machine's load weighs on both
// alike; each run prints its wall and CPU time (user + system, the
// baseline's from its child usage, the scan's from this process, decoding
// thread included); the medians are compared (ours/baseline, warm cache:
// the movie is read before the first round). Both time their frame loop
// only, model loading left out. The scan with keyframes runs once at the
// end.
//
// Then, with the shipped networks (build/share/tessaly/models) in place of
// the generated embedder: the face capture from each photograph of the face
// table (build/model-samples) at its own size, the first one in the process
// with the networks loading and then the median of the rounds per photo,
// and the whole scan once, so that the cost of the network itself shows.
// Without its baseline program (bench_face_scan_peer) or the shipped
// networks the bench fails.
//
// Usage: bench_face_scan [SECONDS [ROUNDS]]   (600 s and 5 rounds by default)

#include "FaceBenchInputs.h"

#include "platform/media/FrameGrabber.h"
#include "recognition/FaceDetector.h"
#include "platform/vision/ModelRunner.h"
#include "recognition/FaceScan.h"
#include "recognition/FaceScanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <sys/resource.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

using namespace tessaly;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void printLoad(const char* when) {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load %s: %.1f/%.1f/%.1f\n", when, load[0], load[1], load[2]);
}

struct Cost {
    double wallMs = 0;
    double cpuMs = 0;
};

void printStretches(const char* name, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%s stretches:", name);
    for (std::size_t i = 0; i < times.size();) {
        std::size_t j = i;
        while (j + 1 < times.size() && times[j + 1] - times[j] <= 10) ++j;
        std::printf(" %.2f-%.2f", times[i], times[j]);
        i = j + 1;
    }
    std::printf("\n");
}

Cost runScan(const QString& path, double seconds, const FaceScanner::CapturedFaceReference& reference,
             bool withKeyframes) {
    FaceScanner::Configuration configuration{0.25, 0.6f, 0.5, 50, QSizeF(960, 960), 0.35, 0.45f, 0.004, {0}};
    ScanMediaAccess access = defaultScanMediaAccess();
    if (!withKeyframes) access.loadKeyframeTimes = [](const QString&, std::stop_token) { return std::vector<double>{}; };
    std::vector<double> found;
    std::mutex lock;
    PipelineCallbacks callbacks;
    callbacks.detectSegment = [&](const Candidate& c, std::stop_token) -> std::optional<TimeRange> {
        std::lock_guard hold(lock);
        found.push_back(c.time.seconds());
        return std::nullopt;
    };
    const double cpuStart = cpuMs(RUSAGE_SELF);
    const auto start = Clock::now();
    const auto summary = FaceScanner::scan(path, seconds, reference, configuration, 0, {}, callbacks, {}, access);
    const Cost cost{msSince(start), cpuMs(RUSAGE_SELF) - cpuStart};
    std::printf("scan %s keyframes: %.0f ms, cpu %.0f ms, %d frames analysed, %.2f frames/s, %d candidates\n",
                withKeyframes ? "with" : "without", cost.wallMs, cost.cpuMs, summary.sampledFrameCount,
                summary.sampledFrameCount / (cost.wallMs / 1000), summary.candidateCount);
    printStretches(withKeyframes ? "scan (keyframes)" : "scan (no keyframes)", found);
    return cost;
}

// The baseline's own figures for its frame loop (model loading and the
// reference photo left out, as for the scan), read from its first line. A
// baseline that cannot run or gives no figures ends the bench: there is
// nothing to compare with.
Cost runPeer(const QString& path) {
    const QString peer = QCoreApplication::applicationDirPath() + "/bench_face_scan_peer";
    const double cpuStart = cpuMs(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(peer, {path, bench::q(bench::tintedPhoto(true)), bench::q(bench::embedderFolder() / "EdgeFace.onnx")});
    process.waitForFinished(-1);
    const QByteArray output = process.readAllStandardOutput();
    std::fputs(output.constData(), stdout);
    Cost cost;
    if (process.error() == QProcess::FailedToStart) {
        std::fprintf(stderr, "the baseline %s could not be started (%s); build the bench_face_scan_peer target\n",
                     qPrintable(peer), qPrintable(process.errorString()));
        std::exit(1);
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        std::sscanf(output.constData(), "peer: %lf ms, cpu %lf ms", &cost.wallMs, &cost.cpuMs) != 2) {
        std::fprintf(stderr, "the baseline %s failed (exit code %d) or gave no figures\n", qPrintable(peer),
                     process.exitCode());
        std::exit(1);
    }
    std::printf("baseline process: %.0f ms, cpu %.0f ms (model loading and reference included)\n", msSince(start),
                cpuMs(RUSAGE_CHILDREN) - cpuStart);
    return cost;
}

// dlib's frontal detector's time per frame on the picture as it is and
// doubled once (pyramid_up included, as the peer counts it), and the scan's
// whole detection stage (the face-finding network, landmarks) on the same
// frames.
void timeDetector(const QString& path) {
    FrameGrabber grabber(path, {.maximumSize = {960, 960}});
    auto detector = dlib::get_frontal_face_detector();  // its call operator is not const
    double plainMs = 0;
    double doubledMs = 0;
    double stageMs = 0;
    const int frames = 10;
    for (int i = 0; i < frames; ++i) {
        const QImage picture = grabber.grab(MediaTime::fromSeconds(i * 6.0, 600)).image;
        auto start = Clock::now();
        (void)FaceScanner::detectFaces(picture, 0.6f, 0.004);
        stageMs += msSince(start);
        const QImage image = picture.convertToFormat(QImage::Format_Grayscale8);
        dlib::array2d<unsigned char> pixels(image.height(), image.width());
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) pixels[y][x] = image.constScanLine(y)[x];
        start = Clock::now();
        (void)detector(pixels);
        plainMs += msSince(start);
        start = Clock::now();
        dlib::pyramid_up(pixels);
        (void)detector(pixels);
        doubledMs += msSince(start);
    }
    std::printf("detector per 960x540 frame: %.1f ms as it is, %.1f ms doubled; scan's detection stage %.1f ms\n",
                plainMs / frames, doubledMs / frames, stageMs / frames);
}

// Capturing the face to look for from a photo, as Find Person from a
// picture does, on each photograph of the face table (bench/face-identities.txt)
// at its own size: the first capture in the process on the first photo (the
// networks loading, as a user's first capture waits for them), then the
// median of the rounds for each photo.
void timePhotoCapture(const FaceScanner::Configuration& configuration, int rounds) {
    const QDir samples(QStringLiteral(TESSALY_MODEL_SAMPLES_DIR));
    const QStringList photos = samples.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    if (photos.isEmpty()) {
        std::fprintf(stderr, "no photographs in %s: run scripts/install-models.sh\n", TESSALY_MODEL_SAMPLES_DIR);
        std::exit(1);
    }
    FaceScanner::testing::reloadModel();
    bool first = true;
    for (const QString& name : photos) {
        const QImage photo(samples.filePath(name));
        if (first) {
            const auto start = Clock::now();
            (void)FaceScanner::captureReferenceFromImage(photo, configuration);
            std::printf("face capture, first in the process (networks loading), from %s (%dx%d): %.0f ms\n",
                        qPrintable(name), photo.width(), photo.height(), msSince(start));
            first = false;
        }
        std::vector<double> wall;
        std::size_t faces = 0;
        for (int round = 0; round < rounds; ++round) {
            const auto start = Clock::now();
            faces = FaceScanner::captureReferenceFromImage(photo, configuration).size();
            wall.push_back(msSince(start));
        }
        std::printf("face capture from %s (%dx%d, %zu faces): median %.0f ms of %d\n", qPrintable(name), photo.width(),
                    photo.height(), faces, bench::median(wall), rounds);
    }
}

// The face capture from each photograph and the whole scan, with the
// shipped embedder.
void timeShippedEmbedder(const QString& path, double seconds, int rounds) {
    const QString models = QStringLiteral(TESSALY_MODELS_DIR);
    if (!QFileInfo::exists(models + QStringLiteral("/EdgeFace.onnx"))) {
        std::fprintf(stderr, "shipped embedder: none in %s\n", qPrintable(models));
        std::exit(1);
    }
    ModelRunner::setSearchFoldersForTesting(QStringList{models});
    FaceScanner::Configuration configuration{0.25, 0.6f, 0.5, 50, QSizeF(960, 960), 0.35, 0.45f, 0.004, {0}};
    timePhotoCapture(configuration, rounds);
    const auto reference = FaceScanner::capturePrimaryReference(path, MediaTime::fromSeconds(10, 600), configuration);
    std::printf("shipped embedder, whole scan:\n");
    runScan(path, seconds, reference, false);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : bench::kRounds;
    const auto file = bench::personStretchesClip(seconds);
    const QString path = bench::q(file);
    const auto models = bench::embedderFolder();
    // The stand-in embedder first; the shipped face finder from the build.
    ModelRunner::setSearchFoldersForTesting(QStringList{bench::q(models), QStringLiteral(TESSALY_MODELS_DIR)});
    std::printf("input: %s (%d s, 1920x1080, 30 fps, keyframe every 2 s)\n", file.filename().c_str(), seconds);

    FaceScanner::Configuration configuration{0.25, 0.6f, 0.5, 50, QSizeF(960, 960), 0.35, 0.45f, 0.004, {0}};
    const auto reference = FaceScanner::capturePrimaryReference(path, MediaTime::fromSeconds(10, 600), configuration);
    timeDetector(path);

    bench::warmPageCache(file);
    printLoad("at start");
    std::vector<double> baselineWall, baselineCpu, scanWall, scanCpu;
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d\n", round + 1);
        for (bool baseline : {round % 2 == 0, round % 2 != 0}) {
            const Cost cost = baseline ? runPeer(path) : runScan(path, seconds, reference, false);
            (baseline ? baselineWall : scanWall).push_back(cost.wallMs);
            (baseline ? baselineCpu : scanCpu).push_back(cost.cpuMs);
        }
        printLoad("after the round");
    }
    bench::printRatio("scan without keyframes, wall", bench::median(scanWall), "baseline", bench::median(baselineWall),
                      rounds, true);
    bench::printRatio("scan without keyframes, cpu", bench::median(scanCpu), "baseline", bench::median(baselineCpu),
                      rounds, true);
    runScan(path, seconds, reference, true);
    timeShippedEmbedder(path, seconds, rounds);
    printLoad("at end");
    return 0;
}
