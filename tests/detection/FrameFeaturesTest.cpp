/*
 * Checks the numeric steps that turn video frames into cut candidates, with small synthetic inputs
 * whose results can be worked out by hand. Planes built by TestPlane become thumbnails and scene
 * statistics, while hand-written statistics, samples and scored pairs feed the fade, scene-change,
 * threshold and merge checks. A ScoredPair holds the midpoint between two neighbouring frames, the
 * time of the later frame and a score. One test switches the process-wide default locale and puts
 * it back at its end.
 */
#include "detection/FrameFeatures.h"

#include <QImage>
#include <QLocale>
#include <gtest/gtest.h>

#include <functional>

using namespace tessaly;
using namespace tessaly::ShotBoundaryDetector;

namespace {

// A plane with padded rows; the padding holds 255 so any read of it shows.
struct TestPlane {
    // The view points into these bytes, so the plane must outlive the views taken from it. A
    // temporary TestPlane inside a call is fine, as it lives until the end of the full expression.
    // A copied plane would still view the bytes of its source.
    std::vector<std::uint8_t> bytes;
    PlaneView view;
    TestPlane(int width, int height, int pad, std::function<std::uint8_t(int x, int y)> value,
              int bytesPerSample = 1) {
        // The stride counts bytes while width counts samples. A chroma plane of 960 two-byte
        // samples with 64 bytes of padding has a stride of 1984.
        const int stride = width * bytesPerSample + pad;
        // A height of 0 still gets one row, so the view has a buffer to point to.
        bytes.assign(std::size_t(stride) * std::max(height, 1), 255);
        // Here x runs over bytes, not samples, so for two-byte samples an even x is the first
        // component and an odd x the second.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * bytesPerSample; ++x) bytes[std::size_t(y) * stride + x] = value(x, y);
        view = {bytes.data(), width, height, stride};
    }
};

// The copied view keeps pointing into the plane's bytes. With one plane there is no chroma, for
// which sceneStatFrame reports the neutral 0.5.
PixelBufferView lumaOnly(const TestPlane& luma) {
    PixelBufferView v;
    v.planes[0] = luma.view;
    v.planeCount = 1;
    return v;
}

Bytes filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

// Chroma stays at 0.5, so frames made here differ in luma and texture alone. The default spread of
// 0.2 counts as textured.
SceneStatFrame stat(double time, double luma, double stdDev = 0.2) { return {time, luma, stdDev, 0.5, 0.5}; }

FrameSample sample(double time, std::uint8_t value = 100) { return {time, filled(16, value), FeatureEncoding::lumaThumbnail}; }

// Keeps the times alone, for checks where the values and scores do not matter.
std::vector<double> times(const std::vector<FrameSample>& samples) {
    std::vector<double> t;
    for (const auto& s : samples) t.push_back(s.time);
    return t;
}

// For pairs this is the midpoint between the two frames, not the time of the later one.
std::vector<double> times(const std::vector<ScoredPair>& pairs) {
    std::vector<double> t;
    for (const auto& p : pairs) t.push_back(p.time);
    return t;
}

}  // namespace

