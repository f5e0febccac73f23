#pragma once

#include "platform/media/MediaTime.h"

#include <QString>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessaly {

// "Loaded N sync sample(s) for keyframe alignment" to the system log
// (category "VideoInfo"; not to the application log).
void logLoadedSyncSampleCount(std::size_t count);

// How close lossless cuts land, from the median keyframe spacing (the upper
// middle one for an even count, never an average): all-intra up to 0.055 s,
// short GOP up to 0.5 s, else long GOP with the spacing. Absent with fewer
// than two keyframes.
std::optional<QString> gopHintText(const std::vector<double>& keyframeTimes);

// The hint shown under the player after a movie loads: the spacing text, and
// for a movie longer than 10 minutes the suggestion to use the long-video
// detection settings unless they are already active. Absent when there is
// nothing to say. The first form reads the preferences.
std::optional<QString> scanHints(const std::vector<double>& keyframeTimes, const MediaTime& duration);
std::optional<QString> scanHints(const std::vector<double>& keyframeTimes, const MediaTime& duration,
                                 bool longVideoPresetActive);

}  // namespace tessaly
