/*
 * Turns a probed asset and its file's attributes into plain detail structs, and those into text
 * lines for two logs. inspectAsset reads the attributes, then walks the tracks once for video and
 * once for audio, handing them to inspectVideoTrack and inspectAudioTrack. reportLines formats the
 * resulting FileDetails, and logAssetDetails sends the lines on. A missing value travels as an
 * empty optional, which the formatters leave out or print as "unknown".
 */
#include "core/MediaInspection.h"

#include "core/AppLogStore.h"
#include "platform/system/ByteCountText.h"
#include "platform/system/SystemLog.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <cmath>

namespace tessaly::MediaInspection {

namespace {

const QString kCategory = QStringLiteral("VideoInfo");

// Keeps absent apart from empty: an empty string comes through as an empty QString, not as
// nullopt.
std::optional<QString> text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return QString::fromStdString(*value);
}

// Rounded to the nearest integer, halves away from zero; absent unless > 0.
std::optional<int> displayDimension(double value) {
    // The negated comparison makes NaN absent as well. A value such as 0.4 passes and rounds to 0,
    // so code that divides by a dimension must still test it.
    if (!(value > 0)) return std::nullopt;
    return int(std::lround(value));
}

struct FileAttributes {
    std::optional<QString> typeIdentifier;
    std::optional<QString> typeDescription;
    std::optional<int64_t> size;
    std::optional<QDateTime> created;
    std::optional<QDateTime> modified;
};

FileAttributes fileAttributes(const QString& path) {
    FileAttributes a;
    QFileInfo info(path);
    // QFileInfo gives size 0 for a missing file; leaving here keeps the size absent instead.
    if (!info.exists()) return a;
    a.size = info.size();
    // Some file systems record no birth time; Qt then returns an invalid date, and the field stays
    // absent.
    if (QDateTime born = info.birthTime(); born.isValid()) a.created = born;
    if (QDateTime changed = info.lastModified(); changed.isValid()) a.modified = changed;
    QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    // The catch-all type says nothing about the file.
    if (type.isValid() && !type.isDefault()) {
        a.typeIdentifier = type.name();
        if (!type.comment().isEmpty()) a.typeDescription = type.comment();
    }
    return a;
}

QString sizeText(const std::optional<int64_t>& bytes) {
    return bytes ? byteCountText(*bytes) : QStringLiteral("unknown");
}

// Missing fields drop out without leaving a mark. `n` is the track's place among the video tracks,
// counted from 1, not its id.
QString videoLine(const VideoTrackDetails& t, int n) {
    QStringList parts;
    // The number goes in first, then both strings in a single arg call, so a "%" sequence inside a
    // codec name is not taken for a place marker.
    parts << QStringLiteral("track%1=%2 (%3)").arg(n).arg(t.codecName, t.codecIdentifier);
    if (t.codedPixelWidth && t.codedPixelHeight) {
        QString size = QStringLiteral("%1x%2").arg(*t.codedPixelWidth).arg(*t.codedPixelHeight);
        // The display size is added only where it differs: 1440x1080 shown at 1920x1080 gives
        // "1440x1080 display=1920x1080", while equal sizes give the coded one alone.
        if (t.displayWidth && t.displayHeight &&
            (*t.displayWidth != *t.codedPixelWidth || *t.displayHeight != *t.codedPixelHeight)) {
            size += QStringLiteral(" display=%1x%2").arg(*t.displayWidth).arg(*t.displayHeight);
        }
        parts << size;
    }
    if (t.pixelAspectRatio) parts << QStringLiteral("PAR=") + *t.pixelAspectRatio;
    if (t.frameRate) parts << QString::asprintf("%.2ffps", double(*t.frameRate));
    // Decimal megabits: 12,340,000 bits per second gives "12.3 Mbps".
    if (t.estimatedDataRate) parts << QString::asprintf("%.1f Mbps", double(*t.estimatedDataRate) / 1'000'000.0);
    if (t.profileLevel) parts << QStringLiteral("profile=") + *t.profileLevel;
    QStringList colour;
    // An absent value is skipped, so a list of two does not tell which of the three was missing.
    for (const auto& value : {t.colorPrimaries, t.transferFunction, t.yCbCrMatrix})
        if (value) colour << *value;
    if (!colour.isEmpty()) parts << QStringLiteral("color=[") + colour.join(QStringLiteral(", ")) + ']';
    return QStringLiteral("Video ") + parts.join(QStringLiteral("  "));
}

QString audioLine(const AudioTrackDetails& t, int n) {
    QStringList parts;
    parts << QStringLiteral("track%1=%2 (%3)").arg(n).arg(t.codecName, t.codecIdentifier);
    if (t.channelCount) parts << QString::number(*t.channelCount) + QStringLiteral("ch");
    if (t.sampleRate) parts << QString::asprintf("%.0f Hz", *t.sampleRate);
    // Decimal kilobits without a fraction: 128,000 bits per second gives "128 kbps".
    if (t.estimatedDataRate) parts << QString::asprintf("%.0f kbps", double(*t.estimatedDataRate) / 1000.0);
    if (t.languageCode) parts << QStringLiteral("lang=") + *t.languageCode;
    return QStringLiteral("Audio ") + parts.join(QStringLiteral("  "));
}

}  // namespace

