/*
 * Formats log entries as text; the on-screen and clipboard lines share one timestamp format, and
 * copyText stacks copy lines.
 */
#include "windows/LogLines.h"

#include <QLocale>
#include <QStringList>

namespace tessaly::LogLines {

QString timestampText(const QDateTime& timestamp) {
    return QLocale::c().toString(timestamp.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString headerLine(const AppLogEntry& entry) {
    return QStringLiteral("%1 \u2022 %2 \u2022 %3")
        .arg(timestampText(entry.timestamp), entry.category, appLogLevelText(entry.level));
}

QString copyLine(const AppLogEntry& entry) {
    // One arg call fills all four places, so a message containing "%1" is copied unchanged.
    return QStringLiteral("%1 [%2] %3: %4")
        .arg(timestampText(entry.timestamp), entry.category, appLogLevelText(entry.level), entry.message);
}

QString copyText(const std::vector<AppLogEntry>& entries) {
    QStringList lines;
    for (const AppLogEntry& entry : entries) lines << copyLine(entry);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace tessaly::LogLines
