// Frame access against the ffmpeg tool on the same inputs. Both sides run as
// whole processes (ours is this program with --grab, --sheet, --scan or
// --still), in alternating rounds:
// - one exact grab of the worst frame (last before a keyframe) of a 1080p
//   clip with 10 s GOPs, vs `ffmpeg -ss T -i F -frames:v 1 -f null -`;
// - a screenshot: the exact frame at full size saved as a PNG file, vs
//   `ffmpeg -ss T -i F -frames:v 1 out.png`, at a keyframe (where saving is
//   most of the work) and at the worst frame, warm and with the clip evicted
//   from the page cache before every run;
// - 12 ascending exact grabs for a contact sheet (1920 px), vs 12 such
//   ffmpeg runs; and, as the export makes them, with 0.5 s tolerance, which
//   the tool has no counterpart for (its -ss is exact or keyframe-only);
// - sequential decoding of the clip to 64 x 64 luma, vs
//   `ffmpeg -i F -vf scale=64:64 -f null -`;
// - a 10-minute still-image movie from a 1080p picture, which ours encodes
//   as two pictures of 300 s each, vs the tool doing the same
//   (`-loop 1 -framerate 1/300 -t 600`), and vs its usual 600 pictures at
//   1 per second, the way a user would make one with it.

#include "BenchUtil.h"

#include "core/ScreenshotFile.h"
#include "core/StillImageVideoBuilder.h"
#include "platform/media/FrameGrabber.h"
#include "platform/media/FrameReader.h"
#include "platform/media/StillImageMovieWriter.h"

#include <QCoreApplication>
#include <QFile>

using namespace tessaly;

namespace {

using bench::q;

constexpr double kWorst = 299.0 / 30;  // 299 frames to decode after the keyframe at 0

std::vector<double> sheetTimes() {
    std::vector<double> times;
    for (int i = 0; i < 12; ++i) times.push_back(1.0 + i * 2.4);
    return times;
}

// Our side of each comparison, run in a process of its own.
int ours(const std::string& mode, const QString& file, const QString& extra) {
    if (mode == "--grab") {
        FrameGrabber(file).grab(MediaTime::fromSeconds(kWorst, 600));
    } else if (mode == "--screenshot") {
        // `extra` is "seconds:destination", as the app saves a screenshot.
        const qsizetype colon = extra.indexOf(QLatin1Char(':'));
        const auto frame = FrameGrabber(file).grab(MediaTime::fromSeconds(extra.left(colon).toDouble(), 600));
        writePNG(frame.image, extra.mid(colon + 1));
    } else if (mode == "--sheet" || mode == "--sheet-tolerant") {
        const MediaTime tolerance = mode == "--sheet" ? MediaTime::zero() : MediaTime::make(300, 600);
        FrameGrabber grabber(file, {.maximumSize = {1920, 1920}, .toleranceBefore = tolerance,
                                    .toleranceAfter = tolerance});
        for (double t : sheetTimes()) grabber.grab(MediaTime::fromSeconds(t));
    } else if (mode == "--scan") {
        ff::SwsPtr sws;
        std::vector<uint8_t> thumb(64 * 64);
        FrameReader reader(file);
        FrameReader::Frame frame;
        while (reader.read(frame)) {
            sws.reset(sws_getCachedContext(sws.release(), frame.luma.width, frame.luma.height, AV_PIX_FMT_GRAY8, 64,
                                           64, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr));
            uint8_t* dst[1] = {thumb.data()};
            int dstStride[1] = {64};
            sws_scale(sws.get(), &frame.luma.data, &frame.luma.stride, 0, frame.luma.height, dst, dstStride);
        }
    } else if (mode == "--still") {
        QFile::remove(StillImageVideoBuilder::buildNow(file, MediaTime::make(600, 1), {}, extra));
    } else {
        return 2;
    }
    return 0;
}

double ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all{"/usr/bin/ffmpeg", "-v", "error"};
    all.insert(all.end(), args.begin(), args.end());
    return bench::runProcess(all).ms;
}

