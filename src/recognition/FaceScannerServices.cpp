#include "recognition/FaceScannerServices.h"

#include "platform/system/SystemLog.h"
#include "platform/system/TimeText.h"
#include "platform/system/AppLogSink.h"


namespace tessaly::FaceScanner {

void log(const QString& message, LogLevel level) {
    AppLogSink::log(level == LogLevel::error ? SystemLog::Level::Error : SystemLog::Level::Info,
                    QStringLiteral("FaceScanner"), message);
}

void logInfo(const QString& message) { log(message, LogLevel::info); }

QString formatTime(double seconds) { return TimeText::timecode(seconds, QStringLiteral("--")); }

}  // namespace tessaly::FaceScanner
