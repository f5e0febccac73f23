/*
 * Carries out the window's small requests: it sets the flags that open and close sheets, stores
 * picker choices and the prompt text, and asks running jobs to stop. The setters only write
 * observable state. The stopping methods build on each other: stopAllWork() ends in
 * cancelRunningCommands(), which returns the future from runningCommandsFinished(). Stopping is a
 * request, so a caller that needs the exports to be over has to wait for that future.
 */
#include "core/TrimViewModel.h"

#include "core/ShotDetectionSettings.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

namespace tessaly {

void TrimViewModel::presentFileImporter() { presentation.isFileImporterPresented.set(true); }

void TrimViewModel::fileImporterDidClose() { presentation.isFileImporterPresented.set(false); }

void TrimViewModel::dismissError() { presentation.showError.set(false); }

// The choice goes to the stored preferences, not to this object's state; the suggestion is then
// answered and closes.
void TrimViewModel::switchToFixedSegments() {
    Preferences::shared().setValue(PreferenceKeys::ShotDetection::segmentMode, 
                                   ShotDetectionSettings::rawValue(ShotDetectionSettings::SegmentMode::fixedSegment));
    dismissFixedSegmentSuggestion();
}

void TrimViewModel::dismissFixedSegmentSuggestion() { presentation.showFixedSegmentSuggestion.set(false); }

void TrimViewModel::presentContactSheet() { presentation.isContactSheetPresented.set(true); }

void TrimViewModel::presentFaceSheet() { presentation.isFaceSheetPresented.set(true); }

void TrimViewModel::dismissContactSheet() { presentation.isContactSheetPresented.set(false); }

void TrimViewModel::dismissFaceSheet() { presentation.isFaceSheetPresented.set(false); }

void TrimViewModel::dismissSpeechSearch() { speech.isSpeechSearchPresented.set(false); }

// The prompt text goes with the sheet, so the next find does not start from the old words.
void TrimViewModel::dismissObjectPromptFindSheet() {
    objects.isObjectPromptFindSheetPresented.set(false);
    objects.objectFindPromptText.set(QString());
}

void TrimViewModel::selectFaceReferenceOption(int optionID) { faces.selectedFaceReferenceOptionID.set(optionID); }

void TrimViewModel::selectObjectDetection(const QUuid& detectionID) {
    withAnimation(Animation{QEasingCurve::OutQuad, std::chrono::milliseconds(150)},
                  [&] { objects.selectedObjectDetectionID.set(detectionID); });
}

void TrimViewModel::editObjectFindPrompt(const QString& text) { objects.objectFindPromptText.set(text); }

// Requests nothing itself, so it also serves to wait for exports that may run to their end.
QFuture<void> TrimViewModel::runningCommandsFinished() const {
    return whenAllFinished({exportJob_.lastRun(), contactSheetJob_.lastRun(), screenshotJob_.lastRun(),
                            playlist.batchExportFinished()});
}

// The returned future also covers the playlist's batch export, which gets no stop request here;
// stopAllWork() turns to the playlist before it calls this.
QFuture<void> TrimViewModel::cancelRunningCommands() {
    exportJob_.requestStop();
    contactSheetJob_.requestStop();
    screenshotJob_.requestStop();
    return runningCommandsFinished();
}

// The jobs in this list are asked to stop but are not part of the returned future, which covers
// the exports alone.
QFuture<void> TrimViewModel::stopAllWork() {
    for (JobHandle* job : {&audioPreviewTask, &timelineScrubTask, &shotDetectionTimerTask, &shotDetectionTask,
                           &scanTask, &visualReferenceJob_, &faceReferenceJob_, &objectReferenceJob_,
                           &findAllPersonsJob_, &transcriptionJob_, &loadJob_, &audioFileJob_})
        job->requestStop();
    playlist.stopAllWork();
    return cancelRunningCommands();
}

}  // namespace tessaly
