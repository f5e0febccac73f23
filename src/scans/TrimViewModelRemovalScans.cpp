/*
 * Turns the parts of a video that are not silent, or not black, into its segments, with one shared
 * path for both commands. Each command binds its engine and settings into a scan function;
 * runRemovalScan refuses to start beside another scan, resets the scan state under a fresh id and
 * runs that function as a job. Progress and outcome count only while that id is still current. A
 * successful result replaces the segments with the kept ranges, unless nothing was kept.
 */
#include "core/TrimViewModel.h"

#include "audio-scan/BlackFrameScanner.h"
#include "audio-scan/SilenceScanner.h"
#include "core/ShotDetectionSettings.h"
#include "scans/ScanServices.h"

#include <cmath>

namespace tessaly {

using namespace std::chrono_literals;

namespace {

// The words of each removal command; the commands are otherwise one design.
struct RemovalWords {
    // Ends in a separator, since the percentage or segment count is appended straight after it.
    const char* label;
    const char* startStatus;
    const char* nothingKept;
    const char* nothingRemoved;
    // Both nouns are singular and start with a space, because counted() joins them directly to the
    // number.
    const char* keptNoun;
    const char* removedNoun;
};

// Any kind other than blackFrames gets the audio words, so a further removal kind would need its
// own branch.
RemovalWords removalWords(TrimViewModel::ScanKind kind) {
    if (kind == TrimViewModel::ScanKind::blackFrames) {
        return {"Black screens · ", "Scanning video for black screens…",
                "No visible sections found; selection unchanged", "No black sections found; selected the full video",
                " visible segment", " black section"};
    }
    return {"Audio · ", "Scanning audio for silence…", "No audible sections found; selection unchanged",
            "No silence gaps found; selected the full video", " audible segment", " silence gap"};
}

// Adds an s unless the count is exactly 1: 1 gives "1 silence gap", 3 gives "3 silence gaps".
QString counted(int count, const char* noun) {
    return QString::number(count) + QString::fromUtf8(noun) + (count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

// The threshold is read before the job starts and captured by value, so a preference changed
// during the scan does not affect it.
QFuture<void> TrimViewModel::removeSilence() {
    SilenceScanner::Configuration configuration{ShotDetectionSettings::silenceThresholdDB(), 0.45, 0.08, 0.2};
    const ScanServices engines = services();
    return runRemovalScan(ScanKind::silence, [engines, configuration](const QString& path, const MediaTime& duration,
                                                                      const std::function<void(double)>& progress,
                                                                      std::stop_token stop) {
        return engines.scanSilence(path, duration, configuration, progress, stop);
    });
}

QFuture<void> TrimViewModel::removeBlackScreens() {
    const BlackFrameScanner::Configuration configuration = ShotDetectionSettings::blackFrameConfiguration();
    const ScanServices engines = services();
    return runRemovalScan(ScanKind::blackFrames, [engines, configuration](const QString& path,
                                                                          const MediaTime& duration,
                                                                          const std::function<void(double)>& progress,
                                                                          std::stop_token stop) {
        return engines.scanBlackFrames(path, duration, configuration, progress, stop);
    });
}

// Returns a finished future when refused, with the scan state untouched. Unlike startScan it needs
// no player, because no playhead time is used.
QFuture<void> TrimViewModel::runRemovalScan(ScanKind kind, RemovalScanWork scanFile) {
    // Detect All Shots does not block these; Detect Current Shot does.
    if (scan.activeScanKind() || scan.isDetectingShot() || !source.sourceURL()) return QtFuture::makeReadyFuture();
    const QString path = source.sourceURL()->toLocalFile();
    const MediaTime duration = source.duration();
    const QUuid id = QUuid::createUuid();

    // The id must be in place before the job starts, because progress reports and the outcome are
    // compared with it.
    scan.scanID.set(id);
    scan.activeScanKind.set(kind);
    scan.lastScanKind.set(kind);
    scan.scanProgress.set(0.0);
    clearRecognitionPhaseProgress();
    scan.scanDetectedSegmentCount.set(0);
    scan.scanCandidateCount.set(0);
    scan.scanTotalCandidateCount.set(0);
    scan.scanProcessedCandidateCount.set(0);
    // No frame serves as reference here. For the same reason cancel and failure below pass an
    // invalid time, which yields summaries without a "Ref" part.
    scan.scanReferenceTime.set(std::nullopt);
    scan.scanProcessStartDate.set(scanClock ? scanClock() : QDateTime::currentDateTime());
    const RemovalWords words = removalWords(kind);
    scan.scanSummary.set(QString::fromUtf8(words.label) + QStringLiteral("0% · 0 segments"));
    showStatus(QString::fromUtf8(words.startStatus), 300s);

    auto work = [this, kind, id, path, duration, scanFile](const JobControl& control) {
        auto progress = [this, control, kind, id](double fraction) {
            // The id is checked when the posted call runs, not when it is sent, since another scan
            // may have begun in between.
            control.post([this, kind, id, fraction] {
                if (isCurrentScan(id)) reportRemovalScanProgress(kind, fraction);
            });
        };
        return scanFile(path, duration, progress, control.stop());
    };
    return startJob(scanTask, this, std::move(work), [this, kind, id](JobOutcome<SilenceScanner::RemovalRanges> outcome) {
        if (!isCurrentScan(id)) return;
        if (outcome.succeeded())
            applyRemovalScanResult(kind, outcome.value());
        else if (outcome.cancelled())
            scanDidCancel(MediaTime::invalid());
        else
            scanDidFail(outcome.message(), MediaTime::invalid());
    }, longJobPool());
}

// Rounds to a whole percentage: a fraction of 0.256 gives 25.6, shown as "Audio · 26%".
void TrimViewModel::reportRemovalScanProgress(ScanKind kind, double fraction) {
    withAnimation(Animation{QEasingCurve::OutQuad, 200ms}, [&] { setScanProgressAndPhase(fraction); });
    scan.scanSummary.set(QString::fromUtf8(removalWords(kind).label) +
                         QStringLiteral("%1%").arg(std::llround(fraction * 100)));
}

void TrimViewModel::applyRemovalScanResult(ScanKind kind, const SilenceScanner::RemovalRanges& ranges) {
    shotDetectionTimerTask.drop();
    scan.activeScanKind.set(std::nullopt);
    scanTask.drop();
    withAnimation(Animation{QEasingCurve::OutQuad, 300ms}, [&] { completeScanProgress(); });
    const int kept = static_cast<int>(ranges.kept.size());
    const int removed = static_cast<int>(ranges.removed.size());
    scan.scanDetectedSegmentCount.set(kept);
    scan.scanCandidateCount.set(0);
    scan.scanTotalCandidateCount.set(0);
    scan.scanProcessedCandidateCount.set(0);
    const RemovalWords words = removalWords(kind);
    scan.scanSummary.set(QString::fromUtf8(words.label) + QStringLiteral("%1 segments").arg(kept));
    // Must come before the start date is cleared on the next line, or there would be no start to
    // measure from.
    const QString elapsed = scanElapsedText(scan.scanProcessStartDate());
    scan.scanProcessStartDate.set(std::nullopt);
    // With nothing kept, replacing would leave no segments at all, so the existing ones stay.
    if (kept > 0) replaceSegmentsWithKeptRanges(ranges.kept, QStringLiteral("Replace Segments"));

    // Nothing kept is tested first, so it wins even when nothing was removed either. With 3 kept
    // and 1 removed, silence gives "Selected 3 audible segments; removed 1 silence gap".
    QString status = kept == 0      ? QString::fromUtf8(words.nothingKept)
                     : removed == 0 ? QString::fromUtf8(words.nothingRemoved)
                                    : QStringLiteral("Selected ") + counted(kept, words.keptNoun) +
                                          QStringLiteral("; removed ") + counted(removed, words.removedNoun);
    if (!elapsed.isEmpty()) status += QStringLiteral(" · ") + elapsed;
    showStatus(status, 3s);
}

}  // namespace tessaly
