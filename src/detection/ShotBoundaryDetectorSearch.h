#pragma once

// The search for the nearest cut on each side of the playhead: each side
// walks away from the playhead band by band until a band yields a boundary
// or the window ends. Both sides run at once, each with its own decoders.
// Before its walk each side probes the playhead's surroundings for the
// nearest cut on its side of the playhead's frame, which the gap beside the
// playhead would otherwise hide.

#include "detection/SamplingPlan.h"
#include "detection/ShotBoundaryConfiguration.h"

#include <QString>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

namespace tessaly::ShotBoundaryDetector {

enum class BandSide;

struct ParallelBoundarySearchPayload {
    QString sourceURL;  // path of the movie file
    double playheadSeconds = 0;
    double lowerBound = 0;
    double upperBound = 0;
    double halfMinShot = 0;
    Configuration configuration;  // as adapted to the file
    double sampleInterval = 0;
    SamplingPlan samplingPlan;
};

// searchWindow / 6 clamped to 10...30 seconds; 30 when not a number.
double bandLength(double searchWindow);

// Looks for a boundary in [lower, upper] on one side. The default searches
// the movie; tests hand in their own.
using BandSearch = std::function<std::optional<double>(BandSide side, double lower, double upper)>;

// What a side's probe of the playhead's surroundings found: the nearest
// boundary on its side, and (left side only) the end of the playhead's
// shot when the probe saw it.
struct ProbeAnswer {
    std::optional<double> own;
    std::optional<double> across;
};

// A boundary time or none; never throws. A cancelled side answers none
// without a log line. `probed` receives the probe's answer.
std::optional<double> searchLeftBoundary(const ParallelBoundarySearchPayload& payload, std::stop_token stop = {},
                                         BandSearch search = {}, ProbeAnswer* probed = nullptr);
std::optional<double> searchRightBoundary(const ParallelBoundarySearchPayload& payload, std::stop_token stop = {},
                                          BandSearch search = {}, ProbeAnswer* probed = nullptr);
// Both sides in parallel: (left, right). The end of the playhead's shot is
// the left probe's when only that one saw it.
std::pair<std::optional<double>, std::optional<double>> searchBothSides(const ParallelBoundarySearchPayload& payload,
                                                                        std::stop_token stop = {},
                                                                        BandSearch search = {});

}  // namespace tessaly::ShotBoundaryDetector