TEST(FrameDifference, MeanAbsoluteDifferenceOfThumbnails) {
    Bytes rgbaA = {10, 20, 30, 0, 40, 50, 60, 255};
    Bytes rgbaB = {10, 20, 30, 255, 40, 50, 60, 0};  // only alpha differs
    // The difference is the mean of the absolute byte differences divided by 255, so 0 against 51
    // gives 0.2. Inputs of different or zero length count as no difference. The 101 bytes leave a
    // remainder after blocks of any even size, and that remainder has to be counted too.
    struct Case {
        const char* name;
        Bytes a, b;
        FeatureEncoding encoding;
        double expected;
    } cases[] = {
        {"identical luma", filled(64 * 64, 77), filled(64 * 64, 77), FeatureEncoding::lumaThumbnail, 0.0},
        {"black against white", filled(64 * 64, 0), filled(64 * 64, 255), FeatureEncoding::lumaThumbnail, 1.0},
        {"odd length", filled(101, 255), filled(101, 0), FeatureEncoding::lumaThumbnail, 1.0},
        {"half way", filled(40, 0), filled(40, 51), FeatureEncoding::lumaThumbnail, 0.2},
        {"lengths differ", filled(16, 0), filled(17, 255), FeatureEncoding::lumaThumbnail, 0.0},
        {"first empty", {}, {}, FeatureEncoding::lumaThumbnail, 0.0},
        {"alpha ignored", rgbaA, rgbaB, FeatureEncoding::rgbaThumbnail, 0.0},
        {"rgba black against white", Bytes{0, 0, 0, 255}, Bytes{255, 255, 255, 255}, FeatureEncoding::rgbaThumbnail, 1.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(frameDifference(c.a, c.b, c.encoding), c.expected, 1e-9) << c.name;
}

TEST(ThumbnailLumaStatistics, MeanAndDeviationOfBothEncodings) {
    Bytes halves = filled(8, 0);
    // Four bytes of 0 and four of 255 have mean 0.5, and each lies 0.5 from it, so the deviation
    // is 0.5 as well.
    std::fill(halves.begin() + 4, halves.end(), 255);
    Bytes rgbaRed = {255, 0, 0, 255, 255, 0, 0, 255};
    // Pure red gives 0.299, the usual luma weight of red. Two luma bytes are enough for a mean,
    // but three RGBA bytes do not make a pixel and give 0 for both values.
    struct Case {
        const char* name;
        Bytes t;
        FeatureEncoding encoding;
        double mean, stdDev;
    } cases[] = {
        {"empty", {}, FeatureEncoding::lumaThumbnail, 0, 0},
        {"below four bytes", Bytes{255, 255}, FeatureEncoding::lumaThumbnail, 1.0, 0},
        {"half black half white", halves, FeatureEncoding::lumaThumbnail, 0.5, 0.5},
        {"red pixels", rgbaRed, FeatureEncoding::rgbaThumbnail, 0.299, 0},
        {"rgba below a pixel", Bytes{255, 255, 255}, FeatureEncoding::rgbaThumbnail, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(thumbnailMeanLuma(c.t, c.encoding), c.mean, 1e-9) << c.name;
        EXPECT_NEAR(thumbnailLumaStdDev(c.t, c.encoding), c.stdDev, 1e-9) << c.name;
    }
}

TEST(MakeLumaThumbnail, AreaAveragesThePaddedPlane) {
    // The 64 padding bytes of 255 would raise the mean above 128 if they were read.
    TestPlane grey(1920, 1080, 64, [](int, int) { return 128; });
    auto thumb = makeLumaThumbnail(lumaOnly(grey), 64);
    ASSERT_TRUE(thumb);
    ASSERT_EQ(thumb->size(), 64u * 64u);
    for (auto v : *thumb) ASSERT_EQ(v, 128);

    // Left half black, right half white: each cell takes the mean of its area.
    TestPlane split(8, 4, 3, [](int x, int) { return x < 4 ? 0 : 200; });
    // Each of the four cells covers 4 columns and 2 rows, so the edge at column 4 falls between
    // cells and nothing is mixed.
    auto small = makeLumaThumbnail(lumaOnly(split), 2);
    ASSERT_TRUE(small);
    EXPECT_EQ(*small, (Bytes{0, 200, 0, 200}));
    // Cells straddling the edge average both sides.
    auto odd = makeLumaThumbnail(lumaOnly(TestPlane(6, 2, 1, [](int x, int) { return x < 3 ? 0 : 90; })), 2);
    ASSERT_TRUE(odd);
    EXPECT_EQ(*odd, (Bytes{0, 90, 0, 90}));
    // Three cells over six columns take two each. The middle one covers column 2 with 0 and column
    // 3 with 90, hence 45.
    auto straddle = makeLumaThumbnail(lumaOnly(TestPlane(6, 1, 0, [](int x, int) { return x < 3 ? 0 : 90; })), 3);
    ASSERT_TRUE(straddle);
    EXPECT_EQ((*straddle)[1], 45);
    // Tall cells: 257 rows of white still fit the narrow column sums, 300 need the wide ones.
    for (int height : {514, 600}) {
        // Two cells over 514 rows make 257 rows each, and 257 * 255 = 65535 is the most 16 bits
        // can hold. With 600 rows a column adds up to 300 * 255 = 76500.
        auto white = makeLumaThumbnail(lumaOnly(TestPlane(70, height, 6, [](int, int) { return 255; })), 2);
        ASSERT_TRUE(white);
        EXPECT_EQ(*white, filled(4, 255)) << height;
    }
    // A plane smaller than the thumbnail repeats its samples.
    auto up = makeLumaThumbnail(lumaOnly(TestPlane(2, 1, 5, [](int x, int) { return x ? 10 : 20; })), 4);
    ASSERT_TRUE(up);
    // Thumbnail columns 0 and 1 both fall on the first sample, 2 and 3 on the second, and the
    // single row is used four times.
    EXPECT_EQ(*up, (Bytes{20, 20, 10, 10, 20, 20, 10, 10, 20, 20, 10, 10, 20, 20, 10, 10}));
}

// Every way of summing (column pairs, single columns in 16 or 32 bits) gives
// each cell the rounded mean of its area. The pattern differs within each
// column pair, and white bands at the sum limits would overflow a narrower sum.
TEST(MakeLumaThumbnail, EverySummingPathGivesTheRoundedMeanOfEachCell) {
    // Mixes x and y so that neighbouring columns and rows differ, and keeps the low 8 bits after
    // the shift. For the largest plane here the sum stays near 192 million, well within an int.
    auto noise = [](int x, int y) { return std::uint8_t((x * 7919 + y * 104729 + x * y * 31) >> 3); };
    auto white = [](int, int) { return std::uint8_t(255); };
    // The white cases sit on the limit of 16-bit sums, 65535. A pair of white columns over 128
    // rows adds up to 2 * 128 * 255 = 65280 and fits; over 129 rows it would be 65790. A single
    // column fits up to 257 rows.
    struct Case {
        int width, height, n;
        std::function<std::uint8_t(int, int)> value;
    } cases[] = {
        {1280, 720, 64, noise},  // pairs, bands of 11 and 12 rows
        {1920, 1080, 64, noise},  // pairs, cells 30 columns wide
        {1918, 1080, 64, noise},  // cells split pairs: single columns
        {64, 256, 2, white},  // pairs, 128 rows a band
        {64, 258, 2, white},  // 129 rows: single columns in 16 bits
        {70, 600, 2, noise},  // 300 rows: 32 bits
        {8, 8, 16, noise},  // cells repeat columns
    };
    for (const Case& c : cases) {
        const TestPlane plane(c.width, c.height, 5, c.value);
        const auto thumb = makeLumaThumbnail(lumaOnly(plane), c.n);
        ASSERT_TRUE(thumb) << c.width << "x" << c.height;
        // First row or column of cell k, rounded down. For 720 rows in 64 cells the edges run 0,
        // 11, 22, 33, 45, so bands have 11 or 12 rows. The product is formed in 64 bits before the
        // division.
        auto edge = [&](int k, int size) { return int(std::int64_t(k) * size / c.n); };
        for (int cy = 0; cy < c.n; ++cy)
            for (int cx = 0; cx < c.n; ++cx) {
                // Where the plane is smaller than the thumbnail, a cell's start and end can
                // coincide. For 8 rows in 16 cells, cell 0 has both at 0, and the maximum
                // stretches it to one row, which also keeps the area above zero.
                const int y0 = std::min(edge(cy, c.height), c.height - 1), y1 = std::max(edge(cy + 1, c.height), y0 + 1);
                const int x0 = std::min(edge(cx, c.width), c.width - 1), x1 = std::max(edge(cx + 1, c.width), x0 + 1);
                std::uint64_t total = 0;
                // Adds up the generating function rather than the plane's bytes, so the expected
                // value does not depend on strides or padding.
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) total += c.value(x, y);
                const std::uint64_t area = std::uint64_t(y1 - y0) * (x1 - x0);
                // Adding half the area before dividing rounds to the nearest value, halves upward:
                // a total of 7 over 2 samples gives 4. ASSERT stops at the first wrong cell, as
                // thousands more may follow.
                ASSERT_EQ((*thumb)[std::size_t(cy) * c.n + cx], (total + area / 2) / area)
                    << c.width << "x" << c.height << " cell " << cx << "," << cy;
            }
    }
}

TEST(MakeLumaThumbnail, UnusableInputGivesNothing) {
    // A plane that works, so that the thumbnail sizes 0 and -3 are the sole reason for the empty
    // results.
    TestPlane grey(16, 16, 0, [](int, int) { return 128; });
    TestPlane zeroWidth(0, 16, 4, [](int, int) { return 0; });
    TestPlane zeroHeight(16, 0, 4, [](int, int) { return 0; });
    EXPECT_FALSE(makeLumaThumbnail(lumaOnly(grey), 0));
    EXPECT_FALSE(makeLumaThumbnail(lumaOnly(grey), -3));
    EXPECT_FALSE(makeLumaThumbnail(lumaOnly(zeroWidth), 8));
    EXPECT_FALSE(makeLumaThumbnail(lumaOnly(zeroHeight), 8));
    // A default PixelBufferView has no planes set, and both functions must answer with nothing.
    EXPECT_FALSE(makeLumaThumbnail(PixelBufferView{}, 8));
    EXPECT_FALSE(sceneStatFrame(lumaOnly(zeroWidth), 0));
    EXPECT_FALSE(sceneStatFrame(PixelBufferView{}, 0));
}

TEST(MakeRGBAThumbnail, StretchesTheImageToPremultipliedBytes) {
    // Four times as wide as high: the result is still a full 4 x 4 square of 64 bytes, so the
    // aspect ratio is not kept and no bars are added.
    QImage image(40, 10, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    auto thumb = makeRGBAThumbnail(image, 4);
    ASSERT_TRUE(thumb);
    ASSERT_EQ(thumb->size(), 64u);
    for (std::size_t i = 0; i < thumb->size(); i += 4) EXPECT_EQ((Bytes{(*thumb)[i], (*thumb)[i + 1], (*thumb)[i + 2], (*thumb)[i + 3]}), (Bytes{255, 0, 0, 255}));
    QImage halfAlpha(4, 4, QImage::Format_ARGB32);
    // White at alpha 128 becomes about 255 * 128 / 255 = 128 in the colour bytes too. The
    // tolerance of 1 allows for rounding in the conversion.
    halfAlpha.fill(QColor(255, 255, 255, 128));
    auto premultiplied = makeRGBAThumbnail(halfAlpha, 2);
    ASSERT_TRUE(premultiplied);
    EXPECT_NEAR((*premultiplied)[0], 128, 1);
    EXPECT_NEAR((*premultiplied)[3], 128, 1);
    EXPECT_FALSE(makeRGBAThumbnail(QImage(), 4));
    EXPECT_FALSE(makeRGBAThumbnail(image, 0));
}

TEST(SceneStatFrame, SamplesAGridOfLumaAndChroma) {
    // 8 columns 0, 10, ..., 70: all eight are sampled, so the mean is 35.
    TestPlane columns(8, 4, 5, [](int x, int) { return std::uint8_t(x * 10); });
    auto s = sceneStatFrame(lumaOnly(columns), 2.5);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->time, 2.5);
    EXPECT_NEAR(s->meanLuminance, 35.0 / 255, 1e-12);
    // The distances from the mean 35 are 35, 25, 15 and 5, twice over; their squares average 4200
    // / 8 = 525. The deviation is that of the whole population, dividing by 8 and not by 7.
    EXPECT_NEAR(s->spatialStdDev, std::sqrt(525.0) / 255, 1e-12);
    EXPECT_EQ(s->meanCb, 0.5);
    EXPECT_EQ(s->meanCr, 0.5);

    // Bi-planar 1920 x 1080 with interleaved Cb = 64, Cr = 192 and padded rows.
    TestPlane luma(1920, 1080, 128, [](int, int) { return 51; });
    // Half the luma size in both directions with two bytes per sample, so the width of 960 stands
    // for 1920 bytes of picture per row.
    TestPlane chroma(960, 540, 64, [](int x, int) { return x % 2 ? 192 : 64; }, 2);
    PixelBufferView nv12;
    nv12.planes = {luma.view, chroma.view, {}};
    nv12.planeCount = 2;
    s = sceneStatFrame(nv12, 0);
    ASSERT_TRUE(s);
    // 51 / 255 is 0.2; a constant plane has a spread of exactly 0.
    EXPECT_NEAR(s->meanLuminance, 0.2, 1e-12);
    EXPECT_EQ(s->spatialStdDev, 0);
    EXPECT_NEAR(s->meanCb, 64.0 / 255, 1e-12);
    EXPECT_NEAR(s->meanCr, 192.0 / 255, 1e-12);

    // Three planes: Cb and Cr apart.
    TestPlane cb(960, 540, 32, [](int, int) { return 100; });
    TestPlane cr(960, 540, 16, [](int, int) { return 150; });
    PixelBufferView planar;
    planar.planes = {luma.view, cb.view, cr.view};
    planar.planeCount = 3;
    s = sceneStatFrame(planar, 0);
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->meanCb, 100.0 / 255, 1e-12);
    EXPECT_NEAR(s->meanCr, 150.0 / 255, 1e-12);

    // A chroma plane with fewer than 2 bytes per row (or rows shorter than
    // its pairs) is unusable.
    for (int bytesPerRow : {1, 1919}) {
        // Changes the view and leaves the bytes alone. 960 pairs need 1920 bytes, so 1919 is one
        // short. The frame is still returned with its luma values, and chroma falls back to the
        // neutral 0.5.
        nv12.planes[1].bytesPerRow = bytesPerRow;
        s = sceneStatFrame(nv12, 0);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->meanCb, 0.5);
        EXPECT_EQ(s->meanCr, 0.5);
    }
    // Luma rows shorter than the width would be read past their end.
    PixelBufferView shortRows = lumaOnly(luma);
    // Without usable luma there is no result at all, unlike the chroma case above.
    shortRows.planes[0].bytesPerRow = 1000;
    EXPECT_FALSE(sceneStatFrame(shortRows, 0));
    EXPECT_FALSE(makeLumaThumbnail(shortRows, 8));
}

