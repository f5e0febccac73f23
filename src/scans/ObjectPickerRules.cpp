/*
 * Works out what a picker of detected objects shows, without touching a widget. The geometry is a
 * chain: imageRect places the image on the surface, boxRect needs that rectangle to place a
 * detection, and captionCentre takes the placed box. One table feeds both symbolName, through a
 * hash built from it, and knownLabels, which walks it directly, so a new entry reaches both. Table
 * and hash are built on first use and only read afterwards.
 */
#include "scans/ObjectPickerRules.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace tessaly::ObjectPickerRules {

namespace {

// Holds bare pointers and copies no text, so an entry may only be given strings that outlive the
// table, as the literals below do.
struct SymbolEntry {
    const char* symbol;
    std::vector<const char*> labels;
};

// Symbol, then the detector labels drawn with it.
const std::vector<SymbolEntry>& symbolTable() {
    // Keep each label in one entry only: a label listed twice would appear twice in knownLabels,
    // while symbolName would give the symbol of the later entry.
    static const std::vector<SymbolEntry> table{
        {"person.fill", {"person"}},
        {"face.smiling", {"face"}},
        {"hand.raised.fill", {"hand", "glove", "mask"}},
        {"shoeprints.fill", {"foot", "shoe", "boot"}},
        {"bicycle", {"bicycle"}},
        {"car.fill", {"car", "truck", "bus", "motorcycle", "scooter"}},
        {"airplane", {"airplane", "helicopter"}},
        {"tram.fill", {"train"}},
        {"ferry.fill", {"boat"}},
        {"cat.fill", {"cat"}},
        {"dog.fill", {"dog"}},
        {"bird.fill", {"bird", "butterfly"}},
        {"fish.fill", {"fish", "shark", "whale", "dolphin"}},
        {"pawprint.fill",
         {"horse", "cow", "sheep", "elephant", "bear", "zebra", "giraffe", "rabbit", "deer", "turtle", "snake", "frog",
          "insect"}},
        {"bag.fill", {"backpack", "handbag", "suitcase", "wallet"}},
        {"umbrella.fill", {"umbrella"}},
        {"crown.fill", {"hat", "helmet"}},
        {"eyeglasses", {"glasses", "sunglasses"}},
        {"tshirt.fill", {"tie", "scarf", "belt"}},
        {"applewatch", {"watch"}},
        {"cup.and.saucer.fill", {"bottle", "wine glass", "cup", "mug", "can", "jar", "straw"}},
        {"fork.knife", {"fork", "knife", "spoon"}},
        {"takeoutbag.and.cup.and.straw.fill",
         {"pizza", "donut", "cake", "sandwich", "hot dog", "banana", "apple", "orange", "broccoli", "carrot", "bowl",
          "bread", "egg", "plate", "tray"}},
        {"chair.lounge.fill", {"chair", "couch", "bed", "desk"}},
        {"table.furniture.fill", {"dining table"}},
        {"desktopcomputer", {"tv", "laptop", "monitor"}},
        {"iphone", {"cell phone", "tablet", "remote"}},
        {"keyboard.fill", {"keyboard", "mouse"}},
        {"camera.fill", {"camera"}},
        {"headphones", {"headphones", "speaker", "radio"}},
        {"mic.fill", {"microphone"}},
        {"refrigerator.fill",
         {"microwave", "oven", "toaster", "refrigerator", "sink", "washing machine", "fan", "air conditioner"}},
        {"book.fill", {"book"}},
        {"clock.fill", {"clock"}},
        {"scissors", {"scissors"}},
        {"wand.and.stars", {"toothbrush", "hair drier"}},
        {"vase", {"vase"}},
        {"teddybear.fill", {"teddy bear", "toy", "balloon", "dice", "puzzle"}},
        {"lamp.table.fill", {"mirror", "lamp", "candle"}},
        {"bed.double.fill", {"pillow", "blanket", "curtain", "towel"}},
        {"exclamationmark.shield.fill", {"gun", "rifle", "pistol"}},
        {"exclamationmark.triangle.fill", {"sword", "knife blade"}},
        {"shield.fill", {"shield", "badge"}},
        {"lock.fill", {"handcuffs"}},
        {"sportscourt.fill",
         {"sports ball", "frisbee", "baseball bat", "baseball glove", "tennis racket", "football", "basketball",
          "soccer ball", "volleyball", "golf club", "boxing glove", "dumbbell"}},
        {"figure.surfing", {"skateboard", "surfboard", "snowboard", "skis"}},
        {"music.note", {"guitar", "piano", "drum", "violin", "trumpet", "flute"}},
        {"wrench.fill", {"hammer", "screwdriver", "wrench", "saw", "drill"}},
        {"flame.fill", {"fire extinguisher", "cigarette", "lighter"}},
        {"link", {"ladder", "rope", "chain"}},
        {"signpost.right.fill", {"sign", "banner", "license plate", "stop sign", "parking meter"}},
        {"flag.fill", {"flag"}},
        {"leaf.fill", {"potted plant", "tree", "flower", "grass"}},
        {"toilet.fill", {"toilet"}},
        {"door.left.hand.open", {"door"}},
        {"window.casement", {"window"}},
        {"figure.stairs", {"stairs"}},
        {"building.2.fill", {"fence", "bridge"}},
        {"tent.fill", {"tent"}},
        {"circle.circle", {"wheel", "tire"}},
        {"engine.combustion.fill", {"engine"}},
        {"antenna.radiowaves.left.and.right", {"antenna"}},
        {"photo.artframe", {"painting", "sculpture"}},
        {"trophy.fill", {"trophy", "medal"}},
        {"key.fill", {"key"}},
        {"circle.fill", {"coin", "ring"}},
        {"shippingbox.fill", {"box", "barrel"}},
        {"trash.fill", {"trash can"}},
        {"cart.fill", {"shopping cart"}},
        {"figure.and.child.holdinghands", {"stroller"}},
        {"wind", {"kite"}},
        {"light.beacon.max.fill", {"traffic light"}},
        {"drop.fill", {"fire hydrant"}},
        {"chair.fill", {"bench"}},
    };
    return table;
}

const QHash<QString, QString>& symbolsByLabel() {
    // The lambda runs once, on the first call; C++ makes other threads wait for a static that is
    // still being initialised, so no lock is needed.
    static const QHash<QString, QString> symbols = [] {
        QHash<QString, QString> byLabel;
        // Turns the table round, from one symbol with many labels to one key per label: "car",
        // "truck" and "bus" each become a key with the value "car.fill". An insert for a key
        // already present replaces its value.
        for (const SymbolEntry& entry : symbolTable())
            for (const char* label : entry.labels) byLabel.insert(QString::fromUtf8(label), QString::fromUtf8(entry.symbol));
        return byLabel;
    }();
    return symbols;
}

}  // namespace

