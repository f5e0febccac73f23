#include "export/ExportNaming.h"

#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace tessaly::ExportNaming {

QString suffixTemplate() {
    auto stored = Preferences::shared().stringValue(PreferenceKeys::ExportNaming::suffix);
    return stored ? *stored : QString::fromLatin1(kDefaultSuffix);
}

QString expandSuffix(const QString& suffixTemplate, const std::optional<QString>& aspectLabel, int segmentCount) {
    QString result = suffixTemplate;
    result.replace(QStringLiteral("{aspect}"), aspectLabel.value_or(QString()));
    result.replace(QStringLiteral("{segments}"), QString::number(segmentCount));
    result.replace(QLatin1Char('/'), QLatin1Char('_'));
    result.replace(QChar(0), QLatin1Char('_'));
    return result;
}

namespace {

bool exists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

QString withExtension(const QString& stem, const QString& extension) {
    return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}

}  // namespace

QString uniqueURL(const QString& folder, const QString& fileName) {
    QDir dir(folder);
    QString candidate = dir.filePath(fileName);
    if (!exists(candidate)) return candidate;
    QFileInfo info(candidate);
    // The extension is what follows the last dot, as for a file URL.
    const QString extension = info.suffix();
    const QString stem = info.completeBaseName();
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
    return {OutputContainer::mpeg4, QStringLiteral("mp4")};
}

void configureSavePanel(QString& panelDirectory, const std::optional<QUrl>& document) {
    if (!Preferences::shared().boolValue(PreferenceKeys::ExportNaming::saveNextToOriginal)) return;
    if (!document) return;
    panelDirectory = QFileInfo(document->toLocalFile()).absolutePath();
}

}  // namespace tessaly::ExportNaming
