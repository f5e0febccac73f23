/*
 * Checks the proxy quality levels, the disk space estimate, the scaling geometry and the proxies
 * that writeProxy produces. The first tests compare computed values with tables; the later ones
 * write real files from generated sources and examine them with ffprobe, ffmpeg and the
 * shown-frame oracle. They establish that joined ranges begin with the right source frames, that
 * size, rate and box order are as promised, and that a refused or cancelled proxy leaves nothing
 * in the output folder.
 */
#include "export/PaspPatcher.h"
#include "support/Paths.h"
#include "export/ProxyQuality.h"
#include "fixtures/ExportFixtures.h"
#include "fixtures/Fixtures.h"
#include "fixtures/PlaylistFixtures.h"
#include "fixtures/ViewFixtures.h"
#include "support/ShownFrameOracle.h"
#include "platform/system/Cancellation.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace tessaly;
using namespace tessaly::VideoTrimExporter;

namespace {

// The second argument is a duration, not an end: seconds(2.6, 1.0) covers 2.6 to 3.6 s.
TimeRange seconds(double start, double duration) {
    return {MediaTime::fromSeconds(start), MediaTime::fromSeconds(duration)};
}

using tessaly::testing::q;

std::map<std::string, std::string> probeVideo(const QString& path) {
    std::string out = fixtures::runTool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=width,height,r_frame_rate,nb_frames,sample_aspect_ratio", "-of", "default=nw=1", path});
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

double audioSeconds(const QString& path) {
    // The leading zero keeps std::stod from throwing when there is no audio stream: empty output
    // reads as 0, while "2.000" becomes "02.000" and is still 2.
    return std::stod("0" + fixtures::runTool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                             "stream=duration", "-of", "csv=p=0", path}));
}

// The luma of the frame shown at `at`, upright, scaled to width x height.
QImage frameAt(const QString& path, double at, int width, int height, const QString& png) {
    // `-ss` ahead of `-i` seeks in the input, and ffmpeg then decodes from an earlier keyframe and
    // drops frames up to the requested time. `-y` lets calls share one PNG path, since the
    // returned image is held in memory.
    fixtures::runTool("/usr/bin/ffmpeg", {"-y", "-v", "error", "-ss", QString::number(at, 'f', 6), "-i", path,
                                          "-frames:v", "1", "-vf", QString("scale=%1:%2").arg(width).arg(height),
                                          "-pix_fmt", "gray", png});
    return QImage(png).convertToFormat(QImage::Format_Grayscale8);
}

double psnr(const QImage& a, const QImage& b) {
    // A missing image or a size mismatch scores 0, which fails a minimum instead of reading past
    // the smaller image.
    if (a.size() != b.size() || a.isNull()) return 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        // Rows are fetched one at a time because QImage may pad them, so the pixels need not be
        // contiguous across rows.
        const uchar* p = a.constScanLine(y);
        const uchar* r = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) sum += double(p[x] - r[x]) * (p[x] - r[x]);
    }
    const double mse = sum / (double(a.width()) * a.height());
    // Identical images have no error to divide by, so they get a fixed high score. Otherwise a
    // mean squared error of about 20.6, or 4.5 grey levels, gives 35 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

TEST(ProxyQuality, LevelsAndRawValues) {
    struct Row { ProxyQuality quality; const char* raw; const char* title; double max; const char* tag; std::int64_t a, v; };
    const Row rows[] = {{ProxyQuality::low, "low", "Low", 640, "proxy_low", 96000, 900000},
                        {ProxyQuality::medium, "medium", "Medium", 1280, "proxy_med", 128000, 3500000},
                        {ProxyQuality::high, "high", "High", 1920, "proxy_hq", 192000, 10000000}};
    // Stops the test on a wrong count, because the loop below indexes allCases() up to 2.
    ASSERT_EQ(ProxyQuality::allCases().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(ProxyQuality::allCases()[i], r.quality);
        EXPECT_EQ(r.quality.rawValue(), r.raw);
        EXPECT_EQ(r.quality.title(), r.title);
        EXPECT_EQ(r.quality.maxDimension(), r.max);
        EXPECT_EQ(r.quality.nameTag(), r.tag);
        EXPECT_EQ(r.quality.audioBitsPerSecond(), r.a);
        EXPECT_EQ(r.quality.videoBitsPerSecond(), r.v);
        EXPECT_EQ(ProxyQuality::fromRawValue(r.raw), r.quality);
    }
    // Raw values match only exactly: another case, a shortened form, a trailing space or no text
    // at all gives no quality.
    for (const char* other : {"Low", "", "med", "high "}) EXPECT_EQ(ProxyQuality::fromRawValue(other), std::nullopt);
}

