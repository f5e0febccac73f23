/*
 * Sorts incoming URLs into movie, image, audio or unsupported by their MIME type, builds the
 * importer's name filters and turns program arguments into file URLs. The importer's types and
 * filters come from the same three lists, while classifyURL tests whole families of types.
 */
#include "editor/IncomingMedia.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

namespace tessaly {

namespace {

// Has to stay above kMovieTypes, which copies it: globals in one source file are initialised in
// order of definition.
const QString kMxf = QStringLiteral("application/mxf");

// A trailing slash asks for a whole family, so "video/" matches "video/mp4"; any other string must
// match exactly. Ancestors are tried too, so a derived type passes through its parent.
bool conforms(const QMimeType& type, const QString& prefixOrName) {
    const auto matches = [&](const QString& name) {
        return prefixOrName.endsWith(u'/') ? name.startsWith(prefixOrName) : name == prefixOrName;
    };
    if (matches(type.name())) return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.begin(), ancestors.end(), matches);
}

// A readable file is judged by name and content. Anything else is judged by its extension alone,
// so a path that does not exist yet can still get a type.
QMimeType contentType(const QUrl& url) {
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    const QMimeDatabase db;
    if (info.isFile() && info.isReadable()) return db.mimeTypeForFile(info, QMimeDatabase::MatchDefault);
    return db.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
}

// Every file-name pattern of the types named: a name ending in "/*" stands
// for every type of that kind.
QStringList patternsOf(const QStringList& typeNames) {
    const QMimeDatabase db;
    QStringList patterns;
    for (const QString& name : typeNames) {
        if (name.endsWith(QStringLiteral("/*"))) {
            const QString kind = name.chopped(1);
            for (const QMimeType& type : db.allMimeTypes())
                if (type.name().startsWith(kind)) patterns += type.globPatterns();
        } else {
            patterns += db.mimeTypeForName(name).globPatterns();
        }
    }
    patterns.removeDuplicates();
    return patterns;
}

// Produces the "Title (*.a *.b)" form that Qt's file dialogs parse.
QString filter(const QString& title, const QStringList& typeNames) {
    return title + QStringLiteral(" (") + patternsOf(typeNames).join(u' ') + u')';
}

const QStringList kMovieTypes{QStringLiteral("video/mp4"), QStringLiteral("video/quicktime"), QStringLiteral("video/*"),
                              kMxf};
const QStringList kImageTypes{QStringLiteral("image/png"),  QStringLiteral("image/jpeg"), QStringLiteral("image/heic"),
                              QStringLiteral("image/heif"), QStringLiteral("image/tiff"), QStringLiteral("image/gif"),
                              QStringLiteral("image/webp")};
const QStringList kAudioTypes{QStringLiteral("audio/*")};

}  // namespace

IncomingMediaKind classifyURL(const QUrl& url) {
    if (!url.isLocalFile()) return IncomingMediaKind::unsupported;
    const QMimeType type = contentType(url);
    // The default type is Qt's answer for data it cannot identify.
    if (!type.isValid() || type.isDefault()) return IncomingMediaKind::unsupported;
    // The first match decides for a type with ancestors in several families. MXF is named
    // separately because its name starts with "application/".
    if (conforms(type, QStringLiteral("video/")) || conforms(type, kMxf)) return IncomingMediaKind::movie;
    if (conforms(type, QStringLiteral("image/"))) return IncomingMediaKind::image;
    if (conforms(type, QStringLiteral("audio/"))) return IncomingMediaKind::audio;
    return IncomingMediaKind::unsupported;
}

const QStringList& importableContentTypes() {
    static const QStringList types = kMovieTypes + kImageTypes + kAudioTypes;
    return types;
}

QStringList importerNameFilters() {
    return {filter(QStringLiteral("Video, image or audio files"), importableContentTypes()),
            filter(QStringLiteral("Movies"), kMovieTypes), filter(QStringLiteral("Images"), kImageTypes),
            filter(QStringLiteral("Audio"), kAudioTypes)};
}

QList<QUrl> fileURLsFromArguments(const QStringList& arguments, const QString& workingDir) {
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
        const QUrl url(argument);
        // Local file URLs are kept as they are. An argument without a scheme is taken as a path,
        // so "clip.mp4" resolves against workingDir whether or not it exists. A name such as
        // "take:2.mov" parses as having a scheme and counts as a path only if the file exists;
        // other URLs are dropped.
        if (url.isLocalFile())
            urls << url;
        else if (url.scheme().isEmpty() || QFileInfo::exists(argument))
            urls << QUrl::fromLocalFile(QDir(workingDir).absoluteFilePath(argument));
    }
    return urls;
}

}  // namespace tessaly
