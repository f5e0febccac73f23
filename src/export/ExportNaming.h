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

// The path an export writes for the path chosen in its save panel: the
// name keeps `extension` (compared without regard to case) or gets it
// appended; a name ending in the extension of another movie or sound
// format has that one replaced, since the file is not of that kind
// ("cut.ts" -> "cut.mp4", "take.2" -> "take.2.mp4", "cut" -> "cut.mp4").
QString writtenPath(const QString& chosenPath, const QString& extension);

// Runs a save panel for an output with `extension` and answers the path
// to write (writtenPath of the chosen one). A file already at that path is
// replaced only when the user agrees to replace that very name; declining
// opens the panel again with that name. Nothing when the user cancels.
std::optional<DesktopServices::SavePanelResult> chooseDestination(DesktopServices& desktop,
                                                                  DesktopServices::SavePanel panel,
                                                                  const QString& extension);

// Opens the panel in the folder of the open document when the user wants
// outputs next to the original and a document is given.
void configureSavePanel(QString& panelDirectory, const std::optional<QUrl>& document);

}  // namespace tessaly::ExportNaming
