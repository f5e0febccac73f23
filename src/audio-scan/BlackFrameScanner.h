#pragma once

#include "audio-scan/BlackFrameConfiguration.h"
#include "audio-scan/SilenceScanner.h"
#include "platform/media/FrameReader.h"

#include <QString>
#include <optional>
#include <stop_token>
#include <vector>

// Finds the stretches of a movie whose picture stays dark and flat (black
// screens, fades to black, blank leaders) and turns them into ranges to
// remove and ranges to keep, by the silence scanner's rules.
namespace tessaly::BlackFrameScanner {

using SilenceScanner::ProgressHandler;
using SilenceScanner::RemovalRanges;
using BlackSpan = SilenceScanner::Span;

// One decoded frame: mean and spread of its sampled luma, as fractions of 255.
struct RawFrameStat {
    double time = 0;
    double meanLuminance = 0;
    double spatialStdDev = 0;
};

// The span of time one frame stands for, with its statistics.
struct FrameWindow {
    double startSeconds = 0;
    double endSeconds = 0;
    double meanLuminance = 0;
    double spatialStdDev = 0;
};

class ScannerError : public Error {
public:
    enum class Kind { failedToReadVideo, noVideoTrackFound, failedToCreateReader };

    explicit ScannerError(Kind kind, const QString& detail = {})
        : Error(kind == Kind::noVideoTrackFound ? ErrorKind::invalidInput : ErrorKind::unreadable, describe(kind, detail)),
          kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    static QString describe(Kind kind, const QString& detail);
    Kind kind_;
};

// Decodes every frame of the first video track from 0 to the duration (on
// every core) and derives the ranges. A duration that is not a positive
// finite time, and frames that give no windows, give two empty lists. Throws
// ScannerError, MediaReadError when the file cannot be opened, or
// CancelledError.
RemovalRanges scan(const QString& path, const MediaTime& duration, const Configuration& configuration,
                   const ProgressHandler& progress = {}, std::stop_token stop = {});

// The windows of every frame in [0, duration); progress in steps of at least
// 0.01 and a final 1.0.
std::vector<FrameWindow> readFrameStats(const QString& path, const MediaTime& duration, const ProgressHandler& progress,
                                        std::stop_token stop);

// The luma sample positions of a plane: the centres of at most 16 x 16
// equal cells (every row or column along a side shorter than 16).
std::vector<int> gridPositions(int size);

// Mean and population deviation of the grid samples of a luma plane (taken
// as stored: video-range black is 16). Nothing for an empty plane.
std::optional<RawFrameStat> frameStat(const FrameReader::Plane& luma, double time);

// One window per frame (times within 1 ms of the previous frame dropped),
// each lasting until the next frame or the duration.
std::vector<FrameWindow> frameWindows(const std::vector<RawFrameStat>& stats, double durationSeconds);

// A window is black when both its mean and its deviation are at most their
// limits.
bool isBlack(const FrameWindow& window, const Configuration& configuration);

std::vector<BlackSpan> blackSpans(const std::vector<FrameWindow>& windows, const Configuration& configuration);

inline std::vector<TimeRange> removedRanges(const std::vector<BlackSpan>& spans, double padding, double durationSeconds) {
    return SilenceScanner::removedRanges(spans, padding, durationSeconds);
}

}  // namespace tessaly::BlackFrameScanner
