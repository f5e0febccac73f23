/*
 * Converts sampling modes to and from their log text, formats numbers for log lines and passes the
 * detector's messages to the system log under one category.
 */
#include "detection/ShotDetectorRecords.h"

#include "platform/system/SystemLog.h"

#include <QLocale>

namespace tessaly::ShotBoundaryDetector {

QString rawValue(SamplingMode mode) {
    switch (mode) {
    case SamplingMode::syncSamples: return QStringLiteral("sync-samples");
    case SamplingMode::generator: return QStringLiteral("generator");
    case SamplingMode::sequential: return QStringLiteral("sequential");
    }
    return {};
}

std::optional<SamplingMode> samplingModeFromRawValue(const QString& raw) {
    // The reverse lookup goes through rawValue(), so both directions share one spelling. A new
    // mode has to be added to this list as well as to the switch.
    for (auto mode : {SamplingMode::syncSamples, SamplingMode::generator, SamplingMode::sequential})
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

QString logNumber(double value, int digits) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', digits);
}

void log(const QString& message, LogLevel level) {
    static const QString category = QStringLiteral("ShotDetection");
    SystemLog::logForLogsWindow(level == LogLevel::error ? SystemLog::Level::Error : SystemLog::Level::Info, category, message);
}

}  // namespace tessaly::ShotBoundaryDetector