double self(const std::string& mode, const std::string& file, const std::string& extra = {}) {
    return bench::runProcess({bench::selfExe(), mode, file, extra}).ms;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace bench;
    if (argc == 4) {
        QCoreApplication app(argc, argv);
        return ours(argv[1], QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    const auto clip = hdClip(30, 300);
    const std::string file = clip.string();
    warmPageCache(clip);

    auto m = alternate(kRounds, {[&] { return self("--grab", file); },
                                 [&] { return ffmpeg({"-ss", "9.966667", "-i", file, "-frames:v", "1", "-f", "null", "-"}); }});
    printRatio("exact grab, worst frame, 10 s GOP", m[0], "ffmpeg", m[1], kRounds, true);

    const std::string shotOurs = (workDir() / "shot_ours.png").string();
    const std::string shotPeer = (workDir() / "shot_peer.png").string();
    for (const auto& [label, seconds] : {std::pair{"screenshot PNG at a keyframe", std::string("10")},
                                         std::pair{"screenshot PNG, worst frame", std::string("9.966667")}}) {
        for (const bool warm : {true, false}) {
            const auto prepare = [&] {
                if (!warm) evictPageCache(clip);
            };
            m = alternate(kRounds, {[&] {
                                        prepare();
                                        return self("--screenshot", file, seconds + ":" + shotOurs);
                                    },
                                    [&] {
                                        prepare();
                                        return ffmpeg({"-y", "-ss", seconds, "-i", file, "-frames:v", "1", shotPeer});
                                    }});
            printRatio(label, m[0], "ffmpeg", m[1], kRounds, warm);
        }
    }
    std::printf("%-34s ours %lld bytes, ffmpeg %lld bytes\n", "screenshot PNG size",
                static_cast<long long>(std::filesystem::file_size(shotOurs)),
                static_cast<long long>(std::filesystem::file_size(shotPeer)));

    auto sheetPeer = [&] {
        double total = 0;
        for (double t : sheetTimes()) total += ffmpeg({"-ss", std::to_string(t), "-i", file, "-frames:v", "1", "-f", "null", "-"});
        return total;
    };
    m = alternate(kRounds, {[&] { return self("--sheet", file); }, sheetPeer});
    printRatio("12 ascending exact grabs", m[0], "ffmpeg", m[1], kRounds, true);
    m = alternate(kRounds, {[&] { return self("--sheet-tolerant", file); }, sheetPeer});
    printRatio("12 grabs within 0.5 s (vs exact)", m[0], "ffmpeg", m[1], kRounds, true);

    m = alternate(kRounds, {[&] { return self("--scan", file); },
                            [&] { return ffmpeg({"-i", file, "-vf", "scale=64:64", "-f", "null", "-"}); }});
    printRatio("sequential decode to 64x64 luma", m[0], "ffmpeg", m[1], kRounds, true);

    const auto picture = workDir() / "still_1080p.png";
    FrameGrabber(q(clip)).grab(MediaTime::make(5, 1)).image.save(q(picture));
    const std::string peerOut = (workDir() / "still_peer.mov").string();
    const std::string rate = std::to_string(StillImageMovieWriter::averageBitRate(1920, 1080));
    auto stillPeer = [&](const char* framerate) {
        return [&, framerate] {
            return ffmpeg({"-y", "-loop", "1", "-framerate", framerate, "-i", picture.string(), "-t", "600", "-c:v",
                           "libx264", "-g", "1", "-b:v", rate, "-pix_fmt", "yuv420p", peerOut});
        };
    };
    m = alternate(kRounds, {[&] { return self("--still", picture.string(), workDir().string()); }, stillPeer("1/300"),
                            stillPeer("1")});
    printRatio("still movie, 2 pictures each", m[0], "ffmpeg", m[1], kRounds, true);
    printRatio("still movie vs the tool's 600", m[0], "ffmpeg", m[2], kRounds, true);
    QFile::remove(QString::fromStdString(peerOut));
    return 0;
}