TEST(ProxyQuality, RequiredBytes) {
    struct Row { std::vector<TimeRange> ranges; ProxyQuality quality; std::int64_t bytes; };
    // The figures fit the larger of two sums: the media plus 16 MiB, or the media plus a quarter.
    // Medium for 15 s is 3,628,000 bits/s * 15 / 8 = 6,802,500 bytes, plus 16,777,216 makes
    // 23,579,716. High for 600 s is 764,400,000 bytes, and a quarter more is 955,500,000. Empty
    // ranges and one of indefinite length add nothing.
    const Row rows[] = {
        {{seconds(3, 15)}, ProxyQuality::medium, 23'579'716},
        {{seconds(0, 200), seconds(300, 400)}, ProxyQuality::high, 955'500'000},
        {{}, ProxyQuality::high, 16'777'216},
        {{seconds(5, 0)}, ProxyQuality::low, 16'777'216},
        {{seconds(0, 15), {MediaTime::zero(), MediaTime::indefinite()}}, ProxyQuality::medium, 23'579'716},
    };
    for (const Row& r : rows) EXPECT_EQ(proxyRequiredBytes(r.ranges, r.quality), r.bytes);
}

TEST(ProxyQuality, ScaledVideoComposition) {
    struct Track { double w, h; int degrees; };
    struct Row { std::vector<Track> tracks; double max; int renderW, renderH; };
    // The longer side is brought down to the maximum but never enlarged, and odd sizes go up to
    // even ones: 1279x719 becomes 1280x720 and 3x3 becomes 4x4. The size is taken after rotation,
    // and with several tracks it has to hold them all, so a wide and a tall picture need
    // 1920x1920.
    const Row rows[] = {
        {{{1920, 1080, 0}}, 1280, 1280, 720},
        {{{1920, 1080, 90}}, 640, 360, 640},
        {{{3840, 2160, 0}}, 1920, 1920, 1080},
        {{{1279, 719, 0}}, 1920, 1280, 720},
        {{{1920, 1080, 0}, {1080, 1920, 0}}, 1920, 1920, 1920},
        {{{3, 3, 180}}, 640, 4, 4},
    };
    for (const Row& r : rows) {
        std::vector<VideoTrackGeometry> tracks;
        // The size is read before the element is added, so track ids count up from 1.
        for (const Track& t : r.tracks) tracks.push_back({int(tracks.size()) + 1, t.w, t.h, rotationTransform(t.degrees)});
        auto c = proxyVideoComposition(tracks, MediaTime::make(90, 30), r.max);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->renderWidth, r.renderW);
        EXPECT_EQ(c->renderHeight, r.renderH);
        EXPECT_EQ(c->frameDuration, MediaTime::make(1, 30));
        EXPECT_EQ(c->timeRange.duration, MediaTime::make(3, 1));
        ASSERT_EQ(c->layers.size(), r.tracks.size());
    }
    // With no tracks there is no picture to size, and no composition is returned.
    EXPECT_FALSE(proxyVideoComposition({}, MediaTime::make(3, 1), 640));

    // A quarter turn: the turned picture is moved back to the origin, then scaled.
    auto turned = proxyVideoComposition({{1, 1920, 1080, rotationTransform(90)}}, MediaTime::make(3, 1), 640);
    // The turn sends (x, y) to (1080 - y, x), and the scale is 640 / 1920 = 1/3. The source origin
    // therefore lands on (360, 0) and the far corner (1920, 1080) on (0, 640). Scaling before
    // moving would shift the picture by the full 1080.
    const QTransform& t = turned->layers[0].transform;
    EXPECT_EQ(t.map(QPointF(0, 0)), QPointF(360, 0));
    EXPECT_EQ(t.map(QPointF(1920, 1080)), QPointF(0, 640));
    EXPECT_DOUBLE_EQ(turned->layers[0].scale, 1.0 / 3);
}

