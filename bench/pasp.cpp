// Display-aspect patch of a 1 GiB movie (movie header in front, so every chunk
// offset moves) by the streaming patcher, against `cp` of the same file: wall
// time and peak resident memory of each, as separate processes, in
// alternating rounds; medians, warm cache.
//   bench_pasp                 run the comparison
//   bench_pasp --patch IN OUT  patch one file (used by the comparison)

#include "export/MP4DisplayAspectMetadataWriter.h"

#include "BenchUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace W = tessaly::MP4DisplayAspectMetadataWriter;

namespace {

constexpr qint64 kTarget = qint64(1) << 30;

// A real H.264 movie whose media box is padded to 1 GiB.
bool makeSource(const QString& dir, const QString& path) {
    const QString small = QDir(dir).filePath("small.mp4");
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start("/usr/bin/ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1440x1080:r=30:d=10",
                                     "-c:v", "libx264", "-preset", "ultrafast", "-movflags", "+faststart", small});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) return false;
    QFile in(small);
    in.open(QIODevice::ReadOnly);
    QByteArray bytes = in.readAll();
    const W::ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size());
    auto mdat = W::findTopLevelBox(view, "mdat");
    if (!mdat || mdat->end() != bytes.size()) return false;
    const qint64 padding = kTarget - bytes.size();
    const quint32 newSize = quint32(mdat->size + padding);
    for (int i = 0; i < 4; ++i) bytes[int(mdat->start) + i] = char(newSize >> (24 - 8 * i));
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(bytes);
    std::mt19937 rng(1);
    QByteArray block(1 << 20, 0);
    for (qint64 left = padding; left > 0; left -= block.size()) {
        for (int i = 0; i < block.size(); i += 4) *reinterpret_cast<quint32*>(block.data() + i) = rng();
        out.write(block.constData(), std::min<qint64>(left, block.size()));
    }
    return out.error() == QFile::NoError;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && QString(argv[1]) == "--patch") {
        W::writePatched(argv[2], argv[3], 16, 9);
        return 0;
    }
    const QString dir = QDir::temp().filePath("tessaly-bench");
    QDir().mkpath(dir);
    const QString source = QDir(dir).filePath("movie_1gib.mp4");
    if (QFileInfo(source).size() != kTarget && !makeSource(dir, source)) {
        std::fprintf(stderr, "could not make the source\n");
        return 1;
    }
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string copy = QDir(dir).filePath("copy.mp4").toStdString();
    const std::string patched = QDir(dir).filePath("patched.mp4").toStdString();

    double oursPeak = 0, cpPeak = 0;
    auto measured = [](const std::vector<std::string>& argv, double& peak) {
        return [argv, &peak] {
            const bench::ProcessRun run = bench::runProcess(argv);
            peak = std::max(peak, run.peakMB);
            return run.ms;
        };
    };
    const auto m = bench::alternate(bench::kRounds, {measured({self, "--patch", source.toStdString(), patched}, oursPeak),
                                                     measured({"/bin/cp", source.toStdString(), copy}, cpPeak)});
    bench::printRatio("patch 1 GiB movie (moov first)", m[0], "cp", m[1], bench::kRounds, true);
    std::printf("  peak memory: ours %.1f MB, cp %.1f MB\n", oursPeak, cpPeak);
    QFile::remove(QString::fromStdString(copy));
    QFile::remove(QString::fromStdString(patched));
    return 0;
}
