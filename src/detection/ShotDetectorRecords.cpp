#include "detection/ShotDetectorRecords.h"

namespace tessaly::ShotBoundaryDetector {

QString rawValue(SamplingMode mode) {
    switch (mode) {
    case SamplingMode::syncSamples: return QStringLiteral("sync-samples");
    case SamplingMode::generator: return QStringLiteral("generator");
    case SamplingMode::sequential: return QStringLiteral("sequential");
    }
    return {};
}

std::optional<SamplingMode> samplingModeFromRawValue(const QString& raw) {
    for (auto mode : {SamplingMode::syncSamples, SamplingMode::generator, SamplingMode::sequential})
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

}  // namespace tessaly::ShotBoundaryDetector
