#pragma once

#include <QString>
#include <charconv>
#include <cmath>

namespace tessaly::NumberText {

// The shortest decimal that reads back as the same value, with ".0" on
// whole numbers ("0.25", "0.6" for a float, "2.0"): how the scan and sheet
// log lines write their settings.
template <class Number>
QString shortestDecimal(Number value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

}  // namespace tessaly::NumberText
