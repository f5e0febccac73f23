#pragma once

#include <QLatin1String>
#include <array>

namespace tessaly {

// The detector's classes; a label's position is its class index, and the
// class numbers a model puts out are read as positions here.
constexpr int kObjectDetectorLabelCount = 199;
extern const std::array<QLatin1String, kObjectDetectorLabelCount> objectDetectorLabels;

}  // namespace tessaly
