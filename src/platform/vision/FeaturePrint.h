#pragma once

#include "platform/system/Error.h"

#include <QImage>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tessaly {

// Thrown when two feature prints cannot be compared.
struct FeaturePrintError : Error {
    explicit FeaturePrintError(const std::string& text) : Error(ErrorKind::failed, text) {}
};

// A compact, normalised description of what a picture looks like, for
// telling frames of one shot from frames of other shots. It combines three
// parts, each of which survives noise, re-encoding and small camera motion in
// its own way:
//   - colour layout: the mean CIELAB colour of an 8 x 8 grid of cells;
//   - palette: a hue/saturation/lightness histogram of the whole picture;
//   - structure: an 8-bin edge-orientation histogram for each cell of a 4 x 4 grid.
// The picture is first reduced to 128 x 128 (edges) and 64 x 64 (colour), so
// any input size works and the description barely depends on the decoded size.
//
// distance() is 0 for identical pictures and at most 1. Pictures of one shot
// stay below 0.4 and pictures of different shots lie above it; see
// FeaturePrint.cpp for how the weights were calibrated.
class FeaturePrint {
public:
    // None for a null or empty image.
    static std::optional<FeaturePrint> compute(const QImage& image);

    // Throws FeaturePrintError when the prints come from different versions
    // of the description.
    float distance(const FeaturePrint& other) const;

    int version() const { return version_; }
    const std::vector<float>& values() const { return values_; }

    static constexpr int kCurrentVersion = 1;

    FeaturePrint(int version, std::vector<float> values) : version_(version), values_(std::move(values)) {}

private:
    int version_;
    std::vector<float> values_;
};

}  // namespace tessaly
