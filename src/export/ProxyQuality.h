#pragma once

// Proxy levels, the proxy size estimate and the scaled video composition of
// a proxy: the picture of each video track turned upright, moved to the
// origin and scaled so that its longest side fits the level, never enlarged,
// at 30 frames per second.

#include "core/MovieComposition.h"
#include "platform/media/MediaTime.h"

#include <QString>
#include <QTransform>

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessaly::VideoTrimExporter {

using MovieComposition::AudioTrackList;

class ProxyQuality {
public:
    enum Value { low, medium, high };
    constexpr ProxyQuality(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static constexpr std::array<Value, 3> allCases() { return {low, medium, high}; }
    // Only the exact raw texts make a quality.
    static std::optional<ProxyQuality> fromRawValue(const QString& raw);

    QString rawValue() const;
    QString title() const;
    double maxDimension() const;
    QString presetName() const;
    QString nameTag() const;
    std::int64_t audioBitsPerSecond() const;
    std::int64_t videoBitsPerSecond() const;

private:
    Value value_;
};

// Bytes to reserve for a proxy of these ranges: the assumed bit rates over
// the total duration plus a quarter, and never less than 16 MiB of margin.
std::int64_t proxyRequiredBytes(const std::vector<TimeRange>& timeRanges, ProxyQuality quality);

// What the composition needs to know of one video track.
struct VideoTrackGeometry {
    int trackID = 0;
    double naturalWidth = 0;
    double naturalHeight = 0;
    QTransform preferredTransform;  // the display matrix: maps the stored picture upright
};

struct ProxyLayerInstruction {
    int trackID = 0;
    QTransform transform;  // upright, at the origin, then scaled
    double scale = 1;
    int scaledWidth = 2;
    int scaledHeight = 2;
};

struct ProxyVideoComposition {
    TimeRange timeRange;           // zero to the composition's duration
    MediaTime frameDuration;       // 1/30 s
    int renderWidth = 2;
    int renderHeight = 2;
    std::vector<ProxyLayerInstruction> layers;  // in track order
};

// Nothing when there is no video track.
std::optional<ProxyVideoComposition> proxyVideoComposition(const std::vector<VideoTrackGeometry>& videoTracks,
                                                           const MediaTime& duration, double maxDimension);

// The clockwise quarter turns a display rotation in degrees stands for, as a
// transform of the stored picture (y pointing down).
QTransform rotationTransform(int degrees);

// The video tracks of a movie file, in file order (cover art is not a track).
// The natural size is the displayed one: the coded width times the pixel aspect.
// Throws std::runtime_error with FFmpeg's text when the file cannot be read.
std::vector<VideoTrackGeometry> videoTrackGeometry(const QString& file, std::stop_token stop = {});

// Re-encodes the ranges of `source`, joined in order, to an MP4 proxy at
// `output` with the level's picture size and bit rates. The audio is the
// list's tracks summed into one (without a list, the file's own tracks; an
// empty list gives none), cut at the same ranges. A movie with several video
// tracks is refused. Throws std::runtime_error on failure and CancelledError
// when stopped; `output` is then left as it was.
void writeProxy(const QString& source, const std::vector<TimeRange>& ranges, const QString& output,
                ProxyQuality quality, const AudioTrackList& audioTracks, std::stop_token stop = {});
void writeProxy(const QString& source, const std::vector<TimeRange>& ranges, const QString& output,
                ProxyQuality quality, std::stop_token stop = {});

// writeProxy after the free-space check, as every proxy command runs it:
// errors the exporter words (the composition's, the space check's) and
// cancellation pass unchanged, any other failure becomes ExportError's
// exportFailed.
void exportProxy(const QString& source, const std::vector<TimeRange>& ranges, const QString& output,
                 ProxyQuality quality, const AudioTrackList& audioTracks, std::stop_token stop = {});

}  // namespace tessaly::VideoTrimExporter
