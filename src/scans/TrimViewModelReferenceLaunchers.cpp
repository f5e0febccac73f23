/*
 * Starts similar-shot and similar-face scans from a reference picture or the current frame, and
 * holds the file panel and the error message that other commands share. Each launcher checks its
 * preconditions, notes the settings and the source generation, and captures the reference in a
 * job. The job's end handler then starts the scan, or opens a picker when several faces were
 * found. stopScanCommandsForNewSource raises the generation, so a capture that ends after a change
 * of source is recognised as outdated.
 */
#include "core/TrimViewModel.h"
#include "core/ReferenceImageFile.h"
#include "scans/TrimViewModelScanTypes.h"

#include "core/ShotDetectionSettings.h"
#include "detection/ReferenceFrameScanner.h"
#include "platform/system/Cancellation.h"
#include "recognition/FaceScanner.h"

namespace tessaly {

using namespace std::chrono_literals;

namespace {

const QStringList kReferenceImageExtensions{
    QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("heic"),
    QStringLiteral("heif"), QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("gif"),
    QStringLiteral("webp"),
};

// The engines report a picture without faces as an error; an empty list is
// taken the same way.
std::vector<FaceScanner::ReferenceFaceOption> requireFaces(std::vector<FaceScanner::ReferenceFaceOption> faces) {
    // Thrown inside the job, so an empty result becomes a failed outcome.
    // finishFaceReferenceCapture relies on this when it reads the first option.
    if (faces.empty()) throw FaceScanner::ScannerError(FaceScanner::ScannerError::Kind::noFaceDetectedInReferenceFrame);
    return faces;
}

}  // namespace

// Returns nothing when there are no desktop services, when the panel is cancelled or when it gives
// an empty list. Callers treat these alike and end quietly.
std::optional<QString> TrimViewModel::presentOpenPanelForReferenceImage() {
    if (!desktopServices) return std::nullopt;
    DesktopServices::OpenPanel panel;
    panel.allowedExtensions = kReferenceImageExtensions;
    panel.allowsMultipleSelection = false;
    panel.message = QStringLiteral("Choose a reference image");
    panel.prompt = QStringLiteral("Choose");
    const std::optional<QStringList> chosen = desktopServices->runOpenPanel(panel);
    if (!chosen || chosen->isEmpty()) return std::nullopt;
    return chosen->front();
}

void TrimViewModel::presentCommandError(const QString& message) {
    // The text is set before the flag, so whoever reacts to showError finds the new message.
    presentation.errorMessage.set(message);
    presentation.showError.set(true);
}

QFuture<void> TrimViewModel::findVisualFromFile() {
    if (scan.activeScanKind() || scan.isDetectingShot() || !playback.player() || !source.sourceURL())
        return QtFuture::makeReadyFuture();
    const std::optional<QString> path = presentOpenPanelForReferenceImage();
    if (!path) return QtFuture::makeReadyFuture();
    const auto configuration = ShotDetectionSettings::similarShotScanConfiguration();
    const quint64 generation = sourceGeneration_;
    return startCommandJob(
        visualReferenceJob_, this,
        [path = *path, configuration](const JobControl& control) {
            const QImage image = loadReferenceImage(path);
            // Capturing from an image takes no stop token, so a stop is last checked here, after
            // the file has been loaded.
            throwIfCancelled(control.stop());
            return ReferenceFrameScanner::captureReference(image, configuration);
        },
        [this, generation](JobOutcome<ReferenceFrameScanner::CapturedReference> outcome) -> QFuture<void> {
            // This command raises no busy flag, so an outdated and a cancelled capture can be
            // dropped by the same test.
            if (generation != sourceGeneration_ || outcome.cancelled()) return QtFuture::makeReadyFuture();
            if (!outcome.succeeded()) {
                presentCommandError(QStringLiteral("Could not use image as reference: ") + outcome.message());
                return QtFuture::makeReadyFuture();
            }
            ScanPayload payload;
            payload.visualReference = std::move(outcome.value());
            return startScan(ScanKind::similarShot, std::move(payload));
        }, longJobPool());
}

QFuture<void> TrimViewModel::findPersonFromFrame() {
    if (faces.isPreparingFaceReference() || !playback.player() || !source.sourceURL())
        return QtFuture::makeReadyFuture();
    // Read once, so the face is captured and later flashed at the same moment even if playback
    // moves on.
    const MediaTime time = playback.player()->currentTime();
    const auto configuration = ShotDetectionSettings::faceScanConfiguration();
    const quint64 generation = sourceGeneration_;
    // Raised before the job starts, so a second call returns at the guard above while this capture
    // runs.
    faces.isPreparingFaceReference.set(true);
    return startCommandJob(
        faceReferenceJob_, this,
        [path = source.sourceURL()->toLocalFile(), time, configuration](const JobControl& control) {
            return requireFaces(FaceScanner::captureReference(path, time, configuration, control.stop()));
        },
        [this, generation, time](JobOutcome<std::vector<FaceScanner::ReferenceFaceOption>> outcome) {
            return finishFaceReferenceCapture(generation, outcome, time);
        }, longJobPool());
}

QFuture<void> TrimViewModel::findPersonFromFile() {
    if (scan.activeScanKind() || faces.isPreparingFaceReference() || !playback.player() || !source.sourceURL())
        return QtFuture::makeReadyFuture();
    const std::optional<QString> path = presentOpenPanelForReferenceImage();
    if (!path) return QtFuture::makeReadyFuture();
    const auto configuration = ShotDetectionSettings::faceScanConfiguration();
    const quint64 generation = sourceGeneration_;
    faces.isPreparingFaceReference.set(true);
    return startCommandJob(
        faceReferenceJob_, this,
        [path = *path, configuration](const JobControl& control) {
            const QImage image = loadReferenceImage(path);
            throwIfCancelled(control.stop());
            return requireFaces(FaceScanner::captureReferenceFromImage(image, configuration));
        },
        [this, generation](JobOutcome<std::vector<FaceScanner::ReferenceFaceOption>> outcome) {
            // The face lies in the chosen picture and not in the video, so there is no time at
            // which to flash it.
            return finishFaceReferenceCapture(generation, outcome, std::nullopt);
        }, longJobPool());
}

// Common end of both person commands. One face starts the scan at once, several open the picker,
// and a failure is shown as a message.
QFuture<void> TrimViewModel::finishFaceReferenceCapture(
    quint64 generation, const JobOutcome<std::vector<FaceScanner::ReferenceFaceOption>>& outcome,
    const std::optional<MediaTime>& flashTime) {
    // A capture of the previous file is offered nowhere; that file's reset
    // already lowered the busy flag.
    if (generation != sourceGeneration_) return QtFuture::makeReadyFuture();
    // Comes after the generation test: by then the new source may have a capture of its own, whose
    // flag must stay raised.
    faces.isPreparingFaceReference.set(false);
    if (outcome.cancelled()) return QtFuture::makeReadyFuture();
    if (!outcome.succeeded()) {
        presentCommandError(QStringLiteral("Face scan setup failed: ") + outcome.message());
        return QtFuture::makeReadyFuture();
    }
    const auto& found = outcome.value();
    std::vector<FaceReferenceOption> options;
    options.reserve(found.size());
    // The position in the scanner's list becomes the number in the title, so the first face is
    // "Person 1".
    for (size_t i = 0; i < found.size(); ++i) options.push_back(makeFaceReferenceOption(int(i), found[i]));

    if (options.size() == 1) {
        const auto& reference = options.front().reference;
        if (flashTime) flashFace(*flashTime, reference.faceBoundingBox, false);
        ScanPayload payload;
        payload.faceReference = reference;
        return startScan(ScanKind::similarFace, std::move(payload));
    }
    // Read before the options are moved away on the next line.
    const int firstID = options.front().id;
    faces.faceReferenceOptions.set(std::move(options));
    faces.selectedFaceReferenceOptionID.set(firstID);
    // Set last, so the picker opens with its options and a preselected face in place.
    faces.isFaceReferencePickerPresented.set(true);
    showStatus(QStringLiteral("Choose which person to search for"), 3s);
    return QtFuture::makeReadyFuture();
}

void TrimViewModel::stopScanCommandsForNewSource() {
    // End handlers compare this with the value they noted at the start. A capture begun at
    // generation 4 finds 5 after a change of source and leaves the new file's state alone.
    ++sourceGeneration_;
    visualReferenceJob_.drop();
    faceReferenceJob_.drop();
    objectReferenceJob_.drop();
    transcriptionJob_.drop();
    // Only asked to stop: its end still lowers isFindingAllPersons, which no
    // reset touches.
    findAllPersonsJob_.requestStop();
}

}  // namespace tessaly
