#include "pipeline/PipelineWorkers.h"

#include <QLocale>
#include <cmath>
#include <cstdint>

namespace tessaly {

QString formatTime(double seconds) {
    if (!std::isfinite(seconds)) return QStringLiteral("--");
    const double whole = std::trunc(seconds);
    const auto s = static_cast<int64_t>(whole);
    const auto ms = static_cast<int64_t>((seconds - whole) * 1000);
    const int64_t h = s / 3600;
    const int64_t m = (s % 3600) / 60;
    const int64_t sec = s % 60;
    if (s < 3600) return QString::asprintf("%d:%02d.%03d", int(m), int(sec), int(ms));
    return QString::asprintf("%lld:%02d:%02d.%03d", static_cast<long long>(h), int(m), int(sec), int(ms));
}

namespace PipelineWorkerLog {

QString staleLine(int worker, double t) {
    return QStringLiteral("Worker %1: skipped stale candidate at %2").arg(worker).arg(formatTime(t));
}

QString noShotLine(int worker, double t, double elapsedMs) {
    return QStringLiteral("Worker %1: no shot at %2 after %3ms")
        .arg(worker)
        .arg(formatTime(t), QString::asprintf("%.1f", elapsedMs));
}

QString segmentLine(int worker, int segmentNumber, double t, double resumeSeconds, double elapsedMs,
                    double durationSeconds) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return QStringLiteral("Worker %1: segment #%2 detected at %3, skip to %4  shotDetectMs=%5  segmentDuration=%6s")
        .arg(worker)
        .arg(segmentNumber)
        .arg(formatTime(t), formatTime(resumeSeconds), QString::asprintf("%.1f", elapsedMs),
             locale.toString(durationSeconds, 'f', 3));
}

}  // namespace PipelineWorkerLog

}  // namespace tessaly
