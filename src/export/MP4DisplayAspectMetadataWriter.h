#pragma once

// Stamps a display aspect (16:9, 4:3) into a written movie without
// re-encoding: through an installed ffmpeg when there is one, else, or when
// it fails, with the box patcher. A movie with more than one edit in a track
// (the joins of a merged export) always goes through the box patcher, which
// keeps its edit lists. The input file is never changed.

#include "export/PaspPatcher.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <stop_token>

namespace tessaly::MP4DisplayAspectMetadataWriter {

// Where the ffmpeg executable is looked for: the folders of a PATH-style
// value, then fixed folders. Tests point both at folders of their own.
struct ToolSearch {
    QString pathVariable;
    QStringList fixedFolders;
    static ToolSearch system();  // $PATH, then /opt/homebrew/bin, /usr/local/bin, /usr/bin
};

// The longest an ffmpeg stream copy may run before the patcher takes over.
inline constexpr std::chrono::minutes kFFmpegTimeLimit{30};

std::optional<QString> findFFmpeg(const ToolSearch& search = ToolSearch::system());

// Throws WriterError ffmpegFailed when the tool cannot run or fails.
void runFFmpeg(const QString& ffmpeg, const QString& input, const QString& output, int aspectWidth,
               int aspectHeight, std::stop_token stop = {});

// Writes a copy of `input` at `output` whose video shows at aspectWidth by
// aspectHeight, replacing any file there. Blocks: run it off the main thread
// (writeAsync does). Throws WriterError, std::filesystem::filesystem_error
// when an existing output cannot be removed, or CancelledError.
void write(const QString& input, const QString& output, int aspectWidth, int aspectHeight,
           std::stop_token stop = {}, const ToolSearch& search = ToolSearch::system());

QFuture<void> writeAsync(const QString& input, const QString& output, int aspectWidth, int aspectHeight,
                         std::stop_token stop = {}, const ToolSearch& search = ToolSearch::system());

// The box-patcher route alone: streams everything but `moov` from input to a
// temporary file beside the output, which then replaces the output. Memory
// use is the size of `moov`, not of the movie. `ffmpegMessage`, when given,
// leads the text of a write failure.
void writePatched(const QString& input, const QString& output, int aspectWidth, int aspectHeight,
                  std::stop_token stop = {}, const std::optional<QString>& ffmpegMessage = std::nullopt);

}  // namespace tessaly::MP4DisplayAspectMetadataWriter
