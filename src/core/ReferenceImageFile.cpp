/*
 * Loads a reference image in two checks, so that a path which cannot be opened as a regular file
 * is reported apart from one that opens but yields no image.
 */
#include "core/ReferenceImageFile.h"

#include "platform/media/ImageReading.h"
#include "platform/system/RegularFile.h"

#include <QFile>
#include <unistd.h>

namespace tessaly {

ReferenceImageFileError::ReferenceImageFileError(Kind kind)
    : Error(ErrorKind::failed, message(kind)), m_kind(kind) {}

QString ReferenceImageFileError::message(Kind kind) {
    switch (kind) {
    case Kind::couldNotOpen: return QStringLiteral("Could not open the image file.");
    case Kind::couldNotDecode: return QStringLiteral("Could not read image data from the file.");
    }
    return {};
}

QImage loadReferenceImage(const QString& path) {
    // The descriptor serves only as a probe and is closed at once; readImageFile below takes the
    // path, not the descriptor.
    const int fd = openRegularFile(path);
    if (fd < 0) throw ReferenceImageFileError(ReferenceImageFileError::Kind::couldNotOpen);
    ::close(fd);
    // The shared reader also takes HEIC and HEIF and turns photos upright.
    QImage image = readImageFile(path);
    if (image.isNull()) throw ReferenceImageFileError(ReferenceImageFileError::Kind::couldNotDecode);
    return image;
}

}  // namespace tessaly
