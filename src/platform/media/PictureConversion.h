#pragma once

#include "platform/media/FFmpeg.h"

#include <QImage>
#include <QSize>

// Conversions of decoded pictures shared by the frame grabber and reader.
namespace tessaly::picture {

// The size a viewer shows a w x h picture with the given sample aspect
// ratio: the width is stretched (or narrowed), the height kept.
QSize displaySize(int width, int height, AVRational sampleAspect);

// `size` scaled to fit within `limit` keeping its aspect ratio, never
// enlarged; an empty limit leaves the size unchanged. Never below 1 x 1.
QSize fitWithin(QSize size, QSize limit);

// The frame scaled to `size` as an opaque RGB32 image, with the colour
// matrix, range and chroma siting the player uses for it (the file's tags,
// else its guesses). `sws` caches the scaler between calls.
// `exactChroma` interpolates the colour for every pixel, as the player
// shows it; without it each colour sample covers its block of pixels, which
// converts several times faster (for pictures only a network reads).
QImage toRGB32(const AVFrame* frame, QSize size, ff::SwsPtr& sws, bool exactChroma = true);

// The pixel format without the full-range "J" flavour (yuvj420p -> yuv420p);
// whether the source was full range is returned in `fullRange`.
AVPixelFormat withoutRangeFlavour(AVPixelFormat format, bool* fullRange);

// Whether the frame's samples use the full 0...255 (0...1023) range.
bool isFullRange(const AVFrame* frame);

}  // namespace tessaly::picture
