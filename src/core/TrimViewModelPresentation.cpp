#include "core/TrimViewModel.h"

#include "core/ShotDetectionSettings.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

namespace tessaly {

void TrimViewModel::presentFileImporter() { isFileImporterPresented.set(true); }

void TrimViewModel::fileImporterDidClose() { isFileImporterPresented.set(false); }

void TrimViewModel::dismissError() { showError.set(false); }

void TrimViewModel::switchToFixedSegments() {
    Preferences::shared().setValue(PreferenceKeys::ShotDetection::segmentMode, 
                                   ShotDetectionSettings::rawValue(ShotDetectionSettings::SegmentMode::fixedSegment));
    dismissFixedSegmentSuggestion();
}

void TrimViewModel::dismissFixedSegmentSuggestion() { showFixedSegmentSuggestion.set(false); }

void TrimViewModel::dismissContactSheet() { isContactSheetPresented.set(false); }

void TrimViewModel::dismissFaceSheet() { isFaceSheetPresented.set(false); }

void TrimViewModel::dismissSpeechSearch() { isSpeechSearchPresented.set(false); }

void TrimViewModel::dismissObjectPromptFindSheet() {
    isObjectPromptFindSheetPresented.set(false);
    objectFindPromptText.set(QString());
}

QFuture<void> TrimViewModel::runningCommandsFinished() const {
    QList<QFuture<void>> runs{exportJob_.lastRun(), contactSheetJob_.lastRun(), screenshotJob_.lastRun()};
    return QtFuture::whenAll(runs.begin(), runs.end()).then([](const QList<QFuture<void>>&) {});
}

}  // namespace tessaly
