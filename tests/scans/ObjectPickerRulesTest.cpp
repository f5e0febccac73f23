/*
 * Checks the rules behind the object picker: where the image, boxes and captions are drawn, what
 * each row shows, and which detections are listed. The geometry runs in a chain, from the image's
 * rectangle on its surface to a box within it to the caption above that box. The label table is
 * checked from both sides, against the icons it leads to and against the labels the detector can
 * put out.
 */
#include "scans/ObjectPickerRules.h"

#include "platform/system/SystemIcons.h"
#include "recognition/ObjectScanner.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace tessaly;
using namespace tessaly::ObjectPickerRules;

namespace {

// Fills in the label alone, since the pick list test tells detections apart by nothing else.
ObjectScanner::DetectedObject detection(const QString& label) {
    ObjectScanner::DetectedObject object;
    object.label = label;
    return object;
}

}  // namespace

TEST(ObjectPickerRules, TheImageFitsItsSurfaceCentred) {
    // The smaller of the two scales wins and the spare room is split evenly. For 1920x1080 on
    // 360x360 the scale is 360/1920 = 0.1875, giving a height of 202.5 and a top of (360 - 202.5)
    // / 2 = 78.75. A side of zero or less, on the image or the surface, gives an empty rectangle.
    const std::vector<std::tuple<QSizeF, QSizeF, QRectF>> cases{
        // image pixels, surface, drawn image
        {{1920, 1080}, {360, 360}, {0, 78.75, 360, 202.5}},   // wide image
        {{1080, 1920}, {360, 320}, {90, 0, 180, 320}},         // tall image
        {{400, 300}, {400, 300}, {0, 0, 400, 300}},            // same aspect
        {{400, 300}, {0, 300}, {}},                            // zero-sized surface
        {{400, 300}, {360, -1}, {}},
        {{0, 300}, {360, 360}, {}},                            // no image
    };
    for (const auto& [pixels, surface, expected] : cases) EXPECT_EQ(imageRect(pixels, surface), expected) << surface.width();
}

TEST(ObjectPickerRules, BoxesFlipFromTheLowerLeftAndCaptionsStayInside) {
    const QRectF image(10, 20, 200, 100);
    // Normalised y counts upwards from the bottom, so the top on the surface is 20 + (1 - y -
    // height) * 100. In the last case that is 20 + (1 - 0.5 - 0.3) * 100 = 40. The caption's
    // centre sits 30 to the right of the box's left edge and 10 above its top.
    const std::vector<std::tuple<QRectF, QRectF, QPointF>> cases{
        // normalised box, box on the surface, caption centre
        {{0, 0, 1, 1}, {10, 20, 200, 100}, {40, 10}},           // the whole image
        {{0, 0, 0.5, 0.25}, {10, 95, 100, 25}, {40, 85}},       // at the lower left
        {{0.5, 0.75, 0.25, 0.25}, {110, 20, 50, 25}, {140, 10}},  // touching the top
        {{0.25, 0.5, 0.5, 0.3}, {60, 40, 100, 30}, {90, 30}},
    };
    for (const auto& [normalised, box, caption] : cases) {
        EXPECT_EQ(boxRect(normalised, image), box);
        EXPECT_EQ(captionCentre(box), caption);
    }
    // A box at the top of a surface-filling image puts its caption at 8.
    EXPECT_EQ(captionCentre(boxRect({0.2, 0.6, 0.3, 0.4}, {0, 0, 300, 200})), QPointF(90, 8));
}

TEST(ObjectPickerRules, RowsShowTheLabelsSymbolTitleAndRoundedConfidence) {
    EXPECT_EQ(symbolName("dining table"), "table.furniture.fill");
    EXPECT_EQ(rowTitle("dining table"), "Dining Table");
    EXPECT_EQ(symbolName("hot dog"), "takeoutbag.and.cup.and.straw.fill");
    EXPECT_EQ(rowTitle("tv"), "Tv");
    EXPECT_EQ(rowTitle("HAIR drier"), "Hair Drier");
    // The lookup is exact: a different case or a trailing space already makes a label unknown.
    for (const QString& unknown : QStringList{"spaceship", "Dining Table", "", "person "})
        EXPECT_EQ(symbolName(unknown), "cube.transparent") << unknown.toStdString();

    // Halves round up, as 87.5 to 88 and 12.5 to 13. 0.005f lies just below 0.005: times 100 in
    // float it rounds to exactly 0.5 and gives 1%, while the same product in double would stay
    // under 0.5.
    const std::vector<std::pair<float, QString>> confidences{
        {0.875f, "Confidence 88%"}, {0.004f, "Confidence 0%"}, {0.005f, "Confidence 1%"}, {1.0f, "Confidence 100%"},
        {0.0f, "Confidence 0%"},    {0.125f, "Confidence 13%"}};
    for (const auto& [confidence, text] : confidences) EXPECT_EQ(confidenceText(confidence), text) << confidence;
}

TEST(ObjectPickerRules, EveryDetectorLabelHasItsOwnSymbol) {
    const QStringList labels = knownLabels();
    EXPECT_EQ(labels.size(), 199);
    EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), 199) << "no label twice";
    // A name that no icon is mapped to shows what the fallback icon is. Each label must get past
    // two fallbacks, the generic symbol and then this icon.
    const QString generic = themeIconName("no.such.symbol");
    for (const QString& label : labels) {
        EXPECT_NE(symbolName(label), "cube.transparent") << label.toStdString();
        EXPECT_NE(themeIconName(symbolName(label)), generic) << "an icon for " << label.toStdString();
    }
    EXPECT_NE(themeIconName("cube.transparent"), generic);
}

TEST(ObjectPickerRules, APickListReplacesTheCapturesDetections) {
    ObjectScanner::CapturedObjectReference capture;
    capture.detectedObjects = {detection("cat"), detection("dog"), detection("car")};
    // Picked in a different order from the capture and without the dog, so the result shows that
    // both order and content come from the pick list.
    const std::vector<ObjectScanner::DetectedObject> matches{capture.detectedObjects[2], capture.detectedObjects[0]};
    auto labels = [](const std::vector<ObjectScanner::DetectedObject>& list) {
        QStringList out;
        for (const auto& d : list) out << d.label;
        return out;
    };
    EXPECT_EQ(labels(displayedDetections(capture, std::nullopt)), (QStringList{"cat", "dog", "car"}));
    EXPECT_EQ(labels(displayedDetections(capture, matches)), (QStringList{"car", "cat"}));
    // Without a capture nothing is listed, even when a pick list is given.
    EXPECT_TRUE(displayedDetections(std::nullopt, matches).empty());
}

TEST(ObjectPickerRules, EveryLabelTheDetectorPutsOutHasATableEntry) {
    // A detector label missing from the table would show the generic symbol
    // in the picker's rows.
    QStringList missing;
    // Collected for the comparison at the end, which catches table entries the detector never puts
    // out; the loop catches the opposite, detector labels without an entry.
    QSet<QString> detectorLabels;
    for (const QLatin1String& label : objectDetectorLabels) {
        detectorLabels.insert(QString(label));
        if (symbolName(QString(label)) == "cube.transparent") missing << QString(label);
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
    const QStringList table = knownLabels();
    EXPECT_EQ(QSet<QString>(table.begin(), table.end()), detectorLabels) << "the table names no other label";
}
