// Accuracy and speed of the whole-file shot list on generated clips with
// known boundaries, side by side with the ffmpeg tool's scene filters on the
// same clips: `scdet` at its default threshold and `select='gt(scene,0.3)'`.
// Our detector runs in both coarse modes: sequential and keyframes (the
// mode large sources take at sensitivities below the middle). A detected
// boundary counts when it lies within one frame (and, on a second figure,
// within 0.5 s) of a true one, each true boundary matched once. Clips
// without a true boundary score F1 1 when nothing is detected and 0
// otherwise. Wall and processor times per run; the last clip is a 1080p
// movie over ten minutes long, so its tiles are 600 s long.
//
//   SHOT_BENCH_TIMES=1     also print the boundaries found
//   SHOT_BENCH_LONG=0      skip the long clip
//   SHOT_BENCH_ONLY=text   only the clips whose name contains the text

#include "BenchUtil.h"

#include "core/ShotDetectionSettings.h"
#include "detection/ShotBoundaryDetectorAll.h"
#include "platform/media/MediaAsset.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <cmath>
#include <sys/resource.h>

using namespace tessaly;

namespace {

const QStringList kSources{"testsrc2", "smptebars", "mandelbrot", "rgbtestsrc", "testsrc", "pal100bars", "yuvtestsrc"};

struct Clip {
    std::string kind;
    std::filesystem::path path;
    std::vector<double> truth;  // boundary times, seconds
    double fps = 30;
};

QString num(double v) { return QString::number(v, 'f', 3); }

QString source(int i, const QString& size, int fps, double seconds) {
    const QString name = kSources[i % kSources.size()];
    return QString("%1=s=%2:r=%3,trim=duration=%4,setpts=PTS-STARTPTS,format=yuv420p,setsar=1")
        .arg(name, size)
        .arg(fps)
        .arg(num(seconds));
}

QStringList h264(int gop, const QString& preset = "veryfast") {
    return {"-c:v", "libx264", "-preset", preset, "-g", QString::number(gop), "-keyint_min", QString::number(gop),
            "-sc_threshold", "0", "-pix_fmt", "yuv420p"};
}

// Shots of the given lengths joined by hard cuts (fade > 0: through black).
Clip joined(const std::string& kind, const std::vector<double>& lengths, const QString& size, int fps, int gop,
            double fade = 0, QStringList extra = {}, const QString& after = {}) {
    QString graph, inputs;
    std::vector<double> truth;
    double at = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        QString chain = source(int(i), size, fps, lengths[i]);
        if (fade > 0 && i > 0) chain += QString(",fade=t=in:st=0:d=%1").arg(num(fade));
        if (fade > 0 && i + 1 < lengths.size())
            chain += QString(",fade=t=out:st=%1:d=%2").arg(num(lengths[i] - fade), num(fade));
        graph += chain + QString("[s%1];").arg(i);
        inputs += QString("[s%1]").arg(i);
        at += lengths[i];
        if (i + 1 < lengths.size()) truth.push_back(at);
    }
    graph += inputs + QString("concat=n=%1:v=1:a=0").arg(lengths.size()) + (after.isEmpty() ? "" : "," + after) + "[v]";
    QStringList args{"-filter_complex", graph, "-map", "[v]"};
    args << h264(gop) << extra;
    return {kind, bench::makeInput("shots_" + kind + ".mp4", args), truth, double(fps)};
}

Clip dissolves(const std::vector<double>& lengths, double duration) {
    QString graph;
    std::vector<double> truth;
    double offset = 0;
    QString last = "[s0]";
    for (std::size_t i = 0; i < lengths.size(); ++i)
        graph += source(int(i), "1280x720", 30, lengths[i]) + QString("[s%1];").arg(i);
    for (std::size_t i = 1; i < lengths.size(); ++i) {
        offset += lengths[i - 1] - duration;
        const QString out = QString("[x%1]").arg(i);
        graph += last + QString("[s%1]xfade=transition=fade:duration=%2:offset=%3").arg(i).arg(num(duration), num(offset)) +
                 out + ";";
        truth.push_back(offset + duration / 2);
        last = out;
    }
    graph.chop(1);
    QStringList args{"-filter_complex", graph, "-map", last};
    args << h264(30);
    return {"cross-dissolves", bench::makeInput("shots_dissolves.mp4", args), truth, 30};
}

