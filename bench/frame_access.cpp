// Frame access against the ffmpeg tool on the same inputs, median of runs:
// - one exact grab of the worst frame (last before a keyframe) of a 1080p
//   clip with 10 s GOPs, vs `ffmpeg -ss T -i F -frames:v 1 -f null -`;
// - 12 ascending grabs for a contact sheet (0.5 s tolerance, 1920 px), vs
//   12 such ffmpeg runs;
// - sequential decoding of the clip to 64 x 64 luma, vs
//   `ffmpeg -i F -vf scale=64:64 -f null -`;
// - a 10-minute still-image movie from a 1080p picture, vs
//   `ffmpeg -loop 1 -framerate 1 -i P -t 600 -c:v libx264 -g 1 ...`.

#include "BenchUtil.h"

#include "core/StillImageVideoBuilder.h"
#include "platform/media/FrameGrabber.h"
#include "platform/media/FrameReader.h"
#include "platform/media/StillImageMovieWriter.h"

#include <QCoreApplication>
#include <QFile>

using namespace tessaly;

namespace {

using bench::q;
using bench::timeMs;

template <typename F>
double medianMs(int runs, F&& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(timeMs(work));
    return bench::median(times);
}

void report(const char* what, double ours, double peer) {
    std::printf("%-44s ours %9.1f ms   ffmpeg %9.1f ms   ratio %5.2fx %s\n", what, ours, peer, peer / ours,
                ours < peer ? "(faster)" : "(slower)");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto clip = bench::hdClip(30, 300);
    const QString file = q(clip);
    const int runs = 5;

    // Frame 299 at 30 fps: 299 frames to decode after the keyframe at 0.
    const MediaTime worst = MediaTime::make(299, 30);
    double grab = medianMs(runs, [&] { FrameGrabber(file).grab(worst); });
    double grabPeer = bench::median([&] {
        std::vector<double> t;
        for (int i = 0; i < runs; ++i) {
            t.push_back(bench::timeCommand("/usr/bin/ffmpeg", {"-v", "error", "-ss", "9.966667", "-i", file,
                                                               "-frames:v", "1", "-f", "null", "-"}));
        }
        return t;
    }());
    report("exact grab, worst frame, 10 s GOP 1080p", grab, grabPeer);

    std::vector<double> sheetTimes;
    for (int i = 0; i < 12; ++i) sheetTimes.push_back(1.0 + i * 2.4);
    const MediaTime half = MediaTime::make(300, 600);
    double sheet = medianMs(runs, [&] {
        FrameGrabber grabber(file, {.maximumSize = {1920, 1920}, .toleranceBefore = half, .toleranceAfter = half});
        for (double t : sheetTimes) grabber.grab(MediaTime::fromSeconds(t));
    });
    double sheetPeer = medianMs(runs, [&] {
        for (double t : sheetTimes) {
            bench::timeCommand("/usr/bin/ffmpeg", {"-v", "error", "-ss", QString::number(t), "-i", file, "-frames:v",
                                                   "1", "-f", "null", "-"});
        }
    });
    report("12 ascending contact-sheet grabs", sheet, sheetPeer);

    ff::SwsPtr sws;
    std::vector<uint8_t> thumb(64 * 64);
    double scan = medianMs(3, [&] {
        FrameReader reader(file);
        FrameReader::Frame frame;
        while (reader.read(frame)) {
            sws.reset(sws_getCachedContext(sws.release(), frame.luma.width, frame.luma.height, AV_PIX_FMT_GRAY8, 64,
                                           64, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr));
            uint8_t* dst[1] = {thumb.data()};
            int dstStride[1] = {64};
            sws_scale(sws.get(), &frame.luma.data, &frame.luma.stride, 0, frame.luma.height, dst, dstStride);
        }
    });
    double scanPeer = bench::median({bench::timeCommand("/usr/bin/ffmpeg", {"-v", "error", "-i", file, "-vf",
                                                                            "scale=64:64", "-f", "null", "-"}),
                                     bench::timeCommand("/usr/bin/ffmpeg", {"-v", "error", "-i", file, "-vf",
                                                                            "scale=64:64", "-f", "null", "-"}),
                                     bench::timeCommand("/usr/bin/ffmpeg", {"-v", "error", "-i", file, "-vf",
                                                                            "scale=64:64", "-f", "null", "-"})});
    report("sequential decode to 64x64 luma, 30 s 1080p", scan, scanPeer);

    const auto picture = bench::workDir() / "still_1080p.png";
    FrameGrabber(file).grab(MediaTime::make(5, 1)).image.save(q(picture));
    const QString folder = q(bench::workDir());
    double still = timeMs([&] {
        QFile::remove(StillImageVideoBuilder::buildNow(q(picture), MediaTime::make(600, 1), {}, folder));
    });
    const QString peerOut = q(bench::workDir() / "still_peer.mov");
    double stillPeer = bench::timeCommand(
        "/usr/bin/ffmpeg",
        {"-y", "-v", "error", "-loop", "1", "-framerate", "1", "-i", q(picture), "-t", "600", "-c:v", "libx264", "-g",
         "1", "-b:v", QString::number(StillImageMovieWriter::averageBitRate(1920, 1080)), "-pix_fmt", "yuv420p",
         peerOut});
    QFile::remove(peerOut);
    report("10-minute still-image movie, 1080p", still, stillPeer);
    return 0;
}