TEST(SceneChangeScore, WeighsLumaChromaAndTexture) {
    // The fields are time, mean luma, spread, Cb and Cr.
    SceneStatFrame a{1.0, 0.2, 0.1, 0.5, 0.5};
    SceneStatFrame b{2.0, 0.5, 0.3, 0.53, 0.54};
    auto pairs = sceneChangeScore(std::vector<SceneStatFrame>{a, b, b});
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].time, 1.5);
    EXPECT_EQ(pairs[0].nextFrameTime, 2.0);
    // Luma changes by 0.3 and the spread by 0.2. The chroma shift of 0.03 and 0.04 counts as its
    // straight-line length, 0.05. Together this gives 0.3 + 0.0675 + 0.07 = 0.4375.
    EXPECT_NEAR(pairs[0].score, 0.3 + 1.35 * 0.05 + 0.35 * 0.2, 1e-12);
    EXPECT_EQ(pairs[1].score, 0);
    // Scores belong to neighbouring frames, so n frames give n - 1 pairs and a single frame gives
    // none.
    EXPECT_TRUE(sceneChangeScore(std::vector<SceneStatFrame>{a}).empty());
}

TEST(StatQuickFadeCuts, FlatRunsBetweenNormalFrames) {
    // A flat run gives one cut at its end, between its last flat frame and the next normal one; a
    // run that reaches the last frame gives it at its start. In the first case the black frame at
    // 0.5 and the normal one at 1.0 give 0.75. Most cuts here keep the score 0.1 passed in,
    // because little changes across the fade.
    struct Case {
        const char* name;
        std::vector<SceneStatFrame> frames;
        std::vector<ScoredPair> expected;
    } cases[] = {
        // One transition, one boundary: where the new picture comes in.
        {"black frame between two normal frames",
         {stat(0, 0.5), stat(0.5, 0.02, 0), stat(1.0, 0.5)},
         {{0.75, 1.0, 0.1}}},
        {"black frame at the start",
         {stat(0, 0.02, 0), stat(0.5, 0.5), stat(1.0, 0.5)},
         {{0.25, 0.5, 0.1}}},
        {"fewer than three frames", {stat(0, 0.5), stat(0.5, 0.02)}, {}},
        {"run longer than the span",
         {stat(0, 0.5), stat(1, 0.02), stat(2, 0.02), stat(3.5, 0.02), stat(4, 0.5)},
         // The run 1...2 ends at 3.5 (2.5 s after its first frame); 3.5 starts a new run.
         {{0.5, 1, 0.1}, {3.75, 4, 0.1}}},
        {"bright and textureless are flat too",
         {stat(0, 0.5), stat(0.2, 0.95), stat(0.4, 0.5), stat(0.6, 0.5, 0.01), stat(0.8, 0.5)},
         {{(0.2 + 0.4) / 2, 0.4, 0.1}, {(0.6 + 0.8) / 2, 0.8, 0.1}}},
        {"black frame at the end",
         {stat(0, 0.5), stat(0.5, 0.5), stat(1.0, 0.02, 0)},
         {{0.75, 1.0, 0.1}}},
        // The dark shot after a flash is past a limit too; the boundary is
        // still where it comes in.
        {"flash into a dark shot",
         {stat(0, 0.2), stat(0.04, 0.2), stat(0.08, 0.2), stat(0.12, 0.93, 0), stat(0.16, 0.93, 0),
          stat(0.2, 0.12), stat(0.24, 0.12), stat(0.28, 0.121), stat(0.32, 0.12)},
         {{(0.16 + 0.2) / 2, 0.2, 0.1}}},
        {"flash out of a dark shot",
         {stat(0, 0.08), stat(0.04, 0.08), stat(0.08, 0.081), stat(0.12, 0.93, 0), stat(0.16, 0.93, 0),
          stat(0.2, 0.2), stat(0.24, 0.2), stat(0.28, 0.2)},
         {{(0.16 + 0.2) / 2, 0.2, 0.1}}},
        // A dark or soft shot whose picture hovers at a flat limit crosses it
        // with almost no change: no fade.
        {"hovering at the dark limit",
         {stat(0, 0.152), stat(0.04, 0.149), stat(0.08, 0.151), stat(0.12, 0.148), stat(0.16, 0.152)},
         {}},
        {"hovering at the texture limit",
         {stat(0, 0.46, 0.051), stat(0.04, 0.46, 0.049), stat(0.08, 0.46, 0.052)},
         {}},
    };
    // The pairs are compared exactly. That is why midpoints are spelled as (0.2 + 0.4) / 2 and not
    // as 0.3, which may differ in the last bit.
    for (const auto& c : cases) EXPECT_EQ(statQuickFadeCuts(c.frames, 0.1), c.expected) << c.name;

    // Different shots on both sides: the change across the fade replaces the score.
    auto cuts = statQuickFadeCuts({stat(0, 0.3), stat(0.5, 0.0, 0), stat(1.0, 0.7)}, 0.1);
    ASSERT_EQ(cuts.size(), 1u);
    // Luma goes from 0.3 before the black frame to 0.7 after it. That change of 0.4 is above the
    // given 0.1 and takes its place.
    EXPECT_NEAR(cuts[0].score, 0.4, 1e-12);
}

