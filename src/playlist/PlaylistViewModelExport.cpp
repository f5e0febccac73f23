/*
 * Exports the playlist's videos: trimmed one by one, concatenated, or combined into a single file
 * the user names. Each entry method asks for the destination first, copies the items and passes a
 * work function to runBatchExport, which resets the progress and leaves the rest to runBatch. The
 * work runs on the long job pool and reports back by posting. A single job handle,
 * batchExportJob_, serves all of these batches, and runBatch is where their outcome is logged and
 * shown.
 */
#include "core/DesktopServices.h"
#include "core/PlaylistViewModel.h"
#include "export/ExportNaming.h"
#include "export/VideoConcatenator.h"
#include "export/VideoTrimExporter.h"
#include "platform/media/MediaAsset.h"
#include "platform/system/Cancellation.h"
#include "platform/system/SystemLog.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace tessaly {

namespace {

bool hasSegments(const PlaylistItem& item) { return !item.segments.empty(); }

}  // namespace

// Prefers the plain name in the folder and turns to uniqueURL when that path is one of the
// playlist's own sources or was written earlier in this batch. With two items named clip, the
// first gets clip_trimmed.mp4 and the second, finding it in `written`, a unique name. A file left
// by a previous batch does not count as taken, so its path is returned again. Callers must add
// each finished path to `written`.
QString PlaylistViewModel::batchOutputPath(const QString& folder, const QString& fileName,
                                           const std::vector<PlaylistItem>& snapshot,
                                           const std::vector<QString>& written) {
    const QString fixed = QDir(folder).filePath(fileName);
    auto taken = [&](const QString& path) { return VideoTrimExporter::sameFile(fixed, path); };
    const bool isInput = std::any_of(snapshot.begin(), snapshot.end(),
                                     [&](const PlaylistItem& item) { return taken(item.url.toLocalFile()); });
    if (isInput || std::any_of(written.begin(), written.end(), taken)) return ExportNaming::uniqueURL(folder, fileName);
    return fixed;
}

void PlaylistViewModel::setDesktopServicesSource(std::function<DesktopServices*()> source) {
    desktopServicesSource_ = std::move(source);
}

// Null when no source has been set, or when the source itself returns null; the source is asked
// again on each call, so callers check every time.
DesktopServices* PlaylistViewModel::desktopServices() const {
    return desktopServicesSource_ ? desktopServicesSource_() : nullptr;
}

// Asks the running work to stop; it ends once the work next looks at its stop token.
void PlaylistViewModel::cancelBatchExports() { batchExportJob_.requestStop(); }

// Requires desktopServices() to be non-null, which the export methods check before calling. A
// dismissed panel and an empty path both come back as nullopt, so callers have one case to test.
std::optional<QString> PlaylistViewModel::chooseExportFolder(const QString& message) {
    DesktopServices::FolderPanel panel;
    panel.prompt = QStringLiteral("Export Here");
    panel.message = message;
    std::optional<QUrl> first;
    // With an empty playlist there is no first item to take a starting directory from, and front()
    // would be undefined.
    if (!items().empty()) first = items().front().url;
    ExportNaming::configureSavePanel(panel.directory, first);
    auto folder = desktopServices()->runFolderPanel(panel);
    if (!folder || folder->isEmpty()) return std::nullopt;
    return folder;
}

// Called from the work function, which must not set the observable itself: the value travels
// through job.post.
void PlaylistViewModel::postProgress(const JobControl& job, double progress) {
    job.post([this, progress] { batchExportProgress.set(progress); });
}

QFuture<void> PlaylistViewModel::runBatchExport(std::function<void(const JobControl&)> work,
                                                const QString& completionLine, const QString& failurePrefix) {
    batchExportProgress.set(0.0);
    return runBatch(isBatchExporting, std::move(work), completionLine, failurePrefix);
}

// `running` is held by reference until the job ends, so it must be a member of this object and not
// a local. The flag goes up before the job starts and comes down in the completion callback.
QFuture<void> PlaylistViewModel::runBatch(Observable<bool>& running, std::function<void(const JobControl&)> work,
                                          const QString& completionLine, const QString& failurePrefix,
                                          std::function<void()> atEnd) {
    running.set(true);
    return startJob(batchExportJob_, this, std::move(work),
                    [this, &running, completionLine, failurePrefix,
                     atEnd = std::move(atEnd)](const JobOutcome<std::monostate>& outcome) {
                        // Cleared first, so that the flag is already down while atEnd runs and
                        // while the alert is shown.
                        running.set(false);
                        if (atEnd) atEnd();
                        // A cancelled job matches neither branch: it leaves no completion line and
                        // raises no alert.
                        if (outcome.succeeded()) {
                            SystemLog::info(logCategory(), completionLine);
                        } else if (!outcome.cancelled()) {
                            SystemLog::error(logCategory(), failurePrefix + outcome.message());
                            // Asked for anew, because the services may have gone while the job
                            // ran; the error is then only logged.
                            if (DesktopServices* desktop = desktopServices())
                                desktop->showWarningAlert(QStringLiteral("Export Failed"), outcome.message());
                        }
                    }, longJobPool());
}

