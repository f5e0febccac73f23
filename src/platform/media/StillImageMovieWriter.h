#pragma once

#include "platform/system/Error.h"

#include "platform/media/MediaTime.h"

#include <QImage>
#include <QString>
#include <stdexcept>
#include <stop_token>

namespace tessaly {

// Writes one picture as a QuickTime movie: H.264 (High profile, every frame
// a keyframe), one frame per second at 0, 1, 2, ... s, the last frame lasting
// whatever remains, so the movie is exactly `duration` long. No audio.
//
// All frames show the same picture, so it is encoded once (as two distinct
// IDR pictures, which consecutive frames alternate, so no two neighbouring
// IDR pictures share an id) and the packets are written for every second.
namespace StillImageMovieWriter {

struct Error : tessaly::Error {
    enum class Stage {
        create,  // the encoder or the file could not be created
        write,   // writing failed after the file was created
    };
    Error(Stage stage, const std::string& message) : tessaly::Error(ErrorKind::failed, message), stage(stage) {}
    Stage stage;
};

// The average bit rate for a frame size: max(width x height x 4, 800000).
int64_t averageBitRate(int width, int height);

// Writes `picture` (even width and height) to `path`, replacing any file
// there. Throws Error or CancelledError; on any failure the partly written
// file is removed.
void write(const QImage& picture, const MediaTime& duration, const QString& path, std::stop_token stop = {});

}  // namespace StillImageMovieWriter

}  // namespace tessaly
