#pragma once

#include "platform/media/MediaTime.h"

#include <QImage>
#include <QString>
#include <stop_token>

namespace tessaly {

// A playlist thumbnail: the movie's picture near `time` (a frame within 2 s
// either side), upright at display aspect and at most 200 x 200. A null image when the file has no picture there or
// cannot be read; the failure is not reported.
QImage makeThumbnail(const QString& path, const MediaTime& time, std::stop_token stop = {});


}  // namespace tessaly
