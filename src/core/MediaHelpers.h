#pragma once

#include "platform/system/Error.h"

#include "core/TrimModel.h"
#include "platform/media/MediaTime.h"

#include <QImage>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace tessaly {

// Writing or copying a frame image failed; what() is the user-facing text.
class ScreenshotError : public Error {
public:
    enum class Kind { couldNotCreateDestination, couldNotFinalizeDestination, couldNotWriteToPasteboard };
    explicit ScreenshotError(Kind kind);
    Kind kind() const { return m_kind; }
    static QString message(Kind kind);

private:
    Kind m_kind;
};

// Loading a reference image failed; what() is the user-facing text.
class ReferenceImageFileError : public Error {
public:
    enum class Kind { couldNotOpen, couldNotDecode };
    explicit ReferenceImageFileError(Kind kind);
    Kind kind() const { return m_kind; }
    static QString message(Kind kind);

private:
    Kind m_kind;
};

// Small stateless helpers shared by the editing commands, the window title,
// the exports and the scans.
namespace MediaHelpers {

// Removes every segment whose id is in `ids`; the rest keep their order.
void removeSegmentsWithIDs(std::vector<TrimSegment>& segments, const QSet<QUuid>& ids);

// The gaps of the selection's plain ranges within 0...duration, as new
// segments (fresh ids, not aligned), ascending, neither overlapping nor touching.
std::vector<TrimSegment> invertedSegments(const TrimSelection& selection, const MediaTime& duration);

// Writes the image as a PNG file, replacing the file only once it is complete.
// Throws ScreenshotError.
void writePNG(const QImage& image, const QString& path);

// Reads the first image of a still-image file. Throws ReferenceImageFileError.
QImage loadReferenceImage(const QString& path);

// The position of the first of `declaredRatios` (width over height) within
// 0.02 of `ratio`, inclusive; none for an absent or non-positive ratio.
std::optional<size_t> displayAspectIndexForRatio(std::optional<double> ratio, std::span<const double> declaredRatios);

// Tidies a file name for the window title: "a--b" -> "a - b",
// "clip  -  take 2" -> "clip - take 2".
QString joinTitleParts(const QString& text);

// Steps the stored shot-detection sensitivity by `change`, within 0.1...0.9.
void stepSensitivityPercent(double change);

}  // namespace MediaHelpers

}  // namespace tessaly
