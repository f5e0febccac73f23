#include "core/MediaInspection.h"
#include "core/ShotDetectionSettings.h"
#include "core/TrimViewModel.h"
#include "export/ContactSheetCapture.h"
#include "export/ContactSheetGenerator.h"
#include "export/ExportNaming.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/ByteCountText.h"
#include "platform/system/Cancellation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <charconv>
#include <cmath>

namespace tessaly {

namespace {

using ContactSheetGenerator::CapturedFrame;
using ContactSheetGenerator::ContactSheetError;

const QString kMiddleDot = QStringLiteral(" \u00B7 ");

// Shortest round-trip decimal, with ".0" on whole numbers: "2.0", "0.6".
template <class Number>
QString shortestDecimal(Number value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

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

struct SheetOutcome {
    std::exception_ptr error;
    bool facesFound = true;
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
    if (fileDetails() && fileDetails()->fileSizeBytes) pieces << byteCountText(*fileDetails()->fileSizeBytes);
    const MediaTime length = duration();
    const double seconds = length.seconds();
    if (length.isValid() && !length.isIndefinite() && std::isfinite(seconds) && seconds > 0) {
        const long long s = static_cast<long long>(seconds);
        pieces << (s < 3600 ? QString::asprintf("%lld:%02lld", s / 60, s % 60)
                            : QString::asprintf("%lld:%02lld:%02lld", s / 3600, s % 3600 / 60, s % 60));
    }
    return pieces.join(QStringLiteral("  \u00B7  "));
}

void TrimViewModel::showContactSheetPhase(const QString& phase, std::optional<double> fraction) {
    statusDismissTask.cancel();
    if (fraction) {
        statusMessage.set(phase + kMiddleDot + QString::number(std::lround(*fraction * 100)) + QLatin1Char('%'));
    } else {
        statusMessage.set(phase + QChar(0x2026));
    }
}

void TrimViewModel::postContactSheetProgress(double fraction, std::optional<QString> phase) {
    QPointer<TrimViewModel> guard(this);
    // Posted to the application object, which outlives the view model; the
    // guard is read on the main thread. Reports keep their order.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, fraction, phase] {
            if (!guard) return;
            guard->contactSheetProgress.set(fraction);
            if (phase) guard->showContactSheetPhase(*phase, fraction);
        },
        Qt::QueuedConnection);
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
    if (isFindingAllPersons()) {
        if (!contactSheetProgress()) return QStringLiteral("Scanning faces");
        return QStringLiteral("Scanning faces: ") + percent(*contactSheetProgress());
    }
    return statusMessage();
}

QFuture<void> TrimViewModel::exportContactSheet(const ContactSheetGenerator::Configuration& configuration,
                                                bool uniqueFaces, bool showFileInfo,
                                                std::optional<double> faceScanInterval) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> future = promise->future();
    if (!sourceURL() || !asset() || !desktopServices) {
        promise->finish();
        return future;
    }
    const QUrl base = projectDisplayURL() ? *projectDisplayURL() : *sourceURL();
    const bool png = configuration.format == ContactSheetGenerator::Configuration::ImageFormat::png;
    DesktopServices::SavePanel panel;
    panel.allowedExtensions = png ? QStringList{"png"} : QStringList{"jpg", "jpeg"};
    panel.proposedName = QFileInfo(base.toLocalFile()).completeBaseName() +
                         (uniqueFaces ? QStringLiteral("_faces.") : QStringLiteral("_contact.")) +
                         ContactSheetGenerator::fileExtension(configuration.format);
    ExportNaming::configureSavePanel(panel.directory, base);
    const auto answer = desktopServices->runSavePanel(panel);
    if (!answer || answer->path.isEmpty()) {
        promise->finish();
        return future;
    }

    SheetJob job;
    job.sourcePath = sourceURL()->toLocalFile();
    job.destination = answer->path;
    job.configuration = configuration;
    if (showFileInfo) job.header = contactSheetHeaderText(base);
    job.uniqueFaces = uniqueFaces;
    job.aspectRatio = effectiveDisplayAspectRatio().value_or(16.0 / 9.0);
    const MediaTime length = duration();
    const double seconds = length.seconds();
    const bool usableDuration = length.isValid() && !length.isIndefinite() && std::isfinite(seconds) && seconds > 0;
    job.durationSeconds = usableDuration ? seconds : 0;

    isExportingContactSheet.set(true);
    contactSheetProgress.set(0.0);
    showContactSheetPhase(uniqueFaces ? QStringLiteral("Scanning faces") : QStringLiteral("Generating contact sheet"),
                          0.0);

    if (uniqueFaces) {
        job.faceConfiguration = ShotDetectionSettings::faceScanConfiguration();
        if (faceScanInterval) job.faceConfiguration.sampleInterval = *faceScanInterval;
        if (!usableDuration) {
            finishContactSheet({}, false, true);
            promise->finish();
            return future;
        }
        FaceScanner::logInfo(QStringLiteral("Collecting unique faces: duration=") + FaceScanner::formatTime(seconds) +
                             QStringLiteral("  interval=") + shortestDecimal(job.faceConfiguration.sampleInterval) +
                             QStringLiteral("s  threshold=") +
                             shortestDecimal(job.faceConfiguration.faceSimilarityThreshold));
        job.collectFaces = uniqueFaceCollector;
    } else if (!usableDuration) {
        finishContactSheet(std::make_exception_ptr(ContactSheetError(ContactSheetError::Kind::noFramesCaptured)),
                           true, false);
        promise->finish();
        return future;
    }

    QPointer<TrimViewModel> guard(this);
    auto report = [guard](double fraction, std::optional<QString> phase) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, fraction, phase] {
                if (!guard) return;
                if (fraction < 0) {
                    guard->showContactSheetPhase(*phase, std::nullopt);
                } else {
                    guard->contactSheetProgress.set(fraction);
                    guard->showContactSheetPhase(*phase, fraction);
                }
            },
            Qt::QueuedConnection);
    };
    (void)QtConcurrent::run([job = std::move(job), report, guard, promise, uniqueFaces,
                             stop = sheetExportStop_.source.get_token()] {
        SheetOutcome outcome;
        try {
            outcome.facesFound = makeSheet(job, report, stop);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // Queued behind every report of this run, so it lands last.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, promise, outcome, uniqueFaces] {
                if (guard) guard->finishContactSheet(outcome.error, outcome.facesFound, uniqueFaces);
                promise->finish();
            },
            Qt::QueuedConnection);
    });
    return future;
}

void TrimViewModel::finishContactSheet(std::exception_ptr error, bool facesFound, bool uniqueFaces) {
    isExportingContactSheet.set(false);
    contactSheetProgress.set(std::nullopt);
    if (!error && facesFound) {
        showStatus(QStringLiteral("Exported ") + (uniqueFaces ? QStringLiteral("face sheet") : QStringLiteral("contact sheet")),
                   std::chrono::seconds(3));
        return;
    }
    statusDismissTask.cancel();
    statusMessage.set(std::nullopt);
    QString text;
    if (!error) {
        text = QStringLiteral("No faces were found in the video.");
    } else {
        try {
            std::rethrow_exception(error);
        } catch (const CancelledError&) {
            return;
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        } catch (...) {
            text = QStringLiteral("An unknown error occurred.");
        }
    }
    errorMessage.set(text);
    showError.set(true);
}

}  // namespace tessaly
