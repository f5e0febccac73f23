#pragma once

// Dissolves: one shot blended into the next over a fraction of a second.
// No single frame stands out there, so the cut test never fires; instead
// the luma distributions of thumbnails half a second (or a second) apart
// are compared, quarter by quarter: across a dissolve every quarter changes
// as across a cut, the frame between lies between the two ends, no frame
// is flat, and the same span just before or just after changes far less
// (pans, zooms and shake change as much there).

#include "detection/ShotDetectorRecords.h"

#include <array>
#include <optional>
#include <vector>

namespace tessaly::ShotBoundaryDetector {

// The spans compared, in seconds: one for dissolves of up to about 0.6 s,
// one for longer ones.
inline constexpr double kGradualSpans[] = {0.5, 1.0};
// A pass that looks for dissolves reads this far past the range it reports
// on, so that a dissolve at its edge has its spans before and after: half
// the longest span to its ends, a whole one beyond, and the slack in
// finding a sample near each.
inline constexpr double kGradualContext = 1.7;
// Two pictures whose luma distributions (in each quarter of the picture,
// its brightness and contrast taken out) lie this far apart on average, in
// standard deviations moved, differ as two shots do. Animated test
// patterns reach 0.14 within a shot; dissolves between photographs 0.18
// and more.
inline constexpr double kGradualCutDistance = 0.16;
// Every quarter of the picture changes at least this share of that: a
// shadow or an object coming in changes only some.
inline constexpr double kGradualPartShare = 0.5;
// The spans just before and just after change at most kGradualQuietShare of
// the span across, and one of them at most kGradualStillShare: a pan or a
// zoom changes as much before and after as across.
inline constexpr double kGradualQuietShare = 0.75;
inline constexpr double kGradualStillShare = 0.4;
// Unless neither side is still and the picture is swapped: the ends'
// correlation (of their most related quarter) at most this share of the
// better one of the spans before and after. A shaken close-up cross-faded
// into a panned room keeps 0.07 against 0.71; a pan with an object
// walking through keeps half, a shadow crossing a still all of it.
inline constexpr double kGradualSwapShare = 1.0 / 3;
// Unless the quarters' pixels are unrelated at both ends: at most this
// correlation in every quarter (a shadow or a light dip keeps them related).
inline constexpr double kGradualQuarterCorrelation = 0.5;
// A dissolve changes every part of the picture; a shadow or an object
// passing leaves the parts it does not reach as they were. Of a
// kGradualCells x kGradualCells grid, fewer than kGradualKeptCells cells
// keep their pixels: their luma distribution moves less than
// kGradualKeptShare of kGradualCutDistance and their pixels stay
// correlated (over kGradualQuarterCorrelation). One cell may, where both
// pictures hold a plain stretch; a shadow a third of the frame wide leaves
// a column of them. Quarters alone miss it: a shadow passing their border
// changes all four.
inline constexpr int kGradualCells = kCellGrid;
inline constexpr int kGradualKeptCells = 2;
inline constexpr double kGradualKeptShare = 0.25;
// A middle that is either end moved, leaving at most this share of the
// change from it, is a pan or a tilt (a dissolve leaves half of it or more).
inline constexpr double kGradualMotionShare = 0.35;
// The span's ends, the first moved the way that fits best, differ by at
// least this share of what two unrelated pictures of their contrast differ
// by: spans across a dissolve keep 0.68 and more of it, a shaken picture
// with an object moving in front about 0.38.
inline constexpr double kGradualSwapResidual = 0.5;
// Two consecutive pairs that each carry this share of the change across
// are two cuts with a short shot between.
inline constexpr double kGradualJumpShare = 0.3;
// The frame between lies between: each end is at least this share of the
// span across away from it (a hard cut puts it at one end).
inline constexpr double kGradualBlendShare = 0.2;
// A middle whose distribution is not between, its pixels are: fitted as a
// blend of the ends, it leaves at most this share of what one end's picture
// alone would leave at the same point.
inline constexpr double kGradualBlendLeftShare = 0.5;

// A frame inside the span with less texture than the flat limit allows is
// still part of a dissolve while it keeps at least this share of the
// contrast a blend of the ends keeps at the least. Pictures bright where
// each other is dark keep less: halfway from a zoom into a shadowed still,
// 0.82 of it; a fade through a plain picture keeps next to none.
inline constexpr double kGradualBlendContrastShare = 0.5;

// Texture is judged against brightness: under this mean luma the texture
// limit falls in step with it, so a picture graded dark keeps the texture
// it shows, while black and a fade's darkest frames, with next to no
// spread at all, stay plain.
inline constexpr double kGradualTextureLevel = 0.5;

struct GradualTransition {
    double from = 0, to = 0;  // the outermost sample times of the spans that found it
    ScoredPair boundary;      // beside the middle nearest halfway, the pair that changed more
};

// In time order. `samples` are time-ordered thumbnails of one kind; `pairs`
// their consecutive differences (one fewer). Flat frames (bright, or
// without texture for their brightness) make no span, but for the dip in
// texture halfway through a dissolve between two low-contrast pictures:
// fades through black are found elsewhere.
std::vector<GradualTransition> findGradualTransitions(const std::vector<FrameSample>& samples,
                                                      const std::vector<ScoredPair>& pairs);

// Whether `b` shows a new picture rather than `a` moved: however `a` is
// moved, they differ about as two unrelated pictures do, their brightness
// and contrast taken out (a fade changes those alone). False when either
// is flat: without texture, moving tells nothing.
bool isNewPicture(const FrameSample& a, const FrameSample& b);
// Whether `b` shows the picture of `a` moved: both have texture, and once
// `a` is moved they differ less than that. False when either is flat.
bool isPictureMoved(const FrameSample& a, const FrameSample& b);

// Something coming in or going out at the frame's edge (a hand close to the
// lens, a head rising into a wide shot) changes a part of the picture there
// and leaves the rest as it was, however the light changes meanwhile; so
// does a part of the picture cut to another shot (a split screen, a picture
// in picture, a jump cut), which only the frames around it tell apart. Of a
// kGradualCells x kGradualCells grid, at least kEdgeKeptCells cells keep
// their pixels (correlated over kEdgeKeptCorrelation, the luma distribution
// moved less than kEdgeKeptDistance: a light change clipping the highlights
// moves it a little), and the cells that changed lie in one half of the
// picture.
inline constexpr int kEdgeKeptCells = 8;
inline constexpr double kEdgeKeptCorrelation = 0.7;
inline constexpr double kEdgeKeptDistance = 0.12;
// A plain stretch (sky, a wall) has no pixels to correlate: a cell keeps
// its pixels too when they differ by less than this share of the
// pictures' spread of luma on average.
inline constexpr double kEdgeStillShare = 0.1;
// Something entering or leaving changes the part it crosses in steps: a
// frame next to the one that changed it most changed it by more than this
// share of as much (a cut of that part: a third at the most, moving footage
// in it included; a head rising in over 3 frames: a half and more).
inline constexpr double kEdgeStepShare = 0.4;
using CellMask = std::array<bool, kGradualCells * kGradualCells>;
// The cells that changed from `a` to `b` (row by row) when only a part of
// the picture at its edge did; none when the whole picture or nothing but
// the light changed, and when either picture has no texture for its
// brightness.
std::optional<CellMask> changedPartAtTheEdge(const FrameSample& a, const FrameSample& b);
// Text laid over the picture (a subtitle, a lower third) changes a strip
// across its top or bottom and nothing else: the rows and columns where at
// least kCaptionLineShare of the pixels changed by more than
// kCaptionPixelChange (of 255) lie within kCaptionReach of the top or the
// bottom, span at most kCaptionHeight of the picture's height and are at
// least kCaptionWidth times as wide as high.
inline constexpr int kCaptionPixelChange = 24;
inline constexpr double kCaptionLineShare = 0.2;
inline constexpr double kCaptionReach = 0.4;
inline constexpr double kCaptionHeight = 0.22;
inline constexpr double kCaptionWidth = 2;
// Whether the change of `part` from `a` to `b` is such a strip.
bool captionLaidOver(const FrameSample& a, const FrameSample& b, const CellMask& part);
}  // namespace tessaly::ShotBoundaryDetector
