/*
 * Checks how raw detector output becomes labelled boxes, first through the decoders alone and then
 * through detectObjects with generated model files. The decoder tests build small tensors with
 * tensor() and combinedRows(), so each row's fate can be worked out by hand. The two layouts
 * differ: combined rows hold box, confidence and class together, while split output has a box
 * tensor and a score tensor. Later tests cover overlap removal, tensor reading, time formatting
 * and the model look-up with its fallback. Captured log lines are part of the expected results.
 */
#include "recognition/ObjectScanner.h"

#include "ObjectTestSupport.h"
#include "support/LogCapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace tessaly {
namespace {

using namespace ObjectScanner;
using tessaly::testing::LogCapture;
using tessaly::testing::ObjectModelFolders;

// A [1, rows, columns] float tensor holding `values` row by row, zeros after.
cv::Mat tensor(int rows, int columns, const std::vector<float>& values) {
    // The copy has no bounds check, so values must hold at most rows × columns numbers. Fewer are
    // fine: the rest stay zero, which gives empty slots.
    cv::Mat t(std::vector<int>{1, rows, columns}, CV_32F, cv::Scalar(0));
    std::copy(values.begin(), values.end(), t.ptr<float>());
    return t;
}

// One combined row: centre x, centre y, width, height, confidence, class.
cv::Mat combinedRows(const std::vector<std::array<float, 6>>& rows) {
    std::vector<float> values;
    for (const auto& r : rows) values.insert(values.end(), r.begin(), r.end());
    // Six columns is the narrowest combined layout, with no mask columns after the class.
    return tensor(int(rows.size()), 6, values);
}

void expectBox(const QRectF& actual, const QRectF& expected) {
    // The inputs are floats and the expected boxes doubles, so 0.3 and the like agree only within
    // a tolerance.
    EXPECT_NEAR(actual.x(), expected.x(), 1e-6);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-6);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-6);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-6);
}

TEST(ObjectScannerParseCombinedTensor, TurnsCentresIntoLowerLeftBoxesCutToThePicture) {
    // Rows measure y downwards from the top, boxes upwards from the bottom. In the third case y
    // runs from -0.05 to 0.15, is cut to 0 to 0.15, and flips to a lower edge of 1 - 0.15 = 0.85.
    // In the last, x runs from -0.6 to -0.4 and both edges are cut to 0, leaving no width.
    const struct {
        std::array<float, 4> row;
        QRectF box;
    } cases[] = {
        {{0.5f, 0.5f, 0.4f, 0.2f}, {0.3, 0.4, 0.4, 0.2}},
        {{0.9f, 0.5f, 0.4f, 0.2f}, {0.7, 0.4, 0.3, 0.2}},   // past the right edge
        {{0.5f, 0.05f, 0.2f, 0.2f}, {0.4, 0.85, 0.2, 0.15}}, // past the top
        {{-0.5f, 0.5f, 0.2f, 0.2f}, {0, 0.4, 0, 0.2}},      // wholly outside: kept, collapsed
    };
    for (const auto& c : cases) {
        const auto found = parseCombinedTensor(
            combinedRows({{c.row[0], c.row[1], c.row[2], c.row[3], 0.9f, 5}}), false, 0.4f);
        ASSERT_EQ(found.size(), 1u);
        expectBox(found[0].boundingBox, c.box);
        EXPECT_EQ(found[0].label, "car");
        EXPECT_EQ(found[0].classIndex, 5);
    }
}

TEST(ObjectScannerParseCombinedTensor, DividesCoordinatesByTheInputSizeOnlyAbove2) {
    const struct {
        // Used as the centre x, the one coordinate in the row beyond 0.5, so it alone decides
        // whether the row is read as pixels.
        float largest;
        // Compared with the box's height. Width and height are both 0.5 in the row, but a centre x
        // of 2 puts the box outside the picture and cuts its width to 0, while the height
        // survives.
        double width;
        bool logged;
    } cases[] = {{2.0f, 0.5, false}, {2.01f, 0.5 / 640, true}, {-2.01f, 0.5 / 640, true}};
    for (const auto& c : cases) {
        LogCapture lines;
        const auto found = parseCombinedTensor(combinedRows({{c.largest, 0.5f, 0.5f, 0.5f, 0.9f, 0}}), false, 0.4f);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NEAR(found[0].boundingBox.height(), c.width, 1e-6) << c.largest;
        // The case of -2.01 also logs max=2.0, so the magnitude is what counts. Exactly 2.0 is
        // still taken as normalised.
        EXPECT_EQ(lines.count("^Coordinates in pixel space \\(max=2\\.0\\), normalising by 640\\.0$"), c.logged ? 1 : 0);
    }
}

