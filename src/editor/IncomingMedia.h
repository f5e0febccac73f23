#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace tessaly {

// What a file that reaches a main window is opened as.
enum class IncomingMediaKind { movie, image, audio, unsupported };

// Classifies by the desktop's MIME database, from the file's content and name
// (from the name alone when the file cannot be read): any video type or MXF
// is a movie (an MP4 holding only sound too), then any image type (also those
// the importer does not offer), then any audio type.
IncomingMediaKind classifyURL(const QUrl& url);

// The MIME types the file importer offers, in order: MPEG-4, QuickTime, any
// other movie and MXF; PNG, JPEG, HEIC, HEIF, TIFF, GIF, WebP; any audio.
// "video/*" and "audio/*" stand for every type of their kind.
const QStringList& importableContentTypes();

// The importer's name filters: all importable files first, then movies,
// images and audio, each with the file-name patterns the desktop knows.
QStringList importerNameFilters();

// The files named on a command line: local paths (relative to `workingDir`)
// and file: URLs, in order. Anything else (a web address) is left out.
QList<QUrl> fileURLsFromArguments(const QStringList& arguments, const QString& workingDir);

}  // namespace tessaly
