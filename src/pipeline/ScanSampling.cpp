/*
 * Chooses the moments a scan looks at and shrinks pictures to a size limit. SampleTimes generates
 * times through its iterator, and SamplePlan walks them once, snapping each to a keyframe. Each
 * call to next() changes the plan's position, index and seen set, so concurrent calls need outside
 * locking.
 */
#include "pipeline/ScanSampling.h"

#include "platform/system/Cancellation.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {
constexpr double kMinimumStep = 0.1;
constexpr double kSameTimeTolerance = 0.0001;

// Keyframe times told apart at 1/600 s, finer than any frame rate's step.
int64_t timeKey(double seconds) { return std::llround(600 * seconds); }
}  // namespace

// it_ starts from times_, so times_ must stay declared before it_.
SamplePlan::SamplePlan(double duration, double interval, int64_t count, const std::vector<double>& keyframes)
    : duration_(duration), times_(sampleTimes(duration, interval)), count_(count), keyframes_(keyframes),
      it_(times_.begin()) {}

std::optional<SamplePlan::Step> SamplePlan::next() {
    if (it_ == times_.end()) return std::nullopt;
    Step step;
    ++index_;
    // With duration 10 and count 4, the first step reports 2.5 and the last 10; the clamp stops a
    // count that is too small from passing the duration.
    step.processed = std::isfinite(duration_) && duration_ > 0
                         ? duration_ * std::clamp(double(index_) / double(count_), 0.0, 1.0)
                         : 0.0;
    const double t = *it_;
    ++it_;
    if (const auto snapped = nearestKeyframeTime(keyframes_, t)) {
        // A repeated keyframe still yields a step, without a frame time, so progress advances.
        // With keyframes 0 and 5, samples 0, 2 and 4 give 0, none and 5.
        if (seen_.insert(timeKey(*snapped)).second) step.frameTime = *snapped;
    } else {
        seen_.insert(timeKey(t));
        step.frameTime = t;
    }
    return step;
}

SampleTimes::SampleTimes(double duration, double interval)
    : duration_(duration),
      step_(interval > kMinimumStep ? interval : kMinimumStep),
      usable_(std::isfinite(duration) && duration > 0) {}

SampleTimes::iterator SampleTimes::begin() const {
    iterator it;
    if (!usable_) return it;
    it.duration_ = duration_;
    it.step_ = step_;
    it.done_ = false;
    return it;
}

SampleTimes::iterator& SampleTimes::iterator::operator++() {
    if (done_) return *this;
    if (final_) {
        done_ = true;
        return *this;
    }
    const double next = time_ + step_;
    if (duration_ > next) {
        time_ = next;
    } else if (std::abs(time_ - duration_) > kSameTimeTolerance) {
        time_ = duration_;
        final_ = true;
    } else {
        // Ten steps of 0.1 sum to just under 1.0; ending here avoids sampling that moment twice.
        done_ = true;
    }
    return *this;
}

int64_t SampleTimes::size(std::stop_token stop) const {
    int64_t count = 0;
    for (auto it = begin(); it != end(); ++it) {
        if (++count % (1 << 20) == 0) throwIfCancelled(stop);
    }
    return count;
}

SampleTimes sampleTimes(double duration, double interval) { return SampleTimes(duration, interval); }

std::optional<double> nearestKeyframeTime(const std::vector<double>& keyframeTimes, double target) {
    if (keyframeTimes.empty()) return std::nullopt;
    size_t lo = 0, hi = keyframeTimes.size();
    // Leaves lo at the first keyframe not below the target, so only it and its predecessor can be
    // nearest.
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (target > keyframeTimes[mid]) lo = mid + 1;
        else hi = mid;
    }
    std::optional<double> best;
    if (lo > 0) best = keyframeTimes[lo - 1];
    if (lo < keyframeTimes.size()) {
        const double after = keyframeTimes[lo];
        if (!best || std::abs(after - target) < std::abs(*best - target)) best = after;
    }
    return best;
}

QImage downscaledImage(const QImage& image, double maxWidth, double maxHeight) {
    const int w = image.width(), h = image.height();
    if (w <= 0 || h <= 0 || !(maxWidth > 0) || !(maxHeight > 0)) return image;
    if (w <= maxWidth && h <= maxHeight) return image;
    // The smaller ratio satisfies both limits: 400x200 into 100x100 scales by 0.25 to 100x50.
    const double scale = std::min(maxHeight / h, maxWidth / w);
    const int newWidth = std::max(1, static_cast<int>(std::floor(w * scale)));
    const int newHeight = std::max(1, static_cast<int>(std::floor(scale * h)));
    QImage scaled = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                        .scaled(newWidth, newHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled.isNull() ? image : scaled;
}

}  // namespace tessaly
