// Medium proxy of 60 s of 1080p30 (H.264 + AAC), against the ffmpeg tool with
// the same filters and encoder settings on the same input. Both run as whole
// processes (ours is this program with SOURCE OUTPUT), in alternating rounds;
// medians, warm cache.
//   bench_proxy                       generate the source if needed, time both
//   bench_proxy SOURCE OUTPUT [START DURATION]   only write our proxy

#include "BenchUtil.h"
#include "export/ProxyQuality.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

using namespace tessaly;
using namespace tessaly::VideoTrimExporter;

static bool runTool(const QStringList& args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start("/usr/bin/ffmpeg", args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    if (argc >= 3) {
        const double start = argc >= 5 ? atof(argv[3]) : 0, duration = argc >= 5 ? atof(argv[4]) : 1e6;
        writeProxy(argv[1], {{MediaTime::fromSeconds(start), MediaTime::fromSeconds(duration)}}, argv[2],
                   ProxyQuality::medium);
        return 0;
    }
    const QString dir = QDir::temp().filePath("tessaly-bench");
    QDir().mkpath(dir);
    const QString source = QDir(dir).filePath("source_1080p_60s.mp4");
    if (!QFileInfo::exists(source)) {
        std::printf("generating %s\n", qPrintable(source));
        if (!runTool({"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=60", "-f", "lavfi", "-i",
                      "sine=f=440:sample_rate=48000:d=60", "-c:v", "libx264", "-preset", "veryfast", "-crf", "18",
                      "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", source}))
            return 1;
    }
    const ProxyQuality quality = ProxyQuality::medium;
    const std::vector<TimeRange> ranges{{MediaTime::zero(), MediaTime::make(60, 1)}};

    const std::string ours = QDir(dir).filePath("ours.mp4").toStdString(), tool = QDir(dir).filePath("tool.mp4").toStdString();
    const auto m = bench::alternate(bench::kRounds, {
        [&] { return bench::runProcess({bench::selfExe(), source.toStdString(), ours}).ms; },
        [&] {
            // Same picture path and encoder settings as the medium level.
            return bench::runProcess({"/usr/bin/ffmpeg", "-y", "-v", "error", "-i", source.toStdString(), "-vf",
                                      "scale=1280:720,setsar=1,fps=30,format=yuv420p", "-c:v", "libx264", "-preset",
                                      "veryfast", "-crf", "23", "-maxrate", "3500000", "-bufsize", "3500000", "-g",
                                      "30", "-c:a", "aac", "-b:a", "128000", "-ac", "2", "-movflags", "+faststart", tool})
                .ms;
        },
    });
    bench::printRatio("medium proxy of 60 s 1080p30", m[0], "ffmpeg", m[1], bench::kRounds, true);
    return 0;
}
