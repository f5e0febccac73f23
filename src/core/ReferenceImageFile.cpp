#include "core/ReferenceImageFile.h"

#include "platform/media/ImageReading.h"

#include <QFile>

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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw ReferenceImageFileError(ReferenceImageFileError::Kind::couldNotOpen);
    file.close();
    // The shared reader also takes HEIC and HEIF and turns photos upright.
    QImage image = readImageFile(path);
    if (image.isNull()) throw ReferenceImageFileError(ReferenceImageFileError::Kind::couldNotDecode);
    return image;
}

}  // namespace tessaly