QString fourCCText(uint32_t code) {
    char chars[4];
    for (int i = 0; i < 4; ++i) {
        // Takes the bytes from the highest down, with shifts of 24, 16, 8 and 0, so 0x61766331
        // reads "avc1". The first byte outside 0x20...0x7E turns the whole code into hex: 1 gives
        // "0x00000001".
        auto byte = uint8_t(code >> (24 - 8 * i));
        if (byte < 0x20 || byte > 0x7E) return QString::asprintf("0x%08X", code);
        chars[i] = char(byte);
    }
    // The array has no terminating zero, so the length must be passed.
    return QString::fromLatin1(chars, 4);
}

// Several codes share a name, as "avc1" and "avc3" do, so the name alone does not identify the
// subtype; the inspectors store the code's text beside it.
QString codecDisplayName(uint32_t code) {
    static const std::pair<uint32_t, const char*> names[] = {
        {fourCC("avc1"), "H.264 / AVC"},
        {fourCC("avc3"), "H.264 / AVC"},
        {fourCC("hvc1"), "HEVC / H.265"},
        {fourCC("hev1"), "HEVC / H.265"},
        {fourCC("mp4v"), "MPEG-4 Visual"},
        {fourCC("ap4h"), "Apple ProRes 4444"},
        {fourCC("apcn"), "Apple ProRes 422"},
        {fourCC("apch"), "Apple ProRes 422 HQ"},
        {fourCC("apcs"), "Apple ProRes 422 LT"},
        {fourCC("apco"), "Apple ProRes 422 Proxy"},
        {fourCC("jpeg"), "Motion JPEG"},
        {fourCC("mp4a"), "AAC"},
        {fourCC("ac-3"), "Dolby Digital"},
        {fourCC("ec-3"), "Dolby Digital Plus"},
        {fourCC("alac"), "Apple Lossless"},
        {fourCC("lpcm"), "Linear PCM"},
        {fourCC("Opus"), "Opus"},
    };
    for (const auto& [candidate, name] : names)
        if (candidate == code) return QString::fromLatin1(name);
    return fourCCText(code);
}

std::optional<QString> pixelAspectRatioText(const std::optional<std::pair<int, int>>& spacing) {
    if (!spacing || spacing->second <= 0) return std::nullopt;
    return QStringLiteral("%1:%2").arg(spacing->first).arg(spacing->second);
}

QString containerDescription(const std::optional<QString>& override, const std::optional<QString>& typeDescription,
                             const QString& pathExtension) {
    // An override that is present wins even when it is an empty string.
    if (override) return *override;
    if (typeDescription) return *typeDescription;
    if (!pathExtension.isEmpty()) return pathExtension.toUpper();
    return QStringLiteral("Video File");
}

