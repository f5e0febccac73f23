/*
 * Does exact arithmetic and ordering on rational times. Plus and minus go through combine, which
 * passes infinite, indefinite and invalid operands to combineSpecial and lets fromRational bring a
 * 128-bit result back into a 64-bit value. Comparison settles the special times by rank and
 * cross-multiplies numeric ones, so it needs no common timescale. The range functions at the end
 * rest on these operators and follow their rules.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace tessaly {

namespace {

using i128 = __int128;

// Place in the documented order. Times of different rank are ordered by it alone; only rank 1, the
// numeric times, needs a closer look in compare.
int rank(const MediaTime& t) {
    if (!t.isValid()) return 4;
    if (t.isNegativeInfinity()) return 0;
    if (t.isPositiveInfinity()) return 3;
    if (t.isIndefinite()) return 2;
    return 1;
}

// Rounds a / b to the nearest integer, halves away from zero.
i128 roundedDivide(i128 a, i128 b) {
    if (b < 0) { a = -a; b = -b; }
    i128 q = a / b;
    i128 r = a % b;
    // Division truncates toward zero and the remainder takes the sign of a, so -7 / 2 gives q =
    // -3, r = -1; twice 1 reaches 2, and q steps away from zero to -4.
    if (2 * (r < 0 ? -r : r) >= b) q += (a < 0 ? -1 : 1);
    return q;
}

// The timescale must already fit in 32 bits, since the cast below does not check it; callers pass
// an int32_t or an lcm they have tested.
MediaTime fromRational(i128 value, i128 timescale, bool rounded) {
    // Shrink the timescale until the value fits in 64 bits.
    while (value > std::numeric_limits<int64_t>::max() || value < std::numeric_limits<int64_t>::min()) {
        if (timescale <= 1) {
            // At one tick per second no coarser unit is left, so the value saturates to the
            // infinity of its sign.
            return value > 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
        }
        value = roundedDivide(value, 2);
        timescale /= 2;
        rounded = true;
    }
    MediaTime t = MediaTime::make(static_cast<int64_t>(value), static_cast<int32_t>(timescale));
    if (rounded) t.flags |= MediaTime::HasBeenRounded;
    return t;
}

// Taken when at least one operand is not numeric. Opposite infinities cancel to invalid, and an
// infinity outweighs an indefinite time.
MediaTime combineSpecial(const MediaTime& a, const MediaTime& b, bool subtract) {
    if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
    // Subtracting an infinity counts as adding the opposite one, so +inf - +inf is invalid.
    bool bPos = subtract ? b.isNegativeInfinity() : b.isPositiveInfinity();
    bool bNeg = subtract ? b.isPositiveInfinity() : b.isNegativeInfinity();
    if ((a.isPositiveInfinity() && bNeg) || (a.isNegativeInfinity() && bPos)) return MediaTime::invalid();
    if (a.isPositiveInfinity() || bPos) return MediaTime::positiveInfinity();
    if (a.isNegativeInfinity() || bNeg) return MediaTime::negativeInfinity();
    return MediaTime::indefinite();
}

MediaTime combine(const MediaTime& a, const MediaTime& b, bool subtract) {
    if (!a.isNumeric() || !b.isNumeric()) return combineSpecial(a, b, subtract);
    if (a.epoch != b.epoch) return MediaTime::invalid();
    // Widened before the negation, because the smallest 64-bit value has no positive counterpart
    // in 64 bits.
    i128 bv = subtract ? -static_cast<i128>(b.value) : static_cast<i128>(b.value);
    bool rounded = ((a.flags | b.flags) & MediaTime::HasBeenRounded) != 0;
    if (a.timescale == b.timescale) return fromRational(a.value + bv, a.timescale, rounded);
    i128 lcm = std::lcm(static_cast<int64_t>(a.timescale), static_cast<int64_t>(b.timescale));
    if (lcm <= std::numeric_limits<int32_t>::max()) {
        // Exact on the common timescale: 1/600 + 1/1000 becomes 5/3000 + 3/3000 = 8/3000.
        i128 v = static_cast<i128>(a.value) * (lcm / a.timescale) + bv * (lcm / b.timescale);
        return fromRational(v, lcm, rounded);
    }
    // The common timescale overflows: use the larger one and round.
    int32_t ts = std::max(a.timescale, b.timescale);
    i128 v = roundedDivide(static_cast<i128>(a.value) * ts, a.timescale) +
             roundedDivide(bv * ts, b.timescale);
    return fromRational(v, ts, true);
}

}  // namespace

MediaTime MediaTime::make(int64_t value, int32_t timescale) {
    if (timescale <= 0) return invalid();
    return {value, timescale, Valid, 0};
}

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale) {
    if (std::isnan(seconds) || timescale <= 0) return invalid();
    if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
    long double scaled = static_cast<long double>(seconds) * timescale;
    long double rounded = std::round(scaled);
    // The bound lies just under the 64-bit limit of about 9.223e18, so the cast further down stays
    // in range.
    if (rounded >= 9.2e18L || rounded <= -9.2e18L) {
        // Too large for this timescale: fall back to a coarser one.
        return fromRational(static_cast<i128>(std::round(static_cast<long double>(seconds))), 1, true);
    }
    MediaTime t = make(static_cast<int64_t>(rounded), timescale);
    if (rounded != scaled) t.flags |= HasBeenRounded;
    return t;
}

double MediaTime::seconds() const {
    if (!isValid() || isIndefinite()) return std::numeric_limits<double>::quiet_NaN();
    if (isPositiveInfinity()) return std::numeric_limits<double>::infinity();
    if (isNegativeInfinity()) return -std::numeric_limits<double>::infinity();
    return static_cast<double>(value) / static_cast<double>(timescale);
}

bool MediaTime::isPositiveDuration() const {
    const double length = seconds();
    // The finite test also rejects a time flagged valid whose timescale is 0, where the division
    // gives infinity or NaN.
    return isNumeric() && std::isfinite(length) && length > 0;
}

MediaTime MediaTime::convertScale(int32_t newTimescale) const {
    if (!isNumeric()) return *this;
    if (newTimescale <= 0) return invalid();
    if (newTimescale == timescale) return *this;
    i128 scaled = static_cast<i128>(value) * newTimescale;
    i128 v = roundedDivide(scaled, timescale);
    // 1/3 at 600 is exactly 200 and adds no flag; 1/7 is 85.7, becomes 86 and is flagged. An
    // earlier rounding stays on record.
    bool rounded = (flags & HasBeenRounded) || (scaled % timescale != 0);
    MediaTime t = fromRational(v, newTimescale, rounded);
    // fromRational builds its result with epoch 0, so the epoch is put back.
    t.epoch = epoch;
    return t;
}

int MediaTime::compare(const MediaTime& a, const MediaTime& b) {
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra != 1) return 0;
    if (a.epoch != b.epoch) return a.epoch < b.epoch ? -1 : 1;
    // Timescales are positive, so cross-multiplying keeps the order: 1/2 against 300/600 compares
    // 600 with 600. 128 bits hold the products.
    i128 l = static_cast<i128>(a.value) * b.timescale;
    i128 r = static_cast<i128>(b.value) * a.timescale;
    return l < r ? -1 : (l > r ? 1 : 0);
}

std::string MediaTime::debugText() const {
    if (!isValid()) return "invalid";
    if (isIndefinite()) return "indefinite";
    if (isPositiveInfinity()) return "+inf";
    if (isNegativeInfinity()) return "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld/%d", static_cast<long long>(value), timescale);
    return buf;
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) { return combine(a, b, false); }
MediaTime operator-(const MediaTime& a, const MediaTime& b) { return combine(a, b, true); }
MediaTime operator-(const MediaTime& a) { return MediaTime::zero() - a; }

// On a tie both functions return a, with its own timescale and flags.
MediaTime minTime(const MediaTime& a, const MediaTime& b) { return MediaTime::compare(b, a) < 0 ? b : a; }
MediaTime maxTime(const MediaTime& a, const MediaTime& b) { return MediaTime::compare(b, a) > 0 ? b : a; }

// A duration is a length, so it must have epoch 0; an infinite or indefinite one passes, as both
// rank above zero.
bool TimeRange::isValid() const {
    return start.isValid() && duration.isValid() && duration.epoch == 0 &&
           MediaTime::compare(duration, MediaTime::zero()) >= 0;
}

bool TimeRange::isEmpty() const {
    return isValid() && duration == MediaTime::zero();
}

bool TimeRange::containsTime(const MediaTime& t) const {
    return isValid() && t >= start && t < end();
}

TimeRange TimeRange::intersection(const TimeRange& other) const {
    if (!isValid() || !other.isValid()) return invalid();
    MediaTime s = maxTime(start, other.start);
    MediaTime e = minTime(end(), other.end());
    // Ranges that only touch or lie apart give an empty range, not an invalid one: [0, 2) and [2,
    // 4) give start 2, duration 0.
    if (e <= s) return {s, MediaTime::zero()};
    return fromStartEnd(s, e);
}

}  // namespace tessaly
