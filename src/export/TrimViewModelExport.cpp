#include "core/MediaHelpers.h"
#include "core/TrimViewModel.h"
#include "export/ExportSteps.h"
#include "export/MP4DisplayAspectMetadataWriter.h"
#include "platform/system/Cancellation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <filesystem>
#include <system_error>

namespace tessaly {

std::vector<TimeRange> TrimViewModel::exportTimeRanges(RangeFunction rangeFunction) const {
    std::vector<TimeRange> ranges = (selection().*rangeFunction)();
    if (ranges.empty() && duration().isNumeric()) ranges.push_back({MediaTime::zero(), duration()});
    return ranges;
}

bool TrimViewModel::canExportSeparateFiles() const {
    return asset() && sourceURL() && exportTimeRanges(&TrimSelection::resolvedTimeRanges).size() >= 2;
}

std::optional<QString> TrimViewModel::exportAspectLabel() const {
    const auto aspect = selectedDisplayAspect() ? selectedDisplayAspect()
                                                : displayAspectForRatio(effectiveDisplayAspectRatio());
    if (!aspect) return std::nullopt;
    return *aspect == DisplayAspect::ratio16x9 ? QStringLiteral("16x9") : QStringLiteral("4x3");
}

bool TrimViewModel::endExport(const JobOutcome<std::monostate>& outcome) {
    isExporting.set(false);
    if (outcome.succeeded()) return true;
    if (!outcome.cancelled()) {
        errorMessage.set(outcome.message());
        showError.set(true);
    }
    return false;
}

namespace ExportSteps {

void applyDisplayAspect(std::optional<TrimViewModel::DisplayAspect> aspect, const QString& moviePath,
                        const QString& extension, std::stop_token stop) {
    if (!aspect) return;
    const bool wide = *aspect == TrimViewModel::DisplayAspect::ratio16x9;
    const QFileInfo movie(moviePath);
    // Beside the movie, so the copy is on the same disk and the replacement
    // is a rename.
    const QString temporary = movie.absoluteDir().filePath(
        QStringLiteral("tessaly-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + '.' + extension);
    try {
        MP4DisplayAspectMetadataWriter::write(movie.absoluteFilePath(), temporary, wide ? 16 : 4, wide ? 9 : 3, stop);
        std::error_code error;
        std::filesystem::rename(QFile::encodeName(temporary).toStdString(),
                                QFile::encodeName(movie.absoluteFilePath()).toStdString(), error);
        if (error) {
            throw Error(ErrorKind::failed, "Could not replace " + movie.fileName().toStdString() +
                                               " with its patched copy: " + error.message());
        }
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
}

VideoTrimExporter::AudioTrackList audioTrackList(const TrimViewModel& model) {
    // The whole list, whatever the solo; else the exporter keeps the file's
    // own tracks.
    if (!model.usesCustomAudioTracks()) return std::nullopt;
    return model.audioTracks();
}

QString aspectStatusSuffix(std::optional<TrimViewModel::DisplayAspect> aspect) {
    if (!aspect) return {};
    return QStringLiteral(" \u00B7 ") +
           (*aspect == TrimViewModel::DisplayAspect::ratio16x9 ? QStringLiteral("16:9") : QStringLiteral("4:3"));
}

QString baseName(const QUrl& document) { return QFileInfo(document.toLocalFile()).completeBaseName(); }

QString segmentCountText(int count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" segment") : QStringLiteral(" segments"));
}

}  // namespace ExportSteps

}  // namespace tessaly
