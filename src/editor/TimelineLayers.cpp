/*
 * Draws the timeline from back to front: the track tint and pulse, a cached image of curve and
 * segments, two images that cross-fade added and removed segments, then progress, hover line and
 * playhead. A segment change records the old and new shapes and raises a version. The next paint
 * compares a key of versions, layout, scale and colour with the one the cache was drawn for, and
 * then keeps the cache, repaints a strip of it or rebuilds it. The cached images hold device
 * pixels, so painting first undoes the painter's scale.
 */
#include "editor/TimelineLayers.h"

#include "editor/TimelineGeometry.h"
#include "editor/TimelineOverlays.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <QPen>
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace tessaly {

namespace {

int px(double logical, double dpr) { return int(std::lround(logical * dpr)); }

QColor withAlpha(QColor color, double alpha) {
    // The factor scales the alpha the colour already has, so a translucent colour gets fainter
    // still rather than being set to `alpha`.
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

QImage transparentImage(const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A box blur of a black shape's coverage, once across and once down.
void blurShadow(QImage& image, int radius) {
    if (radius <= 0) return;
    for (const bool across : {true, false}) {
        // Each pass reads from a copy, because the sums need neighbours that the pass has already
        // overwritten.
        const QImage source = image.copy();
        for (int y = 0; y < image.height(); ++y) {
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                int sum = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int sx = across ? x + k : x, sy = across ? y : y + k;
                    if (sx >= 0 && sy >= 0 && sx < image.width() && sy < image.height())
                        sum += qAlpha(source.pixel(sx, sy));
                }
                // The divisor stays the full box width even where the box hangs over the border,
                // so pixels outside count as transparent. With radius 1, a lone pixel of alpha 128
                // becomes 42 after the pass across and 14 after the pass down.
                out[x] = qRgba(0, 0, 0, sum / (2 * radius + 1));
            }
        }
    }
}

// The logical x range a segment's shapes may cover, brackets included.
std::pair<double, double> segmentExtent(const TrimSegment& s, double D, double W) {
    const double xIn = timeline::xForSeconds(s.inPoint.seconds(), D, W);
    const double xOut = timeline::xForSeconds(s.outPoint.seconds(), D, W);
    double lo = std::min(xIn, xOut), hi = std::max(xIn, xOut);
    if (const auto range = timeline::keyframeRangeRect(s, D, W)) {
        lo = std::min(lo, range->left());
        hi = std::max(hi, range->right());
    }
    // A bracket sprite reaches 2 pixels outside its edge and 8 inside it. The 9 used here cover
    // that and leave a pixel for rounding, also for a segment so short that its brackets stick out
    // on the far side. If this were too small, a strip repaint would leave remnants of the old
    // shape behind.
    const double reach = timeline::bracketArmLength + 3;
    return {lo - reach, hi + reach};
}

// The raster engine's source-over of one premultiplied pixel, to the bit:
// the source plus the destination scaled by the source's transparency.
quint32 over(quint32 source, quint32 destination) {
    if (source >= 0xff000000) return source;
    if (source == 0) return destination;
    // Two channels are scaled in one multiplication, each with 16 bits of room. Adding the
    // product's high byte and 0x80 before the shift divides by 255 with rounding: 255 * 128 =
    // 32640, plus 127 and 128 is 32895, and shifted by 8 gives 128.
    const quint32 a = 255 - (source >> 24);
    quint32 t = (destination & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    quint32 x = ((destination >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    // The sum cannot carry into the next channel as long as the source is premultiplied: no
    // channel exceeds its alpha, and the scaled destination is at most 255 minus that alpha.
    return source + (x | t);
}

// over() along a row, four pixels at a time where the processor can.
void overRow(const quint32* source, quint32* destination, int count) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(0x00ff00ff);
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i full = _mm_set1_epi16(255);
    for (; x + 4 <= count; x += 4) {
        // Unaligned loads and stores are needed, as a sprite row can start at any pixel.
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination + x));
        __m128i alpha = _mm_srli_epi32(s, 24);
        // The inverted alpha is copied into both 16-bit halves of each pixel, so that one
        // multiplication scales two channels.
        alpha = _mm_sub_epi16(full, _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16)));
        __m128i rb = _mm_mullo_epi16(_mm_and_si128(d, mask), alpha);
        __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(d, 8), alpha);
        // The 16-bit lanes hold the largest case: 255 * 255 = 65025, plus 254 and 128, is 65407.
        // The steps are those of over(), so a pixel comes out the same in this loop and in the
        // remainder loop below.
        rb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half), 8);
        ag = _mm_andnot_si128(mask, _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half));
        const __m128i blended = _mm_add_epi32(s, _mm_or_si128(ag, rb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + x), blended);
    }
