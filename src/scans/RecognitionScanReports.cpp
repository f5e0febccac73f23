/*
 * Builds the one-line texts that describe a recognition scan: why it was skipped, the settings it
 * starts with and the counts it ends with. Each function only returns its line and leaves the
 * writing to the caller. objectStartLine takes its target's name from objectTargetText, so a class
 * reads the same in both.
 */
#include "scans/RecognitionScanReports.h"

#include "platform/system/DecimalText.h"
#include "recognition/FaceScannerServices.h"
#include "recognition/ObjectScanner.h"

namespace tessaly::RecognitionScanReports {

QString skippedLine(const MediaTime& duration) {
    // Tested before seconds() is read, so the second form is only used for a duration with a
    // definite length.
    if (!duration.isValid() || duration.isIndefinite()) return QStringLiteral("Scan skipped: invalid duration");
    return QStringLiteral("Scan skipped: duration=") + shortestDecimal(duration.seconds());
}

QString faceStartLine(double seconds, const FaceScanner::Configuration& configuration) {
    // The first arg() call fills %1 to %5 together; each later call fills the lowest marker left,
    // so width has to come before height.
    return QStringLiteral("Starting face scan: duration=%1  interval=%2s  threshold=%3  minConf=%4  minArea=%5  "
                          "frameSize=%6x%7")
        .arg(FaceScanner::formatTime(seconds), shortestDecimal(configuration.sampleInterval),
             shortestDecimal(configuration.faceSimilarityThreshold),
             shortestDecimal(configuration.minimumFaceConfidence),
             QString::asprintf("%.4f", configuration.minimumFaceArea))
        .arg(int(configuration.maximumFrameSize.width()))
        .arg(int(configuration.maximumFrameSize.height()));
}

QString objectTargetText(int classIndex) {
    // The range check keeps the index inside the label array; -1, for example, gives "class -1".
    if (classIndex >= 0 && classIndex < kObjectDetectorLabelCount) return QString(objectDetectorLabels[classIndex]);
    return QStringLiteral("class %1").arg(classIndex);
}

QString objectStartLine(int classIndex, double seconds, const ObjectScanner::Configuration& configuration) {
    return QStringLiteral("Starting object scan: target=%1  duration=%2  interval=%3s  confidence=%4")
        .arg(objectTargetText(classIndex), ObjectScanner::formatTime(seconds),
             shortestDecimal(configuration.sampleInterval), shortestDecimal(configuration.confidenceThreshold));
}

QString completionLine(const ScanSummary& summary, double wallMs) {
    // Each arg() fills the lowest marker left, so the calls must stay in the order of the text.
    return QStringLiteral("Scan complete: sampled=%1  candidates=%2  segments=%3  wallMs=%4")
        .arg(summary.sampledFrameCount)
        .arg(summary.candidateCount)
        .arg(summary.detectedSegmentCount)
        .arg(QString::asprintf("%.1f", wallMs));
}

}  // namespace tessaly::RecognitionScanReports
