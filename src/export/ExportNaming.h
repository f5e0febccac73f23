#pragma once

#include "core/DesktopServices.h"
#include "platform/media/PassthroughWriter.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace tessaly::ExportNaming {

// The export file-name template and its default while none is stored.
QString suffixTemplate();
inline constexpr const char* kDefaultSuffix = "_trimmed";

// Replaces "{aspect}" (then "{segments}") everywhere in the template. The
// result is one file-name part: path separators become "_" so a template can
// never send an output outside the chosen folder.
QString expandSuffix(const QString& suffixTemplate, const std::optional<QString>& aspectLabel, int segmentCount);

// A path in `folder` at which nothing exists yet: the plain name, then
// "stem_2" ... "stem_999", then "stem_" and six characters of a fresh UUID
// (not tested), each keeping the extension.
QString uniqueURL(const QString& folder, const QString& fileName);

// The container an output takes after a file's extension, compared
// lower-case: "mov" and "m4v" keep their kind, anything else becomes MPEG-4.
struct OutputKind {
    OutputContainer container;
    QString extension;  // without the dot
};
OutputKind outputKind(const QString& path);

// Opens the panel in the folder of the open document when the user wants
// outputs next to the original and a document is given.
void configureSavePanel(QString& panelDirectory, const std::optional<QUrl>& document);

}  // namespace tessaly::ExportNaming
