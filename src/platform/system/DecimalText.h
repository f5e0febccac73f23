#pragma once

#include <QString>
#include <charconv>
#include <cmath>

namespace tessaly {

// The shortest decimal that reads back as the same number, with ".0" on
// whole numbers: "2.0", "0.6", "0.45". Log lines write settings this way.
template <class Number>
QString shortestDecimal(Number value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    QString text = QString::fromLatin1(buffer, int(end - buffer));
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

}  // namespace tessaly
