#include "platform/system/SystemIcons.h"

#include <QHash>
#include <QStandardPaths>

namespace tessaly {

namespace {

const QString kGenericIcon = QStringLiteral("image-missing");

const QHash<QString, QString>& registry() {
    static const QHash<QString, QString> names{
        {QStringLiteral("film"), QStringLiteral("video-x-generic")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
    };
    return names;
}

void useAdwaitaAsFallback() {
    static const bool once = [] {
        // Some platforms (offscreen) look for themes in Qt's resources only.
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                            QStandardPaths::LocateDirectory))
            if (!paths.contains(dir)) paths << dir;
        QIcon::setThemeSearchPaths(paths);
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        // Without a desktop Qt picks no theme at all, and then looks nowhere.
        if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)once;
}

}  // namespace

QString themeIconName(const QString& symbolName) { return registry().value(symbolName, kGenericIcon); }

QIcon systemIcon(const QString& symbolName) {
    useAdwaitaAsFallback();
    return QIcon::fromTheme(themeIconName(symbolName), QIcon::fromTheme(kGenericIcon));
}

}  // namespace tessaly