#endif
    for (; x < count; ++x) destination[x] = over(source[x], destination[x]);
}

}  // namespace

// A premultiplied image and, per row, the range of its pixels that are not
// transparent: a bracket's middle rows are a few pixels of twenty.
struct Sprite {
    QImage image;
    std::vector<std::pair<int, int>> rows;

    // The ranges are half open, and a fully transparent row ends up with first equal to end, which
    // blend() skips. They are measured once here, so the image must not be drawn into afterwards.
    explicit Sprite(QImage drawn = QImage()) : image(std::move(drawn)) {
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            int first = 0, end = image.width();
            while (first < end && line[first] == 0) ++first;
            while (end > first && line[end - 1] == 0) --end;
            rows.emplace_back(first, end);
        }
    }
};

// Part of the bar in device pixels, held in a premultiplied image whose
// pixel (0, 0) is the bar's pixel `origin`; drawing stays inside `clip`
// (image pixels). The segments' sprites are a few pixels wide, where the
// raster engine's set-up per call and per row costs far more than the
// pixels: these loops blend the same way without it.
class SegmentCanvas {
public:
    // Takes the image's raw pixels once, so the image must outlive the canvas and must not be
    // reassigned meanwhile. Cutting the clip to the image is what lets the loops below go without
    // bounds checks.
    SegmentCanvas(QImage& image, QPoint origin, const QRect& clip)
        : bits_(image.bits()), stride_(image.bytesPerLine()), origin_(origin), clip_(clip.intersected(image.rect())) {}

    // Draws `source` of `sprite` with its top-left corner at bar pixel `at`.
    void blend(const Sprite& sprite, QPoint at, const QRect& source) {
        // Adding `offset` to a sprite pixel gives the image pixel it lands on. `source` must lie
        // inside the sprite, since its rows are looked up without a check.
        const QPoint offset = at - origin_ - source.topLeft();
        const QRect area = source.translated(offset).intersected(clip_);
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const auto [first, end] = sprite.rows[size_t(y - offset.y())];
            const int left = std::max(area.left(), first + offset.x());
            const int right = std::min(area.right() + 1, end + offset.x());
            // The row pointer is shifted back by the offset, so that source and destination are
            // both indexed by the image's x.
            const auto* s = reinterpret_cast<const quint32*>(sprite.image.constScanLine(y - offset.y())) - offset.x();
            if (left < right) overRow(s + left, row(y) + left, right - left);
        }
    }
    void blend(const Sprite& sprite, QPoint at) { blend(sprite, at, sprite.image.rect()); }

    // Fills bar pixels `rect` with a premultiplied colour.
    void fill(const QRect& rect, quint32 color) {
        const QRect area = rect.translated(-origin_).intersected(clip_);
        for (int y = area.top(); y <= area.bottom(); ++y) {
            auto* d = row(y);
            for (int x = area.left(); x <= area.right(); ++x) d[x] = over(color, d[x]);
        }
    }

private:
    quint32* row(int y) { return reinterpret_cast<quint32*>(bits_ + qsizetype(y) * stride_); }

    uchar* bits_;
    qsizetype stride_;
    QPoint origin_;
    QRect clip_;
};

