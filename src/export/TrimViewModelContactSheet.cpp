/*
 * Exports a contact sheet or a sheet of unique faces from the view model. The export asks for a
 * destination, copies everything the work needs into a job description, raises the exporting flag
 * and starts a background job. Progress is posted back and shown through the status message. Once
 * the flag is up, each way out has to pass through finishContactSheet, which lowers it and reports
 * the result. The status line shown to the user is picked separately, with batch work ahead of the
 * single export.
 */
#include "core/MediaInspection.h"
#include "core/ShotDetectionSettings.h"
#include "core/TrimViewModel.h"
#include "export/ContactSheetGenerator.h"
#include "export/ContactSheetJob.h"
#include "export/ExportNaming.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/TimeText.h"
#include "platform/system/ByteCountText.h"

#include <QFileInfo>

#include <cmath>

namespace tessaly {

namespace {

using ContactSheetGenerator::ContactSheetError;

const QString kMiddleDot = QStringLiteral(" \u00B7 ");

}  // namespace

// Parts that are unknown are left out before joining, so no stray separator appears. A file
// without details or a usable duration yields just its name.
QString TrimViewModel::contactSheetHeaderText(const QUrl& baseURL) const {
    QStringList pieces{QFileInfo(baseURL.toLocalFile()).fileName()};
    if (source.fileDetails() && source.fileDetails()->fileSizeBytes) pieces << byteCountText(*source.fileDetails()->fileSizeBytes);
    const MediaTime length = source.duration();
    const double seconds = length.seconds();
    // Besides invalid and indefinite times this excludes zero and non-finite seconds, which would
    // make no sensible text.
    if (length.isValid() && !length.isIndefinite() && std::isfinite(seconds) && seconds > 0) {
        pieces << TimeText::duration(seconds);
    }
    return pieces.join(QStringLiteral("  \u00B7  "));
}

// A fraction of 0.426 for "Scanning faces" shows as "Scanning faces · 43%"; without a fraction the
// phase ends in an ellipsis.
void TrimViewModel::showContactSheetPhase(const QString& phase, std::optional<double> fraction) {
    // Drops a dismissal still pending from an earlier message, which could otherwise clear the
    // progress text in the middle of the job.
    statusDismissTask.drop();
    if (fraction) {
        presentation.statusMessage.set(phase + kMiddleDot + QString::number(std::lround(*fraction * 100)) + QLatin1Char('%'));
    } else {
        presentation.statusMessage.set(phase + QChar(0x2026));
    }
}

// The order of the tests is the priority: a running batch hides the face scan, and both hide the
// ordinary status message.
std::optional<QString> TrimViewModel::statusLineText() const {
    auto percent = [](double fraction) { return QString::number(std::lround(fraction * 100)) + QLatin1Char('%'); };
    if (playlist.isBatchExportingContactSheet()) {
        QString text = QStringLiteral("Exporting ") +
                       (playlist.batchContactSheetUniqueFaces() ? QStringLiteral("face sheets")
                                                                : QStringLiteral("contact sheets")) +
                       QStringLiteral(": ") + percent(playlist.batchContactSheetProgress());
        if (const auto& name = playlist.batchContactSheetCurrentFileName()) text += QStringLiteral(", ") + *name;
        return text;
    }
    if (faces.isFindingAllPersons()) {
        if (!exporting.contactSheetProgress()) return QStringLiteral("Scanning faces");
        return QStringLiteral("Scanning faces: ") + percent(*exporting.contactSheetProgress());
    }
    return presentation.statusMessage();
}

QFuture<void> TrimViewModel::exportContactSheet(const ContactSheetGenerator::Configuration& configuration,
                                                bool uniqueFaces, bool showFileInfo,
                                                std::optional<double> faceScanInterval) {
    // Up to the panel's answer nothing has been changed, so these early exits return a finished
    // future and have no state to undo.
    if (!source.sourceURL() || !source.asset() || !desktopServices) return QtFuture::makeReadyFuture();
    // The project's display URL supplies the name, folder and header, while the frames are still
    // read from the source URL.
    const QUrl base = source.projectDisplayURL() ? *source.projectDisplayURL() : *source.sourceURL();
    const bool png = configuration.format == ContactSheetGenerator::Configuration::ImageFormat::png;
    DesktopServices::SavePanel panel;
    panel.allowedExtensions = png ? QStringList{"png"} : QStringList{"jpg", "jpeg"};
    panel.proposedName = QFileInfo(base.toLocalFile()).completeBaseName() +
                         (uniqueFaces ? QStringLiteral("_faces.") : QStringLiteral("_contact.")) +
                         ContactSheetGenerator::fileExtension(configuration.format);
    ExportNaming::configureSavePanel(panel.directory, base);
    const auto answer = desktopServices->runSavePanel(panel);
    if (!answer || answer->path.isEmpty()) return QtFuture::makeReadyFuture();

    // The job holds copies, so edits made in the view model during the export do not reach it.
    ContactSheetJob::Sheet job;
    job.sourcePath = source.sourceURL()->toLocalFile();
    job.destination = answer->path;
    job.configuration = configuration;
    if (showFileInfo) job.header = contactSheetHeaderText(base);
    job.uniqueFaces = uniqueFaces;
    job.aspectRatio = effectiveDisplayAspectRatio().value_or(16.0 / 9.0);
    const MediaTime length = source.duration();
    const double seconds = length.seconds();
    const bool usableDuration = length.isValid() && !length.isIndefinite() && std::isfinite(seconds) && seconds > 0;
    // Zero stands for an unusable duration. Both branches below leave before a job with that value
    // can start.
    job.durationSeconds = usableDuration ? seconds : 0;

    // Set before the duration is judged, because the early failures below also end in
    // finishContactSheet, which resets these values.
    exporting.isExportingContactSheet.set(true);
    exporting.contactSheetProgress.set(0.0);
    showContactSheetPhase(uniqueFaces ? QStringLiteral("Scanning faces") : QStringLiteral("Generating contact sheet"),
                          0.0);

    if (uniqueFaces) {
        job.faceConfiguration = ShotDetectionSettings::faceScanConfiguration();
        // Replaces only the sampling interval; the other scan settings keep their configured
        // values.
        if (faceScanInterval) job.faceConfiguration.sampleInterval = *faceScanInterval;
        if (!usableDuration) {
            // A success carrying false means that no faces were found, so the user gets that
            // message. The plain sheet fails with noFramesCaptured instead, because false would
            // give it the text about faces.
            finishContactSheet(JobOutcome<bool>(false), true);
            return QtFuture::makeReadyFuture();
        }
        job.collectFaces = ContactSheetJob::collectorOrDefault(uniqueFaceCollector_);
    } else if (!usableDuration) {
        finishContactSheet(
            JobOutcome<bool>(std::make_exception_ptr(ContactSheetError(ContactSheetError::Kind::noFramesCaptured))),
            false);
        return QtFuture::makeReadyFuture();
    }

    auto make = [this, job = std::move(job)](const JobControl& control) {
        // Runs on the main thread only while this view model and its job are
        // current. A negative fraction sets the phase line alone.
        auto report = [this, &control](double fraction, const QString& phase) {
            // The fraction and phase are captured by value, since the closure runs later, when the
            // caller's phase string may be gone.
            control.post([this, fraction, phase] {
                if (fraction < 0) return showContactSheetPhase(phase, std::nullopt);
                exporting.contactSheetProgress.set(fraction);
                showContactSheetPhase(phase, fraction);
            });
        };
        return ContactSheetJob::make(job, report, control.stop());
    };
    return startJob(contactSheetJob_, this, std::move(make),
                    [this, uniqueFaces](JobOutcome<bool> made) { finishContactSheet(made, uniqueFaces); },
                    longJobPool());
}

void TrimViewModel::finishContactSheet(const JobOutcome<bool>& outcome, bool uniqueFaces) {
    // Lowered before the outcome is looked at, so success, failure and cancellation all leave the
    // view model ready for another export.
    exporting.isExportingContactSheet.set(false);
    exporting.contactSheetProgress.set(std::nullopt);
    if (outcome.succeeded() && outcome.value()) {
        showStatus(QStringLiteral("Exported ") + (uniqueFaces ? QStringLiteral("face sheet") : QStringLiteral("contact sheet")),
                   std::chrono::seconds(3));
        return;
    }
    statusDismissTask.drop();
    presentation.statusMessage.set(std::nullopt);
    // A cancelled export clears the progress text and ends without an error message.
    if (outcome.cancelled()) return;
    // Success can reach this line only with a false value, as true has returned above. Real
    // failures show their own message.
    presentation.errorMessage.set(outcome.succeeded() ? QStringLiteral("No faces were found in the video.") : outcome.message());
    presentation.showError.set(true);
}

}  // namespace tessaly