TEST(SampleQuickFadeCuts, UsesThumbnailsAndKeepsPairScores) {
    std::vector<FrameSample> samples;
    for (int i = 0; i < 4; ++i) {
        Bytes t(16);
        for (int k = 0; k < 16; ++k) t[k] = std::uint8_t(k * 16);  // mean 0.47, textured
        samples.push_back({i * 0.5, t, FeatureEncoding::lumaThumbnail});
    }
    // The sample at 1.0 s turns black, with textured pictures on both sides of it.
    samples[2].feature = filled(16, 0);
    std::vector<ScoredPair> pairs = {{0.25, 0.5, 0.01}, {0.75, 1.0, 0.5}, {1.25, 1.5, 0.02}};
    // The cut lies between the black sample at 1.0 and the next at 1.5. The pair's own score of
    // 0.02 is raised to the given 0.3.
    EXPECT_EQ(sampleQuickFadeCuts(samples, pairs, 0.3), (std::vector<ScoredPair>{{1.25, 1.5, 0.3}}));
    samples.pop_back();  // dark to the end: the boundary is where it starts
    // The pair onto the black sample already scores 0.5, which is more than 0.3 and is kept.
    EXPECT_EQ(sampleQuickFadeCuts(samples, {pairs[0], pairs[1]}, 0.3), (std::vector<ScoredPair>{{0.75, 1.0, 0.5}}));
    // Four samples now face two pairs, one fewer than their three neighbouring couples, and the
    // result is empty.
    samples.push_back(samples[1]);
    pairs.pop_back();
    EXPECT_TRUE(sampleQuickFadeCuts(samples, pairs, 0.3).empty());

    // A dark picture dipping just under the dark limit is no fade.
    auto dark = [](int base) {
        Bytes t(16);
        // Alternates base and base + 40, so the mean is base + 20 and the spread 20, about 0.08 of
        // full scale.
        for (int k = 0; k < 16; ++k) t[k] = std::uint8_t(base + (k % 2) * 40);  // textured
        return t;
    };
    std::vector<FrameSample> hovering;
    // Base 20 has mean 40 / 255 = 0.157 and base 18 has 38 / 255 = 0.149. The third sample thus
    // passes just below the dark limit and comes back, too small a change for a fade.
    for (int i = 0; i < 4; ++i) hovering.push_back({i * 0.5, dark(i == 2 ? 18 : 20), FeatureEncoding::lumaThumbnail});
    pairs = {{0.25, 0.5, 0.01}, {0.75, 1.0, 0.01}, {1.25, 1.5, 0.01}};
    EXPECT_TRUE(sampleQuickFadeCuts(hovering, pairs, 0.3).empty());
}

