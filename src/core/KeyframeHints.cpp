/*
 * Turns keyframe times and a movie's length into short advice text, and logs how many sync samples
 * were loaded. gopHintText reduces the times to one median spacing and puts it into words;
 * scanHints joins that text with the long-video suggestion. Its two-argument form first asks the
 * settings whether the long-video preset is active, then calls the other.
 */
#include "core/KeyframeHints.h"

#include "core/ShotDetectionSettings.h"
#include "platform/system/SystemLog.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace tessaly {

void logLoadedSyncSampleCount(std::size_t count) {
    SystemLog::info(QStringLiteral("VideoInfo"),
                    QString::asprintf("Loaded %ld sync sample(s) for keyframe alignment", long(count)));
}

std::optional<QString> gopHintText(const std::vector<double>& times) {
    if (times.size() < 2) return std::nullopt;
    std::vector<double> intervals;
    intervals.reserve(times.size() - 1);
    // Differences of neighbours, so the times are expected in ascending order; N times give N - 1
    // spacings.
    for (size_t i = 1; i < times.size(); ++i) intervals.push_back(times[i] - times[i - 1]);
    // NaN sorts last here, so a list holding one still picks its middle.
    std::stable_sort(intervals.begin(), intervals.end(), [](double a, double b) {
        return std::isnan(b) ? !std::isnan(a) : a < b;
    });
    // Times 0, 1, 3 give the spacings 1 and 2; index 2 / 2 = 1 picks 2, shown as "2.0s".
    const double m = intervals[intervals.size() / 2];
    if (m <= 0.055) return QStringLiteral("All-intra — lossless cuts are frame-accurate");
    if (m <= 0.5) return QStringLiteral("Short GOP — lossless cuts snap close to your trims");
    return QStringLiteral("Long GOP — lossless cuts snap to keyframes (") + QString::asprintf("%.1fs", m) +
           QStringLiteral(" apart)");
}

std::optional<QString> scanHints(const std::vector<double>& times, const MediaTime& duration,
                                 bool longVideoPresetActive) {
    QStringList parts;
    if (auto spacing = gopHintText(times)) parts << *spacing;
    const double seconds = duration.seconds();
    // A length that is not finite gets no suggestion, nor does one of exactly 600 s.
    if (std::isfinite(seconds) && seconds > 600 && !longVideoPresetActive) {
        parts << QStringLiteral(
            "Long video — try a ±10 min search window, 2 s scan interval, and lower sensitivity (see Settings)");
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral("  •  "));
}

std::optional<QString> scanHints(const std::vector<double>& times, const MediaTime& duration) {
    return scanHints(times, duration, ShotDetectionSettings::isLongVideoPresetActive(0.1));
}

}  // namespace tessaly
