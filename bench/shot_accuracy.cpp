// Accuracy and speed of the whole-file shot list against the ffmpeg tool's
// scene filters on the same clips, each side run as a whole process (ours is
// bench_shot_accuracy_child, which links only what Detect All's library code
// uses; Detect Shot is this program started again): `scdet` at its default
// threshold and `select='gt(scene,0.3)'`. Our detector runs in
// both coarse modes: sequential and keyframes (the mode large sources take
// at sensitivities below the middle).
//
// The clips are camera-like footage: photographs from the Debian wallpaper
// package animated with pans, hand-held shake, zooms, a moving object and a
// passing shadow, joined by hard cuts, dissolves, fades through black and a
// white flash, with camera flashes inside shots and a hand or a head moving
// at the frame's edge, parts of the picture cut to other shots (split
// screens, a picture in picture, a jump cut), cut-ins, washed-out inserts,
// and changes inside a shot that are no cut (a flash on half the picture, a
// hand crossing close to the lens, a door or a bus, captions, a head rising
// into a dark shot, a whip pan), encoded with B-frames and keyframes every 250 frames,
// at 720p and 1080p, and a ten-minute 1080p file. A detected boundary counts when it
// lies within one frame (and, on a second figure, within 0.5 s) of a true
// one (a cut, or the frame where the picture after a flash comes in), each
// true boundary matched once. Each dissolve or fade is one true boundary,
// met by one boundary inside it; any further one is a false one. On the
// camera-like clips Detect Shot then runs with the playhead on the first,
// second and middle frame and each of the last four of every shot, in both
// modes, and counts the playheads whose shot it gives exactly. Each clip runs
// in rounds, ours and the peers alternating; medians are printed, with the
// page cache warm (every file is read once before timing). Frames read are
// the frames our detector decoded sequentially plus the pictures it grabbed
// at keyframes.
//
//   SHOT_BENCH_ROUNDS=n     rounds per clip (default 5)
//   SHOT_BENCH_TIMES=1      also print the boundaries found
//   SHOT_BENCH_LONG=0       skip the long clip
//   SHOT_BENCH_ONLY=text    only the clips whose name contains the text
//   SHOT_BENCH_SYNTHETIC=1  also the generated test-pattern clips
//   SHOT_BENCH_NO_SWEEP=1   skip the Detect Shot sweep
//   SHOT_BENCH_DETECT_SHOT=0  skip Detect Shot's speed on one playhead

#include "BenchUtil.h"

#include "core/ShotDetectionSettings.h"
#include "detection/ShotBoundaryDetector.h"
#include "platform/media/MediaAsset.h"

#include <QCoreApplication>
#include "fixtures/FootageScenes.h"

#include <QRegularExpression>
#include <cmath>
#include <sys/resource.h>

using namespace tessaly;

