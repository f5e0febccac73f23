/*
 * Starts the reference-based scans and holds the bookkeeping that scans share. A start is checked,
 * its inputs are frozen into one request, the scan state is reset under a new id, and the request
 * goes to runScan. Cancel and failure both pass through endScan, which frees the state for the
 * next scan, and then write their own summary. The removal scans use the same cancel and failure
 * methods, but pass an invalid reference time.
 */
#include "core/TrimViewModel.h"
#include "scans/TrimViewModelScanTypes.h"

#include "core/ShotDetectionSettings.h"
#include "platform/media/TimeText.h"
#include "scans/ScanSegmentRules.h"
#include "scans/ScanServices.h"

#include <cmath>

namespace tessaly {

using namespace std::chrono_literals;

namespace {

QString referenceText(const MediaTime& time) { return QStringLiteral("Ref ") + TimeText::timecode(time); }

// Removal scans pass an invalid time, which must not reach the timecode text.
bool usableReference(const MediaTime& time) { return time.isValid() && !time.isIndefinite(); }

}  // namespace

// An injected set of services wins; otherwise one standard set is built on first use and shared by
// later calls.
const ScanServices& TrimViewModel::services() const {
    static const ScanServices standard = ScanServices::standard();
    return scanServices ? *scanServices : standard;
}

// Each start draws a new id, so late deliveries of an earlier scan stop matching once another
// begins.
bool TrimViewModel::isCurrentScan(const QUuid& id) const { return id == scan.scanID(); }

// Guards what the runners rely on: runObjectScan dereferences targetClassIndex without testing it
// again.
bool TrimViewModel::canRunScan(ScanKind kind, const ScanPayload& payload) {
    switch (kind) {
    case ScanKind::similarShot:
    case ScanKind::similarFace:
        return true;
    case ScanKind::speech:
        return payload.speechQuery.has_value();
    case ScanKind::object:
        return payload.targetClassIndex.has_value();
    // The removal commands run these themselves.
    case ScanKind::silence:
    case ScanKind::blackFrames:
        return false;
    }
    return false;
}

// With an empty payload only similarShot and similarFace can start; speech and object are refused
// by canRunScan.
QFuture<void> TrimViewModel::startScan(ScanKind kind) {
    return startScan(kind, ScanPayload{});
}

QFuture<void> TrimViewModel::startScan(ScanKind kind, ScanPayload payload) {
    // One scan at a time; a start with nothing to run is refused before any
    // state changes, or it would leave activeScanKind set for good.
    if (scan.activeScanKind() || !playback.player() || !source.sourceURL() || !canRunScan(kind, payload))
        return QtFuture::makeReadyFuture();

    ScanRequest request;
    request.path = source.sourceURL()->toLocalFile();
    request.duration = source.duration();
    request.referenceTime = playback.player()->currentTime();
    // The one configuration of this scan, whatever the preferences do meanwhile.
    request.detectorConfiguration = ShotDetectionSettings::detectorConfiguration();
    request.scanID = QUuid::createUuid();
    request.kind = kind;
    request.payload = std::move(payload);

    // Set before runScan, because the speech and object runners check the id at once, before their
    // jobs start.
    scan.scanID.set(request.scanID);
    scan.activeScanKind.set(kind);
    scan.lastScanKind.set(kind);
    scan.scanProgress.set(0.0);
    scan.scanDetectedSegmentCount.set(0);
    scan.scanCandidateCount.set(0);
    scan.scanReferenceTime.set(request.referenceTime);
    scan.scanProcessStartDate.set(scanClock ? scanClock() : QDateTime::currentDateTime());
    scan.scanSummary.set(referenceText(request.referenceTime) + QStringLiteral(" · 0% · 0 segments"));
    if (kind == ScanKind::similarFace) faces.detectedFaces.set({});
    shotDetectionTimerTask.drop();
    return runScan(request);
}

// Writes the summary after endScan. Unlike a failure, a cancel raises no error message.
void TrimViewModel::scanDidCancel(const MediaTime& referenceTime) {
    endScan(referenceTime);
    scan.scanSummary.set(usableReference(referenceTime) ? referenceText(referenceTime) + QStringLiteral(" · canceled")
                                                   : QStringLiteral("Scan canceled"));
}

void TrimViewModel::scanDidFail(const QString& errorDescription, const MediaTime& referenceTime) {
    endScan(referenceTime);
    scan.scanSummary.set(usableReference(referenceTime) ? referenceText(referenceTime) + QStringLiteral(" · failed")
                                                   : QStringLiteral("Scan failed"));
    presentation.errorMessage.set(QStringLiteral("Scan failed: ") + errorDescription);
    presentation.showError.set(true);
}

// Clearing activeScanKind is what lets startScan and runRemovalScan accept a new scan. The
// detected segment count is left as it was.
void TrimViewModel::endScan(const MediaTime& referenceTime) {
    shotDetectionTimerTask.drop();
    scan.scanProcessStartDate.set(std::nullopt);
    scan.activeScanKind.set(std::nullopt);
    scanTask.drop();
    scan.scanReferenceTime.set(referenceTime);
    scan.scanProgress.set(0.0);
}

// Reads progress and count from the state, so callers update those first: 0.333 and 2 segments
// give "33% · 2 segments" after the reference.
void TrimViewModel::refreshScanSummary(const MediaTime& referenceTime) {
    const long long percent = std::llround(scan.scanProgress() * 100);
    scan.scanSummary.set(referenceText(referenceTime) + QStringLiteral(" · %1% · %2 segments")
                                                       .arg(percent)
                                                       .arg(scan.scanDetectedSegmentCount()));
}

// Uses the same clock as the scan start, so an injected clock governs both ends of the interval.
QString TrimViewModel::scanElapsedText(const std::optional<QDateTime>& start) const {
    return ScanSegmentRules::elapsedText(start, scanClock ? scanClock() : QDateTime::currentDateTime());
}

}  // namespace tessaly
