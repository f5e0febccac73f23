#include "detection/FrameFeatures.h"

#include <QImage>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tessaly::ShotBoundaryDetector {

namespace {

bool usable(const PlaneView& plane, int minBytesPerRow) {
    return plane.data && plane.width > 0 && plane.height > 0 && plane.bytesPerRow >= minBytesPerRow;
}

// Cell k of an n-way split of `size` covers [bounds[k], bounds[k + 1]);
// every cell holds at least one source sample, so upscaling repeats samples.
struct CellBounds {
    std::vector<int> begin, end;
};

CellBounds cellBounds(int size, int n) {
    CellBounds cells;
    cells.begin.resize(n);
    cells.end.resize(n);
    for (int k = 0; k < n; ++k) {
        int b = static_cast<int>(std::int64_t(k) * size / n);
        int e = static_cast<int>(std::int64_t(k + 1) * size / n);
        cells.begin[k] = std::min(b, size - 1);
        cells.end[k] = std::max(e, cells.begin[k] + 1);
    }
    return cells;
}

// Adds one source row into the column sums. Fixed-size blocks let the
// compiler vectorise at -O2 too; the AVX2 clone is picked at run time.
// 16-bit sums hold up to 257 rows of 255.
constexpr int kRowsPer16BitSum = 257;

[[gnu::target_clones("avx2", "default")]] void accumulateRow16(std::uint16_t* __restrict sums,
                                                               const std::uint8_t* __restrict row, int width) {
    int x = 0;
    for (; x + 64 <= width; x += 64)
        for (int k = 0; k < 64; ++k) sums[x + k] += row[x + k];
    for (; x < width; ++x) sums[x] += row[x];
}

[[gnu::target_clones("avx2", "default")]] void accumulateRow32(std::uint32_t* __restrict sums,
                                                               const std::uint8_t* __restrict row, int width) {
    int x = 0;
    for (; x + 32 <= width; x += 32)
        for (int k = 0; k < 32; ++k) sums[x + k] += row[x + k];
    for (; x < width; ++x) sums[x] += row[x];
}

// Adds one source row into the sums of its column pairs, for cells that
// never split a pair: half the sums to add up per cell. A pair read as one
// 16-bit word adds its two bytes in either byte order. 16-bit sums hold up
// to 128 rows of two 255s.
constexpr int kRowsPer16BitPairSum = 128;

[[gnu::target_clones("avx2", "default")]] void accumulatePairs16(std::uint16_t* __restrict sums,
                                                                 const std::uint8_t* __restrict row, int width) {
    const int pairs = width / 2;
    int x = 0;
    for (; x + 32 <= pairs; x += 32)
        for (int k = 0; k < 32; ++k) {
            std::uint16_t word;
            std::memcpy(&word, row + 2 * (x + k), 2);
            sums[x + k] += (word & 0xFF) + (word >> 8);
        }
    for (; x < pairs; ++x) sums[x] += row[2 * x] + row[2 * x + 1];
}

// Averages the plane's rows [rowBegin, rowEnd) over each column cell; a sum
// covers `sumWidth` source columns, and the cells are counted in sums.
template <typename Sum, typename Accumulate>
void averageBand(const PlaneView& luma, int rowBegin, int rowEnd, const CellBounds& cols, int sumWidth,
                 std::vector<Sum>& sums, Accumulate accumulate, std::uint8_t* out) {
    std::fill(sums.begin(), sums.end(), Sum(0));
    for (int r = rowBegin; r < rowEnd; ++r)
        accumulate(sums.data(), luma.data + std::size_t(r) * luma.bytesPerRow, luma.width);
    const std::uint64_t rowCount = rowEnd - rowBegin;
    for (std::size_t x = 0; x < cols.begin.size(); ++x) {
        std::uint64_t total = 0;
        for (int c = cols.begin[x]; c < cols.end[x]; ++c) total += sums[c];
        const std::uint64_t area = rowCount * sumWidth * (cols.end[x] - cols.begin[x]);
        out[x] = static_cast<std::uint8_t>((total + area / 2) / area);
    }
}

// The cells in column pairs, when no cell splits a pair.
std::optional<CellBounds> inPairs(const CellBounds& cols) {
    CellBounds pairs = cols;
    for (std::size_t x = 0; x < cols.begin.size(); ++x) {
        if (cols.begin[x] % 2 || cols.end[x] % 2) return std::nullopt;
        pairs.begin[x] /= 2;
        pairs.end[x] /= 2;
    }
    return pairs;
}

double pixelLuma(const std::uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

// Centre of cell i of an n-way division of `size`.
int gridCentre(int size, int count, int i) {
    return std::min(size - 1, static_cast<int>(std::int64_t(size) * (2 * i + 1) / (2 * count)));
}

// How far a picture lies inside the flat limits (negative outside them).
double flatDepth(double meanLuma, double stdDev) {
    return std::max({kDarkLimit - meanLuma, meanLuma - kBrightLimit, kTextureLimit - stdDev});
}

// Two boundaries a few frames apart are one change with a flash between
// them (or a flat shot running into a flash): the boundary is the later,
// where the new picture comes in. `cuts` are in time order.
std::vector<ScoredPair> laterOfClose(const std::vector<ScoredPair>& cuts) {
    std::vector<ScoredPair> later;
    for (std::size_t i = 0; i < cuts.size(); ++i)
        if (i + 1 == cuts.size() || cuts[i + 1].time - cuts[i].time >= kCutMergeTolerance) later.push_back(cuts[i]);
    return later;
}

// Whether a flat run is a real fade or flash: some frame of it lies well
// inside the flat limits and far from the normal frame next to it. A
// picture that hovers at a limit (a dark shot near the dark limit, a soft
// one near the texture limit) crosses it back and forth with almost no
// change, and a long run of such frames drifts without going flat.
template <typename DepthAt, typename Change>
bool reachesFlat(std::size_t s, std::size_t e, std::size_t next, bool before, bool after, DepthAt depthAt,
                 Change change) {
    double depth = 0, distance = 0;
    for (std::size_t i = s; i <= e; ++i) {
        depth = std::max(depth, depthAt(i));
        if (before) distance = std::max(distance, change(s - 1, i));
        if (after) distance = std::max(distance, change(next, i));
    }
    return depth >= kFlatRunDepth && distance >= kFlatRunDistance;
}

// Whether frame k changes suddenly from the one before: at least
// kSuddenChangeFloor and kSuddenChangeRatio times the steps around it.
template <typename Change>
bool suddenChangeAt(std::size_t count, Change change, std::size_t k) {
    const double step = change(k - 1, k);
    if (step < kSuddenChangeFloor) return false;
    double sum = 0;
    int steps = 0;
    for (std::size_t j = k > kDiscontinuityRadius ? k - kDiscontinuityRadius : 1;
         j <= std::min(k + kDiscontinuityRadius, count - 1); ++j)
        if (j != k) {
            sum += change(j - 1, j);
            ++steps;
        }
    return steps == 0 || step >= kSuddenChangeRatio * sum / steps;
}

// Runs of flat frames no longer than the quick-fade span, with a normal
// frame before and/or after, that reach well into the flat (`depthAt(i)`: how
// far frame i lies inside the flat limits; `change(i, j)`: how far frame j
// lies from frame i). `emit(s, e, next)` gets the run's first and last index
// and the index after it (possibly == count).
//
// A fade or flash changes its picture step by step; a sudden change inside
// a flat run (as for a cut between two dark shots: at least
// kSuddenChangeFloor and kSuddenChangeRatio times the steps around it) is a
// cut between two flat-looking shots and ends the run, so the two shots are
// judged apart.
template <typename Time, typename DepthAt, typename Change, typename Emit>
void forEachQuickFade(std::size_t count, Time timeAt, DepthAt depthAt, Change change, Emit emit) {
    auto flatAt = [&](std::size_t i) { return depthAt(i) >= 0; };
    auto jumpsTo = [&](std::size_t k) { return suddenChangeAt(count, change, k); };
    std::size_t i = 0;
    while (i < count) {
        if (!flatAt(i)) {
            ++i;
            continue;
        }
        std::size_t s = i, e = i;
        while (e + 1 < count && flatAt(e + 1) && !jumpsTo(e + 1) && timeAt(e + 1) - timeAt(s) <= kQuickFadeSpan) ++e;
        std::size_t next = e + 1;
        if (timeAt(e) - timeAt(s) <= kQuickFadeSpan) {
            bool before = s > 0 && !flatAt(s - 1);
            // A run ended by a sudden change is followed by another shot even
            // when that one looks flat too (a flash into a dark shot): the
            // boundary is where it comes in, not where the run began.
            bool after = next < count && (!flatAt(next) || jumpsTo(next));
            if (reachesFlat(s, e, next, before, after, depthAt, change)) emit(s, e, next, before, after);
        }
        i = next;
    }
}

// A fade through black between two shots that look flat themselves (graded
// dark, or with little texture) lies inside one flat run too long for a
// quick fade (or reaching past the frames read), with no normal frame
// beside it. There the fade is where the picture goes plain, keeping next
// to no texture at all (`plainAt(i)`), between frames of the two shots that
// keep some: a run of plain frames no longer than a quick fade, inside a
// flat run, that dips well away from the frames within reach on both sides
// of it. `emit(first, last)` gets the plain run's first and last index.
// Within a quick fade's span of a normal picture at either end of the flat
// run, the fade is the one from or into that picture, found from its side.
template <typename Time, typename DepthAt, typename PlainAt, typename Change, typename Emit>
void forEachFadeInFlatRuns(std::size_t count, Time timeAt, DepthAt depthAt, PlainAt plainAt, Change change,
                           Emit emit) {
    auto farthest = [&](std::size_t from, std::size_t to, std::size_t dip, double edge) {
        double distance = 0;
        for (std::size_t j = from; j <= to; ++j)
            if (std::abs(timeAt(j) - edge) <= kFadeDipReach) distance = std::max(distance, change(j, dip));
        return distance;
    };
    for (std::size_t s = 0; s < count;) {
        if (depthAt(s) < 0) {
            ++s;
            continue;
        }
        std::size_t e = s;
        while (e + 1 < count && depthAt(e + 1) >= 0 && !suddenChangeAt(count, change, e + 1)) ++e;
        const bool normalBefore = s > 0 && depthAt(s - 1) < 0, normalAfter = e + 1 < count && depthAt(e + 1) < 0;
        for (std::size_t a = s; a <= e;) {
            if (!plainAt(a)) {
                ++a;
                continue;
            }
            std::size_t b = a, dip = a;
            for (; b + 1 <= e && plainAt(b + 1); ++b)
                if (depthAt(b + 1) > depthAt(dip)) dip = b + 1;
            const bool inside = a > s && b < e && timeAt(b) - timeAt(a) <= kQuickFadeSpan;
            const bool nearNormal = (normalBefore && timeAt(a) - timeAt(s - 1) <= kQuickFadeSpan) ||
                                    (normalAfter && timeAt(e + 1) - timeAt(b) <= kQuickFadeSpan);
            if (inside && !nearNormal && farthest(s, a - 1, dip, timeAt(a)) >= kFlatRunDistance &&
                farthest(b + 1, e, dip, timeAt(b)) >= kFlatRunDistance)
                emit(a, b);
            a = b + 1;
        }
        s = e + 1;
    }
}

void sortByTime(std::vector<ScoredPair>& pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
}

}  // namespace

std::optional<Bytes> makeLumaThumbnail(const PixelBufferView& frame, int n) {
    if (frame.planeCount < 1 || n <= 0) return std::nullopt;
    const PlaneView& luma = frame.planes[0];
    if (!usable(luma, luma.width)) return std::nullopt;

    const CellBounds cols = cellBounds(luma.width, n);
    const CellBounds rows = cellBounds(luma.height, n);
    Bytes out(std::size_t(n) * n);
    int tallest = 0;
    for (int y = 0; y < n; ++y) tallest = std::max(tallest, rows.end[y] - rows.begin[y]);
    const std::optional<CellBounds> pairs = inPairs(cols);
    if (pairs && tallest <= kRowsPer16BitPairSum) {
        std::vector<std::uint16_t> sums(luma.width / 2);
        for (int y = 0; y < n; ++y)
            averageBand(luma, rows.begin[y], rows.end[y], *pairs, 2, sums, accumulatePairs16,
                        out.data() + std::size_t(y) * n);
    } else if (tallest <= kRowsPer16BitSum) {
        std::vector<std::uint16_t> sums(luma.width);
        for (int y = 0; y < n; ++y)
            averageBand(luma, rows.begin[y], rows.end[y], cols, 1, sums, accumulateRow16,
                        out.data() + std::size_t(y) * n);
    } else {
        std::vector<std::uint32_t> sums(luma.width);
        for (int y = 0; y < n; ++y)
            averageBand(luma, rows.begin[y], rows.end[y], cols, 1, sums, accumulateRow32,
                        out.data() + std::size_t(y) * n);
    }
    return out;
}

std::optional<Bytes> makeRGBAThumbnail(const QImage& image, int n) {
    if (n <= 0 || image.isNull()) return std::nullopt;
    QImage canvas(n, n, QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull()) return std::nullopt;
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRect(0, 0, n, n), image);
    }
    Bytes out(std::size_t(n) * n * 4);
    for (int y = 0; y < n; ++y)
        std::copy_n(canvas.constScanLine(y), std::size_t(n) * 4, out.data() + std::size_t(y) * n * 4);
    return out;
}

