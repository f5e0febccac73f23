#include "core/MediaInspection.h"
#include "core/ShotDetectionSettings.h"
#include "core/TrimViewModel.h"
#include "export/ContactSheetCapture.h"
#include "export/ContactSheetGenerator.h"
#include "export/ExportNaming.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/ByteCountText.h"
#include "platform/system/DecimalText.h"
#include "platform/system/Cancellation.h"
#include "recognition/FaceScannerServices.h"
#include "platform/system/TimeText.h"

#include <QFileInfo>

#include <charconv>
#include <cmath>

namespace tessaly {

namespace {

using ContactSheetGenerator::CapturedFrame;
using ContactSheetGenerator::ContactSheetError;

const QString kMiddleDot = QStringLiteral(" \u00B7 ");

// Everything the worker needs; nothing of the view model crosses threads.
struct SheetJob {
    QString sourcePath;
    QString destination;
    ContactSheetGenerator::Configuration configuration;
    std::optional<QString> header;
    double durationSeconds = 0;
    double aspectRatio = 0;
    bool uniqueFaces = false;
    FaceScanner::Configuration faceConfiguration;
    TrimViewModel::UniqueFaceCollector collectFaces;
};

// Runs on a worker thread. False when a face sheet found no face.
bool makeSheet(const SheetJob& job, const std::function<void(double, std::optional<QString>)>& report,
               std::stop_token stop) {
    std::vector<CapturedFrame> frames;
    int columns = job.configuration.columns, rows = job.configuration.rows;
    double aspect = job.aspectRatio;
    if (job.uniqueFaces) {
        auto faces = job.collectFaces(job.sourcePath, job.durationSeconds, job.faceConfiguration,
                                      [&](double f) { report(f, QStringLiteral("Scanning faces")); }, stop);
        throwIfCancelled(stop);
        if (faces.empty()) return false;
        for (auto& face : faces) frames.push_back({std::move(face.croppedImage), face.time});
        const int n = int(frames.size());
        columns = int(std::ceil(std::sqrt(double(n))));
        rows = (n + columns - 1) / columns;
        aspect = 1;
    } else {
        const auto times =
            ContactSheetCapture::frameTimes(job.durationSeconds, job.configuration.columns * job.configuration.rows);
        frames = ContactSheetCapture::captureFrames(
            job.sourcePath, times, [&](double f) { report(f, QStringLiteral("Capturing frames")); }, stop);
        if (frames.empty()) throw ContactSheetError(ContactSheetError::Kind::noFramesCaptured);
    }
    report(-1, QStringLiteral("Composing grid"));
    const QImage sheet = ContactSheetGenerator::compose(frames, columns, rows, job.configuration.maxLongestDimension,
                                                        true, job.header, aspect);
    throwIfCancelled(stop);
    report(-1, QStringLiteral("Writing image"));
    ContactSheetGenerator::write(sheet, job.destination, job.configuration.format,
                                 job.configuration.compressionQuality);
    return true;
}

}  // namespace

QString TrimViewModel::contactSheetHeaderText(const QUrl& baseURL) const {
    QStringList pieces{QFileInfo(baseURL.toLocalFile()).fileName()};
    if (source.fileDetails() && source.fileDetails()->fileSizeBytes) pieces << byteCountText(*source.fileDetails()->fileSizeBytes);
    const MediaTime length = source.duration();
    const double seconds = length.seconds();
    if (length.isValid() && !length.isIndefinite() && std::isfinite(seconds) && seconds > 0) {
        pieces << TimeText::duration(seconds);
    }
    return pieces.join(QStringLiteral("  \u00B7  "));
}

void TrimViewModel::showContactSheetPhase(const QString& phase, std::optional<double> fraction) {
    statusDismissTask.drop();
    if (fraction) {
        presentation.statusMessage.set(phase + kMiddleDot + QString::number(std::lround(*fraction * 100)) + QLatin1Char('%'));
    } else {
        presentation.statusMessage.set(phase + QChar(0x2026));
    }
}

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
    if (!source.sourceURL() || !source.asset() || !desktopServices) return QtFuture::makeReadyFuture();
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

    SheetJob job;
    job.sourcePath = source.sourceURL()->toLocalFile();
    job.destination = answer->path;
    job.configuration = configuration;
    if (showFileInfo) job.header = contactSheetHeaderText(base);
    job.uniqueFaces = uniqueFaces;
    job.aspectRatio = effectiveDisplayAspectRatio().value_or(16.0 / 9.0);
    const MediaTime length = source.duration();
    const double seconds = length.seconds();
    const bool usableDuration = length.isValid() && !length.isIndefinite() && std::isfinite(seconds) && seconds > 0;
    job.durationSeconds = usableDuration ? seconds : 0;

    exporting.isExportingContactSheet.set(true);
    exporting.contactSheetProgress.set(0.0);
    showContactSheetPhase(uniqueFaces ? QStringLiteral("Scanning faces") : QStringLiteral("Generating contact sheet"),
                          0.0);

    if (uniqueFaces) {
        job.faceConfiguration = ShotDetectionSettings::faceScanConfiguration();
        if (faceScanInterval) job.faceConfiguration.sampleInterval = *faceScanInterval;
        if (!usableDuration) {
            finishContactSheet(JobOutcome<bool>(false), true);
            return QtFuture::makeReadyFuture();
        }
        FaceScanner::logInfo(QStringLiteral("Collecting unique faces: duration=") + TimeText::timecode(seconds, QStringLiteral("--")) +
                             QStringLiteral("  interval=") + shortestDecimal(job.faceConfiguration.sampleInterval) +
                             QStringLiteral("s  threshold=") +
                             shortestDecimal(job.faceConfiguration.faceSimilarityThreshold));
        // A view model made without a collector uses the face scanner's.
        job.collectFaces = uniqueFaceCollector_ ? uniqueFaceCollector_ : FaceScanner::collectUniqueFaces;
    } else if (!usableDuration) {
        finishContactSheet(
            JobOutcome<bool>(std::make_exception_ptr(ContactSheetError(ContactSheetError::Kind::noFramesCaptured))),
            false);
        return QtFuture::makeReadyFuture();
    }

    auto make = [this, job = std::move(job)](const JobControl& control) {
        // Runs on the main thread only while this view model and its job are
        // current. A negative fraction sets the phase line alone.
        auto report = [this, &control](double fraction, std::optional<QString> phase) {
            control.post([this, fraction, phase] {
                if (fraction < 0) return showContactSheetPhase(*phase, std::nullopt);
                exporting.contactSheetProgress.set(fraction);
                showContactSheetPhase(*phase, fraction);
            });
        };
        return makeSheet(job, report, control.stop());
    };
    return startJob(contactSheetJob_, this, std::move(make),
                    [this, uniqueFaces](JobOutcome<bool> made) { finishContactSheet(made, uniqueFaces); });
}

void TrimViewModel::finishContactSheet(const JobOutcome<bool>& outcome, bool uniqueFaces) {
    exporting.isExportingContactSheet.set(false);
    exporting.contactSheetProgress.set(std::nullopt);
    if (outcome.succeeded() && outcome.value()) {
        showStatus(QStringLiteral("Exported ") + (uniqueFaces ? QStringLiteral("face sheet") : QStringLiteral("contact sheet")),
                   std::chrono::seconds(3));
        return;
    }
    statusDismissTask.drop();
    presentation.statusMessage.set(std::nullopt);
    if (outcome.cancelled()) return;
    presentation.errorMessage.set(outcome.succeeded() ? QStringLiteral("No faces were found in the video.") : outcome.message());
    presentation.showError.set(true);
}

}  // namespace tessaly
