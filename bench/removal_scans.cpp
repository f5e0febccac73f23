// Speed and spans of the silence and black-frame scanners against the ffmpeg
// tool's silencedetect and blackdetect filters, on one 10-minute 1080p movie
// with sound: a tone with a silent gap and pictures with a black stretch in
// every minute. The tool's spans are read from its metadata print, not from
// its log. Both sides run as whole processes (ours is this program with
// --silence or --black) in alternating rounds; medians, warm cache. Every
// span pair is printed (before padding): the goal is no slower than the
// tool, silence spans within 10 ms and black spans within one frame.
//
// The black-frame scan differs from blackdetect on purpose: it judges each
// frame by the mean and spread of a 16 x 16 grid of luma samples, where the
// tool counts every pixel. So it is printed against blackdetect and against
// the decoding alone (`-f null`), the work both must do.
//
//   REMOVAL_BENCH_SECONDS=120   a shorter movie

#include "BenchUtil.h"

#include "audio-scan/BlackFrameScanner.h"
#include "audio-scan/SilenceScanner.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <cmath>

using namespace tessaly;

namespace {

using Spans = std::vector<SilenceScanner::Span>;

// Pairs of "<key>_start" and "<key>_end" values of a metadata print file.
Spans readToolSpans(const QString& file, const QString& key) {
    Spans spans;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return spans;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith("lavfi." + key + "_start=")) spans.push_back({line.section('=', 1).toDouble(), NAN});
        else if (line.startsWith("lavfi." + key + "_end=") && !spans.empty())
            spans.back().endSeconds = line.section('=', 1).toDouble();
    }
    return spans;
}

void printPairs(const char* what, const Spans& ours, const Spans& tool, double tolerance) {
    double worst = 0;
    const size_t n = std::max(ours.size(), tool.size());
    for (size_t i = 0; i < n; ++i) {
        const auto show = [](const Spans& s, size_t i) {
            return i < s.size() ? QString("%1-%2").arg(s[i].startSeconds, 0, 'f', 3).arg(s[i].endSeconds, 0, 'f', 3)
                                : QString("none");
        };
        if (i < ours.size() && i < tool.size()) {
            worst = std::max({worst, std::abs(ours[i].startSeconds - tool[i].startSeconds),
                              std::abs(ours[i].endSeconds - tool[i].endSeconds)});
        }
        std::printf("  %s span %zu: ours %s  tool %s\n", what, i, qPrintable(show(ours, i)), qPrintable(show(tool, i)));
    }
    std::printf("  %s: %zu spans ours, %zu tool; worst difference %.3f s (goal %.3f s)%s\n", what, ours.size(),
                tool.size(), worst, tolerance, ours.size() == tool.size() && worst <= tolerance ? "" : "  MISSED");
}

Spans silence(const QString& path, int seconds) {
    return SilenceScanner::silentSpans(SilenceScanner::measureLevels(path, seconds, {}, {}), -38, 0.45);
}

Spans black(const QString& path, int seconds) {
    BlackFrameScanner::Configuration configuration{0.1, 0.3, 0.06, 0, 0.2};
    return BlackFrameScanner::blackSpans(
        BlackFrameScanner::readFrameStats(path, MediaTime::fromSeconds(seconds, 600), {}, {}), configuration);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        const int length = std::atoi(argv[3]);
        const Spans spans = std::string(argv[1]) == "--silence" ? silence(path, length) : black(path, length);
        return spans.empty() ? 1 : 0;
    }
    const int seconds = qEnvironmentVariableIntValue("REMOVAL_BENCH_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("REMOVAL_BENCH_SECONDS")
                            : 600;
    // A silent second at 20 s and a black second at 40 s of every minute.
    const auto movie = bench::makeInput(
        "removal_" + std::to_string(seconds) + "s.mp4",
        {"-f", "lavfi", "-i",
         QString("testsrc2=s=1920x1080:r=30:d=%1,drawbox=c=black:t=fill:enable='between(mod(t,60),40,41)'")
             .arg(seconds),
         "-f", "lavfi", "-i",
         QString("aevalsrc='if(between(mod(t,60),20,21),0,0.5*sin(2*PI*440*t))':s=48000:d=%1").arg(seconds), "-c:v",
         "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    const QString path = bench::q(movie);

    bench::warmPageCache(movie);
    const std::string file = movie.string(), length = std::to_string(seconds);
    auto self = [&](const char* mode) {
        return [&, mode] { return bench::runProcess({bench::selfExe(), mode, file, length}).ms; };
    };
    auto tool = [&](std::vector<std::string> args) {
        return [&, args] {
            std::vector<std::string> all{"/usr/bin/ffmpeg", "-hide_banner", "-nostats", "-y", "-i", file};
            all.insert(all.end(), args.begin(), args.end());
            return bench::runProcess(all).ms;
        };
    };

    // Silence.
    const std::string silenceFile = (bench::workDir() / "silence_meta.txt").string();
    auto m = bench::alternate(bench::kRounds, {self("--silence"), tool({"-vn", "-af",
                                                   "silencedetect=noise=-38dB:d=0.45,ametadata=mode=print:file=" +
                                                       silenceFile,
                                                   "-f", "null", "-"})});
    bench::printRatio("silence", m[0], "silencedetect", m[1], bench::kRounds, true);
    printPairs("silence", silence(path, seconds), readToolSpans(QString::fromStdString(silenceFile), "silence"), 0.010);

    // Black frames.
    const std::string blackFile = (bench::workDir() / "black_meta.txt").string();
    m = bench::alternate(bench::kRounds,
                         {self("--black"),
                          tool({"-an", "-vf", "blackdetect=d=0.3:pix_th=0.10,metadata=mode=print:file=" + blackFile,
                                "-f", "null", "-"}),
                          tool({"-an", "-f", "null", "-"})});
    bench::printRatio("black frames (grid vs every pixel)", m[0], "blackdetect", m[1], bench::kRounds, true);
    bench::printRatio("black frames vs decoding alone", m[0], "ffmpeg", m[2], bench::kRounds, true);
    printPairs("black", black(path, seconds), readToolSpans(QString::fromStdString(blackFile), "black"), 1.0 / 30);
    return 0;
}