// Samples 0.1 s apart, each a 16-pixel thumbnail of luma `base` and
// `base + 2 * half`: mean base + half, spread half (in 0...255).
struct Stretch {
    // For {30, 30, 10} the pixels alternate between 30 and 50, giving 30 samples of mean 40 and
    // spread 10.
    int count, base, half;
};

std::vector<FrameSample> stretches(const std::vector<Stretch>& parts) {
    std::vector<FrameSample> samples;
    for (const Stretch& part : parts)
        for (int i = 0; i < part.count; ++i) {
            Bytes t(16);
            for (int k = 0; k < 16; ++k) t[k] = std::uint8_t(part.base + (k % 2) * 2 * part.half);
            // The time comes from the number of samples so far, so it runs on across the parts:
            // the first sample after 30 others is at 3.0 s.
            samples.push_back({double(samples.size()) / 10, t, FeatureEncoding::lumaThumbnail});
        }
    return samples;
}

TEST(SampleFadesInFlatRuns, FadeThroughBlackBetweenTwoFlatShots) {
    // A shot at the dark limit with little texture, and a darker one.
    const Stretch before{30, 30, 10}, after{30, 10, 13};
    const std::vector<Stretch> fade = {{1, 18, 6}, {1, 8, 3}, {2, 1, 0}, {1, 5, 2}, {1, 8, 5}};
    struct Case {
        std::string name;
        // In the first case the fade starts at sample 30. Sample 34 at 3.4 s has spread 2 and
        // sample 35 at 3.5 s has spread 5, so the picture returns between them, at 3.45. The
        // overlong black lasts 60 samples, or 6 s.
        std::vector<Stretch> parts;
        std::vector<double> cuts;  // the times of the pairs found
    };
    auto joined = [](std::vector<Stretch> a, const std::vector<Stretch>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        {"fade between two flat shots", joined(joined({before}, fade), {after}), {3.45}},
        {"a dip that keeps some texture", {before, {3, 8, 4}, after}, {}},
        {"a lit shot before: the fade from it is the quick fade's", joined(joined({{10, 60, 40}, {12, 30, 10}}, fade), {after}), {}},
        {"black too long for a fade", {before, {60, 1, 0}, after}, {}},
        {"a plain shot hovering at the plain limit", {{30, 20, 3}, {4, 20, 1}, {30, 20, 3}}, {}},
        {"black at the start is no fade", {{5, 1, 0}, after}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<FrameSample> samples = stretches(c.parts);
        std::vector<ScoredPair> pairs;
        // Writing i + 1 on the left avoids the unsigned wrap that size() - 1 would have on an
        // empty list. The pair scores of 0.01 lie below the given 0.3, so a cut that is found must
        // carry 0.3.
        for (std::size_t i = 0; i + 1 < samples.size(); ++i)
            pairs.push_back({(samples[i].time + samples[i + 1].time) / 2, samples[i + 1].time, 0.01});
        const std::vector<ScoredPair> cuts = sampleFadesInFlatRuns(samples, pairs, 0.3);
        // Has to stop on a mismatch, since the loop below indexes both lists by the number of cuts
        // found.
        ASSERT_EQ(cuts.size(), c.cuts.size()) << c.name;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            EXPECT_NEAR(cuts[i].time, c.cuts[i], 1e-9) << c.name;
            EXPECT_EQ(cuts[i].score, 0.3) << c.name;
        }
    }
}