TEST(ObjectScannerParseCombinedTensor, KeepsOnlyLabelledClassesAtOrAboveTheThreshold) {
    LogCapture lines;
    // Classes are rounded before the label look-up: 198.4 becomes 198, the last label, while 198.5
    // becomes 199 and is dropped. NaN in either the confidence or the class must drop the row as
    // well.
    const auto found = parseCombinedTensor(combinedRows({
                                               {0.5f, 0.5f, 0.1f, 0.1f, 0.4f, 198.4f},   // at the threshold
                                               {0.5f, 0.5f, 0.1f, 0.1f, 0.39f, 1},       // below it
                                               {0.5f, 0.5f, 0.1f, 0.1f, 0.9f, 199},      // no label
                                               {0.5f, 0.5f, 0.1f, 0.1f, 0.9f, 198.5f},   // rounds to 199
                                               {0.5f, 0.5f, 0.1f, 0.1f, 0.9f, -1},       // no label
                                               {0.5f, 0.5f, 0.1f, 0.1f, NAN, 1},         // no confidence
                                               {0.5f, 0.5f, 0.1f, 0.1f, 0.9f, NAN},      // no class
                                               {0.5f, 0.5f, 0.1f, 0.1f, 0.4f, -0.4f},    // rounds to 0
                                           }),
                                           false, 0.4f);
    ASSERT_EQ(found.size(), 2u);
    // Equal confidences keep the decoder's order.
    EXPECT_EQ(found[0].label, "stroller");
    EXPECT_EQ(found[0].classIndex, 198);
    EXPECT_EQ(found[1].label, "person");
    EXPECT_FLOAT_EQ(found[0].confidence, 0.4f);
    // Counts the rows as they came in, before any filtering; the closing line below counts the two
    // that were kept.
    EXPECT_TRUE(lines.contains("Parsing combined e2e tensor: 8 detections × 6 dims (4 box + 1 conf + 1 class + 0 mask)"));
    EXPECT_TRUE(lines.contains("  [0] stroller conf=0.400 classIdx=198 raw=[cx=0.5,cy=0.5,w=0.1,h=0.1] "
                               "bbox=(0.450, 0.450, 0.100, 0.100)"))
        << lines.lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("Parsed 2 detections from combined tensor (threshold=0.4)"));
}

TEST(ObjectScannerParseCombinedTensor, SortsByConfidenceAndLogsOnlyTheFirstFiveUnlessVerbose) {
    std::vector<std::array<float, 6>> rows;
    // Confidence rises with the class, from 0.5 for class 0 to 0.85 for class 7, so a correct sort
    // has to reverse the rows.
    for (int i = 0; i < 8; ++i) rows.push_back({0.5f, 0.5f, 0.1f, 0.1f, 0.5f + 0.05f * float(i), float(i)});
    for (const bool verbose : {false, true}) {
        LogCapture lines;
        const auto found = parseCombinedTensor(combinedRows(rows), verbose, 0.4f);
        ASSERT_EQ(found.size(), 8u);
        EXPECT_EQ(found.front().classIndex, 7);
        EXPECT_EQ(found.back().classIndex, 0);
        // Verbose affects just the logging; all eight detections are returned either way.
        EXPECT_EQ(lines.count("^  \\[\\d\\] "), verbose ? 8 : 5);
    }
    LogCapture lines;
    // Five columns cannot hold box, confidence and class, so the decoder gives nothing and logs
    // why instead of reading past the row.
    EXPECT_TRUE(parseCombinedTensor(tensor(3, 5, {}), false, 0.4f).empty());
    EXPECT_TRUE(lines.contains("Combined tensor last dim 5 too small (need >= 6)"));
}

