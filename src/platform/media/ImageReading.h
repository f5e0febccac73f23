#pragma once

#include <QImage>
#include <QString>

namespace tessaly {

// Reads the first picture of an image file, upright: the orientation the
// file records (EXIF orientation, HEIF rotation and mirroring) is applied.
// PNG, JPEG, GIF, TIFF and WebP are read by Qt's image plug-ins, HEIC and
// HEIF by libheif; the type is judged by content, not by extension. Returns
// a null image when the file cannot be read as an image; `error` then says
// why. The one image reader of the program: still-image movies and
// reference images both use it.
QImage readImageFile(const QString& path, QString* error = nullptr);

}  // namespace tessaly
