/*
 * Decodes a file with ffmpeg to learn which frame belongs at each time, then compares the player,
 * the grabber and an export with that. ShownFrames runs decodeShown() once and keeps a time, a
 * pixel hash and a small grey likeness for each frame. Rendered pictures are first matched to a
 * frame by likeness, and then sameFrame() compares the hashes of the matched and the expected
 * frame. An export is decoded again and its first hash is compared directly. Mismatches are
 * gathered as text in a ShownFrameCheck, so one failing check need not hide the next.
 */
#include "support/ShownFrameOracle.h"

#include "support/ExportOracle.h"

#include "export/VideoTrimExporter.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FrameGrabber.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/Player.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>
#include <cmath>
#include <sstream>

namespace tessaly::oracle {

namespace {

namespace fs = std::filesystem;

// Gives every likeness 16 x 16 = 256 values in the same order, so that distance() can compare two
// of them index by index.
constexpr int kLikenessSide = 16;
// Mean grey difference below which a picture is taken for a frame; frames of
// the fixtures differ by about 16 (one stripe of eight over half the height).
constexpr double kAlike = 7;

// The clockwise turn a viewer gives the stream, read here on its own rather
// than through the code under test.
int clockwiseTurn(const AVStream* stream) {
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix) return 0;
    // FFmpeg reports the rotation counterclockwise, hence the minus sign; a matrix it cannot read
    // an angle from gives NaN.
    const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(angle)) return 0;
    // Rounds to a quarter turn and brings it into 0 to 270. An angle of -90 stays -90 after the
    // first remainder, and adding 360 makes it 270.
    return ((static_cast<int>(std::lround(angle / 90)) * 90) % 360 + 360) % 360;
}

// Converts at the frame's own size. The scaler context is kept in `sws` between calls and rebuilt
// only when size or format changes; the caller starts with null and frees it after the last frame.
QImage toImage(const AVFrame* f, SwsContext*& sws) {
    QImage image(f->width, f->height, QImage::Format_RGB32);
    // BGRA is the byte order of Format_RGB32 in memory on a little-endian machine, so the scaler
    // can write straight into the image.
    sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                               AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int stride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
    return image;
}

// The mean absolute difference per value. An empty `a` gives 1e9, far above kAlike, so it matches
// nothing; `b` must be at least as long as `a`.
double distance(const std::vector<int>& a, const std::vector<int>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return a.empty() ? 1e9 : sum / static_cast<double>(a.size());
}

// Decodes `file` and hands each frame shown (the ones an edit list hides are
// dropped by the decoder) with its time on the file's clock.
template <typename OnFrame>
std::string decodeShown(const fs::path& file, OnFrame onFrame, int* turn = nullptr) {
    std::string error;
    ff::InputPtr in = ff::openInput(file.string(), {}, &error);
    if (!in) return "cannot open " + file.string() + ": " + error;
    // A program stream's last picture has a time only from the packet after it.
    ff::readMissingPresentationTimes(in.get());
    // The container's start time is in AV_TIME_BASE units, and a missing one counts as 0. In a
    // file that starts at 1.4 s, a frame stamped 1.5 s is handed on as 0.1 s.
    const double start = in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time / double(AV_TIME_BASE);
    int index = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* st = in->streams[i];
        // Takes the first video stream that is not an attached picture such as cover art. The
        // other streams are discarded so that the demuxer need not deliver their packets.
        if (index < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            index = static_cast<int>(i);
        } else {
            in->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    if (index < 0) return "no video in " + file.string();
    AVStream* stream = in->streams[index];
    if (turn) *turn = clockwiseTurn(stream);
    ff::CodecContextPtr decoder = ff::openDecoder(stream, 1);
    if (!decoder) return "no decoder for " + file.string();
    ff::PacketPtr packet = ff::makePacket();
    ff::FramePtr frame = ff::makeFrame();
    bool more = true;
    const bool inOutputOrder = storesNoPresentationTimes(in.get());
    std::vector<int64_t> decodeTicks;
    size_t output = 0;
    auto drain = [&] {
        while (more && avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            // A program stream's last reference picture may come out with no
            // time: nothing can show it at a known time.
            const int64_t tick = inOutputOrder ? shownTick(decodeTicks, output++) : frame->best_effort_timestamp;
            const bool timed = tick != AV_NOPTS_VALUE;
            const double t = tick * av_q2d(stream->time_base) - start;
            // A false return from onFrame clears `more`, which ends this loop and the packet loop
            // and turns the final drain into a no-op.
            if (timed) more = onFrame(frame.get(), t);
            av_frame_unref(frame.get());
        }
    };
    while (more && av_read_frame(in.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            // The tick must be recorded before drain() runs, because shownTick() may need it for a
            // frame this packet releases.
            decodeTicks.push_back(packet->dts);
            avcodec_send_packet(decoder.get(), packet.get());
            drain();
        }
        av_packet_unref(packet.get());
    }
    // A null packet flushes the decoder, which then hands out the frames it held back for
    // reordering; without it the last ones would be lost.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return {};
}

std::string describe(const std::string& what, double t) {
    std::ostringstream s;
    s.precision(3);
    s << std::fixed << what << " at " << t << " s";
    return s.str();
}

}  // namespace

