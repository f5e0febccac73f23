#pragma once

#include <QRectF>
#include <QString>

namespace tessaly {

// How the face and object scans write numbers in their log lines.

// Milliseconds with one decimal: "12.5".
inline QString millisecondsText(double milliseconds) { return QString::asprintf("%.1f", milliseconds); }

// A box in normalised coordinates: "(x, y, width, height)".
inline QString boxText(const QRectF& box) {
    return QString::asprintf("(%.3f, %.3f, %.3f, %.3f)", box.x(), box.y(), box.width(), box.height());
}

}  // namespace tessaly
