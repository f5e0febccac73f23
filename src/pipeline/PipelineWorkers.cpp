/*
 * Builds the log text for the outcomes a worker reports: a stale candidate dropped, no segment
 * made, or a segment found. The functions only format their arguments and keep no state.
 */
#include "pipeline/PipelineWorkers.h"

#include "platform/media/TimeText.h"

#include <QLocale>

namespace tessaly {

namespace PipelineWorkerLog {

QString staleLine(int worker, double t) {
    return QStringLiteral("Worker %1: skipped stale candidate at %2").arg(worker).arg(TimeText::logTime(t));
}

QString noShotLine(int worker, double t, double elapsedMs) {
    return QStringLiteral("Worker %1: no shot at %2 after %3ms")
        .arg(worker)
        .arg(TimeText::logTime(t), QString::asprintf("%.1f", elapsedMs));
}

QString segmentLine(int worker, int segmentNumber, double t, double resumeSeconds, double elapsedMs,
                    double durationSeconds) {
    // The duration uses the default locale's decimal sign, unlike the milliseconds. Omitting group
    // separators keeps 1234.5 from gaining a thousands mark, so an English locale gives 1234.500.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return QStringLiteral("Worker %1: segment #%2 detected at %3, skip to %4  shotDetectMs=%5  segmentDuration=%6s")
        .arg(worker)
        .arg(segmentNumber)
        .arg(TimeText::logTime(t), TimeText::logTime(resumeSeconds), QString::asprintf("%.1f", elapsedMs),
             locale.toString(durationSeconds, 'f', 3));
}

}  // namespace PipelineWorkerLog

}  // namespace tessaly