std::uint64_t sumAbsDiff(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, std::size_t count) {
    std::uint64_t total = 0;
    // Blocks of 16 vectorise at -O2 (one sum-of-differences instruction
    // each) and leave short rows a short scalar tail.
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        std::uint32_t block = 0;
        for (std::size_t k = 0; k < 16; ++k) block += std::abs(int(a[i + k]) - int(b[i + k]));
        total += block;
    }
    for (; i < count; ++i) total += std::abs(int(a[i]) - int(b[i]));
    return total;
}

double frameDifferenceLuma(const Bytes& a, const Bytes& b) {
    if (a.empty() || a.size() != b.size()) return 0;
    return double(sumAbsDiff(a.data(), b.data(), a.size())) / (double(a.size()) * 255.0);
}

std::array<float, kCellGrid * kCellGrid> cellDifferencesLuma(const Bytes& a, const Bytes& b) {
    std::array<float, kCellGrid * kCellGrid> cells{};
    const int n = int(std::lround(std::sqrt(double(a.size()))));
    if (n < kCellGrid || a.size() != b.size() || std::size_t(n) * n != a.size()) return cells;
    for (int cy = 0; cy < kCellGrid; ++cy) {
        const int y0 = cy * n / kCellGrid, y1 = (cy + 1) * n / kCellGrid;
        for (int cx = 0; cx < kCellGrid; ++cx) {
            const int x0 = cx * n / kCellGrid, x1 = (cx + 1) * n / kCellGrid;
            std::uint64_t total = 0;
            for (int y = y0; y < y1; ++y)
                total += sumAbsDiff(a.data() + std::size_t(y) * n + x0, b.data() + std::size_t(y) * n + x0,
                                    std::size_t(x1 - x0));
            cells[std::size_t(cy * kCellGrid + cx)] = float(double(total) / (double(x1 - x0) * (y1 - y0) * 255.0));
        }
    }
    return cells;
}

