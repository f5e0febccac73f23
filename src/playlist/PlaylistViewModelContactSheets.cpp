/*
 * Renders one contact sheet image per playlist item as a batch. The folder is asked for first,
 * then the settings shared by all sheets are gathered and the items copied, and a job works
 * through the copy in playlist order. The job sets the observables through posted callbacks, while
 * runBatch owns the running flag, the logging and the failure alert. It uses the same job handle
 * as the video exports, so cancelBatchExports stops this batch too.
 */
#include "core/PlaylistViewModel.h"
#include "core/ShotDetectionSettings.h"
#include "export/ContactSheetJob.h"
#include "platform/system/Cancellation.h"

#include <cmath>

namespace tessaly {

namespace {

// Of a contact sheet's cells: the item's picture, else 16:9.
double cellAspectRatio(const PlaylistItem& item) {
    // A zero height falls through to 16:9 instead of becoming a divisor.
    if (item.pixelSize && item.pixelSize->height() > 0) return item.pixelSize->width() / item.pixelSize->height();
    return 16.0 / 9.0;
}

// Gives 0 for a duration that is invalid, indefinite, not finite or not positive, so the sheet is
// handed a finite number in every case.
double usableSeconds(const MediaTime& duration) {
    const double seconds = duration.seconds();
    return duration.isValid() && !duration.isIndefinite() && std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

}  // namespace

void PlaylistViewModel::setUniqueFaceCollector(UniqueFaceCollector collector) {
    uniqueFaceCollector_ = std::move(collector);
}

QFuture<void> PlaylistViewModel::exportContactSheets(const ContactSheetGenerator::Configuration& configuration,
                                                     bool uniqueFaces, bool showFileInfo,
                                                     std::optional<double> faceScanInterval) {
    if (!desktopServices()) return QtFuture::makeReadyFuture();
    const auto folder = chooseExportFolder(QStringLiteral("Choose a folder for the contact sheet images."));
    if (!folder) {
        batchContactSheetCurrentFileName.set(std::nullopt);
        return QtFuture::makeReadyFuture();
    }
    batchContactSheetProgress.set(0.0);
    batchContactSheetUniqueFaces.set(uniqueFaces);
    batchContactSheetCurrentFileName.set(std::nullopt);

    // The worker reads this copy, so later edits to the playlist cannot shift the indexes it
    // shares with progressOf.
    const std::vector<PlaylistItem> snapshot = items();
    const int count = int(snapshot.size());
    // Made here, on the main thread, to be called from the worker.
    std::vector<std::function<void(double)>> progressOf;
    for (int i = 0; i < count; ++i) progressOf.push_back(updateBatchContactSheetProgress(i, count));

    ContactSheetJob::Sheet common;
    common.configuration = configuration;
    common.uniqueFaces = uniqueFaces;
    // Face settings are filled in for face sheets alone; without uniqueFaces a given
    // faceScanInterval has no effect.
    if (uniqueFaces) {
        common.faceConfiguration = ShotDetectionSettings::faceScanConfiguration();
        if (faceScanInterval) common.faceConfiguration.sampleInterval = *faceScanInterval;
        common.collectFaces = ContactSheetJob::collectorOrDefault(uniqueFaceCollector_);
    }
    const QString suffix = (uniqueFaces ? QStringLiteral("_faces.") : QStringLiteral("_contact.")) +
                           ContactSheetGenerator::fileExtension(configuration.format);

    auto work = [this, folder = *folder, snapshot, progressOf, common, suffix, showFileInfo](const JobControl& job) {
        std::vector<QString> written;
        for (size_t i = 0; i < snapshot.size(); ++i) {
            throwIfCancelled(job.stop());
            const PlaylistItem& item = snapshot[i];
            job.post([this, name = item.fileName] { batchContactSheetCurrentFileName.set(name); });
            ContactSheetJob::Sheet sheet = common;
            sheet.sourcePath = item.url.toLocalFile();
            // Needs the paths written so far: two items with the same file name would otherwise
            // get the same destination.
            sheet.destination = batchOutputPath(folder, item.fileName + suffix, snapshot, written);
            if (showFileInfo) sheet.header = sheetHeaderText(item);
            sheet.durationSeconds = usableSeconds(item.duration);
            sheet.aspectRatio = cellAspectRatio(item);
            const auto& progress = progressOf[i];
            auto report = [&progress](double fraction, const QString&) {
                // Negative fractions are dropped, leaving the last progress value in place.
                if (fraction >= 0) progress(fraction);
            };
            // A sheet that make turns down is neither recorded as written nor counted here; the
            // next finished one catches up, since its progress comes from its position: the second
            // of four sets 0.5.
            if (!ContactSheetJob::make(sheet, report, job.stop())) continue;
            written.push_back(sheet.destination);
            const double done = double(i + 1) / double(snapshot.size());
            job.post([this, done] { batchContactSheetProgress.set(done); });
        }
    };
    // The closing callback runs on success, failure and cancellation alike, so no file name stays
    // on display.
    return runBatch(isBatchExportingContactSheet, std::move(work),
                    QStringLiteral("Batch contact sheet export complete"),
                    QStringLiteral("Batch contact sheet failed: "),
                    [this] { batchContactSheetCurrentFileName.set(std::nullopt); });
}

}  // namespace tessaly
