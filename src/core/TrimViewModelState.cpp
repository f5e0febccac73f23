// What each part of the view model's state returns to when a new file opens.

#include "core/ShotDetectionSettings.h"
#include "core/TrimViewModelState.h"

namespace tessaly {

void TrimViewModelState::SourceState::reset() {
    sourceURL.set(std::nullopt);
    projectDisplayURL.set(std::nullopt);
    fileDetails.set(std::nullopt);
    // Zero is a valid time, so usableDuration() accepts it; a fraction of it gives position zero.
    duration.set(MediaTime::zero());
    loadedMediaKind.set(LoadedMediaKind::none);
    videoPixelWidth.set(std::nullopt);
    videoPixelHeight.set(std::nullopt);
    sourceDisplayAspectRatio.set(std::nullopt);
    selectedDisplayAspect.set(std::nullopt);
    asset.set(nullptr);
    keyframeTimes.set({});
    transientGopHint.set(std::nullopt);
    activeSecurityScope.set(std::nullopt);
}

void TrimViewModelState::AudioState::reset() {
    audioTracks.set({});
    sessionDefaultAudioTracks.set({});
    soloAudioTrackID.set(std::nullopt);
}

void TrimViewModelState::EditingState::reset() {
    selection.set(TrimSelection{});
    edgeDragPreviewState.set(std::nullopt);
    // The history belongs to the selection just cleared; if kept, an undo could bring back
    // segments of the previous file.
    undoManager.removeAllActions();
    // Counts up instead of returning to 0, so the value differs from the one before and observers
    // get a change.
    undoStateVersion.modify([](int& version) { ++version; });
}

// The rate and volume left alone here are what adoptPlayer() hands to the next player.
void TrimViewModelState::PlaybackState::reset() {
    player.set(nullptr);
    currentTime.set(MediaTime::zero());
    // Reads the preference that toggleLoop() stores, so the user's last choice carries over to the
    // new file.
    isLooping.set(ShotDetectionSettings::isLoopEnabled());
    isZoomModeEnabled.set(false);
    previewZoomScale.set(1.0);
    previewZoomCenter.set(QPointF(0.5, 0.5));
}

void TrimViewModelState::ScanState::reset(bool clearSummary) {
    // As in cancelScan(), a new id parts the ended scan from the next one.
    scanID.set(QUuid::createUuid());
    activeScanKind.set(std::nullopt);
    lastScanKind.set(std::nullopt);
    scanProgress.set(0.0);
    recognitionPhaseProgress.set(std::nullopt);
    scanDetectedSegmentCount.set(0);
    scanCandidateCount.set(0);
    scanTotalCandidateCount.set(0);
    scanProcessedCandidateCount.set(0);
    scanReferenceTime.set(std::nullopt);
    scanProcessStartDate.set(std::nullopt);
    // A caller passes false to leave the last result or cancel message readable after the rest is
    // cleared.
    if (clearSummary) scanSummary.set(std::nullopt);
}

void TrimViewModelState::FaceState::reset() {
    isPreparingFaceReference.set(false);
    faceReferenceOptions.set({});
    selectedFaceReferenceOptionID.set(std::nullopt);
    isFaceReferencePickerPresented.set(false);
    detectedFaces.set({});
}

void TrimViewModelState::SpeechState::reset() {
    isSpeechSearchPresented.set(false);
    isTranscribing.set(false);
    isDownloadingSpeechModel.set(false);
    // The words are only meaningful with the file and language they came from, so the three cached
    // values are cleared together.
    cachedTranscriptWords.set({});
    cachedTranscriptSourceURL.set(std::nullopt);
    cachedTranscriptLocaleIdentifier.set(std::nullopt);
}

// Goes further than dismissObjectReferencePicker(): it also ends the preparing flag and closes the
// prompt sheet with its text.
void TrimViewModelState::ObjectState::reset() {
    isPreparingObjectReference.set(false);
    objectReferenceCapture.set(std::nullopt);
    objectReferencePickList.set(std::nullopt);
    selectedObjectDetectionID.set(std::nullopt);
    isObjectReferencePickerPresented.set(false);
    isObjectPromptFindSheetPresented.set(false);
    objectFindPromptText.set(QString());
}

}  // namespace tessaly
