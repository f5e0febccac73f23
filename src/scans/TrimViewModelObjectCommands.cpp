/*
 * Finds objects of one class, starting from the current frame, an image file or a typed prompt.
 * The three commands go through captureObjectReference, which runs the detection as a job and
 * hands the result to a finish handler. offerObjectDetections then starts the scan at once for a
 * single detection or opens the picker for several, and confirmObjectReferencePick continues from
 * there. The capture, the optional pick list and the selected id are the state these steps share,
 * and the scan itself receives just a class index.
 */
#include "core/TrimViewModel.h"
#include "core/ReferenceImageFile.h"
#include "scans/TrimViewModelScanTypes.h"

#include "core/ShotDetectionSettings.h"
#include "platform/system/Cancellation.h"
#include "recognition/ObjectPromptResolver.h"
#include "recognition/ObjectScanner.h"

#include <algorithm>

namespace tessaly {

using namespace std::chrono_literals;

namespace {

QString quoted(const QString& prompt) { return QStringLiteral("\u201C") + prompt + QStringLiteral("\u201D"); }

}  // namespace

// Reads the path, time and settings now and stores them by value, so the job works on the frame
// shown when the command was given. The source URL and the player are dereferenced unchecked;
// callers must have tested both.
TrimViewModel::ObjectCapture TrimViewModel::playheadObjectCapture() const {
    return [path = source.sourceURL()->toLocalFile(), time = playback.player()->currentTime(),
            configuration = ShotDetectionSettings::objectScanConfiguration()](const JobControl& control) {
        return ObjectScanner::captureReference(path, time, configuration, control.stop());
    };
}

// Raises the busy flag, runs the capture and passes a successful result to finish, whose future it
// returns. The handler lowers the flag before calling finish, so the scan or picker that follows
// starts with the preparation over.
QFuture<void> TrimViewModel::captureObjectReference(ObjectCapture capture, ObjectCaptureFinish finish) {
    const quint64 generation = sourceGeneration_;
    objects.isPreparingObjectReference.set(true);
    // A list left from an earlier prompt would otherwise take precedence over the new capture's
    // detections in confirmObjectReferencePick.
    objects.objectReferencePickList.set(std::nullopt);
    return startCommandJob(objectReferenceJob_, this, std::move(capture),
                           [this, generation, finish = std::move(finish)](
                               JobOutcome<ObjectScanner::CapturedObjectReference> outcome) -> QFuture<void> {
                               // A capture of the previous file is offered nowhere; that
                               // file's reset already lowered the busy flag.
                               if (generation != sourceGeneration_) return QtFuture::makeReadyFuture();
                               objects.isPreparingObjectReference.set(false);
                               if (outcome.cancelled()) return QtFuture::makeReadyFuture();
                               if (!outcome.succeeded()) {
                                   presentCommandError(QStringLiteral("Object detection failed: ") + outcome.message());
                                   return QtFuture::makeReadyFuture();
                               }
                               return finish(std::move(outcome.value()));
                           }, longJobPool());
}

QFuture<void> TrimViewModel::findObjectFromFrame() {
    if (objects.isPreparingObjectReference() || !playback.player() || !source.sourceURL())
        return QtFuture::makeReadyFuture();
    return captureObjectReference(playheadObjectCapture(), [this](ObjectScanner::CapturedObjectReference capture) {
        return offerCapturedObjects(std::move(capture));
    });
}

QFuture<void> TrimViewModel::findObjectFromFile() {
    // These tests come before the file panel, so the user is not asked for a picture that could
    // not be used.
    if (scan.activeScanKind() || objects.isPreparingObjectReference() || !playback.player() || !source.sourceURL())
        return QtFuture::makeReadyFuture();
    const std::optional<QString> path = presentOpenPanelForReferenceImage();
    if (!path) return QtFuture::makeReadyFuture();
    auto capture = [path = *path,
                    configuration = ShotDetectionSettings::objectScanConfiguration()](const JobControl& control) {
        const QImage image = loadReferenceImage(path);
        // The detection below takes no stop token, so this is the last point at which the job can
        // be stopped before it.
        throwIfCancelled(control.stop());
        return ObjectScanner::detectInImageFile(image, configuration);
    };
    return captureObjectReference(capture, [this](ObjectScanner::CapturedObjectReference capture) {
        return offerCapturedObjects(std::move(capture));
    });
}

QFuture<void> TrimViewModel::offerCapturedObjects(ObjectScanner::CapturedObjectReference capture) {
    // The engines report a picture without objects as an error; an empty
    // list is taken the same way.
    if (capture.detectedObjects.empty()) {
        presentCommandError(QStringLiteral("Object detection failed: ") +
                            QString::fromUtf8(ObjectScanner::ScannerError::description(
                                ObjectScanner::ScannerError::Kind::noObjectsDetected)));
        return QtFuture::makeReadyFuture();
    }
    // Copied before the capture is moved into the property, because the offer below still needs
    // the detections.
    const std::vector<ObjectScanner::DetectedObject> detections = capture.detectedObjects;
    objects.objectReferenceCapture.set(std::move(capture));
    return offerObjectDetections(detections, QStringLiteral("Choose which object to search for"));
}

// The list must not be empty, since its first item is read straight away; both callers turn an
// empty one into an error message. The first item is also preselected, so the picker can be
// confirmed without another choice.
QFuture<void> TrimViewModel::offerObjectDetections(const std::vector<ObjectScanner::DetectedObject>& offered,
                                                   const QString& pickerStatus) {
    objects.selectedObjectDetectionID.set(offered.front().id);
    // A single detection leaves nothing to choose, so the picker is skipped.
    if (offered.size() == 1) return startObjectScan(offered.front().classIndex);
    objects.isObjectReferencePickerPresented.set(true);
    showStatus(pickerStatus, 3s);
    return QtFuture::makeReadyFuture();
}

QFuture<void> TrimViewModel::startObjectScan(int classIndex) {
    ScanPayload payload;
    payload.targetClassIndex = classIndex;
    return startScan(ScanKind::object, std::move(payload));
}

// Does nothing while a scan, a transcription or an object capture is running. The prompt is
// cleared so that the sheet opens empty.
void TrimViewModel::presentObjectPromptFindSheet() {
    if (scan.activeScanKind() || speech.isTranscribing() || objects.isPreparingObjectReference()) return;
    objects.objectFindPromptText.set(QString());
    objects.isObjectPromptFindSheetPresented.set(true);
}

// A blank prompt leaves the sheet open. With any other text the sheet is closed and cleared first,
// so the error messages below appear without it; the local copy of the prompt serves for the rest.
QFuture<void> TrimViewModel::findObjectFromPrompt() {
    const QString prompt = objects.objectFindPromptText().trimmed();
    if (prompt.isEmpty()) return QtFuture::makeReadyFuture();
    objects.isObjectPromptFindSheetPresented.set(false);
    objects.objectFindPromptText.set(QString());
    if (!playback.player() || !source.sourceURL()) {
        presentCommandError(QStringLiteral("Open a video first."));
        return QtFuture::makeReadyFuture();
    }
    // Resolved before the capture, so a prompt without a known label costs no detection. One
    // prompt may stand for several classes.
    const std::vector<int> classes = resolveObjectPrompt(prompt);
    if (classes.empty()) {
        presentCommandError(QStringLiteral("No standard object label matches ") + quoted(prompt) +
                            QStringLiteral(". Try a different name (e.g. gun, guitar, helicopter, person)."));
        return QtFuture::makeReadyFuture();
    }
    return captureObjectReference(
        playheadObjectCapture(), [this, prompt, classes](ObjectScanner::CapturedObjectReference capture) {
            std::vector<ObjectScanner::DetectedObject> matching;
            // Keeps the detections whose class is among the resolved ones, in their original
            // order. With classes 0 and 2, detections of classes 0, 5 and 2 leave the first and
            // the third.
            for (const auto& detection : capture.detectedObjects)
                if (std::find(classes.begin(), classes.end(), detection.classIndex) != classes.end())
                    matching.push_back(detection);
            if (matching.empty()) {
                presentCommandError(QStringLiteral("No matching detections in this frame for ") + quoted(prompt) +
                                    QStringLiteral(". Try another frame, rephrase, or lower \u201CObject match "
                                                   "confidence\u201D in Settings \u2192 General \u2192 AI "
                                                   "Scanner."));
                return QtFuture::makeReadyFuture();
            }
            objects.objectReferenceCapture.set(std::move(capture));
            // The capture keeps all its detections, while this list narrows the picker to those
            // that match the prompt.
            objects.objectReferencePickList.set(matching);
            return offerObjectDetections(matching, QStringLiteral("Choose which ") + quoted(prompt) +
                                                       QStringLiteral(" detection to search for"));
        });
}

QFuture<void> TrimViewModel::confirmObjectReferencePick() {
    const auto& capture = objects.objectReferenceCapture();
    const auto& selected = objects.selectedObjectDetectionID();
    if (!capture || !selected) return QtFuture::makeReadyFuture();
    // Must be the same list that was offered: the narrowed one after a prompt, otherwise the whole
    // capture. It is a reference into the view model's state, not a copy.
    const auto& offered = objects.objectReferencePickList() ? *objects.objectReferencePickList() : capture->detectedObjects;
    const auto chosen = std::find_if(offered.begin(), offered.end(),
                                     [&](const ObjectScanner::DetectedObject& d) { return d.id == *selected; });
    // A selected id that is not in the offered list ends the command without a scan.
    if (chosen == offered.end()) return QtFuture::makeReadyFuture();
    // Read out before the picker is dismissed, because chosen points into state that the dismissal
    // may change.
    const int classIndex = chosen->classIndex;
    dismissObjectReferencePicker(true);
    return startObjectScan(classIndex);
}

}  // namespace tessaly
