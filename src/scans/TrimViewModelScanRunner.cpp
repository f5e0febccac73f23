/*
 * Runs the four reference-based scans as jobs and feeds their reports back into the scan state.
 * runScan picks a runner by kind; the runner settles the reference, searches for candidates and
 * passes callbacks that post segments and counts to the main thread. Progress has two stages:
 * recognition moves the bar first, then the share of candidates already processed does.
 * routeScanOutcome ends the scan as finished, canceled or failed. Reports carry the scan id, so
 * those of a superseded scan are dropped.
 */
#include "core/TrimViewModel.h"
#include "scans/TrimViewModelScanTypes.h"

#include "core/ShotDetectionSettings.h"
#include "platform/media/TimeText.h"
#include "platform/system/Elapsed.h"
#include "scans/RecognitionScanReports.h"
#include "scans/ScanServices.h"
#include "audio-scan/SpeechSearch.h"
#include "recognition/FaceScannerServices.h"
#include "recognition/ObjectScanner.h"

#include <algorithm>
#include <chrono>

namespace tessaly {

using namespace std::chrono_literals;

namespace {

// Deliveries of the pipeline's worker, posted to the main thread in the
// order they happen, so the scan's end lands after its last segment.
template <class OnSegment, class OnProcessed>
PipelineCallbacks postingCallbacks(const JobControl& control, SegmentMaker segmentMaker, OnSegment onSegment,
                                   OnProcessed onProcessed) {
    // The segment maker is handed over without a post, so it runs wherever the pipeline calls it.
    // The other two callbacks only post, which keeps state changes off the worker.
    PipelineCallbacks callbacks;
    callbacks.detectSegment = std::move(segmentMaker);
    callbacks.onSegmentDetected = [control, onSegment](const Candidate& candidate, const TimeRange& range, int count) {
        // Candidate and range are copied into the posted call, because the references may be gone
        // by the time it runs.
        control.post([onSegment, candidate, range, count] { onSegment(candidate, range, count); });
    };
    callbacks.onCandidateProcessed = [control, onProcessed](int processed, int total) {
        control.post([onProcessed, processed, total] { onProcessed(processed, total); });
    };
    return callbacks;
}

// What finishScan says for each kind: the noun of a found item, its plural
// ending, and the phrase for none.
struct FoundWords {
    const char* noun;
    const char* pluralEnding;
    // Stands alone in "No … found", so it is already plural, unlike the noun above.
    const char* none;
};

// The removal kinds share the fallback only to complete the switch; they report through
// applyRemovalScanResult instead.
FoundWords foundWords(TrimViewModel::ScanKind kind) {
    using Kind = TrimViewModel::ScanKind;
    switch (kind) {
    case Kind::similarFace:
        return {"person match", "es", "matches"};
    case Kind::speech:
        return {"speech match", "es", "speech matches"};
    case Kind::object:
        return {"object match", "es", "object matches"};
    case Kind::similarShot:
    case Kind::silence:
    case Kind::blackFrames:
        break;
    }
    return {"visually similar shot", "s", "shots"};
}

}  // namespace

// The segment maker is built here, before any job starts, from the request's own detector
// configuration. The runner then carries it into the job, where it turns candidates into segments.
QFuture<void> TrimViewModel::runScan(const ScanRequest& request) {
    const SegmentMaker segmentMaker = makeScanSegmentMaker(
        ScanSegmentSettings::fromPreferences(request.path, request.duration, request.detectorConfiguration),
        services().detectShot);
    switch (request.kind) {
    case ScanKind::similarShot:
        return runSimilarShotScan(request, segmentMaker);
    case ScanKind::speech:
        return runSpeechScan(request, segmentMaker);
    case ScanKind::similarFace:
        return runFaceScan(request, segmentMaker);
    case ScanKind::object:
        return runObjectScan(request, segmentMaker);
    // canRunScan has already refused these two, so the finished future below is only a fallback.
    case ScanKind::silence:
    case ScanKind::blackFrames:
        break;
    }
    return QtFuture::makeReadyFuture();
}

// The reference is either an image supplied in the payload or a frame captured at the playhead.
// Capturing happens inside the job, so it can be stopped and does not hold up the caller.
QFuture<void> TrimViewModel::runSimilarShotScan(const ScanRequest& request, SegmentMaker segmentMaker) {
    const auto configuration = ShotDetectionSettings::similarShotScanConfiguration();
    const ScanServices engines = services();
    auto work = [this, request, configuration, engines, segmentMaker](const JobControl& control) -> ScanResult {
        const auto& given = request.payload.visualReference;
        const auto reference = given ? *given
                                     : engines.captureReference(request.path, request.referenceTime, configuration,
                                                                control.stop());
        // A reference image has no time: the summary shows the playhead.
        const MediaTime effective = given ? request.referenceTime : reference.time;
        const QUuid id = request.scanID;
        // Posted before the scan starts, so its reset of count and progress lands ahead of the
        // first segment instead of wiping it out.
        control.post([this, id, effective] {
            beginRecognitionPhase(id, effective, QStringLiteral("Scanning similar shots…"));
        });
        // Without a positive duration there is nothing to sample. The empty summary still counts
        // as success, so finishScan reports "No shots found".
        if (!request.duration.isPositiveDuration()) return {{}, effective};

        const auto callbacks = postingCallbacks(
            control, segmentMaker,
            [this, id, effective](const Candidate& candidate, const TimeRange& range, int count) {
                applyDetectedSegment(candidate, range, count, id, effective);
            },
            [this, id, effective](int processed, int total) { applyPipelineProgress(processed, total, id, effective); });
        // The id test sits in this lambda because applyRecognitionProgress makes none;
        // applyPipelineProgress does its own.
        auto progress = [this, control, id, effective](const ReferenceFrameScanner::Progress& report) {
            control.post([this, id, effective, report] {
                if (isCurrentScan(id)) applyRecognitionProgress(report, effective);
            });
        };
        const auto summary = engines.scanSimilarFrames(request.path, request.duration.seconds(), reference,
                                                       configuration, 0, progress, callbacks, control.stop());
        // The effective time travels with the result, since finishScan must show the reference
        // actually used, which may differ from the playhead.
        return {summary, effective};
    };
    return startJob(scanTask, this, std::move(work),
                    [this, request](JobOutcome<ScanResult> outcome) { routeScanOutcome(request, outcome); },
                    longJobPool());
}

// Follows runSimilarShotScan, with a face as reference and log lines around the scan. The face may
// come from the payload or be captured at the playhead.
QFuture<void> TrimViewModel::runFaceScan(const ScanRequest& request, SegmentMaker segmentMaker) {
    const FaceScanner::Configuration configuration = ShotDetectionSettings::faceScanConfiguration();
    const ScanServices engines = services();
    auto work = [this, request, configuration, engines, segmentMaker](const JobControl& control) -> ScanResult {
        const auto& given = request.payload.faceReference;
        const FaceScanner::CapturedFaceReference reference =
            given ? *given
                  : engines.capturePrimaryFaceReference(request.path, request.referenceTime, configuration,
                                                        control.stop());
        // A face reference may carry no usable time; the playhead time then stands in, so the
        // summary always has a time to show.
        const MediaTime effective =
            reference.time.isValid() && !reference.time.isIndefinite() ? reference.time : request.referenceTime;
        const QUuid id = request.scanID;
        control.post([this, id, effective] { beginRecognitionPhase(id, effective, QStringLiteral("Scanning faces…")); });
        if (!request.duration.isPositiveDuration()) {
            FaceScanner::logInfo(RecognitionScanReports::skippedLine(request.duration));
            return {{}, effective};
        }
        const double seconds = request.duration.seconds();
        FaceScanner::logInfo(RecognitionScanReports::faceStartLine(seconds, configuration));
        // Started after the reference was captured, so the logged milliseconds cover the scan
        // alone.
        const auto started = std::chrono::steady_clock::now();
        const auto callbacks = postingCallbacks(
            control, segmentMaker,
            [this, id, effective](const Candidate& candidate, const TimeRange& range, int count) {
                applyDetectedSegment(candidate, range, count, id, effective);
            },
            [this, id, effective](int processed, int total) { applyPipelineProgress(processed, total, id, effective); });
        auto progress = [this, control, id, effective](const FaceScanner::Progress& p) {
            control.post([this, id, effective, report = p] {
                if (isCurrentScan(id)) applyRecognitionProgress(report, effective);
            });
        };
        const FaceScanner::Summary summary = engines.scanFaces(request.path, seconds, reference, configuration, 0,
                                                               progress, callbacks, control.stop());
        FaceScanner::logInfo(RecognitionScanReports::completionLine(summary, millisecondsSince(started)));
        return {summary, effective};
    };
    return startJob(scanTask, this, std::move(work),
                    [this, request](JobOutcome<ScanResult> outcome) { routeScanOutcome(request, outcome); },
                    longJobPool());
}

// The runner never transcribes: the speech command fills the cached
// transcript before it starts the scan.
QFuture<void> TrimViewModel::runSpeechScan(const ScanRequest& request, SegmentMaker segmentMaker) {
    // canRunScan has made sure that a query is present, so the empty default is only a fallback.
    const QString query = request.payload.speechQuery.value_or(QString());
    const SpeechScanner::Configuration configuration{ShotDetectionSettings::speechSimilarityThreshold(), 0.5, 50,
                                                     request.payload.speechLocale.value_or(QLocale()), 0.6, 0.4};
    // Copied before the job starts, so the worker searches its own list and never reads the view
    // model's transcript.
    const std::vector<SpeechScanner::TranscriptWord> words = speech.cachedTranscriptWords();
    const QUuid id = request.scanID;
    const MediaTime reference = request.referenceTime;
    // Done directly rather than posted, because the reference is already known and nothing has to
    // be captured first.
    if (isCurrentScan(id)) {
        scan.scanReferenceTime.set(reference);
        // Cleared, where beginRecognitionPhase would set 0: the text search samples no frames, so
        // processed candidates may move the bar straight away.
        clearRecognitionPhaseProgress();
        scan.scanProgress.set(0.0);
        scan.scanDetectedSegmentCount.set(0);
        refreshScanSummary(reference);
        showStatus(QStringLiteral("Searching for '%1'…").arg(query), 300s);
    }
    auto work = [this, request, query, configuration, words, segmentMaker, id, reference](
                    const JobControl& control) -> ScanResult {
        auto progress = [this, control, id, reference](const ReferenceFrameScanner::Progress& report) {
            control.post([this, id, reference, report] {
                if (isCurrentScan(id)) applyRecognitionProgress(report, reference);
            });
        };
        if (!request.duration.isPositiveDuration()) return {{}, reference};
        const double seconds = request.duration.seconds();
        // The search works on the transcript words alone; the video comes into play only when the
        // matches are turned into segments.
        const auto matches = SpeechScanner::search(query, words, configuration);
        const int matchCount = static_cast<int>(matches.size());
        SpeechScanner::logInfo(
            QStringLiteral("Speech scan: %1 fuzzy matches for '%2', detecting shots…").arg(matchCount).arg(query));
        if (matches.empty()) {
            // Processed and total seconds are equal, so the fraction is 1 and the recognition
            // stage closes. With 0 candidates, no "Detecting shots…" status appears.
            progress({seconds, seconds, 0, 0, 0});
            return {{}, reference};
        }
        ScanPipelineCoordinator<> coordinator(2.0, 0);
        const auto callbacks = postingCallbacks(
            control, segmentMaker,
            [this, id, reference](const Candidate& candidate, const TimeRange& range, int count) {
                applyDetectedSegment(candidate, range, count, id, reference);
            },
            [this, id, reference](int processed, int total) { applyPipelineProgress(processed, total, id, reference); });
        const auto stats = SpeechScanner::queueMatches(
            coordinator, configuration, callbacks, matches,
            progress, seconds, control.stop());
        // A closing report with the final counts. It is posted before the job ends, so the status
        // it shows is then replaced by that of finishScan.
        progress({seconds, seconds, 0, matchCount, stats.detectedSegmentCount});
        SpeechScanner::logInfo(QStringLiteral("Speech scan complete: %1 matches, %2 segments detected")
                                   .arg(matchCount)
                                   .arg(stats.detectedSegmentCount));
        // The match count serves as the candidate count, and finishScan takes the number of added
        // segments from the last value.
        return {{0, matchCount, stats.detectedSegmentCount}, reference};
    };
    return startJob(scanTask, this, std::move(work),
                    [this, request](JobOutcome<ScanResult> outcome) { routeScanOutcome(request, outcome); },
                    longJobPool());
}

QFuture<void> TrimViewModel::runObjectScan(const ScanRequest& request, SegmentMaker segmentMaker) {
    // Dereferenced without a test: a request of this kind must have passed canRunScan.
    const int target = *request.payload.targetClassIndex;
    const auto configuration = ShotDetectionSettings::objectScanConfiguration();
    // Keeps the label lookup inside the table. An index outside it still scans, but the status
    // says "Scanning for object…".
    const bool labelled = target >= 0 && target < kObjectDetectorLabelCount;
    const QUuid id = request.scanID;
    const MediaTime reference = request.referenceTime;
    // Called directly, unlike in the shot and face scans, since the reference is the playhead time
    // and needs no capture.
    beginRecognitionPhase(id, reference,
                          QStringLiteral("Scanning for %1…")
                              .arg(labelled ? QString(objectDetectorLabels[target]) : QStringLiteral("object")));
    const ScanServices engines = services();
    auto work = [this, request, target, configuration, engines, segmentMaker, id,
                 reference](const JobControl& control) -> ScanResult {
        if (!request.duration.isPositiveDuration()) {
            ObjectScanner::logInfo(RecognitionScanReports::skippedLine(request.duration));
            return {{}, reference};
        }
        const double seconds = request.duration.seconds();
        ObjectScanner::logInfo(RecognitionScanReports::objectStartLine(target, seconds, configuration));
        const auto callbacks = postingCallbacks(
            control, segmentMaker,
            [this, id, reference](const Candidate& candidate, const TimeRange& range, int count) {
                applyDetectedSegment(candidate, range, count, id, reference);
            },
            [this, id, reference](int processed, int total) { applyPipelineProgress(processed, total, id, reference); });
        auto progress = [this, control, id, reference](const ScanProgress& report) {
            control.post([this, id, reference, report] {
                if (isCurrentScan(id)) applyRecognitionProgress(report, reference);
            });
        };
        const auto started = std::chrono::steady_clock::now();
        const ScanSummary summary =
            engines.scanObjects(request.path, seconds, target, configuration, 0, progress, callbacks, control.stop());
        ObjectScanner::logInfo(RecognitionScanReports::completionLine(summary, millisecondsSince(started)));
        return {summary, reference};
    };
    return startJob(scanTask, this, std::move(work),
                    [this, request](JobOutcome<ScanResult> outcome) { routeScanOutcome(request, outcome); },
                    longJobPool());
}

// A success passes on the effective reference time from the result. Cancel and failure carry no
// result, so they fall back on the playhead time of the request.
void TrimViewModel::routeScanOutcome(const ScanRequest& request, const JobOutcome<ScanResult>& outcome) {
    if (!isCurrentScan(request.scanID)) return;
    if (outcome.succeeded())
        finishScan(request.kind, outcome.value().summary, outcome.value().effectiveReferenceTime);
    else if (outcome.cancelled())
        scanDidCancel(request.referenceTime);
    else
        scanDidFail(outcome.message(), request.referenceTime);
}

// Opens the recognition stage. Callers post or call it before any report, because it resets
// progress and segment count.
void TrimViewModel::beginRecognitionPhase(const QUuid& id, const MediaTime& effectiveReference,
                                          const QString& status) {
    if (!isCurrentScan(id)) return;
    scan.scanReferenceTime.set(effectiveReference);
    // Having a value here marks the stage as running; while it does, applyPipelineProgress leaves
    // the bar alone.
    scan.recognitionPhaseProgress.set(0.0);
    scan.scanProgress.set(0.0);
    scan.scanDetectedSegmentCount.set(0);
    refreshScanSummary(effectiveReference);
    showStatus(status, 300s);
}

// Callers must check the scan id first. While sampling goes on, this drives the bar; the report
// that reaches the full duration hands it over to shot detection.
void TrimViewModel::applyRecognitionProgress(const ReferenceFrameScanner::Progress& progress,
                                             const MediaTime& effectiveReference) {
    scan.scanReferenceTime.set(effectiveReference);
    scan.scanDetectedSegmentCount.set(progress.detectedSegmentCount);
    scan.scanCandidateCount.set(progress.candidateCount);
    // 30 of 120 seconds gives 0.25. A total of 0 gives 0 instead of a division by zero, and an
    // overshoot past the end is held at 1, which still triggers the handover below.
    const double fraction =
        progress.totalDuration > 0 ? std::clamp(progress.processedSeconds / progress.totalDuration, 0.0, 1.0) : 0.0;
    withAnimation(Animation{QEasingCurve::OutQuad, 200ms}, [&] { setScanProgressAndPhase(fraction); });
    if (fraction >= 1) {
        // The recognition phase is over: shot detection drives the progress.
        scan.scanTotalCandidateCount.set(progress.candidateCount);
        scan.scanCandidateCount.set(0);
        const int total = scan.scanTotalCandidateCount();
        // Candidates may have been processed while sampling was still going on. With 10 candidates
        // and 4 already done, the bar moves back from 1 to 0.4 and climbs again from there.
        const double detected = total > 0 ? double(scan.scanProcessedCandidateCount()) / total : 0.0;
        // Once this is cleared, applyPipelineProgress may move the bar.
        withAnimation(Animation{QEasingCurve::OutQuad, 600ms}, [&] { clearRecognitionPhaseProgress(); });
        withAnimation(Animation{QEasingCurve::OutQuad, 200ms}, [&] { scan.scanProgress.set(detected); });
        if (progress.candidateCount > 0) showStatus(QStringLiteral("Detecting shots…"), 300s);
    }
    refreshScanSummary(effectiveReference);
}

// Records the counts even during sampling, when the bar is not its to move, because
// applyRecognitionProgress needs them for the handover. With 3 of 12 processed the bar shows 0.25.
// The status is renewed at 3, 6, 9 and so on; 0 is excluded, as it too divides by 3.
void TrimViewModel::applyPipelineProgress(int processed, int total, const QUuid& id,
                                          const MediaTime& effectiveReference) {
    if (!isCurrentScan(id)) return;
    scan.scanProcessedCandidateCount.set(processed);
    scan.scanTotalCandidateCount.set(total);
    // While frames are still sampled, the recognition phase alone drives the
    // progress.
    if (!scan.recognitionPhaseProgress())
        withAnimation(Animation{QEasingCurve::OutQuad, 200ms},
                      [&] { scan.scanProgress.set(total > 0 ? double(processed) / total : 0.0); });
    // The stored reference time takes precedence; the one passed in is used only when none is set.
    refreshScanSummary(scan.scanReferenceTime().value_or(effectiveReference));
    // Renews the long-lived status line so it does not run out mid-scan.
    if (processed > 0 && processed % 3 == 0) showStatus(QStringLiteral("Detecting shots…"), 300s);
}

// Only reports and tidies up. Segments were delivered one by one during the scan, and those posts
// run before this call, so nothing is added here, unlike in applyRemovalScanResult.
void TrimViewModel::finishScan(ScanKind kind, const ReferenceFrameScanner::Summary& summary,
                               const MediaTime& referenceTime) {
    shotDetectionTimerTask.drop();
    // Lets the next scan start, since startScan and runRemovalScan refuse while a kind is active.
    scan.activeScanKind.set(std::nullopt);
    scanTask.drop();
    scan.scanReferenceTime.set(referenceTime);
    withAnimation(Animation{QEasingCurve::OutQuad, 300ms}, [&] { completeScanProgress(); });
    const int found = summary.detectedSegmentCount;
    // The summary of the engine has the last word over the counts reported on the way.
    scan.scanDetectedSegmentCount.set(found);
    scan.scanCandidateCount.set(0);
    scan.scanTotalCandidateCount.set(0);
    scan.scanProcessedCandidateCount.set(0);
    scan.scanSummary.set(QStringLiteral("Ref ") + TimeText::timecode(referenceTime) +
                    QStringLiteral(" · %1 segments").arg(found));
    // Read before the start date is cleared, since the elapsed time is measured from it.
    const QString elapsed = scanElapsedText(scan.scanProcessStartDate());
    scan.scanProcessStartDate.set(std::nullopt);

    const FoundWords words = foundWords(kind);
    // For faces, 1 gives "Added 1 person match", 2 gives "Added 2 person matches" and 0 gives "No
    // matches found".
    QString status = found > 0 ? QStringLiteral("Added %1 %2%3")
                                     .arg(found)
                                     .arg(QString::fromUtf8(words.noun))
                                     .arg(found != 1 ? QString::fromUtf8(words.pluralEnding) : QString())
                               : QStringLiteral("No %1 found").arg(QString::fromUtf8(words.none));
    // An empty elapsed text would otherwise leave a dangling separator at the end of the status.
    if (!elapsed.isEmpty()) status += QStringLiteral(" · ") + elapsed;
    showStatus(status, 3s);
}

}  // namespace tessaly
