#pragma once

#include <QImage>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stop_token>
#include <unordered_set>
#include <vector>

// Helpers shared by the content scanners: when to look, where the nearest
// keyframe is and how small to decode.
namespace tessaly {

// The times a scan looks at: 0, then every `step` seconds (each time the
// previous plus the step) while below the duration, then the duration itself
// unless the last time is within 0.0001 s of it. Steps below 0.1 s (or not a
// number) count as 0.1 s; an unusable duration gives no times.
//
// The times are produced as they are read, so a huge declared duration costs
// no memory; size() walks them without storing them, and can be stopped.
class SampleTimes {
public:
    SampleTimes(double duration, double interval);

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = double;
        using difference_type = std::ptrdiff_t;
        using pointer = const double*;
        using reference = const double&;

        iterator() = default;
        const double& operator*() const { return time_; }
        iterator& operator++();
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const {
            return done_ == other.done_ && (done_ || (time_ == other.time_ && final_ == other.final_));
        }

    private:
        friend class SampleTimes;
        double time_ = 0;
        double duration_ = 0;
        double step_ = 0;
        bool final_ = false;
        bool done_ = true;
    };

    iterator begin() const;
    iterator end() const { return {}; }
    bool empty() const { return !usable_; }
    int64_t size(std::stop_token stop = {}) const;
    double step() const { return step_; }

private:
    double duration_;
    double step_;
    bool usable_;
};

SampleTimes sampleTimes(double duration, double interval);

// Walks the sample times of a scan: how far each one gets it (a share of the
// duration) and the frame time to look at, snapped to the nearest keyframe,
// or none when that keyframe was looked at already. `count` is the number of
// sample times; the keyframes must outlive the plan.
class SamplePlan {
public:
    struct Step {
        double processed = 0;
        std::optional<double> frameTime;
    };

    SamplePlan(double duration, double interval, int64_t count, const std::vector<double>& keyframes);
    std::optional<Step> next();

private:
    double duration_;
    SampleTimes times_;
    int64_t count_;
    const std::vector<double>& keyframes_;
    SampleTimes::iterator it_;
    int64_t index_ = 0;
    std::unordered_set<int64_t> seen_;
};

// The keyframe time nearest to `target` in an ascending list; a tie goes to
// the earlier time. None for an empty list.
std::optional<double> nearestKeyframeTime(const std::vector<double>& keyframeTimes, double target);

// The image shrunk to fit maxWidth x maxHeight, keeping its aspect ratio and
// never enlarged. Returns the input when it already fits or cannot shrink.
QImage downscaledImage(const QImage& image, double maxWidth, double maxHeight);

}  // namespace tessaly