TEST(ProxyQuality, WritesProxyOfJoinedRanges) {
    struct Row { const char* name; int w, h, fps, rotation; ProxyQuality quality; int outW, outH; std::string sar = {}; };
    // Sources at 25 and 30 frames per second are both expected to give 30. The high row is a small
    // picture that must keep its size. In the anamorphic rows 704 * 16 / 11 = 1024, and fitting
    // 1024 into 640 scales the height from 576 to 360.
    const Row rows[] = {
        {"landscape", 1920, 1080, 30, 0, ProxyQuality::medium, 1280, 720},
        {"turned", 640, 360, 25, 90, ProxyQuality::low, 360, 640},
        {"turned back, not enlarged", 640, 360, 30, 270, ProxyQuality::high, 360, 640},
        // Shown at 1024x576: the proxy keeps the picture's 16:9, in square pixels.
        {"anamorphic", 704, 576, 25, 0, ProxyQuality::low, 640, 360, "16/11"},
        {"anamorphic, turned", 704, 576, 25, 90, ProxyQuality::low, 360, 640, "16/11"},
    };
    QTemporaryDir dir;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString source = q(fixtures::proxySource(r.w, r.h, r.fps, 4.0, r.rotation, r.sar));
        const QString output = QDir(dir.path()).filePath(QString(r.name) + ".mp4");
        // Two separate seconds, so the joined proxy has 2 * 30 = 60 frames and its second range
        // begins at 1.0 s. Both starts fall on a frame boundary at either source rate.
        const std::vector<TimeRange> ranges{seconds(1.0, 1.0), seconds(2.6, 1.0)};
        writeProxy(source, ranges, output, r.quality);

        auto video = probeVideo(output);
        EXPECT_EQ(video["width"], std::to_string(r.outW));
        EXPECT_EQ(video["height"], std::to_string(r.outH));
        EXPECT_EQ(video["sample_aspect_ratio"], "1:1");
        EXPECT_EQ(video["r_frame_rate"], "30/1");
        EXPECT_EQ(video["nb_frames"], "60");
        EXPECT_NEAR(audioSeconds(output), 2.0, 0.05);

        QFile file(output);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        const MP4DisplayAspectMetadataWriter::ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        // With the index ahead of the media, a player can start before it has the whole file.
        EXPECT_LT(MP4DisplayAspectMetadataWriter::findTopLevelBox(view, "moov")->start,
                  MP4DisplayAspectMetadataWriter::findTopLevelBox(view, "mdat")->start);
        // Ties the estimate to real output: for these two seconds at medium it allows 907,000 +
        // 16,777,216 = 17,684,216 bytes.
        EXPECT_LE(bytes.size(), proxyRequiredBytes(ranges, r.quality));

        // The first frame of each range is the source frame at the range start.
        const QString png = QDir(dir.path()).filePath("frame.png");
        for (auto [proxyAt, sourceAt] : {std::pair{0.0, 1.0}, {1.0, 2.6}}) {
            QImage got = frameAt(output, proxyAt, r.outW, r.outH, png);
            QImage want = frameAt(source, sourceAt, r.outW, r.outH, png);
            // The proxy is scaled and compressed again, so its frames can only be close to the
            // source and not equal.
            EXPECT_GT(psnr(got, want), 35.0) << "at " << proxyAt;
        }
    }
}

// A transport stream has no index: a proxy of a range late in a long group
// of pictures (keyframes 5.6 s apart) still decodes from the keyframe
// before it and starts with the frame shown at its start.
TEST(ProxyQuality, RangesLateInALongGopOfATransportStreamStartWithTheirFrame) {
    QTemporaryDir dir;
    const auto file = fixtures::longGopTransportStreamClip();
    const oracle::ShownFrames truth(file);
    ASSERT_TRUE(truth.error().empty()) << truth.error();
    for (double start : {3.0, 9.5}) {
        const QString output = QDir(dir.path()).filePath("late.mp4");
        writeProxy(q(file), {seconds(start, 1.0)}, output, ProxyQuality::low);
        const oracle::ShownFrames proxy(QFile::encodeName(output).toStdString());
        // Guards the front() call below, which is undefined on an empty list.
        ASSERT_FALSE(proxy.frames().empty()) << start;
        // Both sides are frame numbers of the source: the one the proxy's first picture resembles,
        // and the one on screen at the start time. A start moved back to the keyframe would give a
        // lower number.
        EXPECT_EQ(truth.match(proxy.frames().front().likeness), truth.indexAt(start)) << start;
    }
}

// A proxy draws one picture: a movie with two video tracks is refused, with
// the reason, rather than shown without its second track.
TEST(ProxyQuality, MovieWithSeveralVideoTracksIsRefused) {
    QTemporaryDir dir;
    try {
        writeProxy(q(fixtures::twoVideoTrackMovie()), {seconds(0, 1)}, QDir(dir.path()).filePath("p.mp4"),
                   ProxyQuality::low);
        ADD_FAILURE() << "the proxy was written";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "This movie has 2 video tracks; a proxy can show only one, so none was written.");
    }
    // Hidden files are listed too, so a temporary file with a leading dot would also be noticed.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(ProxyQuality, CancelledProxyLeavesNothing) {
    const QString source = q(fixtures::proxySource(640, 360, 25, 4.0));
    QTemporaryDir dir;
    std::stop_source stop;
    // The stop is requested before writeProxy is called, so this covers a token that is already
    // set on entry, not a cancellation halfway through.
    stop.request_stop();
    EXPECT_THROW(writeProxy(source, {seconds(0, 2)}, QDir(dir.path()).filePath("p.mp4"), ProxyQuality::low, stop.get_token()),
                 CancelledError);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
