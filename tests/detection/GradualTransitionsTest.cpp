#include "detection/FrameFeatures.h"
#include "detection/GradualTransitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

using namespace tessaly::ShotBoundaryDetector;

namespace {

constexpr int kSide = 32;
constexpr double kStep = 0.1;  // seconds between samples
constexpr int kCount = 50;     // 5 s

std::uint32_t noise(int x, int y, int seed) {
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(seed) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// Two unrelated pictures: one with evenly spread grey levels, one with two
// clusters of them.
double pictureA(int x, int y) { return 50 + noise(x, y, 1) % 150; }
double pictureB(int x, int y) { return (noise(x, y, 2) % 2 ? 70 : 180) + noise(x, y, 3) % 12; }

// The same with little contrast, just over the texture limit: halfway
// through a blend of the two it is under it.
double softA(int x, int y) { return 128 + 0.36 * (pictureA(x, y) - 125); }
double softB(int x, int y) { return 128 + 0.28 * (pictureB(x, y) - 125); }

using Frame = std::function<double(double t, int x, int y)>;

std::vector<FrameSample> film(const Frame& frame) {
    std::vector<FrameSample> samples;
    for (int i = 0; i < kCount; ++i) {
        const double t = i * kStep;
        Bytes luma(kSide * kSide);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                luma[std::size_t(y) * kSide + x] = std::uint8_t(std::clamp(frame(t, x, y), 0.0, 255.0));
        samples.push_back({t, std::move(luma), FeatureEncoding::lumaThumbnail});
    }
    return samples;
}

std::vector<ScoredPair> pairsOf(const std::vector<FrameSample>& s) {
    std::vector<ScoredPair> pairs;
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        pairs.push_back({(s[i].time + s[i + 1].time) / 2, s[i + 1].time,
                         frameDifference(s[i].feature, s[i + 1].feature, s[i].encoding)});
    return pairs;
}

// How far a change running from `from` to `to` seconds has got at t, 0...1.
double progress(double t, double from, double to) { return std::clamp((t - from) / (to - from), 0.0, 1.0); }

}  // namespace

// The rule on synthetic thumbnails: one boundary inside each dissolve,
// none for a cut (the cut test finds those), a steady change (a pan), a
// fade through black or grey, a shadow or an object coming into part of the frame
// or a light dip.
TEST(GradualTransitions, OneInsideEachDissolveNoneElsewhere) {
    struct Case {
        std::string name;
        Frame frame;
        int expected;
        double from = 0, to = 0;  // where the boundary must lie
    };
    const Case cases[] = {
        {"1 s cross-dissolve",
         [](double t, int x, int y) {
             const double f = progress(t, 2.0, 3.0);
             return (1 - f) * pictureA(x, y) + f * pictureB(x, y);
         },
         1, 2.0, 3.0},
        {"0.5 s pixel dissolve",
         [](double t, int x, int y) {
             return noise(x, y, 4) % 1000 < 1000 * progress(t, 2.2, 2.7) ? pictureB(x, y) : pictureA(x, y);
         },
         1, 2.2, 2.7},
        {"hard cut", [](double t, int x, int y) { return t < 2.45 ? pictureA(x, y) : pictureB(x, y); }, 0},
        {"pan along a picture that changes along its width",
         [](double t, int x, int y) {
             const int wx = x + int(t * 40);  // across 232 columns in 5 s
             return noise(wx, y, 5) % 232 < unsigned(wx) ? pictureB(wx, y) : pictureA(wx, y);
         },
         0},
        {"fade through black",
         [](double t, int x, int y) {
             return t < 2.5 ? (1 - progress(t, 2.0, 2.5)) * pictureA(x, y) : progress(t, 2.5, 3.0) * pictureB(x, y);
         },
         0},
        {"shadow coming into the left half",
         [](double t, int x, int y) {
             const double edge = kSide / 2.0 * progress(t, 2.0, 2.5);
             return x < edge ? 0.4 * pictureA(x, y) : pictureA(x, y);
         },
         0},
        {"object coming into the left half",
         [](double t, int x, int y) {
             const double edge = kSide / 2.0 * progress(t, 2.0, 2.5);
             return x < edge ? pictureB(x, y) : pictureA(x, y);
         },
         0},
        {"light dip", [](double t, int x, int y) { return pictureA(x, y) - 40 * progress(t, 2.0, 2.5); }, 0},
        // A 0.7 s shot that looks like a blend of the shots around it, cut
        // in and out: two cuts, which the cut test finds.
        {"cut, a 0.7 s shot between the two, cut",
         [](double t, int x, int y) {
             return t < 2.0 ? pictureA(x, y) : t < 2.7 ? (pictureA(x, y) + pictureB(x, y)) / 2 : pictureB(x, y);
         },
         0},
        {"a still panned by half its width in 1 s",
         [](double t, int x, int y) {
             const int wx = x + int(16 * progress(t, 1.5, 2.5));
             return wx < kSide ? pictureA(wx, y) : pictureB(wx, y);
         },
         0},
        // Into a dim picture one of whose quarters has the first picture's
        // spread of grey levels, though none of its pixels.
        {"1 s cross-dissolve into a dim picture",
         [](double t, int x, int y) {
             const double f = progress(t, 2.0, 3.0);
             const double dim = x < kSide / 2 && y < kSide / 2 ? 20 + 0.3 * (noise(x, y, 7) % 150)
                                                               : 0.4 * pictureB(x, y);
             return (1 - f) * pictureA(x, y) + f * dim;
         },
         1, 2.0, 3.0},
        {"1 s cross-dissolve between two low-contrast pictures",
         [](double t, int x, int y) {
             const double f = progress(t, 2.0, 3.0);
             return (1 - f) * softA(x, y) + f * softB(x, y);
         },
         1, 2.0, 3.0},
        {"fade through grey between two low-contrast pictures",
         [](double t, int x, int y) {
             return t < 2.5 ? softA(x, y) + (128 - softA(x, y)) * progress(t, 2.0, 2.5)
                            : 128 + (softB(x, y) - 128) * progress(t, 2.5, 3.0);
         },
         0},
    };
    for (const Case& test : cases) {
        const std::vector<FrameSample> samples = film(test.frame);
        const std::vector<GradualTransition> found = findGradualTransitions(samples, pairsOf(samples));
        EXPECT_EQ(int(found.size()), test.expected) << test.name;
        for (const GradualTransition& dissolve : found) {
            EXPECT_GE(dissolve.boundary.nextFrameTime, test.from) << test.name;
            EXPECT_LE(dissolve.boundary.time, test.to) << test.name;
        }
    }
}

namespace {

using Still = std::function<double(int x, int y)>;

FrameSample thumbnailOf(const Still& picture) {
    Bytes luma(kSide * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            luma[std::size_t(y) * kSide + x] = std::uint8_t(std::clamp(picture(x, y), 0.0, 255.0));
    return {0, std::move(luma), FeatureEncoding::lumaThumbnail};
}

// `picture` with the rectangle [x0, x1) x [y0, y1) of the thumbnail showing `patch`.
Still patched(Still picture, Still patch, int x0, int y0, int x1, int y1) {
    return [=](int x, int y) { return x >= x0 && x < x1 && y >= y0 && y < y1 ? patch(x, y) : picture(x, y); };
}

}  // namespace

// Something coming in or going out at the frame's edge, or a part of the
// picture cut to another shot, leaves the rest of the picture as it was,
// whatever the light does meanwhile: which part changed. A cut, the light
// alone, a change across the middle down to the bottom (someone in the
// middle) and a plain picture are not that. A dark picture that has texture
// is judged as a bright one, and a drift of the camera by a pixel is no
// change.
TEST(GradualTransitions, ChangedPartAtTheEdge) {
    const Still hand = [](int x, int y) { return 30 + noise(x, y, 5) % 20; };
    const Still lit = [](int x, int y) { return pictureA(x, y) * 4 / 3; };
    const Still dark = [](int x, int y) { return 8 + pictureA(x, y) / 10; };
    const Still darkB = [](int x, int y) { return 8 + pictureB(x, y) / 10; };
    const Still drifted = [](int x, int y) { return pictureA(x + 1, y); };
    const std::vector<int> rightColumn{3, 7, 11, 15}, leftHalf{0, 1, 4, 5, 8, 9, 12, 13};
    const struct {
        std::string name;
        Still before, after;
        std::optional<std::vector<int>> cells;
    } cases[] = {
        {"a head rising in at the right edge", pictureA, patched(pictureA, pictureB, 24, 8, 32, 32),
         std::vector<int>{7, 11, 15}},
        {"a hand leaving the top left as the light rises by a third", patched(pictureA, hand, 0, 0, 14, 22), lit,
         std::vector<int>{0, 1, 4, 5, 8, 9}},
        {"the left half cut to another shot", pictureA, patched(pictureA, pictureB, 0, 0, 16, 32), leftHalf},
        {"a head rising into a dark shot", dark, patched(dark, darkB, 24, 0, 32, 32), rightColumn},
        {"the camera drifting a pixel as a head rises", pictureA, patched(drifted, pictureB, 24, 0, 32, 32),
         rightColumn},
        {"a cut", pictureA, pictureB, std::nullopt},
        {"the light alone", pictureA, lit, std::nullopt},
        {"someone in the middle", pictureA, patched(pictureA, pictureB, 8, 8, 24, 32), std::nullopt},
        {"a plain picture before", [](int, int) { return 20.0; }, patched(pictureA, pictureB, 24, 8, 32, 32),
         std::nullopt},
    };
    for (const auto& test : cases) {
        const std::optional<CellMask> part = changedPartAtTheEdge(thumbnailOf(test.before), thumbnailOf(test.after));
        ASSERT_EQ(part.has_value(), test.cells.has_value()) << test.name;
        if (!part) continue;
        std::vector<int> cells;
        for (std::size_t i = 0; i < part->size(); ++i)
            if ((*part)[i]) cells.push_back(int(i));
        EXPECT_EQ(cells, *test.cells) << test.name;
    }
}

// Text laid over the picture changes a low strip across its top or bottom;
// a part of the picture cut to another shot, or someone standing at its
// side, changes a taller one.
TEST(GradualTransitions, CaptionLaidOver) {
    const Still band = [](int x, int y) { return 40 + noise(x, y, 6) % 8 + (x % 5 == 0 && y % 3 == 0 ? 180 : 0); };
    const struct {
        std::string name;
        Still after;
        bool caption;
    } cases[] = {
        {"a lower third across the bottom", patched(pictureA, band, 0, 25, 32, 30), true},
        {"a subtitle in the middle of the bottom", patched(pictureA, band, 8, 26, 26, 31), true},
        {"a line of text at the top", patched(pictureA, band, 4, 1, 28, 6), true},
        {"the bottom half cut to another shot", patched(pictureA, pictureB, 0, 16, 32, 32), false},
        {"the top right quarter cut to another shot", patched(pictureA, pictureB, 16, 0, 32, 16), false},
        {"someone standing at the right", patched(pictureA, pictureB, 24, 4, 32, 32), false},
    };
    for (const auto& test : cases) {
        const FrameSample before = thumbnailOf(pictureA), after = thumbnailOf(test.after);
        const std::optional<CellMask> part = changedPartAtTheEdge(before, after);
        ASSERT_TRUE(part) << test.name;
        EXPECT_EQ(captionLaidOver(before, after, *part), test.caption) << test.name;
    }
}
