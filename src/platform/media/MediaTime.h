#pragma once

// Hidden from moc, which cannot parse the standard <compare> header.
#ifndef Q_MOC_RUN

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace tessaly {

// A rational media time: value / timescale seconds, with flags for the
// special times. Instants compare exactly across timescales.
//
// Order: negative infinity < numeric times (by epoch, then instant)
// < indefinite < positive infinity < invalid. Invalid times equal each other.
struct MediaTime {
    enum Flags : uint32_t {
        Valid = 1u << 0,
        HasBeenRounded = 1u << 1,
        PositiveInfinity = 1u << 2,
        NegativeInfinity = 1u << 3,
        Indefinite = 1u << 4,
    };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;
    int64_t epoch = 0;

    static MediaTime make(int64_t value, int32_t timescale);
    // Rounds to the nearest tick of the timescale; NaN gives an invalid time
    // and infinities give the infinite times.
    static MediaTime fromSeconds(double seconds, int32_t timescale = 600);
    static MediaTime zero() { return make(0, 1); }
    static MediaTime invalid() { return {}; }
    static MediaTime indefinite() { return {0, 0, Valid | Indefinite, 0}; }
    static MediaTime positiveInfinity() { return {0, 0, Valid | PositiveInfinity, 0}; }
    static MediaTime negativeInfinity() { return {0, 0, Valid | NegativeInfinity, 0}; }

    bool isValid() const { return (flags & Valid) != 0; }
    bool isIndefinite() const { return isValid() && (flags & Indefinite) != 0; }
    bool isPositiveInfinity() const { return isValid() && (flags & PositiveInfinity) != 0; }
    bool isNegativeInfinity() const { return isValid() && (flags & NegativeInfinity) != 0; }
    // Valid and neither infinite nor indefinite.
    bool isNumeric() const {
        return isValid() && (flags & (Indefinite | PositiveInfinity | NegativeInfinity)) == 0;
    }

    // A numeric length above zero that is finite in seconds: a file a scan
    // can sample.
    bool isPositiveDuration() const;

    // Seconds as a double: NaN for invalid and indefinite times.
    double seconds() const;
    // The same instant at another timescale, rounded to the nearest tick.
    MediaTime convertScale(int32_t newTimescale) const;

    friend bool operator==(const MediaTime& a, const MediaTime& b) { return compare(a, b) == 0; }
    friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
        return compare(a, b) <=> 0;
    }
    // -1, 0 or 1.
    static int compare(const MediaTime& a, const MediaTime& b);
    // Same value, timescale, flags and epoch.
    bool identical(const MediaTime& o) const {
        return value == o.value && timescale == o.timescale && flags == o.flags && epoch == o.epoch;
    }

    std::string debugText() const;
};

MediaTime operator+(const MediaTime& a, const MediaTime& b);
MediaTime operator-(const MediaTime& a, const MediaTime& b);
MediaTime operator-(const MediaTime& a);
inline MediaTime& operator+=(MediaTime& a, const MediaTime& b) { return a = a + b; }
inline MediaTime& operator-=(MediaTime& a, const MediaTime& b) { return a = a - b; }
MediaTime minTime(const MediaTime& a, const MediaTime& b);
MediaTime maxTime(const MediaTime& a, const MediaTime& b);

// A range of media time: start and duration; the end is exclusive.
struct TimeRange {
    MediaTime start;
    MediaTime duration;

    static TimeRange fromStartEnd(const MediaTime& start, const MediaTime& end) {
        return {start, end - start};
    }
    static TimeRange invalid() { return {}; }

    MediaTime end() const { return start + duration; }
    bool isValid() const;
    bool isEmpty() const;
    bool containsTime(const MediaTime& t) const;
    TimeRange intersection(const TimeRange& other) const;

    friend bool operator==(const TimeRange& a, const TimeRange& b) {
        return a.start == b.start && a.duration == b.duration;
    }
};

}  // namespace tessaly

#endif  // Q_MOC_RUN
