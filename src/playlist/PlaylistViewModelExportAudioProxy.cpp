/*
 * Exports each playlist item to a file of its own, as M4A audio or as a re-encoded MP4.
 * exportEachItem holds the common part: it asks for the folder, copies the items, loops over them
 * in the job and posts progress. The two public methods supply the writer for one item. An
 * exception leaving a writer ends the batch, and runBatch reports it.
 */
#include "core/PlaylistViewModel.h"
#include "export/ExportNaming.h"
#include "export/ProxyQuality.h"
#include "export/VideoTrimExporter.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/Cancellation.h"
#include "platform/system/SystemLog.h"

namespace tessaly {

using VideoTrimExporter::ExportError;

QFuture<void> PlaylistViewModel::exportEachItem(const QString& panelMessage, const QString& completionLine,
                                                const QString& failurePrefix, ItemWriter writeItem) {
    if (!desktopServices() || items().empty()) return QtFuture::makeReadyFuture();
    const auto folder = chooseExportFolder(panelMessage);
    if (!folder) return QtFuture::makeReadyFuture();
    // writeItem is moved into the work function and called after this method has returned, so a
    // writer must not capture locals by reference.
    auto work = [this, folder = *folder, snapshot = items(), writeItem = std::move(writeItem)](const JobControl& job) {
        // Every item counts, also those skipped for having nothing to export.
        const double count = double(snapshot.size());
        for (size_t i = 0; i < snapshot.size(); ++i) {
            throwIfCancelled(job.stop());
            // The kept ranges, or the whole file for an item without any; the result can still be
            // empty, and such an item is passed over.
            const auto ranges = snapshot[i].keptTimeRangesOrWholeFile();
            if (ranges.empty()) continue;
            writeItem(snapshot[i], ranges, folder, job.stop());
            // Based on position, so a skipped item is made up for by the next: with the third of
            // four skipped, the values are 0.25, 0.5 and 1.0.
            postProgress(job, double(i + 1) / count);
        }
    };
    return runBatchExport(work, completionLine, failurePrefix);
}

QFuture<void> PlaylistViewModel::exportAudioBatch() {
    auto writeItem = [](const PlaylistItem& item, const std::vector<TimeRange>& ranges, const QString& folder,
                        std::stop_token stop) {
        const MediaAsset asset = MediaAsset::probe(item.url.toLocalFile(), stop);
        // A unique name is taken for each item, so no list of written paths is needed here.
        const QString destination = ExportNaming::uniqueURL(folder, item.fileName + QStringLiteral("_audio.m4a"));
        try {
            // Other export errors are rethrown and stop the batch; for a silent file the writer
            // returns normally, so exportEachItem goes on.
            VideoTrimExporter::exportAudio(asset, ranges, item.audioTracks, destination, stop);
        } catch (const ExportError& e) {
            // A file without sound ends nothing: it is noted and counted.
            if (e.kind() != ExportError::Kind::noAudioTracks) throw;
            SystemLog::info(logCategory(), QStringLiteral("Skipping ") + item.fileName +
                                               QStringLiteral(" \u2014 no audio tracks"));
        }
    };
    return exportEachItem(QStringLiteral("Choose a folder for the exported audio files (M4A)."),
                          QStringLiteral("Batch audio export complete"), QStringLiteral("Batch audio export failed: "),
                          writeItem);
}

QFuture<void> PlaylistViewModel::exportProxyBatch(VideoTrimExporter::ProxyQuality quality) {
    // The quality is captured by value because the writer runs later, inside the job.
    auto writeItem = [quality](const PlaylistItem& item, const std::vector<TimeRange>& ranges, const QString& folder,
                               std::stop_token stop) {
        const QString destination = ExportNaming::uniqueURL(
            folder, item.fileName + QLatin1Char('_') + quality.nameTag() + QStringLiteral(".mp4"));
        VideoTrimExporter::exportProxy(item.url.toLocalFile(), ranges, destination, quality, item.audioTracks, stop);
    };
    return exportEachItem(QStringLiteral("Choose a folder for the re-encoded MP4 files."),
                          QStringLiteral("Batch proxy export complete"), QStringLiteral("Batch proxy export failed: "),
                          writeItem);
}

}  // namespace tessaly
