#include "recognition/FaceDetector.h"

#include "platform/system/SystemLog.h"
#include "platform/vision/ModelRunner.h"
#include "recognition/OverlapSuppression.h"

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>

namespace tessaly::FaceDetector {

namespace {

// The network takes RGB 0...255 whose sides are multiples of this; the
// picture is padded with black on the right and at the bottom.
constexpr int kFinderAlignment = 128;
// Below this the network's boxes are noise (many per picture); well under the
// operating point, so the scans' floor still decides.
constexpr double kCandidateProbability = 0.35;
constexpr double kOverlapLimit = 0.3;
constexpr double kOperatingProbability = 0.5;
constexpr double kOperatingConfidence = 0.45;
// Box codes are centre offsets in tenths and log sizes in fifths of the anchor.
constexpr double kCentreCodeScale = 10;
constexpr double kSizeCodeScale = 5;

// From the network's box to the square the landmark model was trained on
// (dlib's frontal finder's): on the package photographs that square's centre
// lies 0.068 box widths left of and 0.057 box heights below the network's
// box centre, and its side is 1.108 box widths.
constexpr double kSquareShiftX = -0.068;
constexpr double kSquareShiftY = 0.057;
constexpr double kSquareSide = 1.108;

// Anchors of one grid: each cell carries, for each size, density x density
// anchors spread evenly over the anchor's own extent.
struct AnchorSize {
    double side;
    int density;
};
struct Grid {
    int stride;
    std::vector<AnchorSize> sizes;
    int anchorsPerCell() const {
        int n = 0;
        for (const AnchorSize& s : sizes) n += s.density * s.density;
        return n;
    }
};
const std::array<Grid, 3> kGrids = {{{32, {{32, 4}, {64, 2}, {128, 1}}}, {64, {{256, 1}}}, {128, {{512, 1}}}}};

QString scoresName(const Grid& grid) { return QStringLiteral("scores%1").arg(grid.stride); }
QString boxesName(const Grid& grid) { return QStringLiteral("boxes%1").arg(grid.stride); }

// The outputs by name, each checked for the channels its grid needs.
std::map<QString, cv::Mat> namedOutputs(std::vector<ModelRunner::Output> outputs) {
    std::map<QString, cv::Mat> byName;
    for (ModelRunner::Output& output : outputs) byName[output.name] = std::move(output.value);
    for (const Grid& grid : kGrids) {
        const int anchors = grid.anchorsPerCell();
        for (const auto& [name, channels] : {std::pair{scoresName(grid), anchors}, {boxesName(grid), 4 * anchors}}) {
            const auto it = byName.find(name);
            if (it == byName.end() || it->second.dims != 4 || it->second.size[0] != 1 ||
                it->second.size[1] != channels)
                throw ModelLoadError("the face finder has no output " + name.toStdString() + " of " +
                                     std::to_string(channels) + " channels");
        }
        // decodeGrid reads the boxes at the scores' cells.
        const cv::Mat& scores = byName[scoresName(grid)];
        const cv::Mat& boxes = byName[boxesName(grid)];
        if (boxes.size[2] != scores.size[2] || boxes.size[3] != scores.size[3])
            throw ModelLoadError(QStringLiteral("the face finder's output %1 has a %2x%3 grid where %4 has %5x%6")
                                     .arg(boxesName(grid))
                                     .arg(boxes.size[3])
                                     .arg(boxes.size[2])
                                     .arg(scoresName(grid))
                                     .arg(scores.size[3])
                                     .arg(scores.size[2])
                                     .toStdString());
    }
    return byName;
}

LoadedModel loadFinder() {
    const QStringList folders = ModelRunner::searchFolders();
    const std::optional<QString> path = ModelRunner::locate(kFinderFile, folders);
    if (!path) return {nullptr, ModelRunner::notFoundText({kFinderFile}, folders)};
    try {
        auto model = std::make_shared<ModelRunner>(*path);
        namedOutputs(model->requireInput({1, 3, kFinderAlignment, kFinderAlignment}));
        return {model, {}};
    } catch (const ModelLoadError& e) {
        SystemLog::error(QStringLiteral("FaceDetector"),
                         QStringLiteral("Face finder %1 could not be loaded: %2").arg(*path, QString::fromUtf8(e.what())));
        return {nullptr, ModelRunner::unusableText(*path, QString::fromUtf8(e.what()))};
    }
}

SharedModel& sharedFinder() {
    static SharedModel model(loadFinder);
    return model;
}

// The picture as the network's input: RGB 0...255, padded with black.
cv::Mat finderInput(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const int width = (rgb.width() + kFinderAlignment - 1) / kFinderAlignment * kFinderAlignment;
    const int height = (rgb.height() + kFinderAlignment - 1) / kFinderAlignment * kFinderAlignment;
    cv::Mat padded(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
    const cv::Mat pixels(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                         std::size_t(rgb.bytesPerLine()));
    pixels.copyTo(padded(cv::Rect(0, 0, rgb.width(), rgb.height())));
    return cv::dnn::blobFromImage(padded, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
}

// A box in pixels, y downwards.
struct Box {
    double left, top, right, bottom;
    double area() const { return std::max(right - left, 0.0) * std::max(bottom - top, 0.0); }
};

struct Candidate {
    double probability;
    Box box;
};

// The anchor of one cell in pixels of the padded input, cut to it as the
// network was trained.
Box anchorBox(double centreX, double centreY, double side, double width, double height) {
    return {std::max(centreX - side / 2, 0.0), std::max(centreY - side / 2, 0.0),
            std::min(centreX + side / 2, width), std::min(centreY + side / 2, height)};
}

void decodeGrid(const Grid& grid, const cv::Mat& scores, const cv::Mat& codes, double inputWidth, double inputHeight,
                const QSize& picture, std::vector<Candidate>& out) {
    const int rows = scores.size[2];
    const int columns = scores.size[3];
    const std::size_t plane = std::size_t(rows) * columns;
    const float* probability = scores.ptr<float>();
    const float* code = codes.ptr<float>();
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const std::size_t cell = std::size_t(y) * columns + x;
            int anchor = 0;
            for (const AnchorSize& size : grid.sizes) {
                const double step = size.side / size.density;
                // The network's order within a cell: x offset outer, y offset inner.
                for (int i = 0; i < size.density; ++i) {
                    for (int j = 0; j < size.density; ++j, ++anchor) {
                        const double p = probability[anchor * plane + cell];
                        if (!(p >= kCandidateProbability)) continue;
                        const double cx = (x + 0.5) * grid.stride - size.side / 2 + step * (i + 0.5);
                        const double cy = (y + 0.5) * grid.stride - size.side / 2 + step * (j + 0.5);
                        const Box a = anchorBox(cx, cy, size.side, inputWidth, inputHeight);
                        const double aw = a.right - a.left;
                        const double ah = a.bottom - a.top;
                        const float* c = code + std::size_t(anchor) * 4 * plane + cell;
                        const double boxY = (a.top + a.bottom) / 2 + c[0] / kCentreCodeScale * ah;
                        const double boxX = (a.left + a.right) / 2 + c[plane] / kCentreCodeScale * aw;
                        const double h = std::exp(c[2 * plane] / kSizeCodeScale) * ah;
                        const double w = std::exp(c[3 * plane] / kSizeCodeScale) * aw;
                        const Box box{std::clamp(boxX - w / 2, 0.0, double(picture.width())),
                                      std::clamp(boxY - h / 2, 0.0, double(picture.height())),
                                      std::clamp(boxX + w / 2, 0.0, double(picture.width())),
                                      std::clamp(boxY + h / 2, 0.0, double(picture.height()))};
                        if (box.area() > 0) out.push_back({p, box});
                    }
                }
            }
        }
    }
}

// The landmark model's square for a network box, normalised with y upwards.
QRectF landmarkSquare(const Box& box, QSize picture) {
    const double w = box.right - box.left;
    const double h = box.bottom - box.top;
    const double cx = (box.left + box.right) / 2 + kSquareShiftX * w;
    const double cy = (box.top + box.bottom) / 2 + kSquareShiftY * h;
    const double side = kSquareSide * w;
    const double top = cy - side / 2;
    return {(cx - side / 2) / picture.width(), (picture.height() - (top + side)) / picture.height(),
            side / picture.width(), side / picture.height()};
}

}  // namespace

float confidenceFromScore(double probability) {
    const double p = std::clamp(probability, 0.0, 1.0);
    if (p < kOperatingProbability) return float(p / kOperatingProbability * kOperatingConfidence);
    return float(kOperatingConfidence +
                 (p - kOperatingProbability) / (1 - kOperatingProbability) * (1 - kOperatingConfidence));
}

std::vector<FaceObservation> detectRectangles(const QImage& image) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) return {};
    const LoadedModel finder = sharedFinder().get();
    if (!finder.runner) throw ModelLoadError(finder.problem.toStdString());
    const cv::Mat input = finderInput(image);
    const std::map<QString, cv::Mat> outputs = namedOutputs(finder.runner->runAll(input));
    std::vector<Candidate> candidates;
    for (const Grid& grid : kGrids) {
        decodeGrid(grid, outputs.at(scoresName(grid)), outputs.at(boxesName(grid)), input.size[3], input.size[2],
                   image.size(), candidates);
    }
    std::vector<ScoredBox> boxes;
    for (const Candidate& c : candidates)
        boxes.push_back({c.probability, QRectF(c.box.left, c.box.top, c.box.right - c.box.left, c.box.bottom - c.box.top)});
    std::vector<FaceObservation> faces;
    for (const std::size_t i : suppressOverlaps(boxes, kOverlapLimit)) {
        const Candidate& c = candidates[i];
        FaceObservation face;
        face.confidence = confidenceFromScore(c.probability);
        face.boundingBox = landmarkSquare(c.box, image.size());
        faces.push_back(face);
    }
    return faces;
}

namespace testing {
void reloadFinder() { sharedFinder().reload(); }
}  // namespace testing

}  // namespace tessaly::FaceDetector
