/*
 * Turns a symbol name into a QIcon from the desktop's icon theme. systemIcon first makes sure that
 * Qt's theme lookup is set up, then maps the symbol through the name table and asks the theme for
 * that icon, with a generic picture where the name or the icon is not found. Icons whose theme
 * name ends in "-symbolic" take one more step, in which they are redrawn in the palette's button
 * text colours. The table and the theme setup are made on first use and kept for the rest of the
 * run. Since pixmaps are involved, systemIcon belongs on the GUI thread of a running
 * QGuiApplication.
 */
#include "platform/system/SystemIcons.h"

#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStandardPaths>

#include <utility>

namespace tessaly {

namespace {

// Stands in at two points: for a symbol the table does not list, and for a listed one whose icon
// the theme lacks.
const QString kGenericIcon = QStringLiteral("image-missing");

// Maps symbol names to theme icon names by an exact, case-sensitive match. Several symbols may
// share an icon, as "trash" and "trash.fill" both give "user-trash", but a symbol should stand
// here once, since a repeated key leaves just one of its entries in the hash. The suffix of the
// value matters too: "-symbolic" sends the icon through tinted, as for "play.fill", while
// "play.circle" names the plain "media-playback-start" and keeps the theme's colours.
const QHash<QString, QString>& registry() {
    static const QHash<QString, QString> names{
        {QStringLiteral("film"), QStringLiteral("video-x-generic")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        // The control bar and its menus.
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause-symbolic")},
        {QStringLiteral("repeat"), QStringLiteral("media-playlist-repeat-symbolic")},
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
        // The scan sheets: the language states and the detected objects.
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("folder-download")},
        {QStringLiteral("globe"), QStringLiteral("preferences-desktop-locale")},
        {QStringLiteral("person.fill"), QStringLiteral("avatar-default")},
        {QStringLiteral("face.smiling"), QStringLiteral("face-smile")},
        {QStringLiteral("hand.raised.fill"), QStringLiteral("emoji-body")},
        {QStringLiteral("shoeprints.fill"), QStringLiteral("emoji-body")},
        {QStringLiteral("bicycle"), QStringLiteral("emoji-travel")},
        {QStringLiteral("car.fill"), QStringLiteral("emoji-travel")},
        {QStringLiteral("airplane"), QStringLiteral("airplane-mode")},
        {QStringLiteral("tram.fill"), QStringLiteral("emoji-travel")},
        {QStringLiteral("ferry.fill"), QStringLiteral("emoji-travel")},
        {QStringLiteral("cat.fill"), QStringLiteral("emoji-nature")},
        {QStringLiteral("dog.fill"), QStringLiteral("emoji-nature")},
        {QStringLiteral("bird.fill"), QStringLiteral("emoji-nature")},
        {QStringLiteral("fish.fill"), QStringLiteral("emoji-nature")},
        {QStringLiteral("pawprint.fill"), QStringLiteral("emoji-nature")},
        {QStringLiteral("bag.fill"), QStringLiteral("package-x-generic")},
        {QStringLiteral("umbrella.fill"), QStringLiteral("emoji-objects")},
        {QStringLiteral("crown.fill"), QStringLiteral("emoji-objects")},
        {QStringLiteral("eyeglasses"), QStringLiteral("face-glasses")},
        {QStringLiteral("tshirt.fill"), QStringLiteral("emoji-objects")},
        {QStringLiteral("applewatch"), QStringLiteral("alarm")},
        {QStringLiteral("cup.and.saucer.fill"), QStringLiteral("emoji-food")},
        {QStringLiteral("fork.knife"), QStringLiteral("emoji-food")},
        {QStringLiteral("takeoutbag.and.cup.and.straw.fill"), QStringLiteral("emoji-food")},
        {QStringLiteral("chair.lounge.fill"), QStringLiteral("emoji-objects")},
        {QStringLiteral("table.furniture.fill"), QStringLiteral("emoji-objects")},
        {QStringLiteral("desktopcomputer"), QStringLiteral("computer")},
        {QStringLiteral("iphone"), QStringLiteral("phone")},
        {QStringLiteral("keyboard.fill"), QStringLiteral("input-keyboard")},
        {QStringLiteral("camera.fill"), QStringLiteral("camera-photo")},
        {QStringLiteral("headphones"), QStringLiteral("audio-headphones")},
        {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("refrigerator.fill"), QStringLiteral("emoji-objects")},
        {QStringLiteral("book.fill"), QStringLiteral("accessories-dictionary")},
        {QStringLiteral("clock.fill"), QStringLiteral("preferences-system-time")},
        {QStringLiteral("scissors"), QStringLiteral("edit-cut")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("emoji-objects")},
        {QStringLiteral("vase"), QStringLiteral("emoji-nature")},
        {QStringLiteral("teddybear.fill"), QStringLiteral("applications-games")},
        {QStringLiteral("lamp.table.fill"), QStringLiteral("display-brightness")},
        {QStringLiteral("bed.double.fill"), QStringLiteral("emoji-objects")},
        {QStringLiteral("exclamationmark.shield.fill"), QStringLiteral("security-low")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning")},
        {QStringLiteral("shield.fill"), QStringLiteral("security-high")},
        {QStringLiteral("lock.fill"), QStringLiteral("system-lock-screen")},
        {QStringLiteral("sportscourt.fill"), QStringLiteral("emoji-activities")},
        {QStringLiteral("figure.surfing"), QStringLiteral("emoji-activities")},
        {QStringLiteral("music.note"), QStringLiteral("emblem-music")},
        {QStringLiteral("wrench.fill"), QStringLiteral("applications-engineering")},
        {QStringLiteral("flame.fill"), QStringLiteral("emoji-objects")},
        {QStringLiteral("link"), QStringLiteral("insert-link")},
        {QStringLiteral("signpost.right.fill"), QStringLiteral("mark-location")},
        {QStringLiteral("flag.fill"), QStringLiteral("emoji-flags")},
        {QStringLiteral("leaf.fill"), QStringLiteral("emoji-nature")},
        {QStringLiteral("toilet.fill"), QStringLiteral("emoji-objects")},
        {QStringLiteral("door.left.hand.open"), QStringLiteral("system-log-out")},
        {QStringLiteral("window.casement"), QStringLiteral("focus-windows")},
        {QStringLiteral("figure.stairs"), QStringLiteral("go-up")},
        {QStringLiteral("building.2.fill"), QStringLiteral("emoji-travel")},
        {QStringLiteral("tent.fill"), QStringLiteral("emoji-travel")},
        {QStringLiteral("circle.circle"), QStringLiteral("media-optical")},
        {QStringLiteral("engine.combustion.fill"), QStringLiteral("applications-engineering")},
        {QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("network-wireless")},
        {QStringLiteral("photo.artframe"), QStringLiteral("image-x-generic")},
        {QStringLiteral("trophy.fill"), QStringLiteral("starred")},
        {QStringLiteral("key.fill"), QStringLiteral("dialog-password")},
        {QStringLiteral("circle.fill"), QStringLiteral("radio-checked")},
        {QStringLiteral("shippingbox.fill"), QStringLiteral("package-x-generic")},
        {QStringLiteral("trash.fill"), QStringLiteral("user-trash")},
        {QStringLiteral("cart.fill"), QStringLiteral("emoji-objects")},
        {QStringLiteral("figure.and.child.holdinghands"), QStringLiteral("system-users")},
        {QStringLiteral("wind"), QStringLiteral("weather-windy")},
        {QStringLiteral("light.beacon.max.fill"), QStringLiteral("dialog-warning")},
        {QStringLiteral("drop.fill"), QStringLiteral("weather-showers")},
        {QStringLiteral("chair.fill"), QStringLiteral("emoji-objects")},
        {QStringLiteral("cube.transparent"), QStringLiteral("insert-object")},
        // The Segments, Audio Tracks and Faces windows.
        {QStringLiteral("list.bullet.rectangle"), QStringLiteral("format-justify-fill")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("speaker.slash"), QStringLiteral("audio-volume-muted")},
        {QStringLiteral("speaker.wave.2.bubble.left"), QStringLiteral("audio-speakers")},
        {QStringLiteral("person.crop.rectangle"), QStringLiteral("avatar-default")},
        {QStringLiteral("film.stack"), QStringLiteral("folder-videos")},
        {QStringLiteral("rectangle.on.rectangle.slash"), QStringLiteral("preferences-system-windows")},
        {QStringLiteral("waveform"), QStringLiteral("audio-x-generic")},
        {QStringLiteral("rectangle.split.3x3"), QStringLiteral("emblem-photos")},
        {QStringLiteral("person.crop.rectangle.stack"), QStringLiteral("x-office-address-book")},
    };
    return names;
}

// Prepares Qt's theme lookup, which is global to the program, so it must happen before the first
// QIcon::fromTheme here. The work sits in the initialiser of a static and thus runs once, however
// often icons are asked for; a theme that other code sets later is not overwritten.
void useAdwaitaAsFallback() {
    static const bool once = [] {
        // Some platforms (offscreen) look for themes in Qt's resources only.
        QStringList paths = QIcon::themeSearchPaths();
        // locateAll lists the "icons" folders below the data directories, /usr/share/icons for
        // example. They go behind the paths Qt already has, which keep their precedence, and a
        // path already in the list is not added twice.
        for (const QString& dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                            QStandardPaths::LocateDirectory))
            if (!paths.contains(dir)) paths << dir;
        // This call replaces the whole list, so the paths Qt had must be part of it or they would
        // no longer be searched.
        QIcon::setThemeSearchPaths(paths);
        // The fallback theme is asked for icons the current theme lacks, so a sparse desktop theme
        // still yields a picture where Adwaita has one.
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        // Without a desktop Qt picks no theme at all, and then looks nowhere.
        if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)once;
}

// A symbolic icon is a one-colour shape. Each mode gets it in the palette's
// button text colour of that state: the greyed disabled picture Qt derives
// from a pale colour icon looks much like the enabled one, and a shape drawn
// in the theme's own colour can vanish on a dark palette.
QIcon tinted(const QIcon& shape) {
    // The colours are read now and painted into the pictures. An icon made before a palette change
    // keeps its old colours, so a window that follows such a change has to ask systemIcon again.
    const QPalette palette = QGuiApplication::palette();
    // Active mode, used under the mouse pointer for example, shares the normal colour, so hovering
    // does not recolour the shape; Disabled takes its colour from its own group.
    const std::pair<QIcon::Mode, QPalette::ColorGroup> modes[] = {
        {QIcon::Normal, QPalette::Active}, {QIcon::Active, QPalette::Active}, {QIcon::Disabled, QPalette::Disabled}};
    QIcon icon;
    // Sizes in pixels, painted one by one so that Qt can pick a near match rather than scale a
    // single picture. A size that renders adds three pixmaps, one per mode, thus 15 at the most.
    for (const int side : {16, 22, 24, 32, 48}) {
        // The ARGB format gives the picture the alpha channel that the painting below depends on.
        const QImage source = shape.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // An icon without a picture gives a null pixmap and so a null image, which a painter
        // cannot draw on.
        if (source.isNull()) continue;
        for (const auto& [mode, group] : modes) {
            // Shares the pixels until the painter opens and detaches its own copy, so source stays
            // untouched for the next mode.
            QImage picture = source;
            QPainter painter(&picture);
            // SourceIn keeps the alpha already in the picture and takes the colour from the fill.
            // With an opaque text colour, a pixel of alpha 128 becomes that colour at alpha 128,
            // and a transparent pixel stays transparent, so smooth edges survive. The default mode
            // would fill the whole square instead.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(picture.rect(), palette.color(group, QPalette::ButtonText));
            painter.end();
            icon.addPixmap(QPixmap::fromImage(picture), mode);
        }
    }
    // The icon is still null when no size rendered; the caller then gets back what it passed in.
    return icon.isNull() ? shape : icon;
}

}  // namespace

// A hash lookup with a default: "film" gives "video-x-generic", and a name not in the table,
// "Film" for instance, gives "image-missing". It does not touch the theme, so it works without the
// theme setup.
QString themeIconName(const QString& symbolName) { return registry().value(symbolName, kGenericIcon); }

QIcon systemIcon(const QString& symbolName) {
    useAdwaitaAsFallback();
    const QString name = themeIconName(symbolName);
    // The second argument is used when neither the theme nor its fallback has the icon. If the
    // generic icon is missing too, the result is a null QIcon, which draws nothing.
    const QIcon icon = QIcon::fromTheme(name, QIcon::fromTheme(kGenericIcon));
    // Full-colour icons go out as the theme drew them, since the fill in tinted would flatten them
    // to one colour.
    return name.endsWith(QStringLiteral("-symbolic")) ? tinted(icon) : icon;
}

}  // namespace tessaly
