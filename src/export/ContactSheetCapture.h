#pragma once

#include "export/ContactSheetGenerator.h"

#include <QString>
#include <functional>
#include <stop_token>
#include <vector>

// Frame capture of a contact sheet: evenly spaced frames of a movie, decoded
// quickly rather than exactly.
namespace tessaly::ContactSheetCapture {

// The middles of `count` equal parts of the duration, at timescale 600
// (12 frames of a 60-second video: 2.5, 7.5, ... 57.5 s).
std::vector<MediaTime> frameTimes(double durationSeconds, int count);

// One frame near each time (within half a second), upright and at most 1920
// pixels on its longer side, each with the time it was actually taken from.
// A frame that cannot be decoded is left out; a file that cannot be opened
// gives none. `progress` gets the fraction of requests done after each one.
// Blocks; throws CancelledError when `stop` is requested.
std::vector<ContactSheetGenerator::CapturedFrame> captureFrames(const QString& path,
                                                                const std::vector<MediaTime>& times,
                                                                const std::function<void(double)>& progress = {},
                                                                std::stop_token stop = {});

}  // namespace tessaly::ContactSheetCapture