TEST(ObjectScannerParseSplitNMSTensors, ReadsBoxesAsCentreYXHeightWidthAndNamesUnknownClasses) {
    // Slots: a cat at the middle, a class past the table, an all-zero slot,
    // one at the threshold, one below it.
    const cv::Mat boxes = tensor(5, 4, {0.5f, 0.5f, 0.2f, 0.4f, 0.25f, 0.75f, 0.1f, 0.1f, 0, 0, 0, 0, 0.5f, 0.5f,
                                        0.1f, 0.1f, 0.5f, 0.5f, 0.1f, 0.1f});
    // Scores lie slot by slot, so class c of slot s is at s * 201 + c. The 201 columns reach past
    // the label table, which lets class 199 be tried.
    std::vector<float> scores(5 * 201, 0.0f);
    scores[0 * 201 + 22] = 0.8f;
    scores[0 * 201 + 23] = 0.8f;  // a tie keeps the lower class
    scores[1 * 201 + 199] = 0.9f;
    scores[3 * 201 + 5] = 0.4f;
    scores[4 * 201 + 6] = 0.39f;
    LogCapture lines;
    const auto found = parseSplitNMSTensors(boxes, tensor(5, 201, scores), false, 0.4f);
    // Sorted by confidence: 0.9, 0.8, 0.4. The all-zero slot and the one at 0.39 fall below the
    // threshold.
    ASSERT_EQ(found.size(), 3u);
    // Unlike the combined decoder, which drops a class without a label, this one keeps it under a
    // made-up name.
    EXPECT_EQ(found[0].label, "class_199");
    EXPECT_EQ(found[0].classIndex, 199);
    expectBox(found[0].boundingBox, {0.7, 0.7, 0.1, 0.1});
    EXPECT_EQ(found[1].label, "cat");
    expectBox(found[1].boundingBox, {0.3, 0.4, 0.4, 0.2});
    EXPECT_EQ(found[2].label, "car");
    EXPECT_FLOAT_EQ(found[2].confidence, 0.4f);
    EXPECT_TRUE(lines.contains("Parsing split NMS tensors: 5 slots, 201 classes"));
    // The cat is [0] here though it is second in the result, because the lines are written in slot
    // order, before the sort.
    EXPECT_TRUE(lines.contains("  [0] cat conf=0.800 raw=[0.5000,0.5000,0.2000,0.4000] bbox=(0.300, 0.400, 0.400, 0.200)"))
        << lines.lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("Parsed 3 detections from split NMS tensors (threshold=0.4)"));

    // A score tensor with fewer slots than the boxes is not read past its end.
    EXPECT_TRUE(parseSplitNMSTensors(boxes, tensor(2, 201, {}), false, 0.4f).empty());
}

TEST(ObjectScannerParseFeatureObservations, ChoosesTheDecoderByShapeWhateverTheOutputOrder) {
    // Just the first slot is filled. The second has zero scores and never reaches the threshold.
    const cv::Mat boxes = tensor(2, 4, {0.5f, 0.5f, 0.2f, 0.4f});
    std::vector<float> scores(2 * 80, 0.0f);
    scores[22] = 0.8f;
    const cv::Mat split = tensor(2, 80, scores);
    const cv::Mat wide = tensor(1, 38, {0.5f, 0.5f, 0.1f, 0.1f, 0.9f, 1});
    const cv::Mat narrow = tensor(1, 6, {0.5f, 0.5f, 0.1f, 0.1f, 0.9f, 2});
    // A four-column output paired with a score output selects the split decoder, in either order.
    // Without a box tensor a combined one is used, and with neither the result is empty.
    const struct {
        std::vector<ModelRunner::Output> outputs;
        std::vector<QString> labels;
    } cases[] = {
        {{{"scores", split}, {"boxes", boxes}}, {"cat"}},
        {{{"boxes", boxes}, {"scores", split}}, {"cat"}},
        // The narrowest combined candidate wins.
        {{{"a", wide}, {"b", narrow}}, {"hand"}},
        // Six columns also pass as a score tensor: split, with fewer score
        // slots than boxes, which gives nothing rather than reads past it.
        {{{"boxes", boxes}, {"rows", narrow}}, {}},
        {{{"odd", tensor(2, 3, {})}}, {}},
    };
    for (const auto& c : cases) {
        LogCapture lines;
        const auto found = parseFeatureObservations(c.outputs, false, 0.4f);
        std::vector<QString> labels;
        for (const auto& d : found) labels.push_back(d.label);
        EXPECT_EQ(labels, c.labels) << c.outputs.front().name.toStdString();
        // Each output is logged once with its shape, including those the decoder does not use.
        EXPECT_EQ(lines.count("^Feature '"), int(c.outputs.size()));
    }
    LogCapture lines;
    parseFeatureObservations({{"odd", tensor(2, 3, {})}}, false, 0.4f);
    // Compares the whole log, so an unknown layout must give these two lines and nothing else.
    EXPECT_EQ(lines.lines, QStringList({"Feature 'odd': shape=[1, 2, 3]",
                                        "Could not identify detection tensors from 1 feature observations"}));
}