namespace {

const QStringList kSources{"testsrc2", "smptebars", "mandelbrot", "rgbtestsrc", "testsrc", "pal100bars", "yuvtestsrc"};

struct Span {
    double from = 0, to = 0;  // seconds
};

struct Clip {
    std::string kind;
    std::filesystem::path path;
    std::vector<double> truth;  // boundary times, seconds
    double fps = 30;
    std::vector<Span> transitions;  // one boundary due in each
    std::optional<tessaly::fixtures::footage::Footage> footage;  // camera-like clips: the shots for the sweep
};

namespace footage = tessaly::fixtures::footage;

Clip footageClip(const footage::Scene& scene, int width, int height, double timeScale) {
    const footage::Footage f = footage::build(scene, width, height, timeScale);
    QStringList args;
    for (const std::string& a : f.ffmpegArgs) args << QString::fromStdString(a);
    const std::string name = "footage_" + scene.name + "_" + std::to_string(width) + "x" + std::to_string(height) +
                             "_" + std::to_string(f.frames) + ".mp4";
    Clip clip{scene.name + "-" + std::to_string(height) + "p-" + std::to_string(f.fps) + "fps",
              bench::makeInput(name, args), {}, double(f.fps), {}, f};
    for (int frame : footage::hardBoundaries(f)) clip.truth.push_back(frame / clip.fps);
    for (const footage::Event& e : f.events)
        if (footage::isTransition(e.join)) clip.transitions.push_back({e.frame / clip.fps, e.endFrame / clip.fps});
    return clip;
}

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

// Each transition is one true boundary, met by one boundary anywhere inside
// it (within the reach of its ends); a second one there is false.
Score score(const std::vector<double>& detected, const Clip& clip, double reach) {
    const std::vector<double>& truth = clip.truth;
    Score s{0, int(detected.size()), int(truth.size() + clip.transitions.size())};
    std::vector<bool> used(truth.size(), false), spanUsed(clip.transitions.size(), false);
    auto matchTruth = [&](double d) {
        for (std::size_t i = 0; i < truth.size(); ++i)
            if (!used[i] && std::abs(d - truth[i]) <= reach + 1e-3) return bool(used[i] = true);
        return false;
    };
    auto matchTransition = [&](double d) {
        for (std::size_t i = 0; i < clip.transitions.size(); ++i)
            if (!spanUsed[i] && d >= clip.transitions[i].from - reach - 1e-3 &&
                d <= clip.transitions[i].to + reach + 1e-3)
                return bool(spanUsed[i] = true);
        return false;
    };
    for (double d : detected)
        if (matchTruth(d) || matchTransition(d)) ++s.truePositives;
    return s;
}

// One detector's boundaries on one clip and what they cost.
struct Run {
    std::vector<double> times;
    double wallMs = 0;
    double cpuMs = 0;  // this process and its children
    long framesRead = 0;  // ours only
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

namespace sbd = ShotBoundaryDetector;

// "--detect-shot FILE PLAYHEAD KEYFRAMES": the shot's start and end.
int detectShotChild(const QString& path, double playhead, bool keyframes) {
    sbd::Configuration c = ShotDetectionSettings::detectorConfiguration();
    c.preferSequentialCoarseSampling = !keyframes;
    const double duration = MediaAsset::probe(path).duration().seconds();
    const std::optional<TimeRange> range = sbd::detectShot(path, c, playhead, duration);
    if (range) std::printf("%.6f\n%.6f\n", range->start.seconds(), range->end().seconds());
    return 0;
}

// A child process; its standard output.
QString childRun(const QString& program, const QStringList& args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Detect All runs in bench_shot_accuracy_child (child/detect_all.cpp), built
// next to this program. It is given the file's duration, as the editor
// gives it the duration of the file it has open.
Run detectorRun(const QString& path, const MediaTime& duration, bool keyframes) {
    const QString child = QCoreApplication::applicationDirPath() + "/bench_shot_accuracy_child";
    const QString length = QString("%1/%2").arg(duration.value).arg(duration.timescale);
    QString out;
    Run run = timed([&] {
        out = childRun(child, {path, keyframes ? "1" : "0", length});
        std::vector<double> times;
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
            if (!line.startsWith("frames")) times.push_back(line.toDouble());
        return times;
    });
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        if (line.startsWith("frames ")) run.framesRead = line.mid(7).toLong();
    return run;
}

// Detect Shot's time on one playhead, as a whole process per round: a
// 640 x 360, 120 s file with one cut at 60 s, the playhead at 30 s.
void detectShotSpeed(int rounds) {
    const std::filesystem::path file = bench::makeInput(
        "shots_detect_shot_speed.mp4",
        QStringList{"-filter_complex",
                    "testsrc2=s=640x360:r=25:d=60[a];mandelbrot=s=640x360:r=25,trim=duration=60,setpts=PTS-STARTPTS,"
                    "format=yuv420p[b];[a][b]concat=n=2:v=1:a=0[v]",
                    "-map", "[v]"} +
            h264(250));
    bench::warmPageCache(file);
    const QString path = QString::fromStdString(file.string());
    std::vector<double> wall, cpu;
    QString answer;
    for (int r = 0; r < rounds; ++r) {
        const Run run = timed([&] {
            answer = childRun(QCoreApplication::applicationFilePath(), {"--detect-shot", path, "30", "0"});
            return std::vector<double>{};
        });
        wall.push_back(run.wallMs);
        cpu.push_back(run.cpuMs);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("Detect Shot, 640x360 120 s, cut at 60 s, playhead 30 s: median %.0f ms wall, %.0f ms cpu -> %s\n",
                wall[wall.size() / 2], cpu[cpu.size() / 2], answer.simplified().toUtf8().constData());
}

// Detect Shot with the playhead on the first, second and middle frame of
// every shot and on each of its last four. Exact: the start within half a
// frame of the cut before (inside the transition before, 0 for the first shot) and the
// end after the shot's last frame and at most on the next one (inside the
// transition after, the duration for the last shot); on a clip without cuts,
// no shot established.
struct Sweep {
    int exact = 0, total = 0;
    std::vector<std::string> misses;
};

Sweep detectShotSweep(const Clip& clip, bool keyframes) {
    Sweep sweep;
    if (!clip.footage) return sweep;
    const QString path = QString::fromStdString(clip.path.string());
    sbd::Configuration c = ShotDetectionSettings::detectorConfiguration();
    c.preferSequentialCoarseSampling = !keyframes;
    const double frame = 1 / clip.fps, duration = MediaAsset::probe(path).duration().seconds();
    auto inside = [&](const footage::Event& e, double t) {
        return t >= (e.frame - 1) * frame - 1e-6 && t <= (e.endFrame + 1) * frame + 1e-6;
    };
    for (const footage::ShotFrames& shot : footage::shotsOf(*clip.footage)) {
        const int middle = (shot.first + shot.last) / 2;
        for (int at : {shot.first, shot.first + 1, middle, shot.last - 3, shot.last - 2, shot.last - 1, shot.last}) {
            const std::optional<TimeRange> range = sbd::detectShot(path, c, at * frame, duration);
            // No cut either side is the one shot of a clip without cuts:
            // Detect Shot then establishes none, which is its answer there.
            bool exact = range ? true : !shot.before && !shot.after;
            if (range) {
                const double start = range->start.seconds(), end = range->end().seconds();
                if (!shot.before) exact &= std::abs(start) < 1e-6;
                else if (footage::isTransition(shot.before->join)) exact &= inside(*shot.before, start);
                else exact &= std::abs(start - footage::boundaryFrame(*shot.before) * frame) <= frame / 2;
                if (!shot.after) exact &= std::abs(end - duration) <= frame;
                else if (footage::isTransition(shot.after->join)) exact &= inside(*shot.after, end);
                else exact &= end > shot.last * frame + 1e-6 && end <= (shot.last + 1) * frame + 1e-6;
            }
            ++sweep.total;
            if (exact) ++sweep.exact;
            else
                sweep.misses.push_back("frame " + std::to_string(at) +
                                       (range ? " -> " + num(range->start.seconds()).toStdString() + "-" +
                                                    num(range->end().seconds()).toStdString()
                                              : std::string(" -> none")));
        }
    }
    return sweep;
}

void printSweep(const char* who, const Sweep& sweep) {
    std::printf("  %-18s Detect Shot exact at %d of %d playheads (%.1f %%)\n", who, sweep.exact, sweep.total,
                100.0 * sweep.exact / std::max(1, sweep.total));
    if (qEnvironmentVariableIsSet("SHOT_BENCH_TIMES"))
        for (const std::string& miss : sweep.misses) std::printf("    %s\n", miss.c_str());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The rounds of one detector on one clip: the boundaries of the last round,
// median wall and processor times.
struct Rounds {
    std::vector<Run> runs;
    Run summary() const {
        Run s = runs.back();
        std::vector<double> wall, cpu;
        for (const Run& r : runs) {
            wall.push_back(r.wallMs);
            cpu.push_back(r.cpuMs);
        }
        s.wallMs = median(wall);
        s.cpuMs = median(cpu);
        return s;
    }
};

// One detector's figures summed over every clip: the true boundaries it
// matched within a frame, what it found, what was there, its processor time.
struct Totals {
    Score score;
    double cpuMs = 0;
    void add(const Run& run, const Clip& clip) {
        const Score s = ::score(run.times, clip, 1 / clip.fps);
        score.truePositives += s.truePositives;
        score.detected += s.detected;
        score.truth += s.truth;
        cpuMs += run.cpuMs;
    }
};

void print(const char* who, const Run& run, const Clip& clip, const Run& scdet) {
    const Score frame = score(run.times, clip, 1 / clip.fps), half = score(run.times, clip, 0.5);
    std::printf("  %-18s F1 %.2f (P %.2f R %.2f)  F1@0.5s %.2f  %3zu found  %8.0f ms wall (%.2f of scdet)  %8.0f ms cpu "
                "(%.2f of scdet)",
                who, frame.f1(), frame.precision(), frame.recall(), half.f1(), run.times.size(), run.wallMs,
                run.wallMs / scdet.wallMs, run.cpuMs, run.cpuMs / scdet.cpuMs);
    if (run.framesRead > 0) std::printf("  %ld frames read", run.framesRead);
    std::printf("\n");
    if (qEnvironmentVariableIsSet("SHOT_BENCH_TIMES")) {
        for (double t : run.times) std::printf(" %.3f", t);
        std::printf("\n");
    }
}

std::vector<Clip> syntheticClips() {
    const std::vector<double> shots{4.1, 5.3, 3.7, 6.2, 4.4, 5.8, 3.9, 6.6};  // 40 s
    const std::vector<double> shots25{4.2, 5.4, 3.8, 6.2, 4.4, 5.8, 4.0, 6.6};  // whole frames at 25 fps
    // A keyframe forced at every cut: the keyframe mode samples the first frame of each shot.
    QStringList cuts;
    double at = 0;
    for (std::size_t i = 0; i + 1 < shots.size(); ++i) cuts << num(at += shots[i]);
    return {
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
        joined("variable-frame-rate", {4.1, 5.3, 3.7, 6.2}, "1280x720", 30, 30, 0, {"-fps_mode", "vfr"},
               "select='not(eq(mod(n\\,3)\\,1))'"),
        joined("rotated-90", {4.1, 5.3, 3.7, 6.2}, "1280x720", 30, 30, 0, {"-metadata:s:v:0", "rotate=90"}),
    };
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == "--detect-shot")
        return detectShotChild(args[2], args[3].toDouble(), args[4] == "1");
    std::vector<Clip> clips;
    const std::string only = qEnvironmentVariable("SHOT_BENCH_ONLY").toStdString();
    // The long files take minutes to make: only when they are run.
    auto wanted = [&](const std::string& kind) { return kind.find(only) != std::string::npos || only.empty(); };
    std::vector<footage::Scene> scenes = footage::accuracyScenes();
    for (const footage::Scene& scene : footage::hardScenes()) scenes.push_back(scene);
    scenes.push_back(footage::dissolveScene());
    for (const footage::Scene& scene : footage::userFootageScenes()) scenes.push_back(scene);
    for (const footage::Scene& scene : footage::flashScenes()) scenes.push_back(scene);
    for (const footage::Scene& scene : footage::edgeMotionScenes()) scenes.push_back(scene);
    for (const footage::Scene& scene : footage::partCutScenes()) scenes.push_back(scene);
    for (const footage::Scene& scene : footage::noCutScenes()) scenes.push_back(scene);
    for (const footage::Scene& scene : scenes) {
        clips.push_back(footageClip(scene, 1280, 720, 1.5));
        clips.push_back(footageClip(scene, 1920, 1080, 1.5));
    }
    // A compilation whose last shot is 0.7 s long, looped: 195 s at 720p
    // and 625 s at 1080p.
    if (qEnvironmentVariable("SHOT_BENCH_LONG") != "0") {
        if (wanted("loop-10-720p")) clips.push_back(footageClip(footage::loopScene(10), 1280, 720, 1.0));
        if (wanted("loop-32-1080p")) clips.push_back(footageClip(footage::loopScene(32), 1920, 1080, 1.0));
    }
    if (qEnvironmentVariableIsSet("SHOT_BENCH_SYNTHETIC"))
        for (Clip& clip : syntheticClips()) clips.push_back(std::move(clip));
    if (qEnvironmentVariable("SHOT_BENCH_LONG") != "0" && wanted("long-1080p"))
        clips.push_back(footageClip(footage::longScene(600, 25), 1920, 1080, 1.0));

    const int rounds = std::max(1, qEnvironmentVariableIntValue("SHOT_BENCH_ROUNDS") > 0
                                       ? qEnvironmentVariableIntValue("SHOT_BENCH_ROUNDS")
                                       : 5);
    const QRegularExpression scdet("lavfi\\.scd\\.time: *([0-9.]+)");
    const QRegularExpression showinfo("pts_time: *([0-9.]+)");
    std::printf("page cache: warm (each file read once before timing); %d rounds, medians; both sides whole "
                "processes\n",
                rounds);
    if (qEnvironmentVariable("SHOT_BENCH_DETECT_SHOT") != "0") detectShotSpeed(rounds);
    Sweep sequentialSweeps, keyframeSweeps;
    Totals totals[3];  // ours sequential, ours keyframes, scdet
    for (const Clip& clip : clips) {
        if (clip.kind.find(only) == std::string::npos) continue;
        const QString path = QString::fromStdString(clip.path.string());
        bench::warmPageCache(clip.path);
        const MediaTime duration = MediaAsset::probe(path).duration();
        std::printf("%s (%s, %zu cuts, %zu transitions)\n", clip.kind.c_str(), clip.path.filename().c_str(),
                    clip.truth.size(), clip.transitions.size());
        if (qEnvironmentVariableIsSet("SHOT_BENCH_TIMES")) {
            for (double t : clip.truth) std::printf(" %.3f", t);
            std::printf("  <- true boundaries\n");
        }
        Rounds sequential, keyframes, sc, select;
        for (int r = 0; r < rounds; ++r) {
            sequential.runs.push_back(detectorRun(path, duration, false));
            sc.runs.push_back(toolRun(path, "scdet", scdet));
            keyframes.runs.push_back(detectorRun(path, duration, true));
            select.runs.push_back(toolRun(path, "select='gt(scene,0.3)',showinfo", showinfo));
        }
        const Run scdetRun = sc.summary();
        print("ours sequential", sequential.summary(), clip, scdetRun);
        print("ours keyframes", keyframes.summary(), clip, scdetRun);
        print("ffmpeg scdet", scdetRun, clip, scdetRun);
        print("ffmpeg select>0.3", select.summary(), clip, scdetRun);
        totals[0].add(sequential.summary(), clip);
        totals[1].add(keyframes.summary(), clip);
        totals[2].add(scdetRun, clip);
        if (clip.footage && !qEnvironmentVariableIsSet("SHOT_BENCH_NO_SWEEP")) {
            for (bool keyframes : {false, true}) {
                const Sweep sweep = detectShotSweep(clip, keyframes);
                (keyframes ? keyframeSweeps : sequentialSweeps).exact += sweep.exact;
                (keyframes ? keyframeSweeps : sequentialSweeps).total += sweep.total;
                printSweep(keyframes ? "ours keyframes" : "ours sequential", sweep);
            }
        }
        std::fflush(stdout);
    }
    printSweep("all clips, sequential", sequentialSweeps);
    printSweep("all clips, keyframes", keyframeSweeps);
    const char* const who[] = {"ours sequential", "ours keyframes", "ffmpeg scdet"};
    for (int i = 0; i < 3; ++i)
        std::printf("all clips, %-16s F1 %.3f (P %.3f R %.3f)  %.0f ms cpu (%.2f of scdet)\n", who[i],
                    totals[i].score.f1(), totals[i].score.precision(), totals[i].score.recall(), totals[i].cpuMs,
                    totals[i].cpuMs / totals[2].cpuMs);
    return 0;
}