// The segment shapes, drawn once per ratio and colour and then copied into
// place: a rounded fill for each width narrower than its two corners, the
// two corners of wider ones (their middle is a plain rectangle), and the
// two brackets.
class SegmentSprites {
public:
    SegmentSprites(double dpr, double height, QColor primary)
        : dpr_(dpr), height_(height), primary_(primary.rgba()), deviceHeight_(px(height, dpr)), radius_(height / 6) {
        keyframe_.color = withAlpha(timeline::keyframeColor(), 0.12);
        bar_.color = withAlpha(primary, 0.3);
        for (RoundedFill* f : {&keyframe_, &bar_}) {
            f->premultiplied = qPremultiply(f->color.rgba64()).toArgb32();
            f->corner = int(std::ceil(radius_ * dpr_));
            // The extra pixel makes a fill of this width the narrowest one with a middle part. At
            // height 28 and ratio 1 the radius is 4.67, a corner takes 5 pixels and the sprite is
            // 11 wide.
            f->wide = rounded(f->color, 2 * f->corner + 1);
        }
        // The path starts at (margin, margin) so that the stroke is not cut off at the sprite's
        // border; paint() subtracts the margin again when it places the sprite.
        in_ = bracket(BracketInShape{radius_}.path(QRectF(margin, margin, timeline::bracketArmLength, height)),
                      timeline::inColor());
        out_ = bracket(BracketOutShape{radius_}.path(QRectF(margin, margin, timeline::bracketArmLength, height)),
                       timeline::outColor());
    }

    bool matches(double dpr, double height, QRgb primary) const {
        return dpr == dpr_ && height == height_ && primary == primary_;
    }

    // The keyframe range goes under the segment's bar and the brackets go on top. The fills are
    // translucent, so this order shows in the result.
    void paint(SegmentCanvas& canvas, const TrimSegment& s, double D, double W) {
        if (const auto range = timeline::keyframeRangeRect(s, D, W)) fill(canvas, keyframe_, *range);
        const QRectF bar = timeline::segmentRect(s.inPoint.seconds(), s.outPoint.seconds(), D, W);
        fill(canvas, bar_, bar);
        const int top = -px(margin, dpr_);
        canvas.blend(in_, QPoint(px(bar.x(), dpr_) - px(margin, dpr_), top));
        // The out bracket follows the real out point, not the right edge of the bar, which may
        // have been widened to the minimum. At ratio 2 with the out point at x = 100, the sprite
        // starts at 200 - 16 = 184.
        const double xOut = timeline::xForSeconds(s.outPoint.seconds(), D, W);
        canvas.blend(out_, QPoint(px(xOut, dpr_) - px(margin + timeline::bracketArmLength, dpr_), top));
    }

    qint64 bytes() const {
        qint64 total = in_.image.sizeInBytes() + out_.image.sizeInBytes();
        for (const RoundedFill* f : {&keyframe_, &bar_}) {
            total += f->wide.image.sizeInBytes();
            for (const auto& [width, sprite] : f->narrow) total += sprite.image.sizeInBytes();
        }
        return total;
    }

private:
    // Room around a bracket for its stroke and round caps.
    static constexpr double margin = 2;

    struct RoundedFill {
        QColor color;
        // As the raster engine fills with it.
        quint32 premultiplied = 0;
        int corner = 0;
        Sprite wide;
        // Filled on demand by width. At height 28 and ratio 1 the widths run from 2 to 10, so the
        // map stays small.
        std::unordered_map<int, Sprite> narrow;
    };

    Sprite rounded(const QColor& color, int width) const {
        QImage image = transparentImage(QSize(width, deviceHeight_));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const double r = radius_ * dpr_;
        p.drawRoundedRect(QRectF(0, 0, width, deviceHeight_), r, r);
        p.end();
        return Sprite(image);
    }

    Sprite bracket(const QPainterPath& path, const QColor& color) const {
        const QSizeF logical(timeline::bracketArmLength + 2 * margin, height_ + 2 * margin);
        QImage image =
            transparentImage(QSize(int(std::ceil(logical.width() * dpr_)), int(std::ceil(logical.height() * dpr_))));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr_, dpr_);
        QPen pen(color, timeline::bracketLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.drawPath(path);
        p.end();
        return Sprite(image);
    }

