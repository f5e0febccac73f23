/*
 * Turns a picture into labelled, scored boxes. detectObjects takes the process-wide model, runs it
 * on the stretched picture, thins overlapping rows when the model's metadata asks for it, and
 * passes the outputs to parseFeatureObservations, which picks the split or the combined decoder
 * from the tensor shapes alone. Both decoders drop weak rows, turn centre boxes with a top-left
 * origin into corner boxes with a lower-left origin, clamp them and sort by confidence. They read
 * tensors through tensorValue, which answers NaN for anything it cannot read, so the threshold
 * tests are written to fail on NaN.
 */
#include "recognition/ObjectScanner.h"

#include "platform/media/TimeText.h"
#include "platform/system/SystemLog.h"
#include "platform/system/DecimalText.h"
#include "recognition/OverlapSuppression.h"
#include "recognition/RecognitionLogText.h"

#include <QFileInfo>
#include <QStringList>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace tessaly {

namespace ObjectScanner {

namespace {

// Looked up in this order; the first usable one is kept for the process.
const QStringList kModelNames = {QStringLiteral("YOLOE26m"), QStringLiteral("YOLO26m")};

// Pixel coordinates of the combined layout are read in the model's input size.
constexpr double kPixelSpaceDivisor = kModelInputSide;
// The largest normalised coordinate; beyond it the coordinates are pixels.
constexpr double kNormalisedCoordinateLimit = 2.0;
// Only this many leading rows are examined to choose between pixel and normalised coordinates; the
// choice then holds for the whole tensor.
constexpr int kPixelSpaceProbeRows = 50;
// Detection lines per image when not verbose.
constexpr int kLoggedDetections = 5;

QString shapeText(const std::vector<int>& shape) {
    QStringList parts;
    for (int d : shape) parts << QString::number(d);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// A raw export taken before overlap suppression has one output of
// [1, 4 + C, anchors], one column per anchor: it passes the combined
// decoder's shape test but its rows are not detections.
void requireSupportedLayout(const std::vector<ModelRunner::Output>& outputs) {
    // Several outputs are left to the parser, which can pair boxes with scores. For a single one,
    // [1, 300, 6] passes because 6 is not above 300, while [1, 84, 8400] has more columns than
    // rows and is refused.
    if (outputs.size() != 1) return;
    const std::vector<int> shape = tensorShape(outputs.front().value);
    if (shape.size() == 3 && shape[2] > shape[1])
        throw ModelLoadError("output layout not supported: shape=" + shapeText(shape).toStdString());
}

// A model that states its label count must number its classes as the
// label table does.
void requireLabelCount(const ModelRunner& model) {
    // A model without this entry is accepted as it is. Text that is not a number reads as 0
    // through toInt and so fails the comparison.
    const std::optional<QString> count = model.metadata(QStringLiteral("tessaly.labelCount"));
    if (count && count->toInt() != kObjectDetectorLabelCount)
        throw ModelLoadError(QStringLiteral("the model has %1 class labels, the program's label table %2")
                                 .arg(*count)
                                 .arg(kObjectDetectorLabelCount)
                                 .toStdString());
}

// Failures become a logged line and a problem text instead of an exception, so that loadModel can
// go on to the next name.
LoadedModel loadModelResource(const QString& name, const QString& path) {
    log(QStringLiteral("Loading object model from ") + QFileInfo(path).fileName());
    try {
        auto model = std::make_shared<ModelRunner>(path);
        requireLabelCount(*model);
        // Checking the output shapes at load time refuses an unsupported model once, before its
        // rows could be misread as detections in each picture.
        requireSupportedLayout(model->requireInput({1, 3, kModelInputSide, kModelInputSide}));
        return {model, {}};
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        log(QStringLiteral("Failed to load ") + name + QStringLiteral(" model: ") + reason, LogLevel::error);
        return {nullptr, ModelRunner::unusableText(path, reason)};
    }
}

// Only the first failure is kept, and a file that is not there does not count as one. If YOLOE26m
// is unusable and YOLO26m is absent, the caller gets YOLOE26m's problem; if both are absent, it
// gets the not-found text naming both files.
LoadedModel loadModel() {
    const QStringList folders = ModelRunner::searchFolders();
    QStringList fileNames;
    QString problem;
    for (const QString& name : kModelNames) {
        fileNames << name + QStringLiteral(".onnx");
        const std::optional<QString> path = ModelRunner::locate(fileNames.back(), folders);
        if (!path) continue;
        LoadedModel loaded = loadModelResource(name, *path);
        if (loaded.runner) {
            log(QStringLiteral("Loaded object detection ONNX model: ") + name);
            return loaded;
        }
        if (problem.isEmpty()) problem = loaded.problem;
    }
    log(QStringLiteral("No object detection model found (tried: ") + kModelNames.join(QStringLiteral(", ")) +
            QLatin1Char(')'),
        LogLevel::error);
    return {nullptr, problem.isEmpty() ? ModelRunner::notFoundText(fileNames, folders) : problem};
}

// The local static is built at the first call, once even when several threads arrive together, and
// each caller shares that instance.
SharedModel& sharedModel() {
    static SharedModel model(loadModel);
    return model;
}

// `index` counts elements, not bytes: element 10 of a CV_32F tensor starts at byte 40. There is no
// range check here, and the data must be continuous with one channel; tensorValue sees to both
// before calling.
double elementAt(const cv::Mat& tensor, std::size_t index) {
    const uchar* p = tensor.data + index * tensor.elemSize1();
    switch (tensor.depth()) {
    case CV_8U:
        return *p;
    case CV_8S:
        return *reinterpret_cast<const schar*>(p);
    case CV_16U:
        return *reinterpret_cast<const ushort*>(p);
    case CV_16S:
        return *reinterpret_cast<const short*>(p);
    case CV_32S:
        return *reinterpret_cast<const int*>(p);
    case CV_32F:
        return *reinterpret_cast<const float*>(p);
    case CV_64F:
        return *reinterpret_cast<const double*>(p);
    case CV_16F:
        return float(*reinterpret_cast<const cv::float16_t*>(p));
    }
    // An element type not listed above reads as NaN, which fails the decoders' threshold tests, so
    // such a tensor yields no detections.
    return std::numeric_limits<double>::quiet_NaN();
}

// The stable sort keeps detections of equal confidence in tensor order, so the same input gives
// the same list.
void sortByConfidence(std::vector<DetectedObject>& detections) {
    std::stable_sort(detections.begin(), detections.end(),
                     [](const DetectedObject& a, const DetectedObject& b) { return a.confidence > b.confidence; });
}

// Keeps a parsed detection, logging the first few (all when verbose);
// `detail` is what the line says of it between its label and its box.
void keepParsed(std::vector<DetectedObject>& kept, DetectedObject detection, const QString& detail, bool verbose) {
    // The size is taken before the push, so the quiet log shows indices 0 to 4. They follow tensor
    // order, not the order returned, because sorting comes later in finishParsing.
    if (kept.size() < kLoggedDetections || verbose) {
        // The label, detail and box go into one arg call, which fills their places together;
        // chained calls would also replace a percent marker inside an inserted text.
        logInfo(QStringLiteral("  [%1] %2 %3 bbox=%4")
                    .arg(kept.size())
                    .arg(detection.label, detail, boxText(detection.boundingBox)));
    }
    // The move has to come after the log line, which still reads the detection's label and box.
    kept.push_back(std::move(detection));
}

// The detections parsed from `tensors`, most confident first.
std::vector<DetectedObject> finishParsing(std::vector<DetectedObject> kept, const QString& tensors, float threshold) {
    logInfo(QStringLiteral("Parsed %1 detections from %2 (threshold=%3)")
                .arg(kept.size())
                .arg(tensors, shortestDecimal(threshold)));
    sortByConfidence(kept);
    return kept;
}

// Rows (slots) and columns of a tensor read by tensorValue.
struct Layout {
    int rows = 0;
    int columns = 0;
};

// The leading dimension of a three-part shape is skipped, so [1, 300, 6] and [300, 6] both give
// 300 rows of 6 columns. Any other rank gives nothing, and callers must handle that.
std::optional<Layout> layoutOf(const std::vector<int>& shape) {
    if (shape.size() == 3) return Layout{shape[1], shape[2]};
    if (shape.size() == 2) return Layout{shape[0], shape[1]};
    return std::nullopt;
}

}  // namespace

// Scales byte values 0 to 255 down to 0 to 1. The picture must be stretched to the square and not
// padded, because the decoders divide x and y by the same side and undo no margin.
cv::Mat modelInput(const QImage& image) {
    return ModelRunner::stretchedRgbBlob(image, kModelInputSide, 1.0 / 255.0, 0);
}

std::vector<DetectedObject> detectObjects(const QImage& image, bool verbose, float threshold, double overlapLimit) {
    const LoadedModel loaded = sharedModel().get();
    if (!loaded.runner) throw ScannerError(ScannerError::Kind::objectDetectionModelUnavailable, loaded.problem);
    std::vector<ModelRunner::Output> outputs = loaded.runner->runAll(modelInput(image));
    if (verbose) logInfo(QStringLiteral("  YOLO raw result count: %1").arg(outputs.size()));
    if (outputs.empty()) return {};
    // Without the metadata entry the comparison is false and the rows go to the parser unthinned.
    if (outputs.size() == 1 &&
        loaded.runner->metadata(QStringLiteral("tessaly.overlapSuppression")) == QStringLiteral("perClass")) {
        outputs.front().value = suppressOverlappingRows(outputs.front().value, threshold, overlapLimit);
        // An empty matrix has no shape, so the parser would log that it could not identify the
        // tensors when in fact nothing passed the filter.
        if (outputs.front().value.empty()) return {};
    }
    return parseFeatureObservations(outputs, verbose, threshold);
}

// Works on raw rows and returns whole rows, extra columns included, so the combined decoder can
// read the result like the original. A tensor of another rank or with fewer than 6 columns comes
// back unchanged for the parser to judge. The flip and the pixel divisor are left to
// parseCombinedTensor.
cv::Mat suppressOverlappingRows(const cv::Mat& rows, float threshold, double overlapLimit) {
    const std::optional<Layout> layout = layoutOf(tensorShape(rows));
    if (!layout || layout->columns < 6) return rows;
    std::vector<int> rowOf;
    std::vector<ScoredBox> candidates;
    for (int r = 0; r < layout->rows; ++r) {
        const float confidence = float(tensorValue(rows, r, 4));
        // Written as a negated >= so that a NaN confidence is dropped too; a plain < would let it
        // through.
        if (!(confidence >= threshold)) continue;
        const double w = tensorValue(rows, r, 2);
        const double h = tensorValue(rows, r, 3);
        rowOf.push_back(r);
        // The rows hold centres and the rectangle needs a corner: centre (320, 240) with size 100
        // by 50 starts at (270, 215).
        candidates.push_back({confidence, QRectF(tensorValue(rows, r, 0) - w / 2, tensorValue(rows, r, 1) - h / 2, w, h),
                              std::round(tensorValue(rows, r, 5))});
    }
    std::vector<int> kept;
    // The indices returned refer to `candidates`, not to the tensor. If rows 0, 3 and 7 passed the
    // threshold, candidate 1 is row 3.
    for (const std::size_t i : suppressOverlaps(candidates, overlapLimit)) kept.push_back(rowOf[i]);
    if (kept.empty()) return {};
    cv::Mat out({1, int(kept.size()), layout->columns}, CV_32F);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        for (int c = 0; c < layout->columns; ++c)
            out.ptr<float>()[i * layout->columns + c] = float(tensorValue(rows, kept[i], c));
    }
    return out;
}

std::vector<DetectedObject> parseFeatureObservations(const std::vector<ModelRunner::Output>& outputs, bool verbose,
                                                     float threshold) {
    struct Entry {
        const ModelRunner::Output* output;
        std::vector<int> shape;
    };
    // Entries point into `outputs`, and the pointers found below point into this vector, so it
    // must not grow once the searches begin.
    std::vector<Entry> entries;
    for (const ModelRunner::Output& output : outputs) {
        std::vector<int> shape = tensorShape(output.value);
        logInfo(QStringLiteral("Feature '") + output.name + QStringLiteral("': shape=") + shapeText(shape));
        entries.push_back({&output, std::move(shape)});
    }
    auto first = [&](auto test) -> const Entry* {
        const auto it = std::find_if(entries.begin(), entries.end(), test);
        return it == entries.end() ? nullptr : &*it;
    };
    auto rankWithLastAtLeast = [](const Entry& e, int minimum) {
        return !e.shape.empty() && e.shape.size() <= 3 && e.shape.back() >= minimum;
    };
    // [1, 300, 4] beside [1, 300, 80] is read as boxes and scores. This pairing is tried before
    // the combined layout because a score tensor with 6 or more classes would pass the combined
    // test as well.
    const Entry* boxes = first([](const Entry& e) { return !e.shape.empty() && e.shape.back() == 4; });
    const Entry* scores = first([&](const Entry& e) { return rankWithLastAtLeast(e, 5); });
    if (boxes && scores && boxes->output->name != scores->output->name)
        return parseSplitNMSTensors(boxes->output->value, scores->output->value, verbose, threshold);

    std::vector<const Entry*> combined;
    for (const Entry& e : entries) {
        if (rankWithLastAtLeast(e, 6)) combined.push_back(&e);
    }
    // The narrowest candidate wins, so [1, 300, 6] is preferred to [1, 300, 38]; equal widths keep
    // the model's output order.
    std::stable_sort(combined.begin(), combined.end(),
                     [](const Entry* a, const Entry* b) { return a->shape.back() < b->shape.back(); });
    if (!combined.empty()) return parseCombinedTensor(combined.front()->output->value, verbose, threshold);
    logInfo(QStringLiteral("Could not identify detection tensors from %1 feature observations").arg(outputs.size()));
    return {};
}

std::vector<DetectedObject> parseSplitNMSTensors(const cv::Mat& boxes, const cv::Mat& scores, bool verbose,
                                                 float threshold) {
    const std::vector<int> boxShape = tensorShape(boxes);
    const std::vector<int> scoreShape = tensorShape(scores);
    const std::optional<Layout> boxLayout = layoutOf(boxShape);
    const std::optional<Layout> scoreLayout = layoutOf(scoreShape);
    // Shapes the layout does not describe give nothing rather than reads
    // outside a tensor.
    if (!boxLayout || !scoreLayout || boxShape.size() != scoreShape.size() || boxLayout->columns < 4 ||
        scoreLayout->rows < boxLayout->rows)
        return {};
    // The box tensor sets the number of slots; extra score rows are ignored, and fewer were
    // refused above.
    const int slots = boxLayout->rows;
    const int classes = scoreLayout->columns;
    logInfo(QStringLiteral("Parsing split NMS tensors: %1 slots, %2 classes").arg(slots).arg(classes));

    std::vector<DetectedObject> kept;
    for (int slot = 0; slot < slots; ++slot) {
        // Starting at 0 with a strict > means a slot whose scores are all zero, negative or NaN
        // has no class and is dropped even at threshold 0. On a tie the lower class index wins.
        float best = 0;
        int bestClass = -1;
        for (int c = 0; c < classes; ++c) {
            const float score = float(tensorValue(scores, slot, c));
            if (score > best) {
                best = score;
                bestClass = c;
            }
        }
        if (bestClass < 0 || !(best >= threshold)) continue;
        double raw[4];
        for (int c = 0; c < 4; ++c) raw[c] = tensorValue(boxes, slot, c);
        // The raw order is centre y, centre x, height, width. For [0.3, 0.5, 0.2, 0.4], x is 0.5 -
        // 0.2 = 0.3; the lower edge lies 0.3 + 0.1 = 0.4 from the top, hence y = 0.6 from the
        // bottom.
        const QRectF box = clampedToUnitRect(QRectF(raw[1] - raw[3] / 2, 1 - (raw[0] + raw[2] / 2), raw[3], raw[2]));
        // A class past the end of the table keeps its detection under a numbered name, whereas the
        // combined decoder drops such a row.
        const QString label = bestClass < kObjectDetectorLabelCount ? QString(objectDetectorLabels[bestClass])
                                                                    : QStringLiteral("class_%1").arg(bestClass);
        keepParsed(kept, DetectedObject{.classIndex = bestClass, .label = label, .confidence = best, .boundingBox = box},
                   QString::asprintf("conf=%.3f raw=[%.4f,%.4f,%.4f,%.4f]", best, raw[0], raw[1], raw[2], raw[3]),
                   verbose);
    }
    return finishParsing(std::move(kept), QStringLiteral("split NMS tensors"), threshold);
}

std::vector<DetectedObject> parseCombinedTensor(const cv::Mat& rows, bool verbose, float threshold) {
    const std::optional<Layout> layout = layoutOf(tensorShape(rows));
    if (!layout) return {};
    const int count = layout->rows;
    const int width = layout->columns;
    if (width < 6) {
        logInfo(QStringLiteral("Combined tensor last dim %1 too small (need >= 6)").arg(width));
        return {};
    }
    logInfo(QStringLiteral("Parsing combined e2e tensor: %1 detections × %2 dims (4 box + 1 conf + 1 class + %3 mask)")
                .arg(count)
                .arg(width)
                .arg(width - 6));

    // The probe includes rows below the threshold, and a NaN coordinate leaves the maximum as it
    // was. A largest value of 1.03 still counts as normalised, while 612 makes all rows be divided
    // by the input side.
    double largest = 0;
    for (int r = 0; r < std::min(count, kPixelSpaceProbeRows); ++r) {
        for (int c = 0; c < 4; ++c) largest = std::max(largest, std::abs(tensorValue(rows, r, c)));
    }
    double divisor = 1;
    if (largest > kNormalisedCoordinateLimit) {
        logInfo(QStringLiteral("Coordinates in pixel space (max=%1), normalising by %2")
                    .arg(QString::asprintf("%.1f", largest), shortestDecimal(kPixelSpaceDivisor)));
        divisor = kPixelSpaceDivisor;
    }

    std::vector<DetectedObject> kept;
    for (int r = 0; r < count; ++r) {
        const float confidence = float(tensorValue(rows, r, 4));
        if (!(confidence >= threshold)) continue;
        // The class is stored as a number like the other columns, so 2.9999 has to round to 3 and
        // not be cut to 2.
        const double classValue = std::round(tensorValue(rows, r, 5));
        // This test must precede the cast and the table lookup: converting NaN or an oversized
        // double to int is undefined, and a class outside the table would index past its end.
        if (!std::isfinite(classValue) || classValue < 0 || classValue >= kObjectDetectorLabelCount) continue;
        const int classIndex = int(classValue);
        double raw[4];
        for (int c = 0; c < 4; ++c) raw[c] = tensorValue(rows, r, c);
        const double cx = raw[0] / divisor;
        const double cy = raw[1] / divisor;
        const double w = raw[2] / divisor;
        const double h = raw[3] / divisor;
        // With centre (0.5, 0.25) and size 0.2 by 0.1, x is 0.4 and the lower edge is 0.3 from the
        // top, so y becomes 0.7.
        const QRectF box = clampedToUnitRect(QRectF(cx - w / 2, 1 - (cy + h / 2), w, h));
        const QString label = objectDetectorLabels[classIndex];
        keepParsed(kept, DetectedObject{.classIndex = classIndex, .label = label, .confidence = confidence, .boundingBox = box},
                   QString::asprintf("conf=%.3f classIdx=%d raw=[cx=%.1f,cy=%.1f,w=%.1f,h=%.1f]", confidence, classIndex,
                                     raw[0], raw[1], raw[2], raw[3]),
                   verbose);
    }
    return finishParsing(std::move(kept), QStringLiteral("combined tensor"), threshold);
}

// Clamps the edges and derives the size from them, so a box from -0.1 with width 0.3 becomes 0 to
// 0.2 and does not slide inwards. A box wholly outside, or with a negative size, ends with a zero
// side and is not removed.
QRectF clampedToUnitRect(const QRectF& box) {
    const double x = std::clamp(box.x(), 0.0, 1.0);
    const double y = std::clamp(box.y(), 0.0, 1.0);
    const double right = std::clamp(box.x() + box.width(), 0.0, 1.0);
    const double top = std::clamp(box.y() + box.height(), 0.0, 1.0);
    return {x, y, std::max(right - x, 0.0), std::max(top - y, 0.0)};
}

double tensorValue(const cv::Mat& tensor, int row, int column) {
    const std::optional<Layout> layout = layoutOf(tensorShape(tensor));
    if (!layout || row < 0 || column < 0 || row >= layout->rows || column >= layout->columns || tensor.channels() != 1)
        return std::numeric_limits<double>::quiet_NaN();
    // Row-major position within the first batch entry: row 2, column 4 of a tensor with 6 columns
    // is element 16.
    const std::size_t index = std::size_t(row) * std::size_t(layout->columns) + std::size_t(column);
    if (tensor.isContinuous()) return elementAt(tensor, index);
    // clone() packs the data without gaps, which the flat index relies on.
    return elementAt(tensor.clone(), index);
}

// Lists the dimensions without the channel count, which tensorValue tests separately. An empty
// matrix gives an empty list, which layoutOf turns into no layout.
std::vector<int> tensorShape(const cv::Mat& tensor) {
    if (tensor.empty()) return {};
    return std::vector<int>(tensor.size.p, tensor.size.p + tensor.dims);
}

void log(const QString& message, LogLevel level) {
    SystemLog::logForLogsWindow(level == LogLevel::error ? SystemLog::Level::Error : SystemLog::Level::Info,
                    QStringLiteral("ObjectScanner"), message);
}

void logInfo(const QString& message) { log(message, LogLevel::info); }

QString formatTime(double seconds) { return TimeText::timecode(seconds, QStringLiteral("--")); }

namespace testing {
// Reaches the instance that detectObjects uses, which is otherwise hidden in the unnamed
// namespace.
void reloadModel() { sharedModel().reload(); }
}  // namespace testing

}  // namespace ObjectScanner

}  // namespace tessaly
