#include "core/TrimViewModel.h"
#include "export/ExportCommandSupport.h"
#include "export/ExportNaming.h"
#include "export/ExportSteps.h"
#include "export/VideoTrimExporter.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>

namespace tessaly {

using namespace std::chrono_literals;
using ExportCommandSupport::CommandRun;

namespace {

struct OutputKind {
    OutputContainer container;
    QString extension;
};

// The output follows the source file's kind.
OutputKind outputKind(const QUrl& source) {
    const QString extension = QFileInfo(source.toLocalFile()).suffix().toLower();
    if (extension == QLatin1String("mov")) return {OutputContainer::quickTime, QStringLiteral("mov")};
    if (extension == QLatin1String("m4v")) return {OutputContainer::m4v, QStringLiteral("m4v")};
    return {OutputContainer::mpeg4, QStringLiteral("mp4")};
}

// Everything a movie export needs, taken on the main thread when it starts.
struct MovieJob {
    std::shared_ptr<MediaAsset> asset;
    QUrl baseURL;
    QString baseName;
    std::vector<TimeRange> ranges;
    OutputKind kind;
    VideoTrimExporter::AudioTrackList audioTracks;
    std::optional<TrimViewModel::DisplayAspect> aspect;
    std::stop_token stop;
    int count() const { return static_cast<int>(ranges.size()); }
};

// "%0Wd" with W the digits of the count, at least 2.
QString segmentNumber(int index, int count) {
    const int width = std::max(2, static_cast<int>(QString::number(std::max(count, 1)).size()));
    return QStringLiteral("%1").arg(index, width, 10, QLatin1Char('0'));
}

}  // namespace

// Writes the ranges of a separate-files export one file at a time, each
// named when its turn comes, and stops at the first failure.
class SeparateFilesExport {
public:
    static void next(TrimViewModel* model, std::shared_ptr<MovieJob> job, QString folder, int index,
                     CommandRun run) {
        const QString name = job->baseName +
                             ExportNaming::expandSuffix(ExportNaming::suffixTemplate(), model->exportAspectLabel(),
                                                        job->count()) +
                             QStringLiteral("_segment") + segmentNumber(index + 1, job->count()) + '.' +
                             job->kind.extension;
        const QString destination = ExportNaming::uniqueURL(folder, name);
        ExportCommandSupport::runThen(
            model,
            [job, index, destination] {
                VideoTrimExporter::exportMovie(*job->asset, {job->ranges[index]}, job->audioTracks, destination,
                                               job->kind.container, job->stop);
                ExportSteps::applyDisplayAspect(job->aspect, destination, job->kind.extension, job->stop);
            },
            [model, job, folder, index, run](std::exception_ptr error) {
                if (error) {
                    model->isExporting.set(false);
                    model->errorMessage.set(ExportCommandSupport::errorText(error));
                    model->showError.set(true);
                    return run.finish();
                }
                if (index + 1 < job->count()) return next(model, job, folder, index + 1, run);
                model->isExporting.set(false);
                model->showStatus(QStringLiteral("Exported ") + QString::number(job->count()) +
                                      QStringLiteral(" separate files") + ExportSteps::aspectStatusSuffix(job->aspect),
                                  3s);
                run.finish();
            });
    }
};

QFuture<void> TrimViewModel::exportVideo(bool separateFiles) {
    CommandRun run;
    if (!asset() || !sourceURL() || !desktopServices) {
        run.finish();
        return run.future();
    }
    auto job = std::make_shared<MovieJob>();
    job->asset = asset();
    job->baseURL = projectDisplayURL().value_or(*sourceURL());
    job->ranges = exportTimeRanges(&TrimSelection::resolvedTimeRanges);
    if (job->ranges.empty()) {
        run.finish();
        return run.future();
    }
    job->kind = outputKind(*sourceURL());
    job->baseName = ExportCommandSupport::baseName(job->baseURL);
    job->audioTracks = ExportSteps::audioTrackList(*this);
    job->stop = exportStop_.source.get_token();

    if (separateFiles) {
        DesktopServices::FolderPanel panel;
        panel.message = QStringLiteral("Choose a folder for the exported segments");
        panel.prompt = QStringLiteral("Choose Folder");
        ExportNaming::configureSavePanel(panel.directory, job->baseURL);
        const auto folder = desktopServices->runFolderPanel(panel);
        if (!folder || folder->isEmpty()) {
            run.finish();
            return run.future();
        }
        isExporting.set(true);
        job->aspect = selectedDisplayAspect();
        SeparateFilesExport::next(this, job, *folder, 0, run);
        return run.future();
    }

    DesktopServices::SavePanel panel;
    panel.allowedExtensions = {job->kind.extension};
    panel.proposedName = job->baseName +
                         ExportNaming::expandSuffix(ExportNaming::suffixTemplate(), exportAspectLabel(), job->count()) +
                         '.' + job->kind.extension;
    ExportNaming::configureSavePanel(panel.directory, job->baseURL);
    const auto answer = desktopServices->runSavePanel(panel);
    if (!answer || answer->path.isEmpty()) {
        run.finish();
        return run.future();
    }
    isExporting.set(true);
    job->aspect = selectedDisplayAspect();
    const QString destination = answer->path;
    ExportCommandSupport::runThen(
        this,
        [job, destination] {
            VideoTrimExporter::exportMovie(*job->asset, job->ranges, job->audioTracks, destination,
                                           job->kind.container, job->stop);
            ExportSteps::applyDisplayAspect(job->aspect, destination, job->kind.extension, job->stop);
        },
        [this, job, run](std::exception_ptr error) {
            isExporting.set(false);
            if (error) {
                errorMessage.set(ExportCommandSupport::errorText(error));
                showError.set(true);
            } else {
                showStatus(QStringLiteral("Export complete (") + ExportSteps::segmentCountText(job->count()) + ')' +
                               ExportSteps::aspectStatusSuffix(job->aspect),
                           3s);
            }
            run.finish();
        });
    return run.future();
}

}  // namespace tessaly