double frameDifferenceRGBA(const Bytes& a, const Bytes& b) {
    if (a.empty() || a.size() != b.size()) return 0;
    const std::size_t pixels = a.size() / 4;
    if (pixels == 0) return 0;
    std::uint64_t total = 0;
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::uint8_t* x = a.data() + 4 * p;
        const std::uint8_t* y = b.data() + 4 * p;
        total += std::abs(int(x[0]) - int(y[0])) + std::abs(int(x[1]) - int(y[1])) + std::abs(int(x[2]) - int(y[2]));
    }
    return double(total) / (double(3 * pixels) * 255.0);
}

double frameDifference(const Bytes& a, const Bytes& b, FeatureEncoding encoding) {
    return encoding == FeatureEncoding::rgbaThumbnail ? frameDifferenceRGBA(a, b) : frameDifferenceLuma(a, b);
}

double thumbnailMeanLuma(const Bytes& t, FeatureEncoding encoding) {
    if (encoding == FeatureEncoding::lumaThumbnail) {
        if (t.empty()) return 0;
        std::uint64_t sum = 0;
        for (std::uint8_t v : t) sum += v;
        return double(sum) / (double(t.size()) * 255.0);
    }
    const std::size_t pixels = t.size() / 4;
    if (pixels == 0) return 0;
    double sum = 0;
    for (std::size_t p = 0; p < pixels; ++p) sum += pixelLuma(t.data() + 4 * p);
    return sum / double(pixels) / 255.0;
}

