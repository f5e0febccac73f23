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
        // The control bar and its menus.
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("repeat"), QStringLiteral("media-playlist-repeat")},
        {QStringLiteral("trash"), QStringLiteral("user-trash")},
        {QStringLiteral("rectangle.ratio.16.to.9"), QStringLiteral("video-display")},
        {QStringLiteral("rectangle.ratio.4.to.3"), QStringLiteral("preferences-desktop-display")},
        {QStringLiteral("speaker.slash.fill"), QStringLiteral("audio-volume-muted")},
        {QStringLiteral("speaker.wave.1.fill"), QStringLiteral("audio-volume-low")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("audio-volume-high")},
        {QStringLiteral("viewfinder"), QStringLiteral("zoom-fit-best")},
        {QStringLiteral("scope"), QStringLiteral("edit-find")},
        {QStringLiteral("xmark"), QStringLiteral("process-stop")},
        {QStringLiteral("sparkles"), QStringLiteral("starred")},
        {QStringLiteral("minus.circle"), QStringLiteral("list-remove")},
        {QStringLiteral("camera"), QStringLiteral("camera-photo")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh")},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("software-update-available")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-send")},
        {QStringLiteral("viewfinder.circle"), QStringLiteral("zoom-original")},
        {QStringLiteral("play.circle"), QStringLiteral("media-playback-start")},
        {QStringLiteral("person.fill.viewfinder"), QStringLiteral("avatar-default")},
        {QStringLiteral("text.magnifyingglass"), QStringLiteral("system-search")},
        {QStringLiteral("person.3.fill"), QStringLiteral("system-users")},
        {QStringLiteral("waveform.badge.minus"), QStringLiteral("audio-x-generic")},
        // The auxiliary windows.
        {QStringLiteral("info.circle"), QStringLiteral("help-about")},
        {QStringLiteral("text.alignleft"), QStringLiteral("format-justify-left")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        // The settings window.
        {QStringLiteral("gearshape"), QStringLiteral("preferences-system")},
        {QStringLiteral("keyboard"), QStringLiteral("input-keyboard")},
        {QStringLiteral("arrow.counterclockwise"), QStringLiteral("edit-undo")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh")},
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
