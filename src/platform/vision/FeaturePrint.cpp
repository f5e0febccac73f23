#include "platform/vision/FeaturePrint.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

constexpr int kSide = 64;           // working picture, pixels per side
constexpr int kStructureSide = 128; // edges need finer detail
constexpr int kLayoutCells = 8;     // colour layout grid per side
constexpr int kStructureCells = 4;  // edge grid per side
constexpr int kOrientationBins = 8;
constexpr int kHueBins = 12;
constexpr int kGreyBins = 4;
constexpr int kPaletteBins = 2 * kHueBins + kGreyBins;

constexpr int kLayoutSize = kLayoutCells * kLayoutCells * 3;
constexpr int kStructureSize = kStructureCells * kStructureCells * kOrientationBins;
constexpr int kSize = kLayoutSize + kPaletteBins + kStructureSize;

// Calibration. tests/platform/FeaturePrintTest.cpp renders one frame of each
// of eight generated "shots" (test pattern, colour bars, fractal zoom,
// cellular automaton, carpet fractal, game of life, colour spectrum, RGB
// ramps) and derives from it frames of the same shot: half a second later,
// with film grain (noise 20 on YUV), after an H.264 re-encode at CRF 42, and
// half a second later after a camera move (8 % crop, shifted). Measured with
// frames reduced to 320 px as the scanner decodes them:
//   - same shot: grain and re-encoding 0.01-0.06, half a second later up to
//     0.16, the camera move up to 0.26;
//   - other shots: 0.49 (two black-and-white textures) and otherwise 0.60-0.87.
// The callers' threshold of 0.4 therefore sits in the gap. kLayoutScale (the
// colour difference, in 8-bit CIELAB units, that counts as a different colour)
// and the weights were chosen to centre that gap; the edge part has the least
// weight because grain and motion disturb it most. Changing any constant
// here means re-running that test and updating these figures.
constexpr float kLayoutScale = 60.0f;
constexpr float kLayoutWeight = 0.45f;
constexpr float kPaletteWeight = 0.35f;
constexpr float kStructureWeight = 0.20f;
// Gradient energy below this (per pixel, 8-bit lightness units) is treated as
// a flat cell, so grain on a plain wall does not invent edges.
constexpr float kFlatGradient = 6.0f;

void addLayout(const cv::Mat& lab, std::vector<float>& out) {
    cv::Mat cells;
    cv::resize(lab, cells, cv::Size(kLayoutCells, kLayoutCells), 0, 0, cv::INTER_AREA);
    for (int y = 0; y < kLayoutCells; ++y) {
        for (int x = 0; x < kLayoutCells; ++x) {
            const auto& p = cells.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) out.push_back(p[c] / 255.0f);
        }
    }
}

// Hue in 12 soft bins for light and for dark colours, plus 4 grey levels.
void addPalette(const cv::Mat& rgb, std::vector<float>& out) {
    cv::Mat hsv;
    cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
    std::vector<float> bins(kPaletteBins, 0.0f);
    for (int y = 0; y < hsv.rows; ++y) {
        for (int x = 0; x < hsv.cols; ++x) {
            const auto& p = hsv.at<cv::Vec3b>(y, x);
            const int s = p[1], v = p[2];
            if (s < 50 || v < 40) {
                bins[2 * kHueBins + std::min(v / 64, kGreyBins - 1)] += 1;
                continue;
            }
            const float h = p[0] / 180.0f * kHueBins - 0.5f;  // bin centres at k + 0.5
            const int lower = static_cast<int>(std::floor(h));
            const float upperShare = h - lower;
            const int base = v < 128 ? 0 : kHueBins;
            bins[base + (lower + kHueBins) % kHueBins] += 1 - upperShare;
            bins[base + (lower + 1) % kHueBins] += upperShare;
        }
    }
    const float total = float(hsv.rows * hsv.cols);
    for (float b : bins) out.push_back(b / total);
}

