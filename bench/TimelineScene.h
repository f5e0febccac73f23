#pragma once

// Scenes for the timeline bar's benchmark and harness.

#include "core/TrimModel.h"
#include "detection/ShotBoundaryConfiguration.h"

#include <cmath>
#include <vector>

namespace bench {

inline tessaly::MediaTime sec(double s) { return tessaly::MediaTime::fromSeconds(s, 600); }

// `count` segments of varied length spread over the file, each widened to
// keyframes every 2 s.
inline std::vector<tessaly::TrimSegment> spreadSegments(int count, double seconds) {
    std::vector<tessaly::TrimSegment> segments;
    const double spacing = seconds / count;
    for (int i = 0; i < count; ++i) {
        tessaly::TrimSegment s;
        const double in = i * spacing + spacing * (0.15 + 0.04 * (i % 7));
        const double out = in + spacing * (0.2 + 0.1 * (i % 5));
        s.inPoint = sec(in);
        s.outPoint = sec(out);
        s.resolvedInPoint = sec(std::floor(in / 2) * 2);
        s.resolvedOutPoint = sec(std::ceil(out / 2) * 2);
        segments.push_back(s);
    }
    return segments;
}

// A difference curve of `samples` points over the first `seconds`, with a
// peak above the threshold every 41 points.
inline tessaly::ShotBoundaryDetector::DetectionTrace syntheticTrace(int samples, double seconds) {
    tessaly::ShotBoundaryDetector::DetectionTrace trace;
    for (int i = 0; i < samples; ++i) {
        const double t = (i + 0.5) * seconds / samples;
        const double diff = 0.15 + 0.1 * std::sin(i * 0.37) + (i % 41 == 5 ? 0.6 : 0) + 0.05 * std::sin(i * 2.3);
        trace.samples.push_back({t, diff, 1});
    }
    trace.threshold = 0.5;
    trace.windowEnd = seconds;
    return trace;
}

}  // namespace bench
