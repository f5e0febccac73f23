/*
 * Holds the steps that several exports share: choosing the time ranges, ending an export, writing
 * the display aspect into a finished movie and wording the status text. The view model's methods
 * read the current selection and source, while the ExportSteps functions work only from their
 * arguments.
 */
#include "core/TrimViewModel.h"
#include "export/ExportSteps.h"
#include "export/MP4DisplayAspectMetadataWriter.h"
#include "platform/system/Cancellation.h"
#include "platform/system/FileReplacement.h"

#include <QFile>
#include <QFileInfo>

namespace tessaly {

// The caller picks which selection method supplies the ranges. With none selected the whole movie
// is exported, but a duration that is not numeric leaves the list empty, which callers must check
// for.
std::vector<TimeRange> TrimViewModel::exportTimeRanges(RangeFunction rangeFunction) const {
    std::vector<TimeRange> ranges = (editing.selection().*rangeFunction)();
    if (ranges.empty() && source.duration().isNumeric()) ranges.push_back({MediaTime::zero(), source.duration()});
    return ranges;
}

bool TrimViewModel::canExportSeparateFiles() const {
    return source.asset() && source.sourceURL() && exportTimeRanges(&TrimSelection::resolvedTimeRanges).size() >= 2;
}

std::optional<QString> TrimViewModel::exportAspectLabel() const {
    // An aspect chosen by the user wins; otherwise one is derived from the effective ratio, and
    // there may be none.
    const auto aspect = source.selectedDisplayAspect() ? source.selectedDisplayAspect()
                                                : displayAspectForRatio(effectiveDisplayAspectRatio());
    if (!aspect) return std::nullopt;
    return *aspect == DisplayAspect::ratio16x9 ? QStringLiteral("16x9") : QStringLiteral("4x3");
}

// Returns true only on success, so a caller can stop on false without showing anything itself.
bool TrimViewModel::endExport(bool succeeded, bool cancelled, const QString& message) {
    exporting.isExporting.set(false);
    if (succeeded) return true;
    if (!cancelled) {
        presentation.errorMessage.set(message);
        presentation.showError.set(true);
    }
    return false;
}

namespace ExportSteps {

void applyDisplayAspect(std::optional<TrimViewModel::DisplayAspect> aspect, const QString& moviePath,
                        const QString& extension, std::stop_token stop) {
    if (!aspect) return;
    const bool wide = *aspect == TrimViewModel::DisplayAspect::ratio16x9;
    // The patched copy is written beside the movie and takes its place.
    FileReplacement::replace(
        moviePath,
        [&](const QString& temporary) {
            // Reads the movie while writing the temporary file, so the original has to stay in
            // place until the copy is complete.
            MP4DisplayAspectMetadataWriter::write(moviePath, temporary, wide ? 16 : 4, wide ? 9 : 3, stop);
        },
        extension);
}

VideoTrimExporter::AudioTrackList audioTrackList(const TrimViewModel& model) {
    // The whole list, whatever the solo; else the exporter keeps the file's
    // own tracks.
    if (!model.usesCustomAudioTracks()) return std::nullopt;
    return model.audio.audioTracks();
}

QString aspectStatusSuffix(std::optional<TrimViewModel::DisplayAspect> aspect) {
    if (!aspect) return {};
    return QStringLiteral(" \u00B7 ") +
           (*aspect == TrimViewModel::DisplayAspect::ratio16x9 ? QStringLiteral("16:9") : QStringLiteral("4:3"));
}

QString writtenStatusSuffix(const VideoTrimExporter::WrittenOutput& written, double markedSeconds) {
    QString suffix;
    // Up to one second of excess goes unmentioned. With 10.0 s marked, 10.8 s written adds
    // nothing, while 12.4 s adds " · 12.4 s written for 10.0 s marked".
    if (written.seconds > markedSeconds + 1.0) {
        suffix += QStringLiteral(" \u00B7 %1 s written for %2 s marked")
                      .arg(written.seconds, 0, 'f', 1)
                      .arg(markedSeconds, 0, 'f', 1);
    }
    if (written.subtitlesLeftOut) suffix += QStringLiteral(" \u00B7 subtitles not copied");
    return suffix;
}

// Removes only the last extension, so "a.b.mov" gives "a.b".
QString baseName(const QUrl& document) { return QFileInfo(document.toLocalFile()).completeBaseName(); }

QString segmentCountText(int count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" segment") : QStringLiteral(" segments"));
}

}  // namespace ExportSteps

}  // namespace tessaly