QFuture<void> PlaylistViewModel::exportVideos() {
    if (!desktopServices()) return QtFuture::makeReadyFuture();
    // The branch is chosen before the panel, whose message names it.
    const bool trimmed = std::any_of(items().begin(), items().end(), hasSegments);
    const auto folder = chooseExportFolder(trimmed ? QStringLiteral("Choose a folder for the exported trimmed videos.")
                                                   : QStringLiteral("Choose a folder for the concatenated output."));
    if (!folder) return QtFuture::makeReadyFuture();
    // Capturing `trimmed` keeps the work in line with the message the user saw.
    auto work = [this, trimmed, folder = *folder, snapshot = items()](const JobControl& job) {
        trimmed ? exportTrimmedSeparately(folder, snapshot, job) : exportConcatenated(folder, snapshot, job);
    };
    return runBatchExport(work, QStringLiteral("Batch export complete"), QStringLiteral("Batch export failed: "));
}

void PlaylistViewModel::exportTrimmedSeparately(const QString& folder, const std::vector<PlaylistItem>& snapshot,
                                                const JobControl& job) {
    // Counts just the items that will be exported, so progress ends at 1: two segmented items
    // among five give 0.5 and 1.0. The division below is reached only for a counted item, so total
    // is not zero there.
    const auto total = std::count_if(snapshot.begin(), snapshot.end(), hasSegments);
    int done = 0;
    std::vector<QString> written;
    for (const PlaylistItem& item : snapshot) {
        if (!hasSegments(item)) continue;
        throwIfCancelled(job.stop());
        const QString source = item.url.toLocalFile();
        const MediaAsset asset = MediaAsset::probe(source, job.stop());
        // Extension and container come from the same kind, so the file name agrees with what is
        // written into it.
        const ExportNaming::OutputKind kind = ExportNaming::outputKind(source);
        const QString destination =
            batchOutputPath(folder, item.fileName + QStringLiteral("_trimmed.") + kind.extension, snapshot, written);
        VideoTrimExporter::exportMovie(asset, item.keptTimeRanges(), item.audioTracks, destination, kind.container,
                                       job.stop());
        // Recorded after the export returns. If the export throws, the loop ends and the remaining
        // items are not tried.
        written.push_back(destination);
        postProgress(job, double(++done) / double(total));
    }
}

void PlaylistViewModel::exportConcatenated(const QString& folder, const std::vector<PlaylistItem>& snapshot,
                                           const JobControl& job) {
    // The concatenator may yield a joined file, separate files or both, and each is logged. No
    // steps are reported in between, so progress goes from 0 straight to 1.
    const auto result = VideoConcatenator::concatenate(snapshot, folder, QStringLiteral("combined"), job.stop());
    if (result.concatenatedURL)
        SystemLog::info(logCategory(), QStringLiteral("Concatenated to ") + QFileInfo(*result.concatenatedURL).fileName());
    for (const QString& copy : result.separateURLs)
        SystemLog::info(logCategory(), QStringLiteral("Exported separately: ") + QFileInfo(copy).fileName());
    postProgress(job, 1.0);
}

QFuture<void> PlaylistViewModel::exportCombinedVideo() {
    DesktopServices* desktop = desktopServices();
    // The empty check has to come before front() below.
    if (!desktop || items().empty()) return QtFuture::makeReadyFuture();
    const QUrl first = items().front().url;
    // The first clip's type supplies the suggested name and the one extension the panel allows.
    const QString extension = ExportNaming::outputKind(first.toLocalFile()).extension;
    DesktopServices::SavePanel panel;
    panel.title = QStringLiteral("Export Combined Video");
    panel.message = QStringLiteral(
        "Choose where to save the combined video (segments where set, otherwise whole clips, in playlist order).");
    panel.proposedName = QStringLiteral("combined.") + extension;
    panel.allowedExtensions = {extension};
    ExportNaming::configureSavePanel(panel.directory, first);
    const auto answer = desktop->runSavePanel(panel);
    if (!answer || answer->path.isEmpty()) return QtFuture::makeReadyFuture();
    // A typed name decides the container, whatever the suggestion was.
    auto work = [this, output = answer->path, snapshot = items()](const JobControl& job) {
        VideoConcatenator::exportCombinedSegments(snapshot, output, ExportNaming::outputKind(output).container,
                                                  job.stop());
        postProgress(job, 1.0);
    };
    return runBatchExport(work, QStringLiteral("Combined segment export complete"),
                          QStringLiteral("Combined export failed: "));
}

}  // namespace tessaly