// Squeezes the picture to a square whatever its shape, so pictures of different sizes can be
// compared; smooth scaling averages out small differences.
std::vector<int> likeness(const QImage& picture) {
    const QImage small = picture.convertToFormat(QImage::Format_RGB32)
                             .scaled(kLikenessSide, kLikenessSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::vector<int> grey;
    for (int y = 0; y < kLikenessSide; ++y)
        for (int x = 0; x < kLikenessSide; ++x) grey.push_back(qGray(small.pixel(x, y)));
    return grey;
}

ShownFrames::ShownFrames(const fs::path& file) {
    SwsContext* sws = nullptr;
    int turn = 0;
    // decodeShown() writes `turn` before it hands over the first frame, so the callback already
    // turns that one upright. The hash is taken from the unturned decoded frame, the likeness from
    // the upright picture.
    error_ = decodeShown(
        file,
        [&](const AVFrame* f, double t) {
            const QImage upright = toImage(f, sws).transformed(QTransform().rotate(turn));
            frames_.push_back({t, pictureHash(f), f->key_frame != 0, likeness(upright)});
            return true;
        },
        &turn);
    sws_freeContext(sws);
    // indexAt() needs ascending times. The stable sort keeps frames with equal times in output
    // order, so the later of them is the one shown.
    std::stable_sort(frames_.begin(), frames_.end(), [](const Frame& a, const Frame& b) { return a.time < b.time; });
}

// The allowance of 1/1200 s is half a tick at 600 per second. A frame at 0.03337 s asked for as
// 20/600 = 0.03333 s is still found, although it starts slightly later than t.
int ShownFrames::indexAt(double t) const {
    int shown = frames_.empty() ? -1 : 0;
    for (size_t i = 0; i < frames_.size(); ++i)
        if (frames_[i].time <= t + 1.0 / 1200) shown = static_cast<int>(i);
    return shown;
}

// With frames at 0, 0.5 and 1.0 s, t = 0.7 reads 0.5, but t = 1.3 reads 1.3 because the last frame
// is held. Without frames, t comes back unchanged.
double ShownFrames::readoutAt(double t) const {
    const int shown = indexAt(t);
    if (shown < 0) return t;
    const double start = frames_[shown].time;
    return shown + 1 == static_cast<int>(frames_.size()) && t > start + 1.0 / 1200 ? t : start;
}

int ShownFrames::match(const QImage& picture) const {
    if (picture.isNull()) return -1;
    return match(likeness(picture));
}

// The search starts at kAlike and accepts only smaller distances, so a best distance of 7 or more
// gives -1. On a tie the earliest frame wins.
int ShownFrames::match(const std::vector<int>& seen) const {
    int best = -1;
    double bestDistance = kAlike;
    for (size_t i = 0; i < frames_.size(); ++i) {
        const double d = distance(seen, frames_[i].likeness);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

std::string ShownFrameCheck::text() const {
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    return all;
}

namespace {

// Frames alike in pixels (a repeated frame) count as the same.
bool sameFrame(const ShownFrames& truth, int seen, int expected) {
    // `seen` may be -1 for no match, but `expected` must be a valid index; the public checks
    // return or skip when indexAt() finds none.
    return seen >= 0 && truth.frames()[seen].hash == truth.frames()[expected].hash;
}

void checkPlayer(Player& player, const ShownFrames& truth, double t, int expected, const QSize& size,
                 ShownFrameCheck& check) {
    bool done = false, finished = false;
    player.seekExact(MediaTime::fromSeconds(t, 600), [&](bool f) { done = true; finished = f; });
    // qWaitFor() processes events while it waits, so a callback delivered through the event loop
    // can arrive. A seek that ends with `finished` false counts as a failure, just like 20 s
    // without an answer.
    if (!QTest::qWaitFor([&] { return done; }, 20000) || !finished) {
        check.problems.push_back(describe("the player's seek did not finish", t));
        return;
    }
    // The first render after a seek may still show the frame before it.
    int seen = -1;
    (void)QTest::qWaitFor([&] {
        seen = truth.match(player.renderFrame(size));
        return sameFrame(truth, seen, expected);
    }, 20000);
    if (!sameFrame(truth, seen, expected))
        check.problems.push_back(describe("the player shows frame " + std::to_string(seen) + " not " +
                                              std::to_string(expected), t));
    // The readout names the frame shown: the time it starts; past the last
    // frame's start, where the picture holds that frame while the time runs
    // on, the time itself.
    const double now = player.currentTime().seconds();
    const double readout = truth.readoutAt(t);
    // Allows one tick of the 600 timescale used for the seek, since the reading may be rounded to
    // it.
    if (std::abs(now - readout) > 1.0 / 600)
        check.problems.push_back(describe("the player's time reads " + std::to_string(now) + " on frame " +
                                              std::to_string(expected), t));
}

// Writes the export to a temporary folder that goes when the function returns, so it is decoded
// before then. The hash comparison accepts only identical decoded pixels, unlike the likeness used
// for rendered pictures.
void checkExport(const fs::path& file, const ShownFrames& truth, double t, int expected, ShownFrameCheck& check) {
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("export.mp4"));
    const MediaAsset asset = MediaAsset::probe(QFile::decodeName(file.c_str()));
    try {
        const TimeRange range{MediaTime::fromSeconds(t, 600), MediaTime::fromSeconds(1.0, 600)};
        VideoTrimExporter::exportMovie(asset, {range}, std::nullopt, output, OutputContainer::mpeg4);
    } catch (const std::exception& e) {
        check.problems.push_back(describe(("the export failed: " + std::string(e.what())), t));
        return;
    }
    uint64_t first = 0;
    bool any = false;
    const std::string error = decodeShown(QFile::encodeName(output).toStdString(), [&](const AVFrame* f, double) {
        first = pictureHash(f);
        any = true;
        // The first frame is enough, so decoding stops here.
        return false;
    });
    if (!error.empty() || !any) {
        check.problems.push_back(describe(("the export shows nothing: " + error), t));
    } else if (first != truth.frames()[expected].hash) {
        check.problems.push_back(describe("the export's first frame is another", t));
    }
}

}  // namespace

ShownFrameCheck checkShownFrame(Player& player, const ShownFrames& truth, const fs::path& file, double t,
                                bool withExport) {
    ShownFrameCheck check;
    const int expected = truth.indexAt(t);
    if (expected < 0) {
        check.problems.push_back("ffmpeg shows no frame of " + file.string() + " " + truth.error());
        return check;
    }
    // Used for the player's render when the grabber throws before it can report the display size,
    // so the player is still checked.
    QSize size(160, 160);
    try {
        FrameGrabber grabber(QFile::decodeName(file.c_str()));
        size = grabber.displaySize();
        const FrameGrabber::Frame grabbed = grabber.grab(MediaTime::fromSeconds(t, 600));
        const int seen = truth.match(grabbed.image);
        if (!sameFrame(truth, seen, expected))
            check.problems.push_back(describe("the grabber gives frame " + std::to_string(seen) + " not " +
                                                  std::to_string(expected), t));
    } catch (const std::exception& e) {
        check.problems.push_back(describe(("the grabber failed: " + std::string(e.what())), t));
    }
    checkPlayer(player, truth, t, expected, size, check);
    // An export is tried only when the expected frame is a keyframe starting within half a tick of
    // t; a keyframe shown at t that began earlier does not count.
    const bool keyframeAtT = truth.frames()[expected].key && std::abs(truth.frames()[expected].time - t) < 1.0 / 1200;
    if (withExport && keyframeAtT) checkExport(file, truth, t, expected, check);
    return check;
}

// Exports from t whether or not a keyframe starts there, so the choice of t is the caller's.
ShownFrameCheck checkExportStart(const ShownFrames& truth, const fs::path& file, double t) {
    ShownFrameCheck check;
    const int expected = truth.indexAt(t);
    if (expected < 0) check.problems.push_back("ffmpeg shows no frame of " + file.string() + " " + truth.error());
    else checkExport(file, truth, t, expected, check);
    return check;
}

}  // namespace tessaly::oracle