std::vector<ObjectScanner::DetectedObject> displayedDetections(
    const std::optional<ObjectScanner::CapturedObjectReference>& capture,
    const std::optional<std::vector<ObjectScanner::DetectedObject>>& pickList) {
    // The capture is tested first, so a pick list without a capture is ignored.
    if (!capture) return {};
    // The presence of the list decides, not its content: an empty pick list shows no detections
    // rather than falling back to those of the capture.
    return pickList ? *pickList : capture->detectedObjects;
}

QRectF imageRect(QSizeF imagePixels, QSizeF surface) {
    // Guards the divisions below against zero. The empty rectangle returned here makes boxRect
    // collapse every box to zero size at the origin.
    if (imagePixels.width() <= 0 || imagePixels.height() <= 0 || surface.width() <= 0 || surface.height() <= 0)
        return {};
    const double aspect = imagePixels.width() / imagePixels.height();
    // A surface relatively wider than the image is limited by its height, any other by its width.
    // An image of 1920x1080 on a surface of 800x600 compares 1.33 with 1.78, so the width limits
    // and the size is 800x450.
    const QSizeF size = surface.width() / surface.height() > aspect
                            ? QSizeF(surface.height() * aspect, surface.height())
                            : QSizeF(surface.width(), surface.width() / aspect);
    // Half of the space left over goes on either side: 800x450 on 800x600 starts at x 0, y 75.
    return {(surface.width() - size.width()) / 2, (surface.height() - size.height()) / 2, size.width(), size.height()};
}

QRectF boxRect(const QRectF& box, const QRectF& image) {
    // The box measures y upwards from the bottom, so its top edge lies at y + height and has to be
    // flipped. With y 0.2 and height 0.3 over an image with top 75 and height 450, the top is 75 +
    // 450 * (1 - 0.5) = 300 and the height 135.
    return {image.left() + image.width() * box.x(), image.top() + image.height() * (1 - (box.y() + box.height())),
            box.width() * image.width(), box.height() * image.height()};
}

// Expects a box already in surface coordinates, as boxRect returns it. A box with its top at 300
// gets its caption centre at 290; one with its top at 5 would get -5 and is held at 8.
QPointF captionCentre(const QRectF& box) { return {box.left() + 30, std::max(8.0, box.top() - 10)}; }

QString symbolName(const QString& label) {
    // The lookup is exact and case-sensitive, so pass the detector's own label: "dining table" is
    // found, but rowTitle's "Dining Table" would give the fallback.
    return symbolsByLabel().value(label, QStringLiteral("cube.transparent"));
}

QStringList knownLabels() {
    QStringList labels;
    for (const SymbolEntry& entry : symbolTable())
        for (const char* label : entry.labels) labels << QString::fromUtf8(label);
    return labels;
}

QString rowTitle(const QString& label) {
    // Lower-casing first means capitals inside a word are lost: "TV" becomes "Tv".
    QString title = label.toLower();
    bool wordStart = true;
    for (QChar& c : title) {
        // Only the first character of a word can be raised, and only white space starts a new
        // word, so a letter after a hyphen or a leading digit stays small.
        if (wordStart && c.isLetter()) c = c.toUpper();
        wordStart = c.isSpace();
    }
    return title;
}

QString confidenceText(float confidence) {
    // The last percent sign is printed as it stands, because arg() replaces only a percent sign
    // followed by a number. The value is not clamped: 1.2 would read 120%.
    return QStringLiteral("Confidence %1%").arg(static_cast<long long>(std::lround(confidence * 100.0f)));
}

}  // namespace tessaly::ObjectPickerRules
