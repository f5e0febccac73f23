/*
 * Exports the marked ranges as movies, either one file per range or a single file holding them
 * all. What the export needs is gathered into a job record first, then a panel asks for the
 * destination, and the writing runs as a job on the long job pool. The two modes share the record
 * and the closing steps, in which endExport decides whether a success status follows. Dismissing a
 * panel ends the export before any state has changed.
 */
#include "core/TrimViewModel.h"
#include "export/ExportNaming.h"
#include "export/ExportSteps.h"
#include "export/VideoTrimExporter.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>

namespace tessaly {

using namespace std::chrono_literals;

namespace {

// Everything a movie export needs, taken on the main thread when it starts.
struct MovieJob {
    // Shared ownership keeps the asset alive for the running job, even if the view model's source
    // changes meanwhile.
    std::shared_ptr<MediaAsset> asset;
    QUrl baseURL;
    QString baseName;
    std::vector<TimeRange> ranges;
    double markedSeconds = 0;
    ExportNaming::OutputKind kind;
    VideoTrimExporter::AudioTrackList audioTracks;
    std::optional<TrimViewModel::DisplayAspect> aspect;
    int count() const { return static_cast<int>(ranges.size()); }
};

// "%0Wd" with W the digits of the count, at least 2.
QString segmentNumber(int index, int count) {
    // Five segments give "01" to "05"; 120 segments give "001" to "120", so the names sort in
    // segment order. A count below 1 is treated as 1.
    const int width = std::max(2, static_cast<int>(QString::number(std::max(count, 1)).size()));
    return QStringLiteral("%1").arg(index, width, 10, QLatin1Char('0'));
}

}  // namespace

QFuture<void> TrimViewModel::exportVideo(bool separateFiles) {
    if (!source.asset() || !source.sourceURL() || !desktopServices) return QtFuture::makeReadyFuture();
    MovieJob job;
    job.asset = source.asset();
    job.baseURL = source.projectDisplayURL().value_or(*source.sourceURL());
    job.ranges = exportTimeRanges(&TrimSelection::resolvedTimeRanges);
    if (job.ranges.empty()) return QtFuture::makeReadyFuture();
    // Kept apart from the job because the single-file path later replaces the ranges with joined
    // ones. If three ranges merge into two, the status still reports three segments.
    const int segmentCount = job.count();
    // Measured from timeRanges rather than the resolved ranges that get written, so the closing
    // status can set the written length against the marked one.
    job.markedSeconds = totalSeconds(exportTimeRanges(&TrimSelection::timeRanges));
    // The output follows the source file's kind.
    job.kind = ExportNaming::outputKind(source.sourceURL()->toLocalFile());
    job.baseName = ExportSteps::baseName(job.baseURL);
    job.audioTracks = ExportSteps::audioTrackList(*this);
    // Also expanded before any ranges are joined, so the suffix receives the same count as the
    // status text.
    const QString suffix = ExportNaming::expandSuffix(ExportNaming::suffixTemplate(), exportAspectLabel(), job.count());

    if (separateFiles) {
        DesktopServices::FolderPanel panel;
        panel.message = QStringLiteral("Choose a folder for the exported segments");
        panel.prompt = QStringLiteral("Choose Folder");
        ExportNaming::configureSavePanel(panel.directory, job.baseURL);
        const auto folder = desktopServices->runFolderPanel(panel);
        if (!folder || folder->isEmpty()) return QtFuture::makeReadyFuture();
        // Set after the last early return, so a dismissed panel leaves no flag to undo.
        exporting.isExporting.set(true);
        job.aspect = source.selectedDisplayAspect();
        // One file at a time, each named when its turn comes; the first
        // failure ends the export.
        auto write = [job, folder = *folder, suffix](const JobControl& control) {
            VideoTrimExporter::WrittenOutput all;
            for (int index = 0; index < job.count(); ++index) {
                const QString name = job.baseName + suffix + QStringLiteral("_segment") +
                                     segmentNumber(index + 1, job.count()) + '.' + job.kind.extension;
                // The free name is looked up just before each write, so files finished earlier in
                // this loop are taken into account.
                const QString destination = ExportNaming::uniqueURL(folder, name);
                // Passing a single range means segments are never joined with one another: footage
                // shared by two ranges appears in both files.
                const auto written = VideoTrimExporter::exportMovie(*job.asset, {job.ranges[index]}, job.audioTracks,
                                                                    destination, job.kind.container, control.stop());
                all.seconds += written.seconds;
                // One segment that lost its subtitles is enough for the closing status to be told
                // so.
                all.subtitlesLeftOut |= written.subtitlesLeftOut;
                // Works on the finished file, so it must follow the export of that segment.
                ExportSteps::applyDisplayAspect(job.aspect, destination, job.kind.extension, control.stop());
            }
            return all;
        };
        return startJob(exportJob_, this, write,
                        [this, count = job.count(), aspect = job.aspect,
                         marked = job.markedSeconds](JobOutcome<VideoTrimExporter::WrittenOutput> done) {
            if (!endExport(done)) return;
            showStatus(QStringLiteral("Exported ") + QString::number(count) + QStringLiteral(" separate files") +
                           ExportSteps::aspectStatusSuffix(aspect) + ExportSteps::writtenStatusSuffix(done.value(), marked),
                       3s);
        }, longJobPool());
    }

    DesktopServices::SavePanel panel;
    panel.allowedExtensions = {job.kind.extension};
    panel.proposedName = job.baseName + suffix + '.' + job.kind.extension;
    ExportNaming::configureSavePanel(panel.directory, job.baseURL);
    const auto answer = ExportNaming::chooseDestination(*desktopServices, panel, job.kind.extension);
    if (!answer) return QtFuture::makeReadyFuture();
    exporting.isExporting.set(true);
    job.aspect = source.selectedDisplayAspect();
    // One file from one source: ranges that keyframe widening made overlap
    // are written once.
    job.ranges = exportTimeRanges(&TrimSelection::joinedResolvedTimeRanges);
    auto write = [job, destination = answer->path](const JobControl& control) {
        const auto written = VideoTrimExporter::exportMovie(*job.asset, job.ranges, job.audioTracks, destination,
                                                            job.kind.container, control.stop());
        ExportSteps::applyDisplayAspect(job.aspect, destination, job.kind.extension, control.stop());
        return written;
    };
    return startJob(exportJob_, this, write,
                    [this, segmentCount, aspect = job.aspect,
                     marked = job.markedSeconds](JobOutcome<VideoTrimExporter::WrittenOutput> done) {
        // Failed or cancelled outcomes must not reach the status below, which reads the written
        // result.
        if (!endExport(done)) return;
        showStatus(QStringLiteral("Export complete (") + ExportSteps::segmentCountText(segmentCount) + ')' +
                       ExportSteps::aspectStatusSuffix(aspect) + ExportSteps::writtenStatusSuffix(done.value(), marked),
                   3s);
    }, longJobPool());
}

}  // namespace tessaly