double thumbnailLumaStdDev(const Bytes& t, FeatureEncoding encoding) {
    if (t.size() < 4) return 0;
    if (encoding == FeatureEncoding::lumaThumbnail) {
        const double mean = thumbnailMeanLuma(t, encoding) * 255.0;
        double squares = 0;
        for (std::uint8_t v : t) squares += (v - mean) * (v - mean);
        return std::sqrt(squares / double(t.size())) / 255.0;
    }
    const std::size_t pixels = t.size() / 4;
    double sum = 0, squares = 0;
    for (std::size_t p = 0; p < pixels; ++p) {
        const double y = pixelLuma(t.data() + 4 * p);
        sum += y;
        squares += y * y;
    }
    const double mean = sum / double(pixels);
    return std::sqrt(std::max(squares / double(pixels) - mean * mean, 0.0)) / 255.0;
}

std::optional<SceneStatFrame> sceneStatFrame(const PixelBufferView& frame, double time) {
    if (frame.planeCount < 1) return std::nullopt;
    const PlaneView& luma = frame.planes[0];
    // Rows shorter than the plane's width would read past the buffer.
    if (!usable(luma, luma.width)) return std::nullopt;

    SceneStatFrame stat;
    stat.time = time;
    const int rows = std::min(luma.height, 16), cols = std::min(luma.width, 16);
    double sum = 0, squares = 0;
    for (int i = 0; i < rows; ++i) {
        const std::uint8_t* row = luma.data + std::size_t(gridCentre(luma.height, rows, i)) * luma.bytesPerRow;
        for (int j = 0; j < cols; ++j) {
            const double v = row[gridCentre(luma.width, cols, j)];
            sum += v;
            squares += v * v;
        }
    }
    const double count = double(rows) * cols;
    const double mean = sum / count;
    stat.meanLuminance = mean / 255.0;
    stat.spatialStdDev = std::sqrt(std::max(squares / count - mean * mean, 0.0)) / 255.0;

    // Interleaved Cb, Cr pairs in plane 1, or separate Cb and Cr planes.
    const bool interleaved =
        frame.planeCount == 2 && usable(frame.planes[1], std::max(2, 2 * frame.planes[1].width));
    const bool separate = frame.planeCount >= 3 && usable(frame.planes[1], frame.planes[1].width) &&
                          usable(frame.planes[2], frame.planes[2].width) &&
                          frame.planes[1].width == frame.planes[2].width &&
                          frame.planes[1].height == frame.planes[2].height;
    if (!interleaved && !separate) return stat;
    const PlaneView& cb = frame.planes[1];
    const int crows = std::min(cb.height, 8), ccols = std::min(cb.width, 8);
    double sumCb = 0, sumCr = 0;
    for (int i = 0; i < crows; ++i) {
        const int r = gridCentre(cb.height, crows, i);
        for (int j = 0; j < ccols; ++j) {
            const int c = gridCentre(cb.width, ccols, j);
            if (interleaved) {
                const std::uint8_t* p = cb.data + std::size_t(r) * cb.bytesPerRow + 2 * std::size_t(c);
                sumCb += p[0];
                sumCr += p[1];
            } else {
                const PlaneView& cr = frame.planes[2];
                sumCb += cb.data[std::size_t(r) * cb.bytesPerRow + c];
                sumCr += cr.data[std::size_t(r) * cr.bytesPerRow + c];
            }
        }
    }
    const double ccount = double(crows) * ccols * 255.0;
    stat.meanCb = sumCb / ccount;
    stat.meanCr = sumCr / ccount;
    return stat;
}

