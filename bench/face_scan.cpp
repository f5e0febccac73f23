// The person scan over a 1080p movie of person stretches (A 20 s, nobody
// 20 s, B 20 s, repeated; keyframes every 2 s), with its keyframes and with
// none known, against bench_face_scan_peer (OpenCV VideoCapture, a frame
// every 0.25 s, the same dlib detector, landmarks and generated embedder,
// one frame and one face at a time) on the same file. The segment maker
// returns at once, so the figures are sampling, decoding and recognition.
//
// Usage: bench_face_scan [SECONDS]   (600 by default)

#include "FaceBenchInputs.h"

#include "platform/media/FrameGrabber.h"
#include "platform/vision/ModelRunner.h"
#include "recognition/FaceScan.h"
#include "recognition/FaceScanner.h"

#include <QCoreApplication>
#include <QImage>
#include <chrono>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

using namespace tessaly;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

void runScan(const QString& path, double seconds, const FaceScanner::CapturedFaceReference& reference,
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
    const auto start = Clock::now();
    const auto summary = FaceScanner::scan(path, seconds, reference, configuration, 0, {}, callbacks, {}, access);
    const double ms = msSince(start);
    std::printf("scan %s keyframes: %.0f ms, %d frames analysed, %.2f frames/s, %d candidates\n",
                withKeyframes ? "with" : "without", ms, summary.sampledFrameCount,
                summary.sampledFrameCount / (ms / 1000), summary.candidateCount);
    printStretches(withKeyframes ? "scan (keyframes)" : "scan (no keyframes)", found);
}

// The detector's time per frame on the picture as it is and doubled once.
void timeDetector(const QString& path) {
    FrameGrabber grabber(path, {.maximumSize = {960, 960}});
    auto detector = dlib::get_frontal_face_detector();  // its call operator is not const
    double plainMs = 0;
    double doubledMs = 0;
    const int frames = 10;
    for (int i = 0; i < frames; ++i) {
        const QImage image = grabber.grab(MediaTime::fromSeconds(i * 6.0, 600)).image.convertToFormat(QImage::Format_Grayscale8);
        dlib::array2d<unsigned char> pixels(image.height(), image.width());
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) pixels[y][x] = image.constScanLine(y)[x];
        auto start = Clock::now();
        (void)detector(pixels);
        plainMs += msSince(start);
        dlib::pyramid_up(pixels);
        start = Clock::now();
        (void)detector(pixels);
        doubledMs += msSince(start);
    }
    std::printf("detector per 960x540 frame: %.1f ms as it is, %.1f ms doubled\n", plainMs / frames,
                doubledMs / frames);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const auto file = bench::personStretchesClip(seconds);
    const QString path = bench::q(file);
    const auto models = bench::embedderFolder();
    ModelRunner::setSearchFoldersForTesting(QStringList{bench::q(models)});
    std::printf("input: %s (%d s, 1920x1080, 30 fps, keyframe every 2 s)\n", file.filename().c_str(), seconds);

    FaceScanner::Configuration configuration{0.25, 0.6f, 0.5, 50, QSizeF(960, 960), 0.35, 0.45f, 0.004, {0}};
    const auto reference = FaceScanner::capturePrimaryReference(path, MediaTime::fromSeconds(10, 600), configuration);
    timeDetector(path);

    const QString peer = QCoreApplication::applicationDirPath() + "/bench_face_scan_peer";
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(peer, {path, bench::q(bench::tintedPhoto(true)), bench::q(models / "EdgeFace.onnx")});
    process.waitForFinished(-1);
    std::fflush(stdout);

    for (bool withKeyframes : {true, false}) runScan(path, seconds, reference, withKeyframes);
    return 0;
}
