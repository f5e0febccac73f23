#pragma once

#include "recognition/ObjectScannerConfiguration.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// What the Choose Object sheet shows, apart from its widgets: the
// detections on offer, where their boxes and captions go over the reference
// image, and the rows' symbols and texts.
namespace tessaly::ObjectPickerRules {

// The pick list of a prompt search when there is one, else every detection
// of the capture; nothing without a capture.
std::vector<ObjectScanner::DetectedObject> displayedDetections(
    const std::optional<ObjectScanner::CapturedObjectReference>& capture,
    const std::optional<std::vector<ObjectScanner::DetectedObject>>& pickList);

// Where an image of `imagePixels` is drawn, scaled to fit and centred, on a
// surface of `surface`; empty when either has no area.
QRectF imageRect(QSizeF imagePixels, QSizeF surface);

// A detection's box, normalised with its origin at the lower left, in the
// surface's top-left coordinates over the drawn image `image`.
QRectF boxRect(const QRectF& normalisedBox, const QRectF& image);

// The centre of a box's caption: above its top-left corner, but never
// higher than 8 px from the top.
QPointF captionCentre(const QRectF& box);

// The symbol of a detector label; "cube.transparent" for a label outside
// the detector's table.
QString symbolName(const QString& label);
// Every label the symbol table knows, in table order.
QStringList knownLabels();

// "dining table" -> "Dining Table".
QString rowTitle(const QString& label);
// "Confidence 88%" for 0.875: rounded, halves away from zero.
QString confidenceText(float confidence);

}  // namespace tessaly::ObjectPickerRules