double sceneChangeScore(const SceneStatFrame& a, const SceneStatFrame& b) {
    return std::abs(a.meanLuminance - b.meanLuminance) + 1.35 * std::hypot(a.meanCb - b.meanCb, a.meanCr - b.meanCr) +
           0.35 * std::abs(a.spatialStdDev - b.spatialStdDev);
}

std::vector<ScoredPair> sceneChangeScore(const std::vector<SceneStatFrame>& frames) {
    std::vector<ScoredPair> pairs;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        const auto& a = frames[i];
        const auto& b = frames[i + 1];
        pairs.push_back({(a.time + b.time) / 2, b.time, sceneChangeScore(a, b)});
    }
    return pairs;
}

std::vector<ScoredPair> statQuickFadeCuts(const std::vector<SceneStatFrame>& frames, double cutScore) {
    std::vector<ScoredPair> cuts;
    if (frames.size() < 3) return cuts;
    auto timeAt = [&](std::size_t i) { return frames[i].time; };
    auto depthAt = [&](std::size_t i) { return flatDepth(frames[i].meanLuminance, frames[i].spatialStdDev); };
    auto change = [&](std::size_t i, std::size_t j) { return sceneChangeScore(frames[i], frames[j]); };
    forEachQuickFade(frames.size(), timeAt, depthAt, change, [&](std::size_t s, std::size_t e, std::size_t next, bool before, bool after) {
        double score = cutScore;
        if (before && after) {
            const double across = sceneChangeScore(frames[s - 1], frames[next]);
            if (across >= kFadeScoreFloor && across >= cutScore) score = across;
        }
        // A run between two normal pictures is one transition, whose one
        // boundary is where the new picture comes in. Placed between two
        // frames like every other cut.
        auto between = [&](std::size_t a, std::size_t b) {
            return ScoredPair{(frames[a].time + frames[b].time) / 2, frames[b].time, score};
        };
        if (before && !after) cuts.push_back(between(s - 1, s));
        if (after) cuts.push_back(between(e, next));
    });
    return laterOfClose(cuts);
}

