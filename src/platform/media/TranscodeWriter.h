#pragma once

#include "platform/system/Error.h"

// Re-encodes time ranges of one movie, joined in order, to an MP4 with H.264
// video (libx264) and AAC audio. libavfilter turns the picture upright, scales
// it, pads it to the output size and makes the frame rate constant; the
// ranges are cut at the exact frame and sample. The movie header is written
// in front (+faststart).

#include "platform/media/MediaTime.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaly::TranscodeWriter {

// One audio track to mix into the output. Its file's time zero lines up with
// the source's, so the same ranges are cut from it.
struct AudioInput {
    QString path;
    int streamIndex = -1;
};

struct Settings {
    int outputWidth = 0;        // even
    int outputHeight = 0;       // even
    int pictureWidth = 0;       // the upright, scaled picture, placed at the top left
    int pictureHeight = 0;
    int rotationDegrees = 0;    // clockwise turn applied before scaling: 0, 90, 180, 270
    int frameRate = 30;
    std::string x264Preset = "veryfast";
    int crf = 23;
    std::int64_t maxVideoBitRate = 0;  // bits per second; caps the rate over one second
    std::int64_t audioBitRate = 128000;
    // Absent: the source's best audio track. Present: exactly these tracks,
    // summed into one; empty gives no audio.
    std::optional<std::vector<AudioInput>> audioInputs;
};

struct TranscodeError : Error {
    explicit TranscodeError(const std::string& text) : Error(ErrorKind::failed, text) {}
};

// The source's first video track and the audio the settings name are used.
// A track that does not cover part of a range is silent there. Times are
// measured from the start of the file. Writes to a temporary file beside
// `output` and renames it into place on success; on failure (TranscodeError)
// or cancellation (CancelledError) nothing is left behind.
void write(const QString& source, const std::vector<TimeRange>& ranges, const QString& output,
           const Settings& settings, std::stop_token stop = {});

}  // namespace tessaly::TranscodeWriter
