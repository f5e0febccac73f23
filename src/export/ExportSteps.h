#pragma once

// Blocking steps of the export commands, run on worker threads.

#include "core/TrimViewModelState.h"
#include "export/VideoTrimExporter.h"

#include <QString>
#include <QUrl>
#include <optional>
#include <stop_token>

namespace tessaly::ExportSteps {

// Stamps `aspect` into the movie at `moviePath`: the writer makes a patched
// copy beside it ("tessaly-<uuid>.<extension>"), which then takes the
// movie's place. Nothing to do without an aspect. On failure the copy is
// removed and the movie stays as written.
void applyDisplayAspect(std::optional<TrimViewModelState::DisplayAspect> aspect, const QString& moviePath,
                        const QString& extension, std::stop_token stop);

// The exporter's audio-track list for the window: none means the file's own
// tracks.
VideoTrimExporter::AudioTrackList audioTrackList(const TrimViewModel& model);

// " · 16:9", " · 4:3", or nothing: the override only, never the source's ratio.
QString aspectStatusSuffix(std::optional<TrimViewModelState::DisplayAspect> aspect);

// What an export wrote beyond what was marked: " · 15.0 s written for 5.0 s
// marked" when keyframe widening made the output longer than the marked
// time by more than a second, then " · subtitles not copied" when subtitle
// or attachment tracks were left out. Empty otherwise.
QString writtenStatusSuffix(const VideoTrimExporter::WrittenOutput& written, double markedSeconds);

// The last path component of a document without its extension.
QString baseName(const QUrl& document);

// "1 segment", "2 segments".
QString segmentCountText(int count);

}  // namespace tessaly::ExportSteps
