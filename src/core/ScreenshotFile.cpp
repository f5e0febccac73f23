/*
 * Encodes an image as PNG, puts it in place through FileReplacement and turns the replacement's
 * own errors into a ScreenshotError with a fixed text for its kind.
 */
#include "core/ScreenshotFile.h"

#include "platform/media/PngEncoding.h"
#include "platform/system/FileReplacement.h"

#include <QFile>

namespace tessaly {

ScreenshotError::ScreenshotError(Kind kind) : Error(ErrorKind::failed, message(kind)), m_kind(kind) {}

QString ScreenshotError::message(Kind kind) {
    switch (kind) {
    case Kind::couldNotCreateDestination: return QStringLiteral("Could not create the screenshot file.");
    case Kind::couldNotFinalizeDestination: return QStringLiteral("Could not write the screenshot image.");
    case Kind::couldNotWriteToPasteboard: return QStringLiteral("Could not copy the screenshot to the clipboard.");
    }
    return {};
}

// The PNG is written beside the destination and takes its place only when
// complete, so a failed write never leaves a truncated file behind.
void writePNG(const QImage& image, const QString& path) {
    try {
        FileReplacement::replace(path, [&](const QString& temporary) {
            const QByteArray png = encodePNG(image);
            QFile file(temporary);
            // An empty encoding and a short write both count as failure. The flush pushes buffered
            // bytes out, so a late write error shows here, before the callback returns normally.
            if (png.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.flush())
                throw ScreenshotError(ScreenshotError::Kind::couldNotFinalizeDestination);
        });
    } catch (const FileReplacement::Error& e) {
        // Only a failure at the create step is reported as not creating the file; the other steps
        // share the could-not-write text.
        throw ScreenshotError(e.step == FileReplacement::Error::Step::create
                                  ? ScreenshotError::Kind::couldNotCreateDestination
                                  : ScreenshotError::Kind::couldNotFinalizeDestination);
    }
}

}  // namespace tessaly
