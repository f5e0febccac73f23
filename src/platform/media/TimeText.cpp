/*
 * Turns seconds, or an exact MediaTime ratio, into clock text and frame numbers. The clock formats
 * share split(), which cuts seconds into hours to milliseconds, except the MediaTime timecode,
 * which works in integers. frameTimecode() formats what frameCount() returns, so both are absent
 * for the same input.
 */
#include "platform/media/TimeText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessaly::TimeText {

namespace {

struct Parts {
    long long hours, minutes, seconds, millis;
};

// Truncates at every step, so 3725.5 gives 1 h, 2 min, 5 s and 500 ms. The casts to integer need a
// value that representable() accepts.
Parts split(double seconds) {
    const double whole = std::trunc(seconds);
    const auto s = static_cast<long long>(whole);
    return {s / 3600, s % 3600 / 60, s % 60, static_cast<long long>((seconds - whole) * 1000)};
}

// Whole seconds beyond 64 bits do not occur for media.
bool representable(double seconds) { return std::isfinite(seconds) && std::fabs(seconds) < 9.2e18; }

}  // namespace

QString timecode(double seconds, const QString& placeholder) {
    if (!representable(seconds)) return placeholder;
    const Parts p = split(seconds);
    return QString::asprintf("%02lld:%02lld:%02lld.%03lld", p.hours, p.minutes, p.seconds, p.millis);
}

QString timecode(const MediaTime& time) {
    // A time that is not numeric becomes NAN, which the double overload turns into its
    // placeholder.
    if (!time.isNumeric() || time.timescale <= 0) return timecode(time.isNumeric() ? time.seconds() : NAN);
    // Whole milliseconds from the exact ratio: through a double, 1440/600
    // reads 2.39999... and would show as 2.399.
    const auto millis = static_cast<long long>(static_cast<__int128>(time.value) * 1000 / time.timescale);
    const long long s = millis / 1000;
    return QString::asprintf("%02lld:%02lld:%02lld.%03lld", s / 3600, s % 3600 / 60, s % 60, millis % 1000);
}

QString sheetTimestamp(double seconds) {
    const Parts p = split(seconds);
    if (p.hours == 0) return QString::asprintf("%02lld:%02lld", p.minutes, p.seconds);
    return QString::asprintf("%lld:%02lld:%02lld", p.hours, p.minutes, p.seconds);
}

QString duration(double seconds) {
    const Parts p = split(seconds);
    if (p.hours == 0) return QString::asprintf("%lld:%02lld", p.minutes, p.seconds);
    return QString::asprintf("%lld:%02lld:%02lld", p.hours, p.minutes, p.seconds);
}

QString logTime(double seconds) {
    if (!representable(seconds)) return QStringLiteral("--");
    const Parts p = split(seconds);
    if (p.hours == 0) return QString::asprintf("%lld:%02lld.%03lld", p.minutes, p.seconds, p.millis);
    return QString::asprintf("%lld:%02lld:%02lld.%03lld", p.hours, p.minutes, p.seconds, p.millis);
}

std::optional<qint64> frameCount(const MediaTime& time, double rate, const MediaTime& lastFrame) {
    if (!time.isValid() || time.isIndefinite() || !(rate > 0) || !std::isfinite(rate)) return std::nullopt;
    const double frames = std::floor(time.seconds() * rate);
    if (!representable(frames)) return std::nullopt;
    const qint64 count = std::max<qint64>(0, static_cast<qint64>(frames));
    // The inner call leaves lastFrame at its invalid default, so the recursion ends after one
    // level.
    const auto last = lastFrame.isNumeric() ? frameCount(lastFrame, rate) : std::nullopt;
    return last ? std::min(count, *last) : count;
}

std::optional<QString> frameTimecode(const MediaTime& time, double rate, const MediaTime& lastFrame) {
    const auto count = frameCount(time, rate, lastFrame);
    if (!count) return std::nullopt;
    // The count uses the exact rate; the split uses the whole-number rate.
    const qint64 nominal = std::max<qint64>(1, std::llround(rate));
    // At 29.97 the nominal rate is 30, so frame 1800 reads 00:01:00:00 and the text drifts slowly
    // from clock time.
    return QString::asprintf("%02lld:%02lld:%02lld:%02lld", *count / (nominal * 3600), *count / (nominal * 60) % 60,
                             *count / nominal % 60, *count % nominal);
}

}  // namespace tessaly::TimeText
