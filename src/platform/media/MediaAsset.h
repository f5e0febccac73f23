#pragma once

#include "platform/media/MediaTime.h"

#include <QFuture>
#include <QString>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

struct AVFormatContext;

namespace tessaly {

// A four-character code as one big-endian number: the first character sits
// in the most significant byte ("avc1" is 0x61766331).
constexpr uint32_t fourCC(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

enum class MediaType { video, audio, subtitle, data, other };

// One track (stream) of a probed file. Optional values are absent when the
// file does not say or the value cannot be read; nothing is a placeholder.
struct MediaTrack {
    int trackID = 0;        // ff::trackID: the container's ids when they name one stream each, else index + 1
    int streamIndex = -1;   // index of the stream in FFmpeg's view of the file
    // Cover art and other attached pictures have the type `other`: they are
    // never video tracks.
    MediaType mediaType = MediaType::other;
    bool isAttachedPicture = false;

    // The format description's media subtype (see fourCC). MP4 and QuickTime
    // files give their sample-entry code; for other containers it is mapped
    // from the codec. Every PCM flavour is 'lpcm'; `codecName` tells them
    // apart. 0 when the codec is unknown.
    uint32_t mediaSubType = 0;
    std::string codecName;                      // FFmpeg's codec name: "h264", "pcm_s24le"
    std::optional<std::string> formatName;      // compressor name written in a QuickTime/MP4 sample entry
    std::optional<std::string> profileLevel;    // "High@L4.0", "Main 10@L5.1", "LC"

    // From the file's start; invalid when unknown. Where the file states no
    // length of the track's own, it ends with the track's last packet.
    TimeRange timeRange;
    std::optional<double> estimatedDataRate;    // bits per second
    std::optional<std::string> languageTag;     // BCP 47 ("en", "de"); absent for "und"

    // Video.
    int codedWidth = 0;                         // 0 when unknown
    int codedHeight = 0;
    // Size with the pixel aspect applied (not rotated); 0 when unknown.
    double presentationWidth = 0;
    double presentationHeight = 0;
    // Pixel aspect as given by the file (horizontal, vertical spacing).
    std::optional<std::pair<int, int>> pixelAspect;
    int rotation = 0;                           // ff::rotationDegrees: 0, 90, 180, 270 clockwise
    std::optional<double> nominalFrameRate;     // average frames per second; 0 when unrecorded
    MediaTime minFrameDuration = MediaTime::invalid();  // the shortest frame interval the stream declares
    std::optional<std::string> colorPrimaries;  // FFmpeg's names: "bt709", "bt2020"
    std::optional<std::string> transferFunction;
    std::optional<std::string> yCbCrMatrix;

    // Audio. Both present or both absent.
    std::optional<int> channelCount;
    std::optional<double> sampleRate;

    bool isVideo() const { return mediaType == MediaType::video; }
    bool isAudio() const { return mediaType == MediaType::audio; }
};

// What a media file holds, read once with libavformat. A plain value: copy it
// freely between threads. Times count from the file's start, which is time
// zero everywhere in the program (the container's start time is subtracted).
class MediaAsset {
public:
    MediaAsset() = default;

    // Opens and probes the file on the calling thread (it blocks: call it off
    // the main thread). Never fails: an unreadable file gives an asset with
    // isReadable() false, no tracks and an invalid duration. Throws
    // CancelledError when `stop` is requested.
    static MediaAsset probe(const QString& path, std::stop_token stop = {});
    // The same through an input already opened for `path` (ff::openInput),
    // for a reader that goes on reading it; the input's position is left
    // anywhere.
    static MediaAsset probe(AVFormatContext* input, const QString& path, std::stop_token stop = {});
    // An asset of a file that could not be opened, saying why.
    static MediaAsset unreadable(const QString& path, const QString& error);
    // probe() on the global thread pool.
    static QFuture<MediaAsset> probeAsync(const QString& path, std::stop_token stop = {});

    const QString& path() const { return path_; }
    bool isReadable() const { return readable_; }
    const QString& errorText() const { return error_; }
    // FFmpeg's short name of the container ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "wav").
    const std::string& containerName() const { return container_; }
    bool isQuickTimeFamily() const;

    // The file's duration from its start (so not counting a gap before
    // streams that all start late); invalid when unknown.
    MediaTime duration() const { return duration_; }
    // Where the longest picture or sound track ends, when that is after the
    // file's duration (a last frame the container's figure leaves out);
    // else the duration.
    MediaTime mediaEnd() const;
    // The container's start time in seconds: add it to a program time to get
    // FFmpeg's presentation time.
    double startOffsetSeconds() const { return startOffset_; }
    // A recording that stopped without finishing its file (see
    // CutOffRecording.h), whose tracks end where its last whole frames do.
    bool isCutOffRecording() const { return cutOff_; }

    const std::vector<MediaTrack>& tracks() const { return tracks_; }
    std::vector<MediaTrack> tracks(MediaType type) const;
    const MediaTrack* firstTrack(MediaType type) const;
    const MediaTrack* track(int trackID) const;

private:
    QString path_;
    bool readable_ = false;
    QString error_;
    std::string container_;
    MediaTime duration_ = MediaTime::invalid();
    double startOffset_ = 0;
    bool cutOff_ = false;
    std::vector<MediaTrack> tracks_;
};

// The media subtype of a stream: the container's code for QuickTime-family
// files, else mapped from the codec ('lpcm' for every PCM flavour).
uint32_t mediaSubTypeFor(uint32_t containerTag, int codecID, int profile, bool quickTimeFamily);

// An ISO 639-2 code ("eng") as a BCP 47 tag ("en"); absent for empty or "und".
std::optional<std::string> languageTagFrom(const std::string& isoCode);

}  // namespace tessaly