TEST(ObjectScannerSuppressOverlappingRows, KeepsTheMostConfidentOfEachClassWhereBoxesOverlap) {
    // The first two rows share a width of 0.38 out of 0.4, so intersection over union is 0.152 /
    // 0.168, about 0.90. The surer row comes second on purpose, so keeping the first seen would
    // fail.
    const cv::Mat rows = combinedRows({
        {0.52f, 0.5f, 0.4f, 0.4f, 0.8f, 0},  // the same person again, less sure
        {0.5f, 0.5f, 0.4f, 0.4f, 0.9f, 0},   // a person
        {0.5f, 0.5f, 0.4f, 0.4f, 0.7f, 54},  // a cup in the same place: another class
        {0.1f, 0.1f, 0.1f, 0.1f, 0.6f, 0},   // another person, apart
        {0.8f, 0.8f, 0.1f, 0.1f, 0.3f, 0},   // below the threshold
    });
    const struct {
        double limit;
        std::vector<float> confidences;
    } cases[] = {{0.45, {0.9f, 0.7f, 0.6f}}, {1.0, {0.9f, 0.8f, 0.7f, 0.6f}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const cv::Mat kept = suppressOverlappingRows(rows, 0.4f, c.limit);
        // The result keeps the [1, rows, 6] layout of the input, so it can go straight to the
        // combined decoder. Its rows run from most to least confident.
        ASSERT_EQ(tensorShape(kept), (std::vector<int>{1, int(c.confidences.size()), 6}));
        for (std::size_t i = 0; i < c.confidences.size(); ++i)
            EXPECT_FLOAT_EQ(float(tensorValue(kept, int(i), 4)), c.confidences[i]);
    }
    // No row reaches 0.95, and the outcome is an empty matrix, which callers must check for before
    // reading rows.
    EXPECT_TRUE(suppressOverlappingRows(rows, 0.95f, 0.45).empty());
}

TEST(ObjectScannerTensorValue, ReadsThreeDimensionsAtRowZeroAndNeverOutside) {
    const cv::Mat three = tensor(2, 3, {1, 2, 3, 4, 5, 6});
    cv::Mat two(2, 3, CV_64F);
    // Holds the same 1 to 6 as the float tensor, in two dimensions and as doubles, so one set of
    // checks covers both ranks and both element types.
    for (int i = 0; i < 6; ++i) two.at<double>(i / 3, i % 3) = i + 1;
    for (const cv::Mat& t : {three, two}) {
        EXPECT_EQ(tensorValue(t, 0, 0), 1);
        EXPECT_EQ(tensorValue(t, 1, 2), 6);
        // Past either end, or before the start, the reader answers NaN instead of touching memory
        // outside the matrix.
        EXPECT_TRUE(std::isnan(tensorValue(t, 2, 0)));
        EXPECT_TRUE(std::isnan(tensorValue(t, 0, 3)));
        EXPECT_TRUE(std::isnan(tensorValue(t, -1, 0)));
    }
}

TEST(ObjectScannerFormatTime, WritesHoursMinutesSecondsAndTruncatedMilliseconds) {
    // 3723.9999 s is 1 h, 2 min and 3.9999 s; cutting rather than rounding gives .999 and avoids a
    // carry into the next second. NaN and infinity have no clock form and become dashes.
    const std::pair<double, const char*> cases[] = {
        {65.25, "00:01:05.250"}, {3723.9999, "01:02:03.999"}, {0, "00:00:00.000"}, {NAN, "--"}, {INFINITY, "--"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatTime(seconds), text) << seconds;
}

TEST(ObjectScannerDetectObjects, DecodesTheGeneratedCombinedAndSplitModels) {
    // The pixels are never set, so the generated models must give the same output for any picture.
    const QImage picture(64, 48, QImage::Format_RGB32);
    {
        // The inner scope ends this look-up before the split model's folder is set below.
        ObjectModelFolders models({tessaly::testing::objectDetectorFolder("combined")});
        LogCapture lines;
        const auto found = detectObjects(picture, true, 0.4f);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].label, "person");
        expectBox(found[0].boundingBox, {0.3, 0.4, 0.4, 0.2});
        EXPECT_EQ(found[1].label, "cup");
        expectBox(found[1].boundingBox, {0.7, 0.4, 0.3, 0.2});
        EXPECT_TRUE(lines.contains("Loaded object detection ONNX model: YOLO26m"));
        EXPECT_TRUE(lines.contains("  YOLO raw result count: 1"));
        // 38 columns are 4 + 1 + 1 and 32 for the mask. Of the 300 rows just two pass the
        // threshold.
        EXPECT_TRUE(lines.contains("Parsing combined e2e tensor: 300 detections × 38 dims "
                                   "(4 box + 1 conf + 1 class + 32 mask)"));
        // 576 / 640 = 0.9 is the cup's centre x. With a width of 0.4 its box would reach 1.1, so
        // it is cut to 0.7 to 1.0, the 0.3 checked above.
        EXPECT_TRUE(lines.contains("Coordinates in pixel space (max=576.0), normalising by 640.0"));
    }
    {
        ObjectModelFolders models({tessaly::testing::objectDetectorFolder("split")});
        LogCapture lines;
        const auto found = detectObjects(picture, false, 0.4f);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].label, "cat");
        expectBox(found[0].boundingBox, {0.3, 0.4, 0.4, 0.2});
        EXPECT_EQ(found[1].label, "dog");
        EXPECT_TRUE(lines.contains("Parsing split NMS tensors: 300 slots, 80 classes"));
        // The raw count is a verbose line, and this call passes false where the combined one
        // passed true.
        EXPECT_EQ(lines.count("^  YOLO raw result count"), 0);
    }
}

