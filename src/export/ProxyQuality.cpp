/*
 * Turns a proxy level into encoder settings, a space estimate and a picture size, then runs the
 * transcode with them. The level's enum value indexes two constant tables, which are the only
 * state the functions share. The geometry read from the file's video streams is laid out upright
 * and scaled, and the rotation is then read back out of the resulting matrix for the writer's
 * settings. The outermost function checks for space before any of this starts and sorts the
 * exceptions that come out of it.
 */
#include "export/ProxyQuality.h"

#include "export/VideoTrimExporter.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/TranscodeWriter.h"
#include "platform/system/Cancellation.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessaly::VideoTrimExporter {

namespace {

constexpr std::int64_t kMinimumMargin = 16'777'216;  // 16 MiB

// The two bit rates serve twice: they are summed for the space estimate and passed to the encoder
// as its audio rate and its video cap. Changing one therefore moves both.
struct Level {
    const char* raw;
    const char* title;
    double maxDimension;
    const char* preset;
    const char* tag;
    std::int64_t audioBits;
    std::int64_t videoBits;
};

// Indexed directly by ProxyQuality::Value, so the rows must stay in the enum's order of low,
// medium, high. A new enum value needs a row here and in kEncodings, or the lookups read past the
// end.
constexpr Level kLevels[] = {
    {"low", "Low", 640, "LowQuality", "proxy_low", 96'000, 900'000},
    {"medium", "Medium", 1280, "MediumQuality", "proxy_med", 128'000, 3'500'000},
    {"high", "High", 1920, "HighestQuality", "proxy_hq", 192'000, 10'000'000},
};

// Encoder settings of each level. The rate cap is the level's assumed video
// rate over a one-second buffer, so a proxy stays inside its size estimate.
struct Encoding {
    const char* x264Preset;
    int crf;
};
// Same order as kLevels. A lower crf means better quality and larger files, so the numbers fall as
// the level rises.
constexpr Encoding kEncodings[] = {{"veryfast", 26}, {"veryfast", 23}, {"fast", 20}};

// Rounds up to an even number, never below 2: 266.67 gives 268, 720 stays 720 and 0 gives 2. The
// value must be finite and fit an int, since the cast is undefined otherwise.
int evenCeiling(double value) { return std::max(2, 2 * static_cast<int>(std::ceil(value / 2))); }

}  // namespace

std::optional<ProxyQuality> ProxyQuality::fromRawValue(const QString& raw) {
    for (Value v : allCases())
        if (raw == QLatin1String(kLevels[v].raw)) return ProxyQuality(v);
    return std::nullopt;
}

QString ProxyQuality::rawValue() const { return QString::fromLatin1(kLevels[value_].raw); }
QString ProxyQuality::title() const { return QString::fromLatin1(kLevels[value_].title); }
double ProxyQuality::maxDimension() const { return kLevels[value_].maxDimension; }
QString ProxyQuality::presetName() const { return QString::fromLatin1(kLevels[value_].preset); }
QString ProxyQuality::nameTag() const { return QString::fromLatin1(kLevels[value_].tag); }
std::int64_t ProxyQuality::audioBitsPerSecond() const { return kLevels[value_].audioBits; }
std::int64_t ProxyQuality::videoBitsPerSecond() const { return kLevels[value_].videoBits; }

// A 60 s medium proxy needs 60 * 3,628,000 / 8 = 27,210,000 bytes. A quarter of that is 6,802,500,
// less than the fixed minimum, so 16,777,216 is added for a total of 43,987,216. The quarter takes
// over from about 148 s at this level.
std::int64_t proxyRequiredBytes(const std::vector<TimeRange>& timeRanges, ProxyQuality quality) {
    double seconds = 0;
    for (const TimeRange& range : timeRanges) {
        const double d = range.duration.seconds();
        // One NaN or infinite duration would spoil the whole sum, and a negative one would shrink
        // it, so such ranges count as nothing.
        if (std::isfinite(d) && d > 0) seconds += d;
    }
    if (!(seconds > 0)) return kMinimumMargin;
    const double bits = double(quality.audioBitsPerSecond() + quality.videoBitsPerSecond());
    const auto b = static_cast<std::int64_t>(std::ceil(seconds * bits * 0.125));
    const auto margin = std::max(static_cast<std::int64_t>(std::ceil(double(b) * 0.25)), kMinimumMargin);
    return b + margin;
}

// Meant for multiples of 90. Rounding makes each matrix entry -1, 0 or 1, so 45 degrees would give
// a matrix that is no longer a rotation. For 90 the entries are m12 = 1 and m21 = -1, which sends
// the x axis downward.
QTransform rotationTransform(int degrees) {
    QTransform t;
    t.rotate(degrees);
    // Quarter turns land exactly on whole numbers.
    return QTransform(std::round(t.m11()), std::round(t.m12()), std::round(t.m21()), std::round(t.m22()), 0, 0);
}

std::optional<ProxyVideoComposition> proxyVideoComposition(const std::vector<VideoTrackGeometry>& videoTracks,
                                                           const MediaTime& duration, double maxDimension) {
    if (videoTracks.empty()) return std::nullopt;
    ProxyVideoComposition composition;
    composition.timeRange = {MediaTime::zero(), duration};
    composition.frameDuration = MediaTime::make(1, 30);
    for (const VideoTrackGeometry& track : videoTracks) {
        // Rotation about the origin can push the picture to negative coordinates. A 1920x1080
        // picture turned by 90 covers x from -1080 to 0, so the next line shifts it right by 1080.
        const QRectF box = track.preferredTransform.mapRect(QRectF(0, 0, track.naturalWidth, track.naturalHeight));
        const QTransform oriented = track.preferredTransform * QTransform::fromTranslate(-box.x(), -box.y());
        const int evenWidth = evenCeiling(box.width());
        const int evenHeight = evenCeiling(box.height());
        const double longest = std::max(evenWidth, evenHeight);
        // Portrait and landscape are treated alike because the longer side decides. An upright
        // 1080x1920 picture at a limit of 1280 gets 2/3 and becomes 720x1280; a 640x360 one keeps
        // 1.
        const double scale = std::isfinite(longest) && maxDimension < longest ? maxDimension / longest : 1.0;

        ProxyLayerInstruction layer;
        layer.trackID = track.trackID;
        layer.scale = scale;
        // The sides are rounded up separately, so the shape can change slightly: 1920x800 at a
        // limit of 640 gives 640x268 rather than 640x266.67.
        layer.scaledWidth = evenCeiling(evenWidth * scale);
        layer.scaledHeight = evenCeiling(evenHeight * scale);
        // QTransform products apply the left factor first, so the picture is turned and shifted
        // before it is scaled. In the other order the shift would be in unscaled pixels and miss
        // the origin.
        layer.transform = oriented * QTransform::fromScale(scale, scale);
        // Width and height grow independently, so the frame can hold every layer even when the
        // widest and the tallest are different tracks.
        composition.renderWidth = std::max(composition.renderWidth, layer.scaledWidth);
        composition.renderHeight = std::max(composition.renderHeight, layer.scaledHeight);
        composition.layers.push_back(layer);
    }
    composition.renderWidth = evenCeiling(composition.renderWidth);
    composition.renderHeight = evenCeiling(composition.renderHeight);
    return composition;
}

std::vector<VideoTrackGeometry> videoTrackGeometry(const QString& file, std::stop_token stop) {
    std::string error;
    ff::InputPtr input = ff::openInput(QFile::encodeName(file).toStdString(), stop, &error);
    // Tested before the null check, so that an open that failed because of a stop request counts
    // as cancelled and not as an unreadable file.
    throwIfCancelled(stop);
    if (!input) throw Error(ErrorKind::unreadable, error);
    std::vector<VideoTrackGeometry> tracks;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* s = input->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (s->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        // The picture as shown: a non-square pixel widens or narrows it.
        const AVRational sar = av_guess_sample_aspect_ratio(input.get(), input->streams[i], nullptr);
        // An unknown pixel aspect comes back with a zero numerator and is taken as square. With
        // 4:3 pixels a coded 1440x1080 picture gets a natural width of 1920.
        const double aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
        tracks.push_back({ff::trackID(input.get(), int(i)), s->codecpar->width * aspect, double(s->codecpar->height),
                          rotationTransform(ff::rotationDegrees(s))});
    }
    return tracks;
}

void writeProxy(const QString& source, const std::vector<TimeRange>& ranges, const QString& output,
                ProxyQuality quality, std::stop_token stop) {
    writeProxy(source, ranges, output, quality, std::nullopt, stop);
}

void writeProxy(const QString& source, const std::vector<TimeRange>& ranges, const QString& output,
                ProxyQuality quality, const AudioTrackList& audioTracks, std::stop_token stop) {
    // This sum only fills the composition's time range. The ranges themselves go to the writer
    // unfiltered.
    MediaTime duration = MediaTime::zero();
    for (const TimeRange& range : ranges)
        if (range.duration.isNumeric() && range.duration > MediaTime::zero()) duration = duration + range.duration;

    TranscodeWriter::Settings settings;
    const auto composition = proxyVideoComposition(videoTrackGeometry(source, stop), duration, quality.maxDimension());
    if (composition) {
        // The transcode draws one picture: a proxy that silently left tracks
        // out would not show the movie as it is.
        if (composition->layers.size() > 1)
            throw std::runtime_error("This movie has " + std::to_string(composition->layers.size()) +
                                     " video tracks; a proxy can show only one, so none was written.");
        // Its quarter turn comes from where the layer transform sends the
        // picture's x axis.
        const ProxyLayerInstruction& layer = composition->layers.front();
        const QTransform& t = layer.transform;
        // The scale is positive, so the signs of the rotation survive it: 90 has a positive m12,
        // 270 a positive m21, and 180 has both at zero with a negative m11. The test relies on the
        // exact zeros from rotationTransform, as a tiny positive m12 would read as 90.
        const int degrees = t.m12() > 0 ? 90 : t.m21() > 0 ? 270 : t.m11() < 0 ? 180 : 0;
        settings.outputWidth = composition->renderWidth;
        settings.outputHeight = composition->renderHeight;
        settings.pictureWidth = layer.scaledWidth;
        settings.pictureHeight = layer.scaledHeight;
        settings.rotationDegrees = degrees;
        settings.frameRate = composition->frameDuration.timescale / int(composition->frameDuration.value);
    }
    settings.x264Preset = kEncodings[quality].x264Preset;
    settings.crf = kEncodings[quality].crf;
    settings.maxVideoBitRate = quality.videoBitsPerSecond();
    settings.audioBitRate = quality.audioBitsPerSecond();
    std::vector<TranscodeWriter::AudioInput> audioInputs;
    // Each resolved input carries its own path beside the stream index, so the audio is not tied
    // to the path of the source movie.
    for (const auto& input : MovieComposition::resolveAudioInputs(MediaAsset::probe(source, stop), audioTracks, stop))
        audioInputs.push_back({input.path, input.track.streamIndex});
    settings.audioInputs = std::move(audioInputs);
    TranscodeWriter::write(source, ranges, output, settings, stop);
}

// The writer replaces an existing file only once the new one is complete.
void exportProxy(const QString& source, const std::vector<TimeRange>& ranges, const QString& output,
                 ProxyQuality quality, const AudioTrackList& audioTracks, std::stop_token stop) {
    // Stands outside the try block, so its own error reaches the caller without being wrapped.
    checkSpace(proxyRequiredBytes(ranges, quality), output);
    try {
        writeProxy(source, ranges, output, quality, audioTracks, stop);
    } catch (const CompositionError& e) {
        // Handlers are tried in order, so the specific ones must precede std::exception, which
        // would otherwise take any of them that derives from it and flatten it to plain text.
        throw ExportError::from(e);
    } catch (const ExportError&) {
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        throw ExportError::exportFailed(QString::fromUtf8(e.what()));
    }
}

}  // namespace tessaly::VideoTrimExporter
