// Keyframe loading against ffprobe on the same files in the same run.
//
//   bench_keyframes [work folder]
//
// Makes (once, cached in the work folder) a 10-minute 1080p H.264 file with
// B-frames and AAC, and a 2-hour 320x180 file with 2-second GOPs, each as MP4,
// Matroska and MPEG-TS, then times SyncSampleIndex::load (median of 5 warm runs)
// and `ffprobe -select_streams v:0 -show_entries packet=pts_time,flags -of csv`.

#include "platform/media/SyncSampleIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tessaly;

namespace {

bool run(const QString& program, const QStringList& args, QByteArray* output = nullptr) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForStarted(10000)) return false;
    QByteArray out;
    while (!p.waitForFinished(100)) out += p.readAllStandardOutput();
    out += p.readAllStandardOutput();
    if (output) *output = out;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString make(const QString& folder, const QString& name, const QStringList& args) {
    QString path = folder + "/" + name;
    if (QFileInfo::exists(path)) return path;
    std::printf("making %s ...\n", qPrintable(name));
    std::fflush(stdout);
    QString tmp = folder + "/.tmp-" + name;
    QStringList all{"-y", "-hide_banner", "-loglevel", "error"};
    all << args << tmp;
    if (!run("/usr/bin/ffmpeg", all)) {
        std::fprintf(stderr, "ffmpeg failed for %s\n", qPrintable(name));
        std::exit(1);
    }
    QFile::rename(tmp, path);
    return path;
}

double medianMs(int runs, const std::function<void()>& work) {
    work();  // warm the page cache
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void measure(const QString& label, const QString& path) {
    size_t count = 0;
    double ours = medianMs(5, [&] { count = SyncSampleIndex::load(path).size(); });
    size_t probeCount = 0;
    double probe = medianMs(3, [&] {
        QByteArray out;
        run("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags",
                                 "-of", "csv", path},
            &out);
        probeCount = size_t(out.count(",K"));
    });
    const char* method = SyncSampleIndex::fromSampleTables(path)     ? "sample tables"
                         : SyncSampleIndex::fromMatroskaBlocks(path) ? "block headers"
                                                                     : "packets";
    std::printf("%-28s %-14s keyframes %6zu (ffprobe %6zu)  ours %8.1f ms  ffprobe %8.1f ms  ratio %6.1fx\n",
                qPrintable(label), method, count, probeCount, ours, probe,
                probe / ours);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1])
                              : QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/tessaly-bench";
    QDir().mkpath(folder);

    const QStringList x264{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-pix_fmt", "yuv420p"};
    QString tenMinutes = make(folder, "keyframes_10min_1080p.mp4",
                              QStringList{"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=600", "-f", "lavfi", "-i",
                                          "sine=d=600", "-g", "60", "-c:a", "aac"} +
                                  x264);
    QString twoHours = make(folder, "keyframes_2h_180p.mp4",
                            QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=7200", "-g", "50",
                                        "-keyint_min", "50", "-sc_threshold", "0"} +
                                x264);
    QString tenMinutesMkv = make(folder, "keyframes_10min_1080p.mkv", {"-i", tenMinutes, "-c", "copy"});
    QString twoHoursMkv = make(folder, "keyframes_2h_180p.mkv", {"-i", twoHours, "-c", "copy"});
    QString tenMinutesTs = make(folder, "keyframes_10min_1080p.ts", {"-i", tenMinutes, "-c", "copy"});
    QString twoHoursTs = make(folder, "keyframes_2h_180p.ts", {"-i", twoHours, "-c", "copy"});

    measure("10 min 1080p MP4", tenMinutes);
    measure("2 h 180p 2 s GOP MP4", twoHours);
    measure("10 min 1080p MKV", tenMinutesMkv);
    measure("2 h 180p 2 s GOP MKV", twoHoursMkv);
    measure("10 min 1080p MPEG-TS", tenMinutesTs);
    measure("2 h 180p 2 s GOP MPEG-TS", twoHoursTs);
    return 0;
}