TEST(DeriveSupplementalCuts, FadesAlwaysSceneChangesWhenEnabled) {
    std::vector<SceneStatFrame> frames;
    // Luma jumps from 0.3 to 0.7 between frames 19 and 20, at 1.95 s. Frame 30 is then blackened
    // to make a short fade, whose cut falls between 3.0 and 3.1 s.
    for (int i = 0; i < 40; ++i) frames.push_back({i * 0.1, i < 20 ? 0.3 : 0.7, 0.2, 0.5, 0.5});
    frames[30].meanLuminance = 0.01;
    frames[30].spatialStdDev = 0;
    // These values match the fields set by name on the Configuration below, apart from the switch
    // for scene changes, which starts off.
    SupplementalCutSettings settings{0.1, false, 0.05, 3, 3, 2};
    auto fadeOnly = deriveSupplementalCuts(frames, settings);
    // With scene changes off the jump is not reported, but the fade still is. The midpoint uses
    // the frames' own times so that the exact comparison holds.
    EXPECT_EQ(times(fadeOnly), (std::vector<double>{(frames[30].time + frames[31].time) / 2}));

    settings.sceneChangeBoundaryDetectionEnabled = true;
    auto all = deriveSupplementalCuts(frames, settings);
    // The jump at 1.95 s joins; the fade's own scene changes fall within 0.12 s of the fade cut.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NEAR(all[0].time, 1.95, 1e-9);
    // Chroma and spread are equal on both sides of the jump, so the score is the luma change
    // alone, 0.7 - 0.3.
    EXPECT_NEAR(all[0].score, 0.4, 1e-9);
    EXPECT_EQ(all[1], fadeOnly[0]);

    Configuration configuration;
    configuration.absoluteCutThreshold = 0.1;
    configuration.sceneChangeBoundaryDetectionEnabled = true;
    configuration.sceneChangeCutThreshold = 0.05;
    configuration.sceneChangeMedianMultiplier = 3;
    configuration.prominenceRadius = 3;
    configuration.sceneChangeProminenceMultiplier = 2;
    // Both overloads must give the same cuts for the same values.
    EXPECT_EQ(deriveSupplementalCuts(frames, configuration), all);

    // Two jumps two frames apart (a flash into a new picture): one cut, where the new picture comes in.
    std::vector<SceneStatFrame> flash;
    // Luma rises by 0.5 onto frame 20 and falls by 0.2 onto frame 22. The two changes are 0.08 s
    // apart, within the 0.12 s in which cuts merge.
    for (int i = 0; i < 40; ++i) flash.push_back({i * 0.04, i < 20 ? 0.3 : i < 22 ? 0.8 : 0.6, 0.2, 0.5, 0.5});
    const std::vector<ScoredPair> cuts = deriveSupplementalCuts(flash, configuration);
    ASSERT_EQ(cuts.size(), 1u);
    // The later change wins although its score is the lower one, because frame 22 is the first of
    // the new picture.
    EXPECT_NEAR(cuts[0].nextFrameTime, flash[22].time, 1e-9);
}

TEST(StandsOut, OneFrameAboveTheRollingLevelOfChange) {
    // Places the scores on a 25 frames per second grid: scores[i] is the change from frame i to
    // frame i + 1.
    auto changes = [](std::vector<double> scores) {
        std::vector<ScoredPair> pairs;
        for (std::size_t i = 0; i < scores.size(); ++i)
            pairs.push_back({(double(i) + 0.5) / 25, double(i + 1) / 25, scores[i]});
        return pairs;
    };
    const std::vector<double> motion{0.03, 0.05, 0.04, 0.06, 0.03, 0.05, 0.04, 0.06, 0.05, 0.03, 0.04};
    // Here frame is an index into the scores. A change stands out by its ratio to the changes
    // around it: 0.19 among 0.05 is under four times as much and fails, while 0.001 among zeros
    // passes. In the two-frame flash the 0.5 passes although 0.6 follows two frames later.
    struct Case {
        const char* name;
        std::vector<double> scores;
        std::size_t frame;
        bool standsOut;
    } cases[] = {
        {"a cut among steady motion", {0.03, 0.05, 0.04, 0.06, 0.03, 0.4, 0.04, 0.06, 0.05, 0.03, 0.04}, 5, true},
        {"the busiest frame of steady motion", motion, 3, false},
        {"a fade: every frame changes alike", std::vector<double>(11, 0.04), 5, false},
        {"a jump just under four times its neighbours", {0.05, 0.05, 0.05, 0.05, 0.05, 0.19, 0.05, 0.05, 0.05, 0.05, 0.05}, 5, false},
        {"a cut on the first frame read", {0.4, 0.03, 0.05, 0.04}, 0, true},
        {"nothing moves around it", {0, 0, 0.001, 0, 0}, 2, true},
        {"a two-frame flash: both edges stand out", {0.01, 0.02, 0.01, 0.5, 0, 0.6, 0.01, 0.02, 0.01}, 3, true},
    };
    for (const Case& test : cases) {
        const std::vector<ScoredPair> pairs = changes(test.scores);
        EXPECT_EQ(standsOut(pairs, test.frame), test.standsOut) << test.name;
        // The lookup by the time of the later frame must agree with the lookup by index.
        EXPECT_EQ(standsOut(pairs, pairs[test.frame].nextFrameTime), test.standsOut) << test.name;
    }
    // No change recorded onto that frame: no evidence against the cut.
    EXPECT_TRUE(standsOut(changes(motion), 5.0));
    EXPECT_TRUE(standsOut(std::vector<ScoredPair>{}, 1.0));
}