Clip single(const std::string& kind, const QString& filter) {
    QStringList args{"-f", "lavfi", "-i", filter};
    args << h264(30);
    return {kind, bench::makeInput("shots_" + kind + ".mp4", args), {}, 30};
}

struct Score {
    int truePositives = 0, detected = 0, truth = 0;
    double precision() const { return detected ? double(truePositives) / detected : (truth ? 0 : 1); }
    double recall() const { return truth ? double(truePositives) / truth : 1; }
    double f1() const {
        if (truth == 0) return detected == 0 ? 1 : 0;
        const double p = precision(), r = recall();
        return p + r > 0 ? 2 * p * r / (p + r) : 0;
    }
};

Score score(const std::vector<double>& detected, const std::vector<double>& truth, double reach) {
    Score s{0, int(detected.size()), int(truth.size())};
    std::vector<bool> used(truth.size(), false);
    for (double d : detected)
        for (std::size_t i = 0; i < truth.size(); ++i)
            if (!used[i] && std::abs(d - truth[i]) <= reach + 1e-3) {
                used[i] = true;
                ++s.truePositives;
                break;
            }
    return s;
}

// One detector's boundaries on one clip and what they cost.
struct Run {
    std::vector<double> times;
    double wallMs = 0;
    double cpuMs = 0;  // this process and its children
};

double cpuMsSoFar() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

template <typename F>
Run timed(F&& detect) {
    Run run;
    const double cpu = cpuMsSoFar();
    run.wallMs = bench::timeMs([&] { run.times = detect(); });
    run.cpuMs = cpuMsSoFar() - cpu;
    return run;
}

// Runs the tool and collects the times the pattern's first group matches in its log.
Run toolRun(const QString& path, const QString& filter, const QRegularExpression& pattern) {
    return timed([&] {
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start("/usr/bin/ffmpeg", {"-hide_banner", "-nostats", "-i", path, "-vf", filter, "-f", "null", "-"});
        p.waitForFinished(-1);
        std::vector<double> times;
        const QString log = QString::fromUtf8(p.readAllStandardError());
        for (auto it = pattern.globalMatch(log); it.hasNext();) times.push_back(it.next().captured(1).toDouble());
        return times;
    });
}

Run detectorRun(const QString& path, bool keyframes) {
    const MediaAsset asset = MediaAsset::probe(path);
    ShotBoundaryDetector::Configuration c = ShotDetectionSettings::detectorConfiguration();
    c.preferSequentialCoarseSampling = !keyframes;
    return timed([&] {
        std::vector<double> times;
        const std::vector<TimeRange> shots = ShotBoundaryDetector::detectAllShots(path, asset.duration(), c, {});
        for (std::size_t i = 1; i < shots.size(); ++i) times.push_back(shots[i].start.seconds());
        return times;
    });
}

void print(const char* who, const Run& run, const Clip& clip) {
    const Score frame = score(run.times, clip.truth, 1 / clip.fps), half = score(run.times, clip.truth, 0.5);
    std::printf("  %-20s F1 %.2f (P %.2f R %.2f)  F1@0.5s %.2f  %3d found  %8.0f ms wall  %8.0f ms cpu\n", who,
                frame.f1(), frame.precision(), frame.recall(), half.f1(), frame.detected, run.wallMs, run.cpuMs);
    if (qEnvironmentVariableIsSet("SHOT_BENCH_TIMES")) {
        for (double t : run.times) std::printf(" %.3f", t);
        std::printf("\n");
    }
}

