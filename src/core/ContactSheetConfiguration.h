#pragma once

#include "recognition/FaceScannerConfiguration.h"

#include <QString>
#include <functional>
#include <stop_token>
#include <vector>

// The options of one contact sheet or face sheet as the user chose them; a
// plain record the view model's commands take.
namespace tessaly::ContactSheetGenerator {

struct Configuration {
    enum class ImageFormat { jpeg, png };
    static constexpr ImageFormat allImageFormats[] = {ImageFormat::jpeg, ImageFormat::png};

    int columns = 4;
    int rows = 3;
    int maxLongestDimension = 1920;  // pixels, the longer side of the sheet
    double compressionQuality = 0.8;  // 0...1, JPEG only
    ImageFormat format = ImageFormat::jpeg;

    friend bool operator==(const Configuration&, const Configuration&) = default;
};

// "jpeg" or "png"; pickers show it in upper case.
inline QString rawValue(Configuration::ImageFormat format) {
    return format == Configuration::ImageFormat::png ? QStringLiteral("png") : QStringLiteral("jpeg");
}

// The file extension a sheet of this format gets: "jpg" or "png".
inline QString fileExtension(Configuration::ImageFormat format) {
    return format == Configuration::ImageFormat::png ? QStringLiteral("png") : QStringLiteral("jpg");
}

}  // namespace tessaly::ContactSheetGenerator

namespace tessaly {

// Finds the distinct faces of a file for face sheets: the face scanner's
// collectUniqueFaces unless a test installs another.
using UniqueFaceCollector = std::function<std::vector<FaceScanner::UniqueFace>(
    const QString& path, double durationSeconds, const FaceScanner::Configuration& configuration,
    const FaceScanner::ProgressReport& progress, std::stop_token stop)>;

}  // namespace tessaly
