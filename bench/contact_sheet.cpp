// A 12-frame contact sheet (4 x 3, 1920 px, JPEG) of a 10-minute 1080p movie
// with 2-second GOPs, against twelve `ffmpeg -ss T -i F -frames:v 1` runs plus
// one run of the tool's `tile` filter over their pictures, each a process of
// its own with no wrapper. Ours runs as a whole process (this program with
// --sheet), in rounds alternating with the tool's runs. The same work: ours taking the exact frames, as the tool does.
// Also printed: ours as the export makes it (any frame within half a second,
// which spares decoding up to the exact one; the tool has no such seek).
// Then the playlist's batch of the same sheet over three such movies, in a
// child process of its own, with its peak memory.

#include "BatchBench.h"
#include "BenchUtil.h"

#include "export/ContactSheetCapture.h"
#include "export/ContactSheetGenerator.h"
#include "core/TrimViewModel.h"
#include "platform/media/FrameGrabber.h"
#include "platform/media/MediaAsset.h"

#include <QGuiApplication>
#include <sys/resource.h>

using namespace tessaly;

namespace {

using bench::q;
using bench::timeMs;

// Runs ffmpeg as a process of its own, as ours runs, with no wrapper process
// around it; its peak memory in MB, -1 on failure.
double peerRun(const QStringList& args) {
    std::vector<std::string> command{"/usr/bin/ffmpeg"};
    for (const QString& arg : args) command.push_back(arg.toStdString());
    const bench::ProcessRun run = bench::runProcess(std::move(command));
    return run.ok ? run.peakMB : -1;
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

// Our sheet in a process of its own: frames, grid, JPEG file.
int sheetOnce(const QString& file, bool exact, const QString& out) {
    const auto times = ContactSheetCapture::frameTimes(600, 12);
    std::vector<ContactSheetGenerator::CapturedFrame> frames;
    if (exact) {
        FrameGrabber grabber(file, {.maximumSize = {1920, 1920}, .threads = 2});
        for (const MediaTime& t : times) {
            FrameGrabber::Frame frame = grabber.grab(t);
            frames.push_back({std::move(frame.image), frame.time});
        }
    } else {
        frames = ContactSheetCapture::captureFrames(file, times);
    }
    const QImage sheet = ContactSheetGenerator::compose(frames, 4, 3, 1920, true, QStringLiteral("clip.mp4"), 16.0 / 9);
    ContactSheetGenerator::write(sheet, out, ContactSheetGenerator::Configuration::ImageFormat::jpeg, 0.8);
    return frames.size() == 12 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace bench;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4) {
        QGuiApplication app(argc, argv);
        return sheetOnce(QString::fromLocal8Bit(argv[2]), std::string(argv[1]) == "--sheet-exact",
                         QString::fromLocal8Bit(argv[3]));
    }
    const auto clip = hdClip(600, 60);
    const QString file = q(clip);
    warmPageCache(clip);
    // Forked before this process has an application object or a decoder.
    const BatchRun batch = runInChild<QGuiApplication>("bench_contact_sheet", [&] { return batchOfThree(file); });
    QGuiApplication app(argc, argv);
    const auto times = ContactSheetCapture::frameTimes(600, 12);
    const std::string ours = (workDir() / "sheet_ours.jpg").string();

    double ourPeak = 0, peerPeak = 0;
    auto self = [&](const char* mode) {
        return [&, mode] {
            ProcessRun run = runProcess({selfExe(), mode, clip.string(), ours});
            ourPeak = std::max(ourPeak, run.peakMB);
            return run.ms;
        };
    };
    auto peer = [&] {
        bool failed = false;
        const double ms = timeMs([&] {
            const auto account = [&](double peak) {
                failed |= peak < 0;
                peerPeak = std::max(peerPeak, peak);
            };
            for (size_t i = 0; i < times.size(); ++i) {
                account(peerRun({"-y", "-v", "error", "-ss", QString::number(times[i].seconds(), 'f', 3), "-i",
                                 file, "-frames:v", "1", "-q:v", "2",
                                 q(workDir() / QString("peer_%1.jpg").arg(i, 2, 10, QChar('0')).toStdString())}));
            }
            account(peerRun({"-y", "-v", "error", "-i", q(workDir() / "peer_%02d.jpg"), "-vf",
                             "scale=476:-1,tile=4x3:margin=2:padding=2", "-frames:v", "1", "-q:v", "4",
                             q(workDir() / "sheet_peer.jpg")}));
        });
        return failed ? -1.0 : ms;
    };
    auto m = alternate(kRounds, {self("--sheet-exact"), peer, self("--sheet")});
    printRatio("12-frame sheet, exact frames", m[0], "ffmpeg", m[1], kRounds, true);
    printRatio("12-frame sheet, within 0.5 s (export)", m[2], "ffmpeg", m[1], kRounds, true);
    std::printf("peak memory: ours %.1f MB (whole process), largest ffmpeg run %.1f MB\n", ourPeak, peerPeak);
    std::printf("batch of three such sheets: %.1f s, %d sheets, peak %.1f MB (whole child process)%s\n",
                batch.seconds, batch.count, batch.peakMB, batch.ok && batch.count == 3 ? "" : "  (failed)");
    return 0;
}