namespace {

// The luma statistics of each sample, and the luma part of the scene-change
// score between two of them.
struct SampleLuma {
    std::vector<double> mean, spread;

    explicit SampleLuma(const std::vector<FrameSample>& samples) : mean(samples.size()), spread(samples.size()) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            mean[i] = thumbnailMeanLuma(samples[i].feature, samples[i].encoding);
            spread[i] = thumbnailLumaStdDev(samples[i].feature, samples[i].encoding);
        }
    }
    double depth(std::size_t i) const { return flatDepth(mean[i], spread[i]); }
    double change(std::size_t i, std::size_t j) const {
        return std::abs(mean[i] - mean[j]) + 0.35 * std::abs(spread[i] - spread[j]);
    }
};

}  // namespace

std::vector<ScoredPair> sampleQuickFadeCuts(const std::vector<FrameSample>& samples,
                                            const std::vector<ScoredPair>& pairs, double cutScore) {
    std::vector<ScoredPair> cuts;
    if (samples.size() < 3 || pairs.size() != samples.size() - 1) return cuts;
    const SampleLuma luma(samples);
    auto timeAt = [&](std::size_t i) { return samples[i].time; };
    auto depthAt = [&](std::size_t i) { return luma.depth(i); };
    auto change = [&](std::size_t i, std::size_t j) { return luma.change(i, j); };
    forEachQuickFade(samples.size(), timeAt, depthAt, change, [&](std::size_t s, std::size_t e, std::size_t, bool before, bool after) {
        if (before && !after) {  // one boundary per transition, as above
            ScoredPair cut = pairs[s - 1];
            cut.score = std::max(cut.score, cutScore);
            cuts.push_back(cut);
        }
        if (after) {
            ScoredPair cut = pairs[e];
            cut.score = std::max(cut.score, cutScore);
            cuts.push_back(cut);
        }
    });
    return laterOfClose(cuts);
}

std::vector<ScoredPair> sampleFadesInFlatRuns(const std::vector<FrameSample>& samples,
                                              const std::vector<ScoredPair>& pairs, double cutScore) {
    std::vector<ScoredPair> cuts;
    if (samples.size() < 3 || pairs.size() != samples.size() - 1) return cuts;
    const SampleLuma luma(samples);
    forEachFadeInFlatRuns(
        samples.size(), [&](std::size_t i) { return samples[i].time; }, [&](std::size_t i) { return luma.depth(i); },
        [&](std::size_t i) { return luma.spread[i] <= kPlainLimit; },
        [&](std::size_t i, std::size_t j) { return luma.change(i, j); },
        [&](std::size_t, std::size_t last) {
            // Where the new picture comes in.
            ScoredPair cut = pairs[last];
            cut.score = std::max(cut.score, cutScore);
            cuts.push_back(cut);
        });
    return cuts;
}

std::vector<ScoredPair> deriveSupplementalCuts(const std::vector<SceneStatFrame>& frames,
                                               const SupplementalCutSettings& settings) {
    std::vector<ScoredPair> fadeCuts = statQuickFadeCuts(frames, settings.absoluteCutThreshold);
    std::vector<ScoredPair> sceneCuts;
    if (settings.sceneChangeBoundaryDetectionEnabled && frames.size() >= 2) {
        const std::vector<ScoredPair> pairs = sceneChangeScore(frames);
        const double threshold =
            adaptiveThreshold(pairs, settings.sceneChangeCutThreshold, settings.sceneChangeMedianMultiplier);
        const std::ptrdiff_t radius = std::max(4, settings.prominenceRadius + 1);
        const std::ptrdiff_t count = std::ptrdiff_t(pairs.size());
        for (std::ptrdiff_t k = 0; k < count; ++k) {
            if (pairs[k].score >= kSuddenChangeFloor && standsOut(pairs, std::size_t(k), kSuddenChangeRatio)) {
                sceneCuts.push_back(pairs[k]);
                continue;
            }
            if (pairs[k].score < threshold) continue;
            double sum = 0;
            int neighbours = 0;
            for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, k - radius); j <= std::min(count - 1, k + radius); ++j) {
                if (j == k) continue;
                sum += pairs[j].score;
                ++neighbours;
            }
            const bool prominent =
                neighbours == 0 || pairs[k].score >= sum / neighbours * settings.sceneChangeProminenceMultiplier;
            if (prominent && standsOut(pairs, std::size_t(k))) sceneCuts.push_back(pairs[k]);
        }
    }
    return mergeCuts(std::move(fadeCuts), laterOfClose(sceneCuts), kCutMergeTolerance);
}

