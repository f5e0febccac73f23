/*
 * Turns one image into a movie file in a fixed order: check the duration, read the image, shrink
 * it, choose an even frame size, paint the image onto a black frame and hand that frame to the
 * movie writer. The asynchronous entry runs the same build on a one-thread pool, so queued builds
 * do not overlap. The kind of a BuildError fixes both its general error category and its text.
 */
#include "core/StillImageVideoBuilder.h"

#include "platform/media/ImageReading.h"
#include "platform/media/StillImageMovieWriter.h"
#include "platform/system/Job.h"

#include <QPainter>
#include <QUuid>
#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

using BuildError = StillImageVideoBuilder::BuildError;

constexpr int kMaximumSide = 1920;

// One frame is encoded at a time, in request order, on this thread.
QThreadPool& writerQueue() {
    static QThreadPool& pool = makeJobPool(QStringLiteral("StillImageVideoBuilder.writer"), 1);
    return pool;
}

}  // namespace

namespace {

// Only exportFailed shows the message; the other kinds have a fixed text and leave it out.
QString buildErrorText(BuildError::Kind kind, const QString& message) {
    using Kind = BuildError::Kind;
    switch (kind) {
    case Kind::exportFailed: return QStringLiteral("The still image video could not be generated: ") + message;
    case Kind::invalidDuration: return QStringLiteral("The still image video duration must be longer than zero.");
    case Kind::couldNotReadImage: return QStringLiteral("The dropped image could not be read.");
    case Kind::couldNotCreateWriter: return QStringLiteral("The temporary still image video could not be created.");
    case Kind::couldNotCreatePixelBuffer: return QStringLiteral("The image could not be prepared for video export.");
    }
    return {};
}

ErrorKind errorKindOf(BuildError::Kind kind) {
    switch (kind) {
    case BuildError::Kind::invalidDuration: return ErrorKind::invalidInput;
    case BuildError::Kind::couldNotReadImage: return ErrorKind::unreadable;
    default: return ErrorKind::failed;
    }
}

}  // namespace

// The base class is initialized before the members, so the text is built from message before that
// is moved into message_.
StillImageVideoBuilder::BuildError::BuildError(Kind kind, QString message)
    : Error(errorKindOf(kind), buildErrorText(kind, message)), kind_(kind), message_(std::move(message)) {}

// The arguments are captured by value because the job can run after the caller has returned.
QFuture<QString> StillImageVideoBuilder::build(const QString& imagePath, const MediaTime& duration,
                                               std::stop_token stop) {
    // An error comes out as thrown, so a caller catches BuildError or CancelledError.
    return runOnPool(writerQueue(), [imagePath, duration, stop] { return buildNow(imagePath, duration, stop); });
}

QString StillImageVideoBuilder::buildNow(const QString& imagePath, const MediaTime& duration, std::stop_token stop,
                                         const QString& folder) {
    double seconds = duration.seconds();
    // The finite test is needed beside the comparison, since NaN <= 0 is false and would let NaN
    // through.
    if (!std::isfinite(seconds) || seconds <= 0) throw BuildError(BuildError::Kind::invalidDuration);
    // Orientation is applied so that portrait photos come out upright.
    QImage image = readImageFile(imagePath);
    if (image.isNull()) throw BuildError(BuildError::Kind::couldNotReadImage);
    image = normalizedImage(image);
    // A fresh UUID gives each build its own name, so builds sharing a folder do not replace one
    // another's movies.
    QString output = QDir(folder).filePath(QStringLiteral("still-image-") +
                                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                           QStringLiteral(".mov"));
    // The writer never leaves a partial movie behind.
    writeVideo(image, renderSize(image.size()), duration, output, stop);
    return output;
}

QImage StillImageVideoBuilder::normalizedImage(const QImage& image) {
    int longest = std::max(image.width(), image.height());
    if (longest <= kMaximumSide) return image;
    double scale = double(kMaximumSide) / longest;
    // The floor can reach 0 for a very thin image: 3840 x 1 has scale 0.5, so its height becomes 0
    // and is raised to 1.
    int width = std::max(static_cast<int>(std::floor(image.width() * scale)), 1);
    int height = std::max(static_cast<int>(std::floor(image.height() * scale)), 1);
    QImage scaled = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                        .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled.isNull() ? image : scaled;
}

// 641 x 480 becomes 642 x 480. The limit of 1920 is even, so rounding up cannot carry a shrunk
// side past it.
QSize StillImageVideoBuilder::renderSize(QSize imageSize) {
    auto even = [](int side) { return std::max(side % 2 ? side + 1 : side, 2); };
    return {even(imageSize.width()), even(imageSize.height())};
}

QImage StillImageVideoBuilder::makePixelBuffer(const QImage& image, QSize size) {
    QImage frame(size, QImage::Format_RGB32);
    if (frame.isNull()) return {};
    // A new QImage holds undefined pixels, and transparent parts of the image blend with what is
    // already there, so the fill must come before the drawing.
    frame.fill(Qt::black);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), image);
    return frame;
}

void StillImageVideoBuilder::writeVideo(const QImage& image, QSize renderSize, const MediaTime& duration,
                                        const QString& path, std::stop_token stop) {
    QImage frame = makePixelBuffer(image, renderSize);
    if (frame.isNull()) throw BuildError(BuildError::Kind::couldNotCreatePixelBuffer);
    try {
        StillImageMovieWriter::write(frame, duration, path, stop);
    } catch (const StillImageMovieWriter::Error& e) {
        // Failing to create the file has its own kind and drops the writer's text; later stages
        // keep that text in exportFailed. A CancelledError is not turned into a BuildError.
        if (e.stage == StillImageMovieWriter::Error::Stage::create) {
            throw BuildError(BuildError::Kind::couldNotCreateWriter);
        }
        throw BuildError(BuildError::Kind::exportFailed, QString::fromStdString(e.what()));
    }
}

}  // namespace tessaly
