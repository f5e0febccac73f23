#pragma once

#include <QByteArray>
#include <QImage>

namespace tessaly {

// The image as the bytes of a PNG file (8-bit RGB, or RGBA when the image
// has an alpha channel); empty when it cannot be encoded. FFmpeg's encoder at
// zlib level 1 with the "up" filter: about as fast as the ffmpeg tool's own
// screenshot of the same frame and several times faster than libpng's
// adaptive filters at Qt's default level, for files about a tenth larger.
QByteArray encodePNG(const QImage& image);

}  // namespace tessaly