    void fill(SegmentCanvas& canvas, RoundedFill& f, const QRectF& logical) {
        const int left = px(logical.x(), dpr_);
        // Both edges are rounded on their own and the width is their difference, so a fill's right
        // edge lands where the same coordinate rounds elsewhere. From 10.4 to 30.6 at ratio 1 the
        // fill runs from 10 to 31 and is 21 wide.
        const int width = std::max(px(logical.right(), dpr_) - left, px(timeline::minimumSegmentWidth, dpr_));
        if (width < f.wide.image.width()) {
            auto it = f.narrow.find(width);
            if (it == f.narrow.end()) it = f.narrow.emplace(width, rounded(f.color, width)).first;
            canvas.blend(it->second, QPoint(left, 0));
            return;
        }
        const int c = f.corner;
        canvas.blend(f.wide, QPoint(left, 0), QRect(0, 0, c, deviceHeight_));
        // The parts must meet without overlapping, or the translucent colour would be blended
        // twice and show a darker stripe. For a fill at 10 of width 21 with corners of 5, they
        // cover 10 to 14, 15 to 25 and 26 to 30.
        canvas.fill(QRect(left + c, 0, width - 2 * c, deviceHeight_), f.premultiplied);
        canvas.blend(f.wide, QPoint(left + width - c, 0), QRect(f.wide.image.width() - c, 0, c, deviceHeight_));
    }

    double dpr_;
    double height_;
    QRgb primary_;
    int deviceHeight_;
    double radius_;
    RoundedFill keyframe_;
    RoundedFill bar_;
    Sprite in_;
    Sprite out_;
};

TimelineLayers::TimelineLayers() = default;
TimelineLayers::~TimelineLayers() = default;

// Records what the next paint has to redraw; nothing is drawn here. For a changed segment both its
// old and its new shape go into `changed_`, because the strip must erase the one and show the
// other.
void TimelineLayers::segmentsChanged(std::span<const TrimSegment> previous, std::span<const TrimSegment> current,
                                     bool fade) {
    ++segmentsVersion_;
    // An empty area makes the next paint draw the fade images again, as a fading segment may have
    // moved. The fade's clock keeps running.
    if (fade_) fade_->area = QRect();
    // An edge drag keeps every segment in place: no lookups needed.
    if (previous.size() == current.size() &&
        std::equal(previous.begin(), previous.end(), current.begin(),
                   [](const TrimSegment& a, const TrimSegment& b) { return a.id == b.id; })) {
        for (size_t i = 0; i < current.size(); ++i) {
            if (previous[i] == current[i]) continue;
            changed_.push_back(previous[i]);
            changed_.push_back(current[i]);
        }
        return;
    }
    // The map points into `previous` and is used only within this call.
    QHash<QUuid, const TrimSegment*> before;
    for (const auto& s : previous) before.insert(s.id, &s);
    QSet<QUuid> after;
    std::vector<QUuid> kept;
    for (const auto& s : current) {
        after.insert(s.id);
        const TrimSegment* old = before.value(s.id);
        if (old) kept.push_back(s.id);
        if (old && *old == s) continue;
        if (old) changed_.push_back(*old);
        changed_.push_back(s);
    }
    std::vector<QUuid> keptBefore;
    for (const auto& s : previous) {
        if (after.contains(s.id))
            keptBefore.push_back(s.id);
        else
            changed_.push_back(s);
    }
    // Segments that swapped places overlap differently outside any strip.
    if (kept != keptBefore) incremental_ = false;
    // When no segment came or went, the change was a mere reordering and there is nothing to fade.
    // Without a fade, the shapes recorded above are enough to update the cached image.
    if (!fade || (kept.size() == previous.size() && kept.size() == current.size())) return;
    // A new fade ends the one running: its entering segments join the
    // cached images at once, and its leaving ones are gone.
    if (fade_)
        for (const auto& s : current)
            if (fade_->entering.contains(s.id)) changed_.push_back(s);
    // Entering segments are kept by id, since the scene still holds them and they may be edited
    // during the fade. Leaving ones are kept whole, since the scene no longer has them.
    Fade next;
    for (const auto& s : current)
        if (!before.contains(s.id)) next.entering.insert(s.id);
    for (const auto& s : previous)
        if (!after.contains(s.id)) next.leaving.push_back(s);
    next.clock.start();
    fade_ = std::move(next);
}

// The curve lies under the segments in the same image, so the next paint redraws the curve and
// then the segments over it.
void TimelineLayers::curveChanged() { ++curveVersion_; }

qint64 TimelineLayers::bytes() const {
    qint64 total = curve_.sizeInBytes() + base_.sizeInBytes() + playhead_.sizeInBytes();
    if (fade_) total += fade_->enteringImage.sizeInBytes() + fade_->leavingImage.sizeInBytes();
    if (sprites_) total += sprites_->bytes();
    return total;
}

