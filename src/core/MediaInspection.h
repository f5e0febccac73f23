#pragma once

#include "platform/media/MediaAsset.h"
#include "platform/media/MediaTime.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// What the File Info window, the audio-track list and the "VideoInfo" report
// show of an open file. Optional fields are absent when the file does not
// give the value; nothing is filled with a placeholder.
namespace tessaly {

struct VideoTrackDetails {
    int32_t id = 0;
    QString codecName;
    QString codecIdentifier;
    std::optional<QString> formatName;
    std::optional<QString> profileLevel;
    std::optional<int> codedPixelWidth;
    std::optional<int> codedPixelHeight;
    std::optional<int> displayWidth;
    std::optional<int> displayHeight;
    std::optional<QString> pixelAspectRatio;
    std::optional<float> frameRate;
    std::optional<float> estimatedDataRate;  // bits per second
    std::optional<QString> colorPrimaries;
    std::optional<QString> transferFunction;
    std::optional<QString> yCbCrMatrix;

    bool operator==(const VideoTrackDetails&) const = default;
};

struct AudioTrackDetails {
    int32_t id = 0;
    QString codecName;
    QString codecIdentifier;
    std::optional<QString> formatName;
    std::optional<QString> profileLevel;
    std::optional<int> channelCount;         // present exactly when sampleRate is
    std::optional<double> sampleRate;        // Hz
    std::optional<float> estimatedDataRate;  // bits per second
    std::optional<QString> languageCode;     // BCP 47

    bool operator==(const AudioTrackDetails&) const = default;
};

struct FileDetails {
    QString fileName;
    QString filePath;
    QString containerDescription;
    std::optional<QString> typeIdentifier;   // MIME type name
    std::optional<int64_t> fileSizeBytes;
    std::optional<QDateTime> creationDate;
    std::optional<QDateTime> modificationDate;
    MediaTime duration;
    std::optional<double> approximateOverallBitRate;  // bits per second
    std::vector<VideoTrackDetails> videoTracks;
    std::vector<AudioTrackDetails> audioTracks;
};

struct InspectedAssetDetails {
    FileDetails fileDetails;
    // Coded size of the first video track that has both coded dimensions.
    std::optional<int> videoPixelWidth;
    std::optional<int> videoPixelHeight;
    // Display width over height of the first video track that has both.
    std::optional<double> sourceDisplayAspectRatio;
};

namespace MediaInspection {

// Inspects a probed asset. `file` is the file whose name, path, type, size
// and dates are reported (the picture of a still image, whose tracks come
// from its temporary movie); `duration` is reported unchanged. Never fails:
// an unreadable asset gives no tracks. Fast (a stat and a type look-up), so
// it may run on the main thread once the asset has been probed.
InspectedAssetDetails inspectAsset(const MediaAsset& asset, const QUrl& file, const MediaTime& duration,
                                   const std::optional<QString>& containerDescriptionOverride = std::nullopt);
VideoTrackDetails inspectVideoTrack(const MediaTrack& track);
AudioTrackDetails inspectAudioTrack(const MediaTrack& track);

// The codec's name for a four-character media subtype ("avc1" gives
// "H.264 / AVC"); the code's own text when the table has no name for it.
QString codecDisplayName(uint32_t code);
// The four characters when all are printable ASCII, else "0x%08X".
QString fourCCText(uint32_t code);
// "h:v" from the horizontal and vertical spacing; absent when the vertical
// spacing is not above zero.
std::optional<QString> pixelAspectRatioText(const std::optional<std::pair<int, int>>& spacing);

// The override, else the description of the file's type, else the path
// extension in upper case, else "Video File".
QString containerDescription(const std::optional<QString>& override, const std::optional<QString>& typeDescription,
                             const QString& pathExtension);
// File size x 8 / duration in seconds; absent without a size or a finite,
// positive duration.
std::optional<double> approximateOverallBitRate(const std::optional<int64_t>& fileSizeBytes, const MediaTime& duration);

// The lines of the "VideoInfo" report, in order.
QStringList reportLines(const FileDetails& details);
// Writes the report: every line to the system log (category "VideoInfo")
// and to the application log. Main thread.
void logAssetDetails(const FileDetails& details);
void logVideoInfoLine(const QString& line);

}  // namespace MediaInspection

}  // namespace tessaly