void addStructure(const cv::Mat& rgb, std::vector<float>& out) {
    cv::Mat grey, lightness;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    grey.convertTo(lightness, CV_32F);
    cv::GaussianBlur(lightness, lightness, cv::Size(5, 5), 1.0);
    cv::Mat dx, dy;
    cv::Sobel(lightness, dx, CV_32F, 1, 0, 3, 0.25);
    cv::Sobel(lightness, dy, CV_32F, 0, 1, 3, 0.25);
    const int cell = kStructureSide / kStructureCells;
    for (int cy = 0; cy < kStructureCells; ++cy) {
        for (int cx = 0; cx < kStructureCells; ++cx) {
            float bins[kOrientationBins] = {};
            float energy = 0;
            for (int y = cy * cell; y < (cy + 1) * cell; ++y) {
                for (int x = cx * cell; x < (cx + 1) * cell; ++x) {
                    const float gx = dx.at<float>(y, x), gy = dy.at<float>(y, x);
                    const float magnitude = std::hypot(gx, gy);
                    float angle = std::atan2(gy, gx);
                    if (angle < 0) angle += float(M_PI);
                    const float b = angle / float(M_PI) * kOrientationBins - 0.5f;
                    const int lower = static_cast<int>(std::floor(b));
                    const float upperShare = b - lower;
                    bins[(lower + kOrientationBins) % kOrientationBins] += magnitude * (1 - upperShare);
                    bins[(lower + 1) % kOrientationBins] += magnitude * upperShare;
                    energy += magnitude;
                }
            }
            const float norm = std::max(energy, kFlatGradient * cell * cell);
            for (float b : bins) out.push_back(b / norm);
        }
    }
}

float halfL1(const float* a, const float* b, int n) {
    float sum = 0;
    for (int i = 0; i < n; ++i) sum += std::abs(a[i] - b[i]);
    return sum / 2;
}

}  // namespace

std::optional<FeaturePrint> FeaturePrint::compute(const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
    const QImage rgbImage = image.convertToFormat(QImage::Format_RGB888);
    const cv::Mat source(rgbImage.height(), rgbImage.width(), CV_8UC3, const_cast<uchar*>(rgbImage.constBits()),
                         static_cast<size_t>(rgbImage.bytesPerLine()));
    cv::Mat fine, rgb, lab;
    cv::resize(source, fine, cv::Size(kStructureSide, kStructureSide), 0, 0, cv::INTER_AREA);
    cv::resize(fine, rgb, cv::Size(kSide, kSide), 0, 0, cv::INTER_AREA);
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);

    std::vector<float> values;
    values.reserve(kSize);
    addLayout(lab, values);
    addPalette(rgb, values);
    addStructure(fine, values);
    return FeaturePrint(kCurrentVersion, std::move(values));
}

float FeaturePrint::distance(const FeaturePrint& other) const {
    if (version_ != other.version_ || values_.size() != size_t(kSize) || other.values_.size() != size_t(kSize)) {
        throw FeaturePrintError("The visual descriptors cannot be compared.");
    }
    const float* a = values_.data();
    const float* b = other.values_.data();

    float layout = 0;
    for (int i = 0; i < kLayoutSize; i += 3) {
        const float dl = a[i] - b[i], da = a[i + 1] - b[i + 1], db = a[i + 2] - b[i + 2];
        layout += std::min(1.0f, 255.0f * std::sqrt(dl * dl + da * da + db * db) / kLayoutScale);
    }
    layout /= kLayoutCells * kLayoutCells;

    const float palette = halfL1(a + kLayoutSize, b + kLayoutSize, kPaletteBins);

    float structure = 0;
    const int structureStart = kLayoutSize + kPaletteBins;
    for (int i = 0; i < kStructureSize; i += kOrientationBins) {
        structure += halfL1(a + structureStart + i, b + structureStart + i, kOrientationBins);
    }
    structure /= kStructureCells * kStructureCells;

    return kLayoutWeight * layout + kPaletteWeight * palette + kStructureWeight * structure;
}

}  // namespace tessaly
