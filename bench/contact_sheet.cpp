// A 12-frame contact sheet (4 x 3, 1920 px, JPEG) of a 10-minute 1080p movie
// with 2-second GOPs, as the export makes it (frames within half a second,
// grid composed and written), against twelve `ffmpeg -ss T -i F -frames:v 1`
// runs plus one run of the tool's `tile` filter over their pictures. Median
// of three; peak memory of our process and of the largest ffmpeg child.
// Then the playlist's batch of the same sheet over three such movies, in a
// child process of its own, with its peak memory.

#include "BatchBench.h"
#include "BenchUtil.h"

#include "export/ContactSheetCapture.h"
#include "export/ContactSheetGenerator.h"
#include "core/TrimViewModel.h"
#include "platform/media/MediaAsset.h"

#include <QFile>
#include <QGuiApplication>
#include <sys/resource.h>

using namespace tessaly;

namespace {

using bench::q;
using bench::timeMs;

double peakMB(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Runs ffmpeg under /usr/bin/time; the run's peak memory in MB, -1 on failure.
double peerRun(const QStringList& args) {
    const QString report = q(bench::workDir() / "peer_peak.txt");
    if (bench::timeCommand("/usr/bin/time", QStringList{"-f", "%M", "-o", report, "/usr/bin/ffmpeg"} + args) < 0)
        return -1;
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return file.readAll().trimmed().toDouble() / 1024.0;
}

// The Export menu's batch of contact sheets over three copies of `file`.
std::pair<double, int> batchOfThree(const QString& file) {
    namespace fs = std::filesystem;
    const fs::path folder = bench::workDir() / "sheet_batch";
    fs::remove_all(folder);
    fs::create_directories(folder / "in");
    TrimViewModel vm;
    auto panels = std::make_shared<bench::FolderAnswer>(q(folder));
    vm.desktopServices = panels;
    std::vector<PlaylistItem> items;
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
        const fs::path copy = folder / "in" / name;
        fs::copy_file(file.toStdString(), copy);
        PlaylistItem item = PlaylistItem::make(QUrl::fromLocalFile(q(copy)), MediaAsset::probe(q(copy)).duration());
        item.pixelSize = QSizeF(1920, 1080);
        items.push_back(std::move(item));
    }
    vm.playlist.items.set(items);
    const double seconds = bench::awaitSeconds([&] {
        return vm.playlist.exportContactSheets({.columns = 4, .rows = 3, .maxLongestDimension = 1920,
                                                .compressionQuality = 0.8},
                                               false, true, std::nullopt);
    });
    const auto written = std::distance(fs::directory_iterator(folder), fs::directory_iterator()) - 1;
    return {panels->failed ? -1 : seconds, int(written)};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString file = q(bench::hdClip(600, 60));
    // Forked before this process has an application object or a decoder.
    const bench::BatchRun batch =
        bench::runInChild<QGuiApplication>("bench_contact_sheet", [&] { return batchOfThree(file); });
    QGuiApplication app(argc, argv);
    const double duration = 600;
    const auto times = ContactSheetCapture::frameTimes(duration, 12);
    const int runs = 3;
    const QString ours = q(bench::workDir() / "sheet_ours.jpg");

    std::vector<double> ourTimes;
    for (int r = 0; r < runs; ++r) {
        ourTimes.push_back(timeMs([&] {
            const auto frames = ContactSheetCapture::captureFrames(file, times);
            const QImage sheet = ContactSheetGenerator::compose(frames, 4, 3, 1920, true, QStringLiteral("clip.mp4"),
                                                                16.0 / 9);
            ContactSheetGenerator::write(sheet, ours, ContactSheetGenerator::Configuration::ImageFormat::jpeg, 0.8);
        }));
    }
    const double ourPeak = peakMB(RUSAGE_SELF);

    std::vector<double> peerTimes;
    double peerPeak = 0;
    for (int r = 0; r < runs; ++r) {
        peerTimes.push_back(timeMs([&] {
            for (size_t i = 0; i < times.size(); ++i) {
                peerPeak = std::max(peerPeak, peerRun(
                                   {"-y", "-v", "error", "-ss", QString::number(times[i].seconds(), 'f', 3), "-i",
                                    file, "-frames:v", "1", "-q:v", "2",
                                    q(bench::workDir() / QString("peer_%1.jpg").arg(i, 2, 10, QChar('0')).toStdString())}));
            }
            peerPeak = std::max(peerPeak, peerRun(
                               {"-y", "-v", "error", "-i", q(bench::workDir() / "peer_%02d.jpg"), "-vf",
                                "scale=476:-1,tile=4x3:margin=2:padding=2", "-frames:v", "1", "-q:v", "4",
                                q(bench::workDir() / "sheet_peer.jpg")}));
        }));
    }

    const double a = bench::median(ourTimes), b = bench::median(peerTimes);
    std::printf("12-frame contact sheet, 10-min 1080p: ours %.1f ms, ffmpeg x12 + tile %.1f ms, ratio %.2fx %s\n", a,
                b, b / a, a < b ? "(faster)" : "(slower)");
    std::printf("peak memory: ours %.1f MB (whole process), largest ffmpeg run %.1f MB\n", ourPeak, peerPeak);
    std::printf("batch of three such sheets: %.1f s, %d sheets, peak %.1f MB (whole child process)%s\n",
                batch.seconds, batch.count, batch.peakMB, batch.ok && batch.count == 3 ? "" : "  (failed)");
    return 0;
}