// Gives one strip of full height from the leftmost to the rightmost shape, including whatever lies
// between them. It relies on `key_` and `base_` being set for the current layout.
QRect TimelineLayers::deviceExtent(std::span<const TrimSegment> segments, const Scene& scene) const {
    const double dpr = key_->dpr;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const TrimSegment& s : segments) {
        const auto [l, h] = segmentExtent(s, scene.D, scene.W);
        lo = std::min(lo, l);
        hi = std::max(hi, h);
    }
    // With no segments, lo is still infinite and hi minus infinity, so this also catches the empty
    // list before the conversion to int.
    if (!(lo < hi)) return QRect();
    return QRect(QPoint(int(std::floor(lo * dpr)), 0), QPoint(int(std::ceil(hi * dpr)), base_.height() - 1))
        .intersected(base_.rect());
}

void TimelineLayers::paintSegments(SegmentCanvas& canvas, const Scene& scene, const QRect& device) const {
    const double dpr = key_->dpr;
    for (const TrimSegment& s : scene.segments) {
        // An entering segment is left out of the cached image until its fade ends; otherwise it
        // would show at full strength under its own fade image.
        if (fade_ && fade_->entering.contains(s.id)) continue;
        const auto [l, h] = segmentExtent(s, scene.D, scene.W);
        // Unchanged segments that touch the strip are drawn again as well, since the strip was
        // erased. Keeping the list order makes overlaps blend as they do in a full rebuild.
        if (h * dpr >= device.left() && l * dpr <= device.right() + 1) sprites_->paint(canvas, s, scene.D, scene.W);
    }
}

void TimelineLayers::repaintChanged(const Scene& scene) {
    const QRect strip = deviceExtent(changed_, scene);
    changed_.clear();
    if (strip.isEmpty()) return;
    {
        QPainter p(&base_);
        // Source mode replaces the pixels. The usual blending would leave the old translucent
        // shapes visible under the restored curve.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        if (curve_.isNull())
            p.fillRect(strip, Qt::transparent);
        else
            p.drawImage(strip.topLeft(), curve_, strip);
    }
    SegmentCanvas canvas(base_, QPoint(), strip);
    paintSegments(canvas, scene, strip);
}

void TimelineLayers::rebuild(const Scene& scene, const Key& key) {
    changed_.clear();
    incremental_ = true;
    // The segments' version and the primary colour are left out on purpose: a reordering or a new
    // colour rebuilds the segments but reuses the curve image.
    const bool curveStale = !key_ || key_->curveVersion != key.curveVersion || key_->curve != key.curve ||
                            key_->D != key.D || key_->W != key.W || key_->height != key.height || key_->dpr != key.dpr;
    key_ = key;
    const QSize size(px(scene.W, key.dpr), px(scene.height, key.dpr));
    if (curveStale) {
        curve_ = QImage();
        if (scene.curve) {
            curve_ = transparentImage(size);
            // The ratio is set only while the overlay draws in logical coordinates. It goes back
            // to 1 afterwards so that the image is copied pixel for pixel.
            curve_.setDevicePixelRatio(key.dpr);
            QPainter p(&curve_);
            DetectionCurveOverlay{*scene.curve, scene.D, scene.W, scene.height, false}.paint(p);
            p.end();
            curve_.setDevicePixelRatio(1);
        }
    }
    if (!sprites_ || !sprites_->matches(key.dpr, scene.height, key.primary))
        sprites_ = std::make_unique<SegmentSprites>(key.dpr, scene.height, scene.primary);
    base_ = curve_.isNull() ? transparentImage(size) : curve_.copy();
    SegmentCanvas canvas(base_, QPoint(), base_.rect());
    paintSegments(canvas, scene, base_.rect());
    // The fade images were drawn for the previous layout, scale or colour, so they have to be
    // drawn again.
    if (fade_) fade_->area = QRect();
}

