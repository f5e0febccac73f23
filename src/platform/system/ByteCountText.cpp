/*
 * Scales a byte count down by thousands until its rounded value fits a unit, then trims the text.
 */
#include "platform/system/ByteCountText.h"

#include <cmath>

namespace tessaly {

QString byteCountText(int64_t bytes) {
    if (bytes == 0) return QStringLiteral("Zero KB");
    const int64_t magnitude = bytes < 0 ? -bytes : bytes;
    if (magnitude == 1) return QString::number(bytes) + QStringLiteral(" byte");
    if (magnitude < 1000) return QString::number(bytes) + QStringLiteral(" bytes");

    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes) / 1000.0;
    for (int unit = 0; unit < 6; ++unit) {
        const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
        const double scale = std::pow(10.0, decimals);
        const double rounded = std::round(value * scale) / scale;
        // Tests the rounded value: 999600 bytes is 999.6, which rounds to 1000 KB, so the loop
        // goes on to 0.9996, which rounds to 1.0 and prints as "1 MB".
        if (std::fabs(rounded) < 1000.0 || unit == 5) {
            QString text = QString::number(rounded, 'f', decimals);
            // Whole kilobytes have no decimal point, so trimming would turn "120" into "12".
            if (decimals > 0) {
                while (text.endsWith('0')) text.chop(1);
                if (text.endsWith('.')) text.chop(1);
            }
            return text + ' ' + QLatin1String(units[unit]);
        }
        value /= 1000.0;
    }
    return {};
}

}  // namespace tessaly