TEST(ObjectScannerDetectObjects, RefusesARawExportAndFallsBackToTheNextName) {
    QTemporaryDir folder;
    // Stored under the name that is tried first, so the look-up meets the unsupported layout
    // before anything else.
    std::filesystem::copy_file(fixtures::objectDetector("raw"), folder.filePath("YOLOE26m.onnx").toStdString());
    {
        ObjectModelFolders models({folder.path()});
        LogCapture lines;
        EXPECT_THROW(detectObjects(QImage(32, 32, QImage::Format_RGB32), false, 0.4f), ScannerError);
        // The full log fixes the order: the load is announced, the layout refused, and then the
        // search gives up, naming both files it tried.
        EXPECT_EQ(lines.lines, QStringList({"Loading object model from YOLOE26m.onnx",
                                            "Failed to load YOLOE26m model: output layout not supported: "
                                            "shape=[1, 84, 8400]",
                                            "No object detection model found (tried: YOLOE26m, YOLO26m)"}));
    }
    // The refused file stays in place, so success here means the look-up went on to the second
    // name after a failed load, not merely after a missing file.
    std::filesystem::copy_file(fixtures::objectDetector("combined"), folder.filePath("YOLO26m.onnx").toStdString());
    ObjectModelFolders models({folder.path()});
    LogCapture lines;
    EXPECT_EQ(detectObjects(QImage(32, 32, QImage::Format_RGB32), false, 0.4f).size(), 2u);
    EXPECT_TRUE(lines.contains("Loaded object detection ONNX model: YOLO26m"));
}

TEST(ObjectScannerDetectObjects, WithoutAUsableModelEveryDetectionFailsAndTheLookupIsLoggedOnce) {
    QTemporaryDir folder;
    QFile junk(folder.filePath("YOLO26m.onnx"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a network");
    // Closing writes the bytes out, so the loader finds a file with invalid content rather than an
    // empty one.
    junk.close();
    ObjectModelFolders models({folder.path()});
    std::vector<std::pair<SystemLog::Level, QString>> errors;  // what the application log receives
    tessaly::testing::LogHook logsWindow([&](const SystemLog::Line& line) {
        // Keeps errors meant for the logs window and ignores other audiences and levels, so the
        // count below is not disturbed by progress lines.
        if (line.audience == SystemLog::Audience::logsWindow && line.level == SystemLog::Level::Error)
            errors.emplace_back(line.level, line.category + ": " + line.message);
    });
    // All three calls must throw the same error, though the failed look-up is logged during the
    // first alone.
    for (int i = 0; i < 3; ++i) {
        try {
            detectObjects(QImage(32, 32, QImage::Format_RGB32), false, 0.4f);
            ADD_FAILURE() << "no error";
        } catch (const ScannerError& e) {
            EXPECT_EQ(e.kind(), ScannerError::Kind::objectDetectionModelUnavailable);
            // The loader's own reason is cut from the first logged error: section() from field 1
            // returns all that follows the first "model: ". This relies on the error being logged
            // before the exception is thrown.
            EXPECT_EQ(e.text(), "The bundled object detection model could not be loaded.\nThe model file " +
                                    folder.filePath("YOLO26m.onnx") + " could not be used: " +
                                    errors[0].second.section(QStringLiteral("model: "), 1));
        }
    }
    // The hook refers to the local errors list, so it is taken off before the results are
    // examined.
    logsWindow.remove();
    // Two errors for two names tried: the unreadable YOLO26m file and the final summary. The
    // absent YOLOE26m file adds no error of its own.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].second.startsWith("ObjectScanner: Failed to load YOLO26m model: "));
    EXPECT_EQ(errors[1].second, "ObjectScanner: No object detection model found (tried: YOLOE26m, YOLO26m)");
}

}  // namespace
}  // namespace tessaly