// The fading segments are drawn apart, over the part of the bar they cover.
void TimelineLayers::drawFade(const Scene& scene) {
    std::vector<TrimSegment> entering;
    for (const TrimSegment& s : scene.segments)
        if (fade_->entering.contains(s.id)) entering.push_back(s);
    fade_->area = deviceExtent(entering, scene).united(deviceExtent(fade_->leaving, scene));
    // A null area means that the fade images are still to be drawn. The single pixel stands for a
    // fade with nothing inside the bar, which would otherwise be redrawn on every paint.
    if (fade_->area.isEmpty()) fade_->area = QRect(0, 0, 1, 1);
    const auto draw = [&](std::span<const TrimSegment> segments) {
        QImage image = transparentImage(fade_->area.size());
        SegmentCanvas canvas(image, fade_->area.topLeft(), image.rect());
        for (const TrimSegment& s : segments) sprites_->paint(canvas, s, scene.D, scene.W);
        return image;
    };
    fade_->enteringImage = draw(entering);
    fade_->leavingImage = draw(fade_->leaving);
}

void TimelineLayers::paint(QPainter& painter, const Scene& scene, const QRect& clip) {
    // The painter's scale rather than its device's ratio: a widget rendered
    // into an image of another ratio is drawn through a scaled painter.
    const double dpr = painter.deviceTransform().m11();
    double fadeProgress = 1;
    if (fade_) {
        // The clock counts milliseconds. Halfway through, this is 0.5 and both fade images are
        // drawn at half strength.
        fadeProgress = fade_->clock.elapsed() / (fadeSeconds * 1000);
        if (fadeProgress >= 1) {
            // The segments that faded in join the cached images.
            for (const TrimSegment& s : scene.segments)
                if (fade_->entering.contains(s.id)) changed_.push_back(s);
            // The fade must be gone before the cache is updated, or paintSegments() would still
            // skip the segments that just entered. The raised version makes the key below differ,
            // which triggers that update.
            fade_.reset();
            ++segmentsVersion_;
        }
    }
    const Key key{segmentsVersion_,     curveVersion_,         scene.D, scene.W, scene.height, dpr,
                  scene.primary.rgba(), scene.curve != nullptr};
    Key sameSegments = key;
    // With the version taken from the cached key, the two keys are equal exactly when nothing but
    // the segments has changed. In that case a strip is enough, unless the kept segments changed
    // order.
    if (key_) sameSegments.segmentsVersion = key_->segmentsVersion;
    if (key_ && *key_ == sameSegments && key_->segmentsVersion != key.segmentsVersion && incremental_) {
        repaintChanged(scene);
        key_ = key;
    } else if (!key_ || !(*key_ == key)) {
        rebuild(scene, key);
    }
    // This comes after the cache update because the area is computed from the key and size of the
    // base image.
    if (fade_ && fade_->area.isNull()) drawFade(scene);

    // Everything below is in device pixels.
    painter.save();
    // Combined with the painter's present transform, this cancels its scale but keeps its
    // translation. The images are then copied without resampling.
    painter.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr), true);
    const QRect track(0, 0, base_.width(), base_.height());
    // The clip is widened outwards to whole device pixels; the +1 and -1 are there because QRect's
    // right and bottom are inclusive. At ratio 1.5, logical pixels 3 to 4 cover 4.5 to 7.5 and
    // give device pixels 4 to 7.
    const QRect device =
        QRect(QPoint(int(std::floor(clip.left() * dpr)), int(std::floor(clip.top() * dpr))),
              QPoint(int(std::ceil((clip.right() + 1) * dpr)) - 1, int(std::ceil((clip.bottom() + 1) * dpr)) - 1))
            .intersected(track);
    paintUnder(painter, scene, device, track, dpr);
    painter.drawImage(device.topLeft(), base_, device);
    if (fade_) {
        const QRect part = device.intersected(fade_->area);
        const QRect source = part.translated(-fade_->area.topLeft());
        if (!part.isEmpty()) {
            painter.setOpacity(fadeProgress);
            painter.drawImage(part.topLeft(), fade_->enteringImage, source);
            painter.setOpacity(1 - fadeProgress);
            painter.drawImage(part.topLeft(), fade_->leavingImage, source);
            painter.setOpacity(1);
        }
    }
    paintOver(painter, scene, device, track, dpr);
    painter.restore();
}

