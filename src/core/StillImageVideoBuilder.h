#pragma once

#include "platform/media/MediaTime.h"
#include "platform/system/Error.h"

#include <QDir>
#include <QFuture>
#include <QImage>
#include <QSize>
#include <QString>
#include <stop_token>

namespace tessaly {

// Turns a still image into a short temporary QuickTime movie that the editor
// opens like any other video: the upright image, at most 1920 pixels on its
// longer side, shown for exactly the requested time, every frame (one per
// second) a keyframe so that lossless cuts can fall on any whole second.
// The caller owns the returned file and deletes it when done with it.
struct StillImageVideoBuilder {
    // The build's failures with their user-facing descriptions (shown after
    // "Failed to create still image video: ").
    class BuildError : public Error {
    public:
        enum class Kind { exportFailed, invalidDuration, couldNotReadImage, couldNotCreateWriter, couldNotCreatePixelBuffer };
        explicit BuildError(Kind kind, QString message = {});
        Kind kind() const { return kind_; }
        QString message() const { return message_; }
        QString description() const { return text(); }

    private:
        Kind kind_;
        QString message_;
    };

    // Builds the movie on the serial writer thread "StillImageVideoBuilder.writer"
    // and returns its path through the future. A failure is a BuildError (or
    // CancelledError) thrown by the future's result().
    static QFuture<QString> build(const QString& imagePath, const MediaTime& duration, std::stop_token stop = {});

    // The same work on the calling thread, writing into `folder`. Throws
    // BuildError or CancelledError; a failed build leaves no file behind.
    static QString buildNow(const QString& imagePath, const MediaTime& duration, std::stop_token stop = {},
                            const QString& folder = QDir::tempPath());

    // The image scaled down to at most 1920 pixels on its longer side.
    static QImage normalizedImage(const QImage& image);
    // Each side raised to the next even number, at least 2.
    static QSize renderSize(QSize imageSize);
    // The frame: the image stretched over an opaque black frame of `size`,
    // so transparent parts come out black.
    static QImage makePixelBuffer(const QImage& image, QSize size);
    // Writes the movie to `path`, replacing any file there.
    static void writeVideo(const QImage& image, QSize renderSize, const MediaTime& duration, const QString& path,
                           std::stop_token stop = {});
};

}  // namespace tessaly
