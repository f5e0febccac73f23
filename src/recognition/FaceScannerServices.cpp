/*
 * Passes the face scanner's messages to the shared system log and formats its times and its start
 * line, so that numbers in those messages look the same wherever they come from.
 */
#include "recognition/FaceScannerServices.h"

#include "platform/media/TimeText.h"
#include "platform/system/DecimalText.h"
#include "platform/system/SystemLog.h"

namespace tessaly::FaceScanner {

// Only `error` is written as Error; any other level goes out as Info.
void log(const QString& message, LogLevel level) {
    SystemLog::logForLogsWindow(level == LogLevel::error ? SystemLog::Level::Error : SystemLog::Level::Info,
                    QStringLiteral("FaceScanner"), message);
}

void logInfo(const QString& message) { log(message, LogLevel::info); }

QString formatTime(double seconds) { return TimeText::timecode(seconds, QStringLiteral("--")); }

// Both numbers go through shortestDecimal, which keeps binary rounding tails of the float
// threshold out of the log.
QString collectingUniqueFacesLine(double durationSeconds, const Configuration& configuration) {
    return QStringLiteral("Collecting unique faces: duration=") + formatTime(durationSeconds) +
           QStringLiteral("  interval=") + shortestDecimal(configuration.sampleInterval) +
           QStringLiteral("s  threshold=") + shortestDecimal(configuration.faceSimilarityThreshold);
}

}  // namespace tessaly::FaceScanner