void TimelineLayers::paintUnder(QPainter& p, const Scene& scene, const QRect& device, const QRect& track,
                                double dpr) const {
    p.fillRect(device, withAlpha(scene.primary, 0.1));
    if (!scene.pulseSeconds) return;
    p.fillRect(device, withAlpha(scene.primary, 0.08));
    // The band's left edge is negative while it enters. The gradient is placed by the exact
    // position, and the filled rectangle is cut to the repainted part.
    const double x = timeline::pulseBandX(*scene.pulseSeconds, scene.W) * dpr;
    const double B = timeline::pulseBandWidth(scene.W) * dpr;
    QLinearGradient band(x, 0, x + B, 0);
    band.setColorAt(0, withAlpha(scene.primary, 0));
    band.setColorAt(0.18, withAlpha(scene.primary, 0.04));
    band.setColorAt(0.5, withAlpha(scene.primary, 0.16));
    band.setColorAt(0.82, withAlpha(scene.primary, 0.04));
    band.setColorAt(1, withAlpha(scene.primary, 0));
    p.fillRect(QRect(int(std::floor(x)), 0, int(std::ceil(B)), track.height()).intersected(device), band);
}

void TimelineLayers::paintOver(QPainter& p, const Scene& scene, const QRect& device, const QRect& track, double dpr) {
    const int H = track.height();
    if (scene.progress) {
        // For a progress of 0.5 at W = 600 and ratio 2, the width is 600: the bright line covers
        // pixels 598 and 599, and the glow starts at 400. At progress 0 the line falls left of the
        // bar and nothing shows.
        const int width = px(timeline::progressWidth(*scene.progress, scene.W), dpr);
        p.setOpacity(scene.progressOpacity);
        p.fillRect(QRect(0, 0, width, H).intersected(device), withAlpha(scene.primary, 0.08));
        const QColor cyan = timeline::curveColor();
        p.fillRect(QRect(width - px(1, dpr), 0, px(1, dpr), H).intersected(device), cyan);
        const int glow = px(100, dpr);
        // The glow keeps its full length even when the bar is shorter, so it is cut off rather
        // than squeezed. With a width of 120 at ratio 2 it starts at -80 and already has 40% of
        // its strength at the left edge.
        QLinearGradient gradient(width - glow, 0, width, 0);
        gradient.setColorAt(0, withAlpha(cyan, 0));
        gradient.setColorAt(1, withAlpha(cyan, 0.5));
        p.fillRect(QRect(width - glow, 0, glow, H).intersected(device).intersected(QRect(0, 0, width, H)), gradient);
        // Reset so that the progress layer's fade does not dim the hover line and the playhead.
        p.setOpacity(1);
    }
    if (scene.hoverFraction) {
        // At least one device pixel wide, so the line does not vanish at ratios below 0.5.
        const QRect line(px(*scene.hoverFraction * scene.W, dpr), 0, std::max(1, px(1, dpr)), H);
        p.fillRect(line.intersected(device), withAlpha(QColor(255, 255, 255, 77), scene.hoverOpacity));
    }
    const QImage& playhead = playheadSprite(dpr, scene.height);
    // The playhead is 2 logical pixels wide, so starting 1 to the left centres it on the current
    // time. A position that is not finite is skipped, because it cannot be rounded to a pixel.
    const double x = timeline::xForSeconds(scene.playheadSeconds, scene.D, scene.W) - 1;
    if (std::isfinite(x)) p.drawImage(px(x - playheadMargin, dpr), -px(playheadMargin, dpr), playhead);
}

const QImage& TimelineLayers::playheadSprite(double dpr, double height) {
    const QSize size(int(std::ceil((2 + 2 * playheadMargin) * dpr)),
                     int(std::ceil((height + 2 * playheadMargin) * dpr)));
    // The size follows from ratio and height and serves as the cache key. The returned reference
    // is to the cached image itself, which a later call with another size replaces.
    if (playhead_.size() == size) return playhead_;
    const QRectF shape(playheadMargin * dpr, playheadMargin * dpr, 2 * dpr, height * dpr);
    playhead_ = transparentImage(size);
    {
        QPainter p(&playhead_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 128));
        p.drawRoundedRect(shape, dpr, dpr);
    }
    // The shadow is blurred before the white shape is drawn over it, so the playhead keeps sharp
    // edges. The blur also turns every pixel black, so it would destroy a white shape drawn
    // earlier.
    blurShadow(playhead_, px(1, dpr));
    QPainter p(&playhead_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(shape, dpr, dpr);
    return playhead_;
}

}  // namespace tessaly
