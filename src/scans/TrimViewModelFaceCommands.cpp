/*
 * Turns faces found by the scanner into picker options and list entries, and runs the search for
 * all the people in a video. A confirmed option becomes the payload of a similar-face scan.
 * findAllPersons clears the list, collects unique faces in a job and replaces the list in one step
 * when the job ends. The source generation noted at the start tells its end handler whether the
 * same file is still open.
 */
#include "core/TrimViewModel.h"
#include "scans/TrimViewModelScanTypes.h"

#include "core/ShotDetectionSettings.h"
#include "recognition/FaceScannerServices.h"

#include <cmath>

namespace tessaly {

using namespace std::chrono_literals;

namespace {

// Rounds to the nearest whole percent: 0.876 becomes 87.6 and then 88.
long long percent(double fraction) { return std::llround(fraction * 100); }

// The finite and positive tests also turn away NaN, infinity and zero, which a valid time could
// still yield as seconds.
bool usableDuration(const MediaTime& duration) {
    return duration.isValid() && !duration.isIndefinite() && std::isfinite(duration.seconds()) &&
           duration.seconds() > 0;
}

// The scanner supplies a cropped picture, so these entries need no thumbnail job. Their reference
// has an empty box and uses the one embedding both as the main one and as the sole item of the
// list.
TrimViewModel::DetectedFaceEntry uniqueFaceEntry(const FaceScanner::UniqueFace& face) {
    TrimViewModel::DetectedFaceEntry entry;
    entry.time = face.time;
    entry.thumbnail = face.croppedImage;
    // Find Shots searches for this person again.
    entry.faceReference = FaceScanner::CapturedFaceReference{face.time, QRectF(), face.embedding, {face.embedding}};
    return entry;
}

}  // namespace

// The index counts from zero and the title from one. Index 0 with a confidence of 0.91 and an area
// of 0.128 gives "Person 1" and "Confidence 91% · 13% of frame".
TrimViewModel::FaceReferenceOption TrimViewModel::makeFaceReferenceOption(int index,
                                                                        const FaceScanner::ReferenceFaceOption& face) {
    FaceReferenceOption option;
    option.id = face.id;
    option.reference = face.reference;
    option.previewImage = face.previewImage;
    option.title = QStringLiteral("Person %1").arg(index + 1);
    option.detail = QStringLiteral("Confidence %1% \u00B7 %2% of frame")
                        .arg(percent(double(face.confidence)))
                        .arg(percent(face.area));
    return option;
}

// Returns a copy, or nothing when no id is selected or the selected id is no longer among the
// options.
std::optional<TrimViewModel::FaceReferenceOption> TrimViewModel::selectedFaceReferenceOption() const {
    const auto& selected = faces.selectedFaceReferenceOptionID();
    if (!selected) return std::nullopt;
    for (const auto& option : faces.faceReferenceOptions())
        if (option.id == *selected) return option;
    return std::nullopt;
}

QFuture<void> TrimViewModel::confirmFaceReferencePick() {
    const auto option = selectedFaceReferenceOption();
    if (!option) return QtFuture::makeReadyFuture();
    // The option is a copy, so it stays usable whatever closing the picker does to the list.
    dismissFaceReferencePicker();
    flashFace(option->reference.time, option->reference.faceBoundingBox, false);
    ScanPayload payload;
    payload.faceReference = option->reference;
    return startScan(ScanKind::similarFace, std::move(payload));
}

QFuture<void> TrimViewModel::findAllPersons() {
    if (faces.isFindingAllPersons() || scan.activeScanKind() || scan.isDetectingShot() || !source.sourceURL())
        return QtFuture::makeReadyFuture();
    // A counter rather than a flag, so a repeated request is still a change of value.
    faces.facesWindowOpenRequest.set(faces.facesWindowOpenRequest() + 1);
    faces.isFindingAllPersons.set(true);
    faces.detectedFaces.set({});
    exporting.contactSheetProgress.set(0.0);

    const auto configuration = ShotDetectionSettings::faceScanConfiguration();
    const MediaTime duration = source.duration();
    const QString path = source.sourceURL()->toLocalFile();
    const quint64 generation = sourceGeneration_;
    // A collector set on the view model takes the place of the real one.
    const UniqueFaceCollector collect = uniqueFaceCollector_ ? uniqueFaceCollector_ : FaceScanner::collectUniqueFaces;
    auto work = [this, collect, path, duration, configuration](const JobControl& control) {
        // An unusable duration counts as success with no faces, so the user reads "Found 0 unique
        // persons" and gets no error.
        if (!usableDuration(duration)) return std::vector<FaceScanner::UniqueFace>{};
        FaceScanner::logInfo(FaceScanner::collectingUniqueFacesLine(duration.seconds(), configuration));
        // Shared with the face sheet's progress; the reports land in order,
        // before the end.
        auto progress = [this, &control](double fraction) {
            control.post([this, fraction] { exporting.contactSheetProgress.set(fraction); });
        };
        return collect(path, duration.seconds(), configuration, progress, control.stop());
    };
    return startJob(findAllPersonsJob_, this, std::move(work),
                    [this, generation](JobOutcome<std::vector<FaceScanner::UniqueFace>> outcome) {
                        // Lowered ahead of the checks below, so a cancelled, failed or outdated
                        // run also ends the busy state and its progress.
                        faces.isFindingAllPersons.set(false);
                        exporting.contactSheetProgress.set(std::nullopt);
                        // The people of a file that was closed meanwhile go nowhere.
                        if (generation != sourceGeneration_ || outcome.cancelled()) return;
                        if (!outcome.succeeded()) return presentCommandError(outcome.message());
                        std::vector<DetectedFaceEntry> entries;
                        for (const auto& face : outcome.value()) entries.push_back(uniqueFaceEntry(face));
                        // Counted before the entries are moved into the property.
                        const auto count = entries.size();
                        faces.detectedFaces.set(std::move(entries));
                        showStatus(QStringLiteral("Found %1 unique person%2")
                                       .arg(count)
                                       .arg(count == 1 ? QString() : QStringLiteral("s")),
                                   3s);
                    }, longJobPool());
}

}  // namespace tessaly