TEST(AdaptiveThreshold, UpperMedianTimesMultiplierWithFloor) {
    std::vector<ScoredPair> pairs = {{0, 0, 0.04}, {0, 0, 0.01}, {0, 0, 0.03}, {0, 0, 0.02}};
    // Sorted, the scores are 0.01, 0.02, 0.03, 0.04. With an even count the upper of the middle
    // two is taken, so 0.03 * 2 = 0.06, which is above the floor of 0.05.
    EXPECT_NEAR(adaptiveThreshold(pairs, 0.05, 2), 0.06, 1e-12);
    // The same 0.06 lies below a floor of 0.2, so the floor is returned.
    EXPECT_EQ(adaptiveThreshold(pairs, 0.2, 2), 0.2);
    EXPECT_EQ(adaptiveThreshold({{0, 0, 0.3}}, 0.1, 1), 0.3);
}

TEST(TimeGrid, RepeatedStepsEndingAtTheEnd) {
    // The end is added after the last full step, as 1 follows 0.9, but not twice when a step lands
    // on it, nor when it is as close to the last point as 0.0005. A step that is not positive, an
    // end not after the start, or an end that is infinite or NaN gives an empty grid.
    struct Case {
        double start, end, step;
        std::vector<double> expected;
    } cases[] = {
        {0, 1, 0.3, {0, 0.3, 0.6, 0.9, 1}},
        {0, 1, 2, {0, 1}},
        {1, 1, 0.1, {}},
        {2, 1, 0.1, {}},
        {0, 1, 0, {}},
        {0, 1, -0.5, {}},
        {0, 1, 0.5, {0, 0.5, 1}},
        {0, 0.0005, 1, {0}},
        {0, std::numeric_limits<double>::infinity(), 1, {}},
        {0, std::nan(""), 1, {}},
    };
    for (const auto& c : cases) {
        auto grid = timeGrid(c.start, c.end, c.step);
        // The sizes must match before the loop indexes the expected values.
        ASSERT_EQ(grid.size(), c.expected.size()) << c.start << " " << c.end << " " << c.step;
        for (std::size_t i = 0; i < grid.size(); ++i) EXPECT_NEAR(grid[i], c.expected[i], 1e-9);
    }
    // Gaps between neighbouring times, one fewer than there are times.
    EXPECT_EQ(timeDeltas({0, 1, 3, 6}), (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(timeDeltas({5}).empty());
}

TEST(DeduplicateSamples, DropsSamplesWithinFiveMilliseconds) {
    // The distance is measured from the last sample kept. 1.006 survives because it is 6 ms from
    // 1.000, although the dropped 1.004 is just 2 ms away. A gap of exactly 5 ms still counts as a
    // duplicate.
    struct Case {
        std::vector<double> in;
        // Says whether the input is already in time order. With false the samples are sorted
        // first, so 1.000 is kept even though 1.006 was given before it.
        bool sorted;
        std::vector<double> expected;
    } cases[] = {
        {{1.000, 1.004, 1.006}, true, {1.000, 1.006}},
        {{1.006, 1.000, 1.004}, false, {1.000, 1.006}},
        {{0, 0.005, 0.0101}, true, {0, 0.0101}},
        {{}, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<FrameSample> samples;
        for (double t : c.in) samples.push_back(sample(t));
        EXPECT_EQ(times(deduplicateSamples(samples, c.sorted)), c.expected);
    }
}

TEST(MergeCuts, SecondaryCutsNearAnEarlierCutAreDropped) {
    // Secondary cuts are taken in time order and compared with the cuts already kept, including
    // earlier secondary ones: 5.0 goes in first and then shuts out 5.05. The result is sorted even
    // if the primary cuts were not.
    struct Case {
        const char* name;
        std::vector<double> primary, secondary, expected;
    } cases[] = {
        {"0.121 away is kept", {1.0}, {1.121}, {1.0, 1.121}},
        {"0.119 away is dropped", {1.0}, {1.119}, {1.0}},
        {"two close secondaries keep the earlier", {1.0}, {5.05, 5.0}, {1.0, 5.0}},
        {"result sorted", {3.0, 1.0}, {2.0}, {1.0, 2.0, 3.0}},
        {"empty primary", {}, {2.0, 0.5}, {0.5, 2.0}},
    };
    for (const auto& c : cases) {
        std::vector<ScoredPair> primary, secondary;
        for (double t : c.primary) primary.push_back({t, t, 0.5});
        for (double t : c.secondary) secondary.push_back({t, t, 0.1});
        EXPECT_EQ(times(mergeCuts(primary, secondary, 0.12)), c.expected) << c.name;
    }
}

TEST(MakeSamplingDiagnostics, DriftToTheNearestDeliveredTime) {
    auto d = makeSamplingDiagnostics({1.5}, {1.0, 2.0}, 0);
    // The expected text is built with the default locale, because the decimal separator depends on
    // where the test runs.
    EXPECT_EQ(d.preview, QLocale().toString(1.5, 'f', 3) + "->" + QLocale().toString(2.0, 'f', 3));  // tie moves forward
    EXPECT_NEAR(d.maxDriftMs, 500, 1e-9);

    d = makeSamplingDiagnostics({0, 0.5, 1.0, 1.5}, {0.01, 0.52, 1.0, 1.58}, -2);
    EXPECT_EQ(d.requestedCount, 4);
    EXPECT_EQ(d.actualCount, 4);
    // A negative duplicate count is reported as 0.
    EXPECT_EQ(d.duplicateCount, 0);
    EXPECT_NEAR(d.medianDriftMs, 20, 1e-6);  // drifts 0, 10, 20, 80: upper median
    EXPECT_NEAR(d.maxDriftMs, 80, 1e-6);

    d = makeSamplingDiagnostics({1, 2}, {}, 3);
    // Nothing was delivered, so there is no drift and no preview, but the duplicate count passed
    // in is still reported.
    EXPECT_EQ(d.medianDriftMs, 0);
    EXPECT_EQ(d.preview, "");
    EXPECT_EQ(d.duplicateCount, 3);

    std::vector<double> many;
    for (int i = 0; i < 10; ++i) many.push_back(i);
    // Ten requests are made, yet the preview stops after six arrows to stay short.
    EXPECT_EQ(makeSamplingDiagnostics(many, many, 0).preview.count("->"), 6);

    // Copies the default locale before it is changed; the last line of the test puts it back.
    QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(makeSamplingDiagnostics({0.25}, {0.5}, 0).preview, "0,250->0,500");
    // Log numbers carry no thousands separators, in any locale.
    EXPECT_EQ(makeSamplingDiagnostics({1283.25}, {1283.5}, 0).preview, "1283,250->1283,500");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Fixed decimals, with the second argument giving their number: 1283.14 with one decimal is
    // 1283.1.
    EXPECT_EQ(logNumber(1283.14, 1), "1283.1");
    EXPECT_EQ(logNumber(1234567.0, 0), "1234567");
    QLocale::setDefault(previous);
}

TEST(MergeSampleLoadResults, JoinsHalvesAndDropsTheOverlap) {
    // The halves overlap from 0.96 to 1.04 s: frames read by both count once.
    SampleLoadResult first{{sample(0), sample(0.5), sample(1.0)}, {{0.7, 0.8, 0.3}}, {},
                           {{0.94, 0.96, 0.01}, {0.98, 1.0, 0.02}, {1.02, 1.04, 0.03}}};
    SampleLoadResult second{{sample(1.002), sample(1.5), sample(2.0)},
                            {{0.75, 0.8, 0.2}, {1.7, 1.8, 0.2}},
                            {},
                            {{0.98, 1.0, 0.02}, {1.02, 1.04, 0.03}, {1.06, 1.08, 0.04}}};
    const std::vector<double> grid = {0, 0.5, 1.0, 1.5, 2.0};

    auto merged = mergeSampleLoadResults(first, second, grid);
    ASSERT_TRUE(merged);
    // 1.002 lies within 5 ms of the first half's 1.0 and is dropped, which is the one duplicate
    // counted below.
    EXPECT_EQ(times(merged->samples), (std::vector<double>{0, 0.5, 1.0, 1.5, 2.0}));
    // 0.75 is 0.05 s from the cut at 0.7 and goes; 1.7 has no cut near it and stays.
    EXPECT_EQ(times(merged->supplementalCuts), (std::vector<double>{0.7, 1.7}));
    EXPECT_EQ(merged->diagnostics.requestedCount, 5);
    EXPECT_EQ(merged->diagnostics.actualCount, 5);
    EXPECT_EQ(merged->diagnostics.duplicateCount, 1);
    std::vector<double> frames;
    for (const ScoredPair& change : merged->frameChanges) frames.push_back(change.nextFrameTime);
    // The changes onto 1.0 and 1.04 were recorded by both halves and appear once.
    EXPECT_EQ(frames, (std::vector<double>{0.96, 1.0, 1.04, 1.08}));

    // If one half is missing, the other comes back unchanged and the grid makes no difference.
    EXPECT_EQ(mergeSampleLoadResults(std::nullopt, second, grid), second);
    EXPECT_EQ(mergeSampleLoadResults(first, std::nullopt, grid), first);
    EXPECT_FALSE(mergeSampleLoadResults(std::nullopt, std::nullopt, grid));
    // The two samples are 1 ms apart and fold into one. A single sample has no neighbour to
    // compare with, and the merge gives nothing.
    SampleLoadResult one{{sample(1.0)}, {}, {}}, same{{sample(1.001)}, {}, {}};
    EXPECT_FALSE(mergeSampleLoadResults(one, same, grid));
}

TEST(SamplingMode, RawValues) {
    // Each mode is converted to its string and back, so the two directions cannot drift apart. The
    // first entry spells out std::pair so that the element type of the list can be deduced.
    for (auto [mode, raw] : {std::pair{SamplingMode::syncSamples, "sync-samples"}, {SamplingMode::generator, "generator"},
                             {SamplingMode::sequential, "sequential"}}) {
        EXPECT_EQ(rawValue(mode), raw);
        EXPECT_EQ(samplingModeFromRawValue(raw), mode);
    }
    // An unknown string gives no mode instead of a default one.
    EXPECT_FALSE(samplingModeFromRawValue("keyframes"));
}
