/*
 * Decides where an export is written and in which container. A stored or default template is
 * expanded into a name suffix; the path comes either from probing a folder for a free name or from
 * a save panel whose answer is corrected to the output's extension. Both routes share one
 * existence test. Nothing here creates or reserves a file, and the only state read besides the
 * file system is the shared preferences.
 */
#include "export/ExportNaming.h"

#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUuid>

#include <algorithm>

namespace tessaly::ExportNaming {

QString suffixTemplate() {
    auto stored = Preferences::shared().stringValue(PreferenceKeys::ExportNaming::suffix);
    return stored ? *stored : QString::fromLatin1(kDefaultSuffix);
}

QString expandSuffix(const QString& suffixTemplate, const std::optional<QString>& aspectLabel, int segmentCount) {
    QString result = suffixTemplate;
    result.replace(QStringLiteral("{aspect}"), aspectLabel.value_or(QString()));
    // Runs after the aspect, so a "{segments}" inside the label would be expanded too. With the
    // label "4:3" and 2 segments, "_{aspect}_{segments}" becomes "_4:3_2"; without a label it
    // becomes "__2".
    result.replace(QStringLiteral("{segments}"), QString::number(segmentCount));
    // Comes last so that separators brought in by the label are caught as well as the template's
    // own.
    result.replace(QLatin1Char('/'), QLatin1Char('_'));
    result.replace(QChar(0), QLatin1Char('_'));
    return result;
}

namespace {

// QFileInfo::exists follows links and is false when the target is gone; the link test keeps such a
// name from counting as free.
bool exists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

QString withExtension(const QString& stem, const QString& extension) {
    return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}

// Whether the name's extension is one the desktop knows for a movie or a
// sound file ("ts", "mkv", "m4a"), not a part of the name ("take.2").
bool endsInMediaExtension(const QString& fileName) {
    const QMimeDatabase db;
    const auto isMedia = [](const QString& type) {
        return type.startsWith(QLatin1String("video/")) || type.startsWith(QLatin1String("audio/")) ||
               type == QLatin1String("application/mxf");
    };
    // One extension can belong to several types, so a single media match among them, direct or
    // through a parent type, is enough.
    for (const QMimeType& type : db.mimeTypesForFileName(fileName)) {
        if (isMedia(type.name())) return true;
        const QStringList ancestors = type.allAncestors();
        if (std::any_of(ancestors.begin(), ancestors.end(), isMedia)) return true;
    }
    return false;
}

}  // namespace

QString writtenPath(const QString& chosenPath, const QString& extension) {
    const QFileInfo chosen(chosenPath);
    const QString name = chosen.fileName();
    // A path ending in a slash has no name to correct and is returned unchanged, as is "CUT.MP4"
    // for "mp4".
    if (name.isEmpty() || chosen.suffix().compare(extension, Qt::CaseInsensitive) == 0) return chosenPath;
    // Cut from the text itself, so the folder part stays exactly as chosen.
    const QString folder = chosenPath.left(chosenPath.size() - name.size());
    const QString stem = endsInMediaExtension(name) ? chosen.completeBaseName() : name;
    return folder + withExtension(stem, extension);
}

std::optional<DesktopServices::SavePanelResult> chooseDestination(DesktopServices& desktop,
                                                                  DesktopServices::SavePanel panel,
                                                                  const QString& extension) {
    // The panel's own question would name the typed file, not the written one.
    panel.confirmsReplace = false;
    for (;;) {
        auto answer = desktop.runSavePanel(panel);
        if (!answer || answer->path.isEmpty()) return std::nullopt;
        answer->path = writtenPath(answer->path, extension);
        if (!exists(answer->path) || desktop.confirmReplace(answer->path)) return answer;
        const QFileInfo written(answer->path);
        panel.directory = written.absolutePath();
        panel.proposedName = written.fileName();
        // Carries the user's pick into the next round, since the panel is shown again from this
        // local copy.
        if (panel.choice && answer->choiceIndex >= 0) panel.choice->selectedIndex = answer->choiceIndex;
    }
}

QString uniqueURL(const QString& folder, const QString& fileName) {
    QDir dir(folder);
    QString candidate = dir.filePath(fileName);
    if (!exists(candidate)) return candidate;
    QFileInfo info(candidate);
    // The extension is what follows the last dot, as for a file URL.
    const QString extension = info.suffix();
    const QString stem = info.completeBaseName();
    // Numbering starts at 2 because the plain name counts as the first.
    for (int n = 2; n <= 999; ++n) {
        candidate = dir.filePath(withExtension(stem + QLatin1Char('_') + QString::number(n), extension));
        if (!exists(candidate)) return candidate;
    }
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper();
    return dir.filePath(withExtension(stem + QLatin1Char('_') + tag, extension));
}

OutputKind outputKind(const QString& path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("mov")) return {OutputContainer::quickTime, extension};
    if (extension == QLatin1String("m4v")) return {OutputContainer::m4v, extension};
    // The returned extension can differ from the path's: "clip.avi" and "clip" both give "mp4".
    return {OutputContainer::mpeg4, QStringLiteral("mp4")};
}

void configureSavePanel(QString& panelDirectory, const std::optional<QUrl>& document) {
    if (!Preferences::shared().boolValue(PreferenceKeys::ExportNaming::saveNextToOriginal)) return;
    if (!document) return;
    panelDirectory = QFileInfo(document->toLocalFile()).absolutePath();
}

}  // namespace tessaly::ExportNaming
