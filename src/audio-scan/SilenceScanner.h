#pragma once

#include "audio-scan/SilenceConfiguration.h"
#include "platform/media/MediaTime.h"
#include "platform/system/Error.h"

#include <QString>
#include <functional>
#include <stop_token>
#include <vector>

// Finds the stretches of a movie's sound that stay at or below a level for
// long enough and turns them into ranges to remove and ranges to keep. The
// kept-range rules are shared with the black-frame scanner.
namespace tessaly::SilenceScanner {

// What a removal scan gives: the ranges to keep (ascending, disjoint) and the
// ranges removed (in the order found), all at timescale 600.
struct RemovalRanges {
    std::vector<TimeRange> kept;
    std::vector<TimeRange> removed;
};

// Called on the scanning thread with the fraction done (0...1).
using ProgressHandler = std::function<void(double)>;

// The level of one window of sound.
struct LevelWindow {
    double startSeconds = 0;
    double endSeconds = 0;
    double rmsDB = 0;
};

// One merged run of silent (or black) windows.
struct Span {
    double startSeconds = 0;
    double endSeconds = 0;
    friend bool operator==(const Span&, const Span&) = default;
};
using SilentSpan = Span;

class ScannerError : public Error {
public:
    enum class Kind { failedToReadAudio, noAudioTrackFound, failedToCreateReader, unsupportedAudioFormat };

    explicit ScannerError(Kind kind, const QString& detail = {})
        : Error(kind == Kind::noAudioTrackFound ? ErrorKind::invalidInput : ErrorKind::unreadable, describe(kind, detail)),
          kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    static QString describe(Kind kind, const QString& detail);
    Kind kind_;
};

// The sound is measured in windows of 10 ms (a hundredth of the mixed rate):
// a decoder's frames differ in length by codec, so the window is fixed here
// instead. It also bounds how far a span's end can be off.
constexpr int kWindowsPerSecond = 100;

// Mixes every audio track of the file (summed, 32-bit float at the highest
// track rate) and derives the ranges. A duration that is not a positive
// finite time gives two empty lists. Throws ScannerError, MediaReadError when
// the file cannot be opened, or CancelledError.
RemovalRanges scan(const QString& path, const MediaTime& duration, const Configuration& configuration,
                   const ProgressHandler& progress = {}, std::stop_token stop = {});

// The windows of the whole mix in reading order; reports progress in steps of
// at least 0.01 and a final 1.0.
std::vector<LevelWindow> measureLevels(const QString& path, double durationSeconds, const ProgressHandler& progress,
                                       std::stop_token stop);

// The level of samples of all channels pooled: -120 for none, -140 for
// digital silence, 0 for a full-scale square wave.
double rmsDecibels(const float* samples, size_t count);

// Runs of windows at or below the threshold lasting at least the minimum.
// A shorter run ended by a loud window is logged.
std::vector<Span> silentSpans(const std::vector<LevelWindow>& windows, double thresholdDB, double minimumDuration);

// Each span shrunk by the padding at both ends and clamped to the file;
// ranges shorter than 50 ms vanish.
std::vector<TimeRange> removedRanges(const std::vector<Span>& spans, double padding, double durationSeconds);

// The gaps between the removed ranges (sorted, overlaps merged) that last at
// least the minimum.
std::vector<TimeRange> keepSegments(std::vector<TimeRange> removed, double durationSeconds, double minimumKeepDuration);

namespace detail {
// The run rule shared with the black-frame scanner: maximal runs of windows
// `counts` accepts, kept when at least `minimum` long; a shorter run ended by
// a window that does not count is logged as "<dropText> start=…s end=…s".
std::vector<Span> runSpans(size_t count, const std::function<bool(size_t)>& counts,
                           const std::function<Span(size_t)>& bounds, double minimum, const QString& category,
                           const QString& dropText);
// "scan complete file=<name>" and the rest of a scanner's closing line.
QString fileName(const QString& path);
// Seconds with three fraction digits in the user's locale.
QString logSeconds(double seconds);
// The range of the whole file, for an all-silent or all-black result.
RemovalRanges wholeFileRemoved(double durationSeconds);
// Reports a fraction when it is 1 or at least 0.01 past the last report.
class ProgressThrottle {
public:
    explicit ProgressThrottle(const ProgressHandler& handler) : handler_(handler) {}
    void report(double fraction);
    void finish() {
        if (handler_) handler_(1.0);
    }

private:
    const ProgressHandler& handler_;
    double last_ = -1;
};
}  // namespace detail

}  // namespace tessaly::SilenceScanner