// Shots of 3 to 13 s in whole tenths (so every cut falls on a frame at 30 fps) over `seconds`.
std::vector<double> shotLengths(double seconds) {
    std::vector<double> lengths;
    unsigned state = 12345;
    for (double total = 0; total < seconds;) {
        state = state * 1103515245u + 12345u;
        const double length = std::min(3.0 + double((state >> 16) % 101) / 10, seconds - total);
        lengths.push_back(length);
        total += length;
    }
    return lengths;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<double> shots{4.1, 5.3, 3.7, 6.2, 4.4, 5.8, 3.9, 6.6};  // 40 s
    const std::vector<double> shots25{4.2, 5.4, 3.8, 6.2, 4.4, 5.8, 4.0, 6.6};  // whole frames at 25 fps
    // A keyframe forced at every cut: the keyframe mode samples the first frame of each shot.
    QStringList cuts;
    double at = 0;
    for (std::size_t i = 0; i + 1 < shots.size(); ++i) cuts << num(at += shots[i]);
    std::vector<Clip> clips{
        joined("hard-cuts-1080p", shots, "1920x1080", 30, 60),
        joined("hard-cuts-1080p-gop-250", shots, "1920x1080", 30, 250),
        joined("hard-cuts-1080p-25fps-gop-250", shots25, "1920x1080", 25, 250),
        joined("keyframes-at-cuts-1080p", shots, "1920x1080", 30, 60, 0, {"-force_key_frames", cuts.join(',')}),
        joined("fades-through-black", {5, 6, 5, 6, 5}, "1280x720", 30, 30, 0.5),
        dissolves({5, 6, 5, 6, 5}, 0.6),
        single("white-flash", "testsrc2=s=1280x720:r=30:d=12,drawbox=c=white:t=fill:enable='eq(n,180)'"),
        single("noisy-shot", "testsrc2=s=1280x720:r=30:d=12,noise=alls=60:allf=t"),
        single("fast-pan", "mandelbrot=s=2560x720:r=30,trim=duration=12,crop=1280:720:x='640+640*sin(t*3)':y=0"),
        joined("4k-hard-cuts", {3.4, 2.9, 3.7}, "3840x2160", 30, 60),
        joined("all-intra", shots, "1280x720", 30, 1),
        joined("gop-250", shots, "1280x720", 30, 250),
        joined("variable-frame-rate", {4.1, 5.3, 3.7, 6.2}, "1280x720", 30, 30, 0,
               {"-fps_mode", "vfr"}, "select='not(eq(mod(n\\,3)\\,1))'"),
        joined("rotated-90", {4.1, 5.3, 3.7, 6.2}, "1280x720", 30, 30, 0, {"-metadata:s:v:0", "rotate=90"}),
    };
    if (qEnvironmentVariable("SHOT_BENCH_LONG") != "0")
        clips.push_back(joined("long-1080p-gop-250", shotLengths(660), "1920x1080", 30, 250));

    const QRegularExpression scdet("lavfi\\.scd\\.time: *([0-9.]+)");
    const QRegularExpression showinfo("pts_time: *([0-9.]+)");
    const std::string only = qEnvironmentVariable("SHOT_BENCH_ONLY").toStdString();
    for (const Clip& clip : clips) {
        if (clip.kind.find(only) == std::string::npos) continue;
        const QString path = QString::fromStdString(clip.path.string());
        std::printf("%s (%s, %zu cuts)\n", clip.kind.c_str(), clip.path.filename().c_str(), clip.truth.size());
        if (qEnvironmentVariableIsSet("SHOT_BENCH_TIMES")) {
            for (double t : clip.truth) std::printf(" %.3f", t);
            std::printf("  <- true boundaries\n");
        }
        print("ours sequential", detectorRun(path, false), clip);
        print("ours keyframes", detectorRun(path, true), clip);
        print("ffmpeg scdet", toolRun(path, "scdet", scdet), clip);
        print("ffmpeg select>0.3", toolRun(path, "select='gt(scene,0.3)',showinfo", showinfo), clip);
        std::fflush(stdout);
    }
    return 0;
}