std::optional<double> approximateOverallBitRate(const std::optional<int64_t>& fileSizeBytes, const MediaTime& duration) {
    double seconds = duration.seconds();
    // NaN passes a "<= 0" test, hence the separate check for a finite length; the other tests keep
    // the division below from a zero or negative divisor.
    if (!fileSizeBytes || !std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    // 1,000,000 bytes over 8 s give 1,000,000 bits per second. The size is the whole file's, so
    // the rate covers all tracks and the container's own data.
    return double(*fileSizeBytes) * 8.0 / seconds;
}

VideoTrackDetails inspectVideoTrack(const MediaTrack& track) {
    VideoTrackDetails d;
    d.id = track.trackID;
    d.codecName = codecDisplayName(track.mediaSubType);
    d.codecIdentifier = fourCCText(track.mediaSubType);
    d.formatName = text(track.formatName);
    d.profileLevel = text(track.profileLevel);
    // Width and height are tested separately, so one may be present without the other; code that
    // needs a size must check both.
    if (track.codedWidth > 0) d.codedPixelWidth = track.codedWidth;
    if (track.codedHeight > 0) d.codedPixelHeight = track.codedHeight;
    d.displayWidth = displayDimension(track.presentationWidth);
    d.displayHeight = displayDimension(track.presentationHeight);
    d.pixelAspectRatio = pixelAspectRatioText(track.pixelAspect);
    if (track.nominalFrameRate) d.frameRate = float(*track.nominalFrameRate);
    if (track.estimatedDataRate) d.estimatedDataRate = float(*track.estimatedDataRate);
    d.colorPrimaries = text(track.colorPrimaries);
    d.transferFunction = text(track.transferFunction);
    d.yCbCrMatrix = text(track.yCbCrMatrix);
    return d;
}

AudioTrackDetails inspectAudioTrack(const MediaTrack& track) {
    AudioTrackDetails d;
    d.id = track.trackID;
    d.codecName = codecDisplayName(track.mediaSubType);
    d.codecIdentifier = fourCCText(track.mediaSubType);
    d.formatName = text(track.formatName);
    d.profileLevel = text(track.profileLevel);
    // Count and rate are stored together or not at all, which keeps the rule stated on
    // AudioTrackDetails.
    if (track.channelCount && track.sampleRate) {
        d.channelCount = track.channelCount;
        d.sampleRate = track.sampleRate;
    }
    if (track.estimatedDataRate) d.estimatedDataRate = float(*track.estimatedDataRate);
    d.languageCode = text(track.languageTag);
    return d;
}

InspectedAssetDetails inspectAsset(const MediaAsset& asset, const QUrl& file, const MediaTime& duration,
                                   const std::optional<QString>& containerDescriptionOverride) {
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.path();
    const FileAttributes attributes = fileAttributes(path);

    InspectedAssetDetails result;
    FileDetails& d = result.fileDetails;
    d.fileName = QFileInfo(path).fileName();
    d.filePath = path;
    d.typeIdentifier = attributes.typeIdentifier;
    d.fileSizeBytes = attributes.size;
    d.creationDate = attributes.created;
    d.modificationDate = attributes.modified;
    d.containerDescription =
        containerDescription(containerDescriptionOverride, attributes.typeDescription, QFileInfo(path).suffix());
    d.duration = duration;
    // Derived from the size stored above, so it must follow that assignment.
    d.approximateOverallBitRate = approximateOverallBitRate(d.fileSizeBytes, duration);

    for (const MediaTrack& track : asset.tracks()) {
        if (!track.isVideo()) continue;
        d.videoTracks.push_back(inspectVideoTrack(track));
        // Refers to an element of the vector and would dangle after a later push_back, so it is
        // taken anew for each video track.
        const VideoTrackDetails& v = d.videoTracks.back();
        // Both dimensions are set together, so testing the width is enough to know whether an
        // earlier track supplied them.
        if (!result.videoPixelWidth && v.codedPixelWidth && v.codedPixelHeight) {
            result.videoPixelWidth = v.codedPixelWidth;
            result.videoPixelHeight = v.codedPixelHeight;
        }
        // Settled apart from the coded size, so the two may come from different tracks. The height
        // is tested because a tiny value can have rounded to 0.
        if (!result.sourceDisplayAspectRatio && v.displayWidth && v.displayHeight && *v.displayHeight > 0) {
            // The picture is shown turned upright, so a portrait movie stored
            // sideways has a portrait display aspect.
            const bool sideways = track.rotation % 180 != 0 && *v.displayWidth > 0;
            // 1920x1080 with a rotation of 90 gives 1080 / 1920 = 0.5625; with 0 or 180 it gives
            // about 1.78. A width of 0 never becomes the divisor, since `sideways` is then false.
            result.sourceDisplayAspectRatio = sideways ? double(*v.displayHeight) / double(*v.displayWidth)
                                                       : double(*v.displayWidth) / double(*v.displayHeight);
        }
    }
    for (const MediaTrack& track : asset.tracks())
        if (track.isAudio()) d.audioTracks.push_back(inspectAudioTrack(track));
    return result;
}

QStringList reportLines(const FileDetails& d) {
    QStringList lines;
    const double seconds = d.duration.seconds();
    const QString duration = std::isfinite(seconds) ? QString::asprintf("%.3fs", seconds) : QStringLiteral("unknown");
    const QString bitRate = d.approximateOverallBitRate
                                ? QString::asprintf("%.1f Mbps", *d.approximateOverallBitRate / 1'000'000.0)
                                : QStringLiteral("unknown");
    // All five texts go in through one arg call, so a file name holding "%2" is printed as it is.
    lines << QStringLiteral("Loaded %1  container=%2  size=%3  duration=%4  bitrate=%5")
                 .arg(d.fileName, d.containerDescription, sizeText(d.fileSizeBytes), duration, bitRate);
    int n = 0;
    for (const auto& track : d.videoTracks) lines << videoLine(track, ++n);
    // Audio tracks count from 1 again, so a number identifies a track only together with "Video"
    // or "Audio".
    n = 0;
    for (const auto& track : d.audioTracks) lines << audioLine(track, ++n);
    if (d.videoTracks.empty()) lines << QStringLiteral("No video tracks found");
    return lines;
}

void logVideoInfoLine(const QString& line) {
    SystemLog::info(kCategory, line);
    AppLogStore::shared().append(kCategory, AppLogLevel::info, line);
}

void logAssetDetails(const FileDetails& details) {
    for (const QString& line : reportLines(details)) logVideoInfoLine(line);
}

}  // namespace tessaly::MediaInspection