SupplementalCutSettings supplementalCutSettings(const Configuration& c) {
    return {c.absoluteCutThreshold, c.sceneChangeBoundaryDetectionEnabled, c.sceneChangeCutThreshold,
            c.sceneChangeMedianMultiplier, c.prominenceRadius, c.sceneChangeProminenceMultiplier};
}

double adaptiveThreshold(const std::vector<ScoredPair>& pairs, double absoluteThreshold, double medianMultiplier) {
    if (pairs.empty()) return absoluteThreshold;
    std::vector<double> scores;
    scores.reserve(pairs.size());
    for (const auto& p : pairs) scores.push_back(p.score);
    auto middle = scores.begin() + scores.size() / 2;
    std::nth_element(scores.begin(), middle, scores.end());
    return std::max(absoluteThreshold, *middle * medianMultiplier);
}

std::vector<double> timeGrid(double start, double end, double step) {
    std::vector<double> grid;
    // Non-finite bounds or a step too small to advance would never end.
    if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(step)) return grid;
    if (!(end > start) || !(step > 0)) return grid;
    for (double t = start; t <= end; t += step) {
        grid.push_back(t);
        if (t + step <= t) break;
    }
    if (std::abs(grid.back() - end) > 0.001) grid.push_back(end);
    return grid;
}

std::vector<double> timeDeltas(const std::vector<double>& values) {
    std::vector<double> deltas;
    for (std::size_t i = 0; i + 1 < values.size(); ++i) deltas.push_back(values[i + 1] - values[i]);
    return deltas;
}

std::vector<FrameSample> deduplicateSamples(std::vector<FrameSample> samples, bool alreadySorted) {
    if (!alreadySorted)
        std::stable_sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    std::vector<FrameSample> kept;
    kept.reserve(samples.size());
    for (auto& s : samples)
        if (kept.empty() || s.time - kept.back().time > kDuplicateGap) kept.push_back(std::move(s));
    return kept;
}

std::vector<ScoredPair> mergeFrameChanges(std::vector<ScoredPair> first, std::vector<ScoredPair> second) {
    first.insert(first.end(), second.begin(), second.end());
    std::stable_sort(first.begin(), first.end(),
                     [](const ScoredPair& a, const ScoredPair& b) { return a.nextFrameTime < b.nextFrameTime; });
    std::vector<ScoredPair> kept;
    kept.reserve(first.size());
    for (const ScoredPair& change : first)
        if (kept.empty() || change.nextFrameTime - kept.back().nextFrameTime > kDuplicateGap) kept.push_back(change);
    return kept;
}

bool standsOut(const std::vector<ScoredPair>& changes, std::size_t k, double ratio) {
    const std::size_t from = k > kDiscontinuityRadius ? k - kDiscontinuityRadius : 0;
    const std::size_t to = std::min(k + kDiscontinuityRadius, changes.size() - 1);
    double sum = 0;
    int count = 0;
    for (std::size_t i = from; i <= to; ++i)
        if (i != k) {
            sum += changes[i].score;
            ++count;
        }
    // Nothing moves around it (or nothing to compare with): no sign of a
    // steady change that could pass for a cut.
    if (count == 0 || sum <= 0) return true;
    return changes[k].score >= ratio * sum / count;
}

namespace {

std::vector<ScoredPair>::const_iterator changeOnto(const std::vector<ScoredPair>& frameChanges, double frameTime) {
    auto byFrame = [](const ScoredPair& change, double t) { return change.nextFrameTime < t; };
    auto it = std::lower_bound(frameChanges.begin(), frameChanges.end(), frameTime - kDuplicateGap, byFrame);
    if (it == frameChanges.end() || it->nextFrameTime > frameTime + kDuplicateGap) return frameChanges.end();
    return it;
}

}  // namespace

bool hasFrameChange(const std::vector<ScoredPair>& frameChanges, double frameTime) {
    return changeOnto(frameChanges, frameTime) != frameChanges.end();
}

bool standsOut(const std::vector<ScoredPair>& frameChanges, double frameTime) {
    auto it = changeOnto(frameChanges, frameTime);
    if (it == frameChanges.end()) return true;
    return standsOut(frameChanges, std::size_t(it - frameChanges.begin()));
}

ScoredPair placeOnChangedFrame(const ScoredPair& cut, double previousSampleTime,
                               const std::vector<ScoredPair>& frameChanges) {
    auto byFrame = [](const ScoredPair& change, double t) { return change.nextFrameTime < t; };
    auto it = std::lower_bound(frameChanges.begin(), frameChanges.end(), previousSampleTime + kDuplicateGap, byFrame);
    const ScoredPair* best = nullptr;
    for (; it != frameChanges.end() && it->nextFrameTime <= cut.nextFrameTime + kDuplicateGap; ++it)
        if (!best || it->score > best->score) best = &*it;
    if (!best) return cut;
    return {best->time, best->nextFrameTime, cut.score};
}

std::vector<ScoredPair> mergeCuts(std::vector<ScoredPair> primary, std::vector<ScoredPair> secondary,
                                  double tolerance) {
    sortByTime(primary);
    sortByTime(secondary);
    std::vector<ScoredPair> result = std::move(primary);
    for (const auto& cut : secondary) {
        const bool near = std::any_of(result.begin(), result.end(),
                                      [&](const ScoredPair& r) { return std::abs(r.time - cut.time) < tolerance; });
        if (!near) result.push_back(cut);
    }
    sortByTime(result);
    return result;
}

QString driftPreviewEntry(double requested, double delivered) {
    return logNumber(requested, 3) + QStringLiteral("->") + logNumber(delivered, 3);
}

SamplingDiagnostics makeSamplingDiagnostics(const std::vector<double>& requested,
                                            const std::vector<double>& delivered, int duplicateCount) {
    SamplingDiagnostics d;
    d.requestedCount = int(requested.size());
    d.actualCount = int(delivered.size());
    d.duplicateCount = std::max(0, duplicateCount);
    if (delivered.empty() || requested.empty()) return d;

    std::vector<double> drifts;
    QStringList preview;
    std::size_t j = 0;
    for (double r : requested) {
        while (j + 1 < delivered.size() && std::abs(delivered[j] - r) >= std::abs(delivered[j + 1] - r)) ++j;
        drifts.push_back(std::abs(delivered[j] - r) * 1000.0);
        if (preview.size() < 6) preview << driftPreviewEntry(r, delivered[j]);
    }
    d.maxDriftMs = *std::max_element(drifts.begin(), drifts.end());
    std::sort(drifts.begin(), drifts.end());
    d.medianDriftMs = drifts[drifts.size() / 2];
    d.preview = preview.join(QStringLiteral(", "));
    return d;
}

std::optional<SampleLoadResult> mergeSampleLoadResults(std::optional<SampleLoadResult> first,
                                                       std::optional<SampleLoadResult> second,
                                                       const std::vector<double>& requested) {
    if (!first) return second;
    if (!second) return first;
    std::vector<FrameSample> all = std::move(first->samples);
    all.insert(all.end(), std::make_move_iterator(second->samples.begin()),
               std::make_move_iterator(second->samples.end()));
    const std::size_t total = all.size();
    std::vector<FrameSample> kept = deduplicateSamples(std::move(all), false);
    if (kept.size() < 2) return std::nullopt;

    SampleLoadResult merged;
    std::vector<double> times;
    for (const auto& s : kept) times.push_back(s.time);
    merged.diagnostics = makeSamplingDiagnostics(requested, times, int(total - kept.size()));
    merged.samples = std::move(kept);
    merged.supplementalCuts =
        mergeCuts(std::move(first->supplementalCuts), std::move(second->supplementalCuts), kCutMergeTolerance);
    merged.frameChanges = mergeFrameChanges(std::move(first->frameChanges), std::move(second->frameChanges));
    merged.frameDifferences =
        mergeFrameChanges(std::move(first->frameDifferences), std::move(second->frameDifferences));
    return merged;
}

}  // namespace tessaly::ShotBoundaryDetector
